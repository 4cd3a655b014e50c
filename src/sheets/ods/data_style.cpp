/*
 * Turns an ODF data style into a spreadsheet number-format code. format_code builds the main
 * section with section_code, which walks the style's parts in order and appends each element's
 * code through the append_* helpers. Numeric attributes are read with int_attr, which clamps them
 * to kMaxDigits. Up to three style:map entries whose condition parses and whose style is found
 * become extra sections. Their operators and zero thresholds choose between a positional
 * positive;negative;zero;text layout and an explicit bracketed-condition form.
 */
#include "sheets/ods/data_style.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace sheets::ods {
namespace {

// Linear search by local name: when a name repeats, the first attribute wins, and null means the
// attribute is absent.
const std::string* find_attr(const AttrList& attrs, std::string_view local) {
  for (const auto& [k, v] : attrs)
    if (k == local) return &v;
  return nullptr;
}

// Most placeholders one number part may ask for (hostile counts are cut here).
constexpr int kMaxDigits = 30;

// Returns fallback when the attribute is absent or does not start with a decimal integer;
// otherwise the value is clamped to 0..kMaxDigits, so "-3" gives 0 and "500" gives 30.
int int_attr(const DataStyleElement& e, std::string_view local, int fallback) {
  const std::string* v = e.get(local);
  if (!v) return fallback;
  int n = fallback;
  auto r = std::from_chars(v->data(), v->data() + v->size(), n);
  if (r.ec != std::errc()) return fallback;
  return std::clamp(n, 0, kMaxDigits);
}

bool is_long(const DataStyleElement& e) {
  const std::string* s = e.get("style");
  return s && *s == "long";
}

bool is_true(const std::string* v) { return v && *v == "true"; }

// Characters the application shows as themselves in a format code without quotes.
bool plain_literal(char c) {
  return std::string_view("$-+/():!^&'~{}<>= ").find(c) != std::string_view::npos;
}

// A literal text as format-code characters: plain characters bare, the rest in
// quotes (a quote itself escaped); in a percentage style '%' stays the percent sign.
void append_literal(std::string& code, std::string_view text, bool percent) {
  // open tracks whether a quoted run is in progress, so neighbouring non-plain characters share
  // one pair of quotes: "kg/m" becomes "kg"/"m".
  bool open = false;
  for (char c : text) {
    const bool bare = plain_literal(c) || (percent && c == '%');
    if (bare || c == '"') {
      if (open) code += '"';
      open = false;
      if (c == '"') code += "\\\"";
      else code += c;
      continue;
    }
    if (!open) code += '"';
    open = true;
    code += c;
  }
  if (open) code += '"';
}

void append_decimals(std::string& code, const DataStyleElement& e, int places) {
  if (places <= 0) return;
  // min-decimal-places defaults to places and is capped there, so decimal-places 3 with a minimum
  // of 1 gives ".0##".
  int min_places = int_attr(e, "min-decimal-places", places);
  min_places = std::min(min_places, places);
  code += '.';
  code.append(static_cast<std::size_t>(min_places), '0');
  code.append(static_cast<std::size_t>(places - min_places), '#');
}

// number:number (16.27.3): integer digits, grouping, decimals, display factor and
// texts embedded between the integer digits.
void append_number(std::string& code, const DataStyleElement& e, bool percent) {
  const std::string* places_attr = e.get("decimal-places");
  int min_int = int_attr(e, "min-integer-digits", 1);
  const bool grouping = is_true(e.get("grouping"));
  // General is chosen only when nothing asks for a specific shape: no decimal-places, no embedded
  // text, no grouping and at most one integer digit.
  if (!places_attr && e.embedded.empty() && !grouping && min_int <= 1) {
    // Without a count of decimals the number shows in the standard way.
    code += "General";
    return;
  }
  std::string digits(static_cast<std::size_t>(min_int), '0');
  // The digit string is padded on the left with '#' until it is wide enough for a grouping
  // separator (four places) and for the farthest embedded text; one integer digit with grouping
  // gives "###0".
  int want = grouping ? 4 : 1;
  for (const auto& [pos, text] : e.embedded) want = std::max(want, std::min(pos, kMaxDigits) + 1);
  if (static_cast<int>(digits.size()) < want) digits.insert(0, static_cast<std::size_t>(want) - digits.size(), '#');
  // Embedded texts, placed counting digits from the decimal separator leftwards.
  std::vector<std::pair<int, std::string>> embedded = e.embedded;
  // The stable sort keeps texts that share a position in document order when they are emitted.
  std::stable_sort(embedded.begin(), embedded.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string integer;
  const int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    const int from_right = n - i;  // this digit's position counted from the separator
    for (const auto& [pos, text] : embedded)
      if (pos == from_right) append_literal(integer, text, percent);
    integer += digits[static_cast<std::size_t>(i)];
    // A single comma after the leftmost placeholder is enough to switch on thousands grouping, so
    // "###0" becomes "#,##0".
    if (grouping && i == 0 && n >= 4) integer += ',';
  }
  // Texts at position 0 or below never match a digit position in the loop above, so they go after
  // all integer digits, just before the decimals.
  for (const auto& [pos, text] : embedded)
    if (pos <= 0) append_literal(integer, text, percent);
  code += integer;
  // decimal-places is read only when present; a count of 0 adds no separator.
  append_decimals(code, e, places_attr ? int_attr(e, "decimal-places", 0) : 0);
  if (const std::string* f = e.get("display-factor")) {
    double factor = 0;
    std::from_chars(f->data(), f->data() + f->size(), factor);
    // Each trailing comma divides the shown value by 1000, so a display factor of 1000000 gives
    // two commas. At most three commas are added, and a factor below 999.5 or one that does not
    // parse adds none.
    for (int i = 0; i < 3 && factor >= 999.5; ++i, factor /= 1000) code += ',';
  }
}

// number:scientific-number (16.27.5).
void append_scientific(std::string& code, const DataStyleElement& e) {
  // With an exponent-interval above the integer digits, '#' pads the mantissa: an interval of 3
  // with one integer digit gives "##0".
  const int min_int = std::max(1, int_attr(e, "min-integer-digits", 1));
  const int interval = int_attr(e, "exponent-interval", 1);
  if (interval > min_int) code.append(static_cast<std::size_t>(interval - min_int), '#');
  code.append(static_cast<std::size_t>(min_int), '0');
  const int places = int_attr(e, "decimal-places", 0);
  if (places > 0) {
    code += '.';
    code.append(static_cast<std::size_t>(places), '0');
  }
  const std::string* sign = e.get("forced-exponent-sign");
  // A forced-exponent-sign of "false" maps to E-, which shows a sign only for negative exponents;
  // any other value, or none, gives E+.
  code += (sign && *sign == "false") ? "E-" : "E+";
  // Exponent digits default to two and never drop below one.
  code.append(static_cast<std::size_t>(std::max(1, int_attr(e, "min-exponent-digits", 2))), '0');
}

// number:fraction (16.27.6): an integer part only when min-integer-digits is given.
void append_fraction(std::string& code, const DataStyleElement& e) {
  if (e.get("min-integer-digits")) {
    const int min_int = int_attr(e, "min-integer-digits", 0);
    if (min_int == 0) code += '#';
    else code.append(static_cast<std::size_t>(min_int), '0');
    code += ' ';
  }
  code.append(static_cast<std::size_t>(std::max(1, int_attr(e, "min-numerator-digits", 1))), '?');
  code += '/';
  // A positive fixed denominator is written as a number and ends the code; one that does not
  // parse, or is not positive, falls through to the width-based form.
  if (const std::string* d = e.get("denominator-value")) {
    int v = 0;
    auto r = std::from_chars(d->data(), d->data() + d->size(), v);
    if (r.ec == std::errc() && v > 0) {
      code += std::to_string(v);
      return;
    }
  }
  int width = std::max(1, int_attr(e, "min-denominator-digits", 1));
  if (const std::string* m = e.get("max-denominator-value")) {
    // max-denominator-value counts by its number of characters, so "999" asks for three '?'
    // placeholders.
    int width_max = static_cast<int>(std::min<std::size_t>(m->size(), kMaxDigits));
    width = std::max(width, width_max);
  }
  code.append(static_cast<std::size_t>(std::min(width, kMaxDigits)), '?');
}

// One section: the elements of a data style in order.
std::string section_code(const DataStyle& s) {
  const bool percent = s.kind == "percentage-style";
  // A time style with truncate-on-overflow set to "false" shows elapsed time: only its first time
  // part is bracketed, so "[h]:mm" lets hours run past 24.
  const bool elapsed = s.kind == "time-style" && (s.get("truncate-on-overflow") && *s.get("truncate-on-overflow") == "false");
  bool first_time_part = true;
  std::string code;
  auto time_part = [&](const DataStyleElement& e, const char* one, const char* two) {
    const bool wrap = elapsed && first_time_part;
    first_time_part = false;
    if (wrap) code += '[';
    code += is_long(e) ? two : one;
    if (wrap) code += ']';
  };
  for (const DataStyleElement& e : s.parts) {
    const std::string& n = e.name;
    if (n == "number") append_number(code, e, percent);
    else if (n == "scientific-number") append_scientific(code, e);
    else if (n == "fraction") append_fraction(code, e);
    else if (n == "text" || n == "currency-symbol") append_literal(code, e.text, percent);
    else if (n == "text-content") code += '@';
    else if (n == "boolean") code += "\"TRUE\";\"TRUE\";\"FALSE\"";
    else if (n == "day") code += is_long(e) ? "dd" : "d";
    else if (n == "month") {
      // Textual months use the name codes; numeric months use m or mm.
      if (is_true(e.get("textual"))) code += is_long(e) ? "mmmm" : "mmm";
      else code += is_long(e) ? "mm" : "m";
    } else if (n == "year") code += is_long(e) ? "yyyy" : "yy";
    else if (n == "day-of-week") code += is_long(e) ? "dddd" : "ddd";
    else if (n == "hours") time_part(e, "h", "hh");
    else if (n == "minutes") time_part(e, "m", "mm");
    else if (n == "seconds") {
      time_part(e, "s", "ss");
      // Fractions of a second are capped at three places.
      const int places = std::min(int_attr(e, "decimal-places", 0), 3);
      if (places > 0) {
        code += '.';
        code.append(static_cast<std::size_t>(places), '0');
      }
    } else if (n == "am-pm") code += "AM/PM";
    // era, quarter, week-of-year and fill-character have no equivalent.
  }
  return code;
}

// One parsed style:map: the operator as the format code writes it, the threshold, and the section
// code of the mapped style.
struct Condition {
  std::string op;
  double value = 0;
  std::string code;
};

bool parse_condition(std::string_view text, Condition& c) {
  // Spaces are removed first, so "value() >= 0" and "value()>=0" parse alike.
  std::string s;
  for (char ch : text)
    if (ch != ' ') s += ch;
  constexpr std::string_view kValue = "value()";
  if (s.compare(0, kValue.size(), kValue) != 0) return false;
  std::string_view rest = std::string_view(s).substr(kValue.size());
  // Two-character operators are tried before their one-character prefixes, so ">=0" is not read as
  // ">" followed by "=0"; "!=" is stored as "<>".
  for (std::string_view op : {">=", "<=", "!=", "<>", ">", "<", "="}) {
    if (rest.substr(0, op.size()) == op) {
      c.op = op == "!=" ? "<>" : std::string(op);
      rest.remove_prefix(op.size());
      auto r = std::from_chars(rest.data(), rest.data() + rest.size(), c.value);
      // The number must fill the rest of the text and be finite, so "value()<5x" is rejected.
      return r.ec == std::errc() && r.ptr == rest.data() + rest.size() && std::isfinite(c.value);
    }
  }
  return false;
}

// Shortest round-trip text for the threshold: 0 gives "0" and 1.5 gives "1.5".
std::string number_text(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

const std::string* DataStyleElement::get(std::string_view local) const { return find_attr(attrs, local); }
const std::string* DataStyle::get(std::string_view local) const { return find_attr(attrs, local); }

std::string format_code(const DataStyle& style, const DataStyles& all) {
  // A boolean style ignores its parts and maps.
  if (style.kind == "boolean-style") return "\"TRUE\";\"TRUE\";\"FALSE\"";
  const std::string main = section_code(style);
  std::vector<Condition> conds;
  for (const DataStyleMap& m : style.maps) {
    Condition c;
    auto it = all.find(m.style);
    // Maps with an unknown style or a condition that does not parse are dropped, the mapped
    // style's own maps are not followed, and at most three maps are kept.
    if (it == all.end() || !parse_condition(m.condition, c)) continue;
    c.code = section_code(it->second);
    conds.push_back(std::move(c));
    if (conds.size() == 3) break;
  }
  if (conds.empty()) return main;
  // is matches an operator only together with a zero threshold.
  auto is = [](const Condition& c, const char* op) { return c.op == op && c.value == 0; };
  const bool text_main = style.kind == "text-style";
  // The layouts office suites write for two, three and four sections.
  if (conds.size() == 1 && is(conds[0], ">=")) {
    if (text_main) return conds[0].code + ";-" + conds[0].code + ";" + conds[0].code + ";" + main;
    return conds[0].code + ";" + main;
  }
  // A single "<0" map becomes the negative section after main.
  if (conds.size() == 1 && is(conds[0], "<") && !text_main) return main + ";" + conds[0].code;
  const Condition* pos = nullptr;
  const Condition* neg = nullptr;
  const Condition* zero = nullptr;
  for (const Condition& c : conds) {
    if (is(c, ">")) pos = &c;
    else if (is(c, "<")) neg = &c;
    else if (is(c, "=")) zero = &c;
  }
  // Positive and negative maps, with an optional zero map and nothing else, become a positional
  // layout; a non-text style with a zero map falls through to the bracketed form.
  if (pos && neg && conds.size() == (zero ? 3u : 2u)) {
    if (text_main) return pos->code + ";" + neg->code + ";" + (zero ? zero->code : pos->code) + ";" + main;
    if (!zero) return pos->code + ";" + neg->code + ";" + main;
  }
  // Anything else with explicit conditions (the application takes two at most).
  std::string code;
  // The first two maps become bracketed sections: a ">10" map to "0.0" with main "0" gives
  // "[>10]0.0;0". For a text style, General goes before main.
  for (std::size_t i = 0; i < conds.size() && i < 2; ++i)
    code += "[" + conds[i].op + number_text(conds[i].value) + "]" + conds[i].code + ";";
  return code + (text_main ? "General;" : "") + main;
}

}  // namespace sheets::ods
