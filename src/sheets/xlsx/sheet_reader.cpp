/*
 * Turns worksheet XML into calls on a RowSink while the bytes arrive in pieces. feed looks for
 * each '<' and hands rows inside sheetData to scan_row, which hands each cell to scan_cell and
 * inline strings to scan_inline; mergeCell, col and sheetFormatPr settings go to the sink as they
 * are met. When a helper runs out of bytes it throws NeedMore, and feed returns the offset of the
 * tag that was cut short, so that tag is read again whole with the next piece. Sink calls and
 * last_row_ change only after an element has been read to its end, so reading an element a second
 * time reports it once. All rows share the single row_, whose text holds every string of the row;
 * each cell records an offset and a length into that text.
 */
#include "sheets/xlsx/sheet_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sheets/xlsx/package.h"
#include "sheets/xml/scan.h"
#include "sheets/zip/zip.h"

namespace sheets::xlsx {
namespace {

using namespace xml;

// Only "1" and "true" count as true; "True", "yes" or an empty value are false.
bool is_true(std::string_view v) { return v == "1" || v == "true"; }

// Counts days on the Gregorian calendar from a fixed origin. Only differences between two results
// are used here: for example, days_from_civil(1900,1,1) minus days_from_civil(1899,12,30) is 2.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before, so a leap day always falls
  // at the end of the shifted year.
  y -= m <= 2;
  // Floors the division for negative years, so each era spans 400 whole years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

// For "B12", the letters give c = 2 and the digits give r = 12, so col is 1 and row is 11. For
// "AA1", c = 1*26+1 = 27, so col is 26. Lowercase letters are accepted.
bool parse_ref(std::string_view ref, std::uint32_t& col, std::uint32_t& row) {
  std::size_t i = 0;
  std::uint64_t c = 0;
  // At most four letters are read. A fifth letter is not a digit, so the reference then fails at
  // the digit check.
  while (i < ref.size() && i < 4) {
    char ch = ref[i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    if (ch < 'A' || ch > 'Z') break;
    c = c * 26 + static_cast<std::uint64_t>(ch - 'A' + 1);
    ++i;
  }
  // A reference with no leading letter fails here; "$A$1" is one example.
  if (i == 0 || c > kMaxColumns) return false;
  std::uint64_t r = 0;
  std::size_t digits = 0;
  // Capping the count at eight digits keeps r from overflowing. A longer number leaves i short of
  // the end, so the check below fails.
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9' && digits < 8) {
    r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
    ++i;
    ++digits;
  }
  // Rejects a row of zero ("A0"), any text after the digits, and numbers beyond kMaxRows.
  if (digits == 0 || i != ref.size() || r == 0 || r > kMaxRows) return false;
  col = static_cast<std::uint32_t>(c - 1);
  row = static_cast<std::uint32_t>(r - 1);
  return true;
}

// Accepts a date, a date with a time after 'T' or a blank, or a time alone, each optionally ending
// in 'Z'. An offset such as "+02:00" leaves text over, so the function returns false.
bool iso_to_serial(std::string_view s, bool date1904, double& serial) {
  auto num = [&](std::size_t pos, std::size_t len, int& out) {
    if (pos + len > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  double frac = 0;
  std::size_t p = 0;
  bool has_date = false;
  // A date is recognised only by its fixed shape, with dashes at positions 4 and 7. Its day is
  // checked only against the range 1 to 31.
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || mo < 1 || mo > 12 || d < 1 || d > 31) return false;
    has_date = true;
    p = 10;
  }
  if (p < s.size() && (s[p] == 'T' || s[p] == ' ')) ++p;
  if (p < s.size() && s[p] != 'Z') {
    // The check p + 2 >= s.size() makes sure the ':' position exists before it is read. Seconds
    // and fraction are optional.
    if (!num(p, 2, h) || p + 2 >= s.size() || s[p + 2] != ':' || !num(p + 3, 2, mi)) return false;
    p += 5;
    if (p < s.size() && s[p] == ':') {
      if (!num(p + 1, 2, sec)) return false;
      p += 3;
      if (p < s.size() && s[p] == '.') {
        std::size_t q = p + 1;
        double scale = 0.1;
        while (q < s.size() && s[q] >= '0' && s[q] <= '9') {
          frac += (s[q] - '0') * scale;
          scale /= 10;
          ++q;
        }
        p = q;
      }
    }
    // An hour of 24 is allowed, so "24:00" adds exactly one day.
    if (h > 24 || mi > 59 || sec > 59) return false;
  }
  if (p < s.size() && s[p] == 'Z') ++p;
  // Fails when text is left over, or when nothing at all was read, for example on an empty string.
  if (p != s.size() || (!has_date && p == 0)) return false;
  double days = 0;
  if (has_date) {
    std::int64_t dn = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    if (date1904) {
      days = static_cast<double>(dn - days_from_civil(1904, 1, 1));
    } else {
      // Counting from the epoch, day 60 (the last of February) becomes serial 59, while day 61
      // stays 61. The serials therefore skip 60, the slot the 1900 system gives to its nonexistent
      // leap day.
      days = static_cast<double>(dn - days_from_civil(1899, 12, 30));
      if (days < 61) days -= 1;  // the 1900 system counts a 29 February 1900
      // A date before the epoch would otherwise be shifted twice; it is counted again from the day
      // after, so that date gives -1.
      if (days < 0) days = static_cast<double>(dn - days_from_civil(1899, 12, 31));
    }
  }
  // A time alone gives only the fraction. For example, "12:30" gives 45000 / 86400, about 0.5208.
  serial = days + (h * 3600.0 + mi * 60.0 + sec + frac) / 86400.0;
  return true;
}

// Text between tags is never kept. The only bytes left for the next piece are those from the start
// of a tag that could not be finished.
std::size_t SheetScanner::feed(const char* data, std::size_t len, bool final) {
  if (len == 0) {
    // An empty final piece is only an error while sheetData is still open.
    if (final && in_data_) throw SheetError("is truncated or damaged");
    return 0;
  }
  const char* p = data;
  const char* e = data + len;
  std::size_t consumed = 0;
  try {
    while (true) {
      // With no further '<', the rest is plain text. All of it counts as consumed.
      const char* q = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(e - p)));
      if (!q) {
        if (final && in_data_) throw SheetError("is truncated or damaged");
        return len;
      }
      p = q;
      // Each tag start becomes the new resume point. If NeedMore is thrown after this, the caller
      // resends from this '<'.
      consumed = static_cast<std::size_t>(p - data);
      std::string_view name;
      const TagKind kind = next_tag<NeedMore>(p, e, name);
      if (kind != TagKind::Start) {
        // Closing sheetData also sets data_done_, so a second sheetData start tag cannot reopen
        // row scanning.
        if (kind == TagKind::End && name == "sheetData") {
          in_data_ = false;
          data_done_ = true;
        }
        continue;
      }
      // A row outside sheetData falls through to the last branch, where only its attributes are
      // skipped.
      if (in_data_ && name == "row") {
        p = scan_row(p, e);
      } else if (name == "mergeCell") {
        Range r;
        bool ok = false;
        bool sc = false;
        p = attributes<NeedMore>(p, e, sc, [&](std::string_view an, std::string_view v) {
          if (an != "ref") return;
          std::size_t colon = v.find(':');
          // A ref without a colon, such as "B2", becomes a one-cell range with both ends equal.
          std::string_view a = v.substr(0, colon), b = colon == std::string_view::npos ? v : v.substr(colon + 1);
          ok = parse_ref(a, r.c1, r.r1) && parse_ref(b, r.c2, r.r2);
        });
        if (ok) {
          // Reversed corners are put in order: "C3:A1" becomes rows 0..2 and columns 0..2.
          if (r.r1 > r.r2) std::swap(r.r1, r.r2);
          if (r.c1 > r.c2) std::swap(r.c1, r.c2);
          sink_.merge(r);
        }
      } else if (name == "col") {
        std::uint64_t mn = 0, mx = 0, st = 0;
        double width = 0;
        bool hidden = false;
        bool sc = false;
        p = attributes<NeedMore>(p, e, sc, [&](std::string_view an, std::string_view v) {
          if (an == "min") parse_uint(v, mn);
          else if (an == "max") parse_uint(v, mx);
          else if (an == "style") parse_uint(v, st);
          else if (an == "hidden") hidden = is_true(v);
          else if (an == "width") parse_double(v, width);
        });
        // min and max are 1-based. A range that is empty, reversed, beyond kMaxColumns, or has a
        // style that does not fit 32 bits is dropped whole.
        if (mn >= 1 && mx >= mn && mx <= kMaxColumns && st <= 0xFFFFFFFFu) {
          const auto first = static_cast<std::uint32_t>(mn - 1), last = static_cast<std::uint32_t>(mx - 1);
          if (st > 0 || hidden) sink_.column_style(first, last, static_cast<std::uint32_t>(st), hidden);
          // Styled columns are only collected before the first row, because finish uses them only
          // when no row exists.
          if (!any_row_) styled_cols_.add(first, last, static_cast<std::uint32_t>(st));
          // A hidden column, or one with no positive width, gets no width call.
          if (!hidden && width > 0) sink_.column_width(first, last);
        }
      } else if (name == "sheetFormatPr") {
        bool zero_height = false, zero_width = false, sc = false;
        p = attributes<NeedMore>(p, e, sc, [&](std::string_view an, std::string_view v) {
          // w starts at 1 for each attribute, so a defaultColWidth that fails to parse never
          // counts as zero width.
          double w = 1;
          if (an == "zeroHeight") zero_height = is_true(v);
          else if (an == "defaultColWidth") zero_width = parse_double(v, w) && w == 0;
          else if (an == "defaultRowHeight") parse_double(v, default_height_);
        });
        // default_height_ set here is what scan_row compares each row's ht against. A row read
        // before this element is compared against kDefaultRowHeight.
        sink_.sheet_defaults(zero_height, zero_width);
      } else {
        bool sc = false;
        p = skip_attrs<NeedMore>(p, e, sc);
        // Row scanning starts only at a non-self-closing sheetData start tag, and only before any
        // sheetData has ended.
        if (name == "sheetData" && !sc && !data_done_) in_data_ = true;
      }
    }
  } catch (const NeedMore&) {
    // On the last piece an unfinished element is an error. Otherwise the bytes from the cut tag's
    // '<' are handed back.
    if (final) throw SheetError("is truncated or damaged");
    return consumed;
  }
}

// Must run after the final feed: any_row_ and styled_cols_ are settled only once every row has
// been seen.
void SheetScanner::finish() {
  // A sheet without a single row whose columns carry a style: the application
  // writes its first row, across those columns.
  if (!any_row_) styled_cols_.write_first_row(sink_);
}

// Starts with p just after the row's tag name and returns p past </row>, or past the self-closing
// tag. Cells go into row_, which is handed to the sink at the end.
const char* SheetScanner::scan_row(const char* p, const char* e) {
  // Set before any NeedMore can occur. If the row is read again, the flag stays true anyway.
  any_row_ = true;
  std::uint64_t r = 0, style = 0, outline = 0;
  std::string_view bad_r;
  bool has_r = false, own_format = false, hidden = false, thick = false, own_height = false;
  bool sc = false;
  p = attributes<NeedMore>(p, e, sc, [&](std::string_view an, std::string_view v) {
    if (an == "r") {
      has_r = true;
      // The message shows at most 32 characters of the bad value. An empty value is shown as "".
      if (!parse_uint(v, r) || r == 0 || r > kMaxRows) bad_r = v.empty() ? std::string_view("\"\"") : v.substr(0, 32);
    } else if (an == "s") {
      if (!parse_uint(v, style) || style > 0xFFFFFFFFu) style = 0;
    } else if (an == "customFormat") {
      own_format = is_true(v);
    } else if (an == "hidden") {
      hidden = is_true(v);
    } else if (an == "ht") {
      double h = 0;
      // A height only counts as the row's own when it differs from the sheet default by more than
      // kHeightTolerance.
      own_height = parse_double(v, h) && std::fabs(h - default_height_) > kHeightTolerance;
    } else if (an == "thickTop" || an == "thickBot") {
      thick = thick || is_true(v);
    } else if (an == "outlineLevel") {
      if (!parse_uint(v, outline) || outline > 7) outline = 0;
    }
  });
  if (!bad_r.empty()) throw SheetError("has a row number " + std::string(bad_r) + ", which is out of range");
  // A row without r follows the last one: after index 4 (row 5) it gets index 5.
  std::int64_t index = has_r ? static_cast<std::int64_t>(r) - 1 : last_row_ + 1;
  if (index >= static_cast<std::int64_t>(kMaxRows))
    throw SheetError("has more rows than the " + std::to_string(kMaxRows) + " allowed");
  // Rows must strictly increase. A repeated r, or one lower than the last row, throws.
  if (index <= last_row_)
    throw SheetError("has its row " + std::to_string(index + 1) + " after row " + std::to_string(last_row_ + 1) +
                     " (the rows are out of order)");
  row_.index = static_cast<std::uint32_t>(index);
  // The s attribute is used only when customFormat is true.
  row_.style = own_format ? static_cast<std::uint32_t>(style) : 0;
  // A thick border makes a row count, and so does a height other than the sheet's
  // default; a height equal to it does not, whether marked customHeight or not.
  row_.custom = thick || own_height;
  row_.own_format = own_format;
  row_.hidden = hidden;
  row_.outline_level = static_cast<std::uint8_t>(outline);
  row_.cells.clear();
  row_.text.clear();
  last_col_ = -1;
  // A self-closing row has no cells, but it is still reported to the sink.
  if (!sc) {
    std::string_view name;
    // Children other than c have only their attributes skipped. Their text is passed over while
    // the loop searches for the next '<'.
    while (next_child<NeedMore>(p, e, "row", name)) {
      if (name == "c") {
        p = scan_cell(p, e);
      } else {
        bool s2 = false;
        p = skip_attrs<NeedMore>(p, e, s2);
      }
    }
  }
  // last_row_ is updated only after the row's end has been read. A row cut by NeedMore and read
  // again from its start therefore does not trip the order check.
  last_row_ = index;
  sink_.row(row_);
  return p;
}

// Starts just after the is start tag. The text of every t outside rPh is appended to scratch_, so
// "<r><t>ab</t></r><r><t>cd</t></r>" gives "abcd".
const char* SheetScanner::scan_inline(const char* p, const char* e, bool& closed) {
  int rph = 0;
  while (true) {
    p = find<NeedMore>(p, e, '<');
    std::string_view name;
    const TagKind kind = next_tag<NeedMore>(p, e, name);
    // Comments, processing instructions and CDATA found inside the string are skipped.
    if (kind == TagKind::Other) continue;
    if (kind == TagKind::End) {
      if (name == "is") return p;
      // rph counts open rPh elements, and an unmatched </rPh> does not push the count below zero.
      if (name == "rPh" && rph > 0) --rph;
      // closed tells scan_cell that the </c> has already been read, so it stops looking for
      // children.
      if (name == "c") {  // malformed: the cell ended inside its string
        closed = true;
        return p;
      }
      continue;
    }
    bool sc = false;
    bool preserve = false;
    p = attributes<NeedMore>(p, e, sc, [&](std::string_view an, std::string_view v) {
      // attributes gives local names, so xml:space is seen as "space".
      if (an == "space") preserve = v == "preserve";
    });
    // A self-closing child carries no text and opens nothing.
    if (sc) continue;
    if (name == "rPh") {
      ++rph;
    } else if (name == "t") {
      const char* t_end = find<NeedMore>(p, e, '<');
      // Text of a t inside a phonetic run (rPh) is skipped.
      if (rph == 0) {
        const char* b = p;
        const char* x = t_end;
        if (!preserve) {
          // Without xml:space="preserve" the blanks around the text are not part of it.
          while (b < x && is_space(*b)) ++b;
          while (x > b && is_space(x[-1])) --x;
        }
        // Each t's text is decoded and appended on its own, so the trimming applies to each run
        // separately.
        decode_xml(b, x, scratch_);
      }
      p = t_end;
    }
  }
}

// Starts just after the c tag name and returns p past </c>, or past the self-closing tag. It
// appends one Cell to row_.cells, and its text, if any, to row_.text.
const char* SheetScanner::scan_cell(const char* p, const char* e) {
  std::string_view ref, type;
  std::uint64_t style = 0;
  bool sc = false;
  p = attributes<NeedMore>(p, e, sc, [&](std::string_view an, std::string_view v) {
    // Only the one-letter local names r, s and t matter here.
    if (an.size() != 1) return;
    if (an[0] == 'r') ref = v;
    else if (an[0] == 's') {
      if (!parse_uint(v, style) || style > 0xFFFFFFFFu) style = 0;
    } else if (an[0] == 't') type = v;
  });
  std::uint32_t col = 0, rowix = 0;
  if (!ref.empty()) {
    if (!parse_ref(ref, col, rowix)) throw SheetError("holds an invalid cell reference \"" + std::string(ref.substr(0, 32)) + "\"");
  } else {
    // A cell without r takes the column after the last cell of the row, or column 0 for the first
    // cell.
    if (last_col_ + 1 >= static_cast<std::int64_t>(kMaxColumns)) throw SheetError("has more than " + std::to_string(kMaxColumns) + " cells in its row " + std::to_string(row_.index + 1));
    col = static_cast<std::uint32_t>(last_col_ + 1);
  }
  last_col_ = col;
  const char* v_begin = nullptr;
  const char* v_end = nullptr;
  bool has_inline = false;
  // Cleared here because scan_inline only appends to scratch_.
  scratch_.clear();
  if (!sc) {
    std::string_view name;
    while (next_child<NeedMore>(p, e, "c", name)) {
      bool s2 = false;
      p = skip_attrs<NeedMore>(p, e, s2);
      if (s2) continue;
      if (name == "v") {
        // The value is kept as a span of the current piece and read before scan_cell returns.
        v_begin = p;
        v_end = find<NeedMore>(p, e, '<');
        p = v_end;
      } else if (name == "f") {
        // A formula's text is skipped; only its cached value in v is used.
        p = find<NeedMore>(p, e, '<');
      } else if (name == "is") {
        has_inline = true;
        bool closed = false;
        p = scan_inline(p, e, closed);
        if (closed) break;
      }
    }
  }
  Cell c;
  c.col = col;
  c.style = static_cast<std::uint32_t>(style);
  // Appends the text to row_.text and records where it sits. When decoded is true, raw is already
  // plain text (scratch_ or iso); otherwise it is first decoded into decoded_.
  auto put_text = [&](CellType t, std::string_view raw, bool decoded) {
    c.type = t;
    c.text_begin = static_cast<std::uint32_t>(row_.text.size());
    std::size_t before = row_.text.size();
    if (decoded) {
      append_unescaped(row_.text, raw);
    } else {
      decoded_.clear();
      decode_xml(raw.data(), raw.data() + raw.size(), decoded_);
      append_unescaped(row_.text, decoded_);
    }
    // The limit applies to all the text of the row together, not to each cell.
    if (row_.text.size() > kMaxElementBytes) throw SheetError("holds more text in its row " + std::to_string(row_.index + 1) + " than allowed");
    c.text_len = static_cast<std::uint32_t>(row_.text.size() - before);
  };
  std::string_view raw = v_begin ? std::string_view(v_begin, static_cast<std::size_t>(v_end - v_begin)) : std::string_view();
  // The inline string is used when the type says so, or when an is child exists without a v.
  if (type == "inlineStr" || (has_inline && !v_begin)) {
    if (has_inline) put_text(CellType::Text, scratch_, true);
  } else if (!v_begin) {
    c.type = CellType::Blank;
  } else if (type.empty() || type == "n") {
    // A number that does not parse becomes Blank if it is all blanks, for example "  ", and text
    // otherwise, for example "abc".
    if (parse_double(raw, c.number)) c.type = CellType::Number;
    else if (raw.find_first_not_of(" \t\r\n") == std::string_view::npos) c.type = CellType::Blank;  // an empty value
    else put_text(CellType::Text, raw, false);
  } else if (type == "s") {
    std::uint64_t ix = 0;
    // The shared string index is stored in number; resolving it is left to the sink.
    if (!parse_uint(raw, ix) || ix > 0xFFFFFFFFu) throw SheetError("holds an invalid shared string index \"" + std::string(raw.substr(0, 32)) + "\"");
    c.type = CellType::SharedString;
    c.number = static_cast<double>(ix);
  } else if (type == "b") {
    std::string_view t = raw;
    while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
    c.type = CellType::Bool;
    // Only the first non-blank character counts: "1" and "true" give 1, and "0", "false" or an
    // empty value give 0.
    c.number = (!t.empty() && (t[0] == '1' || t[0] == 't')) ? 1 : 0;
  } else if (type == "e") {
    put_text(CellType::Error, raw, false);
  } else if (type == "d") {
    std::string iso;
    // The value is decoded before parsing, because it may hold character references. If it does
    // not parse as a date, the decoded text is kept as the cell's text.
    decode_xml(raw.data(), raw.data() + raw.size(), iso);
    if (iso_to_serial(iso, date1904_, c.number)) c.type = CellType::Number;
    else put_text(CellType::Text, iso, true);
  } else {  // "str" and anything unknown: text
    put_text(CellType::Text, raw, false);
  }
  row_.cells.push_back(c);
  return p;
}

// Hands the entry to pump in pieces. An element that stays unfinished beyond kMaxElementBytes
// fails with the given message. finish runs only after the whole entry has been fed.
void scan_sheet(zip::EntryReader& in, RowSink& sink, bool date1904) {
  SheetScanner scanner(sink, date1904);
  xml::pump([&](char* b, std::size_t n) { return in.read(b, n); }, in.size(),
            [&](const char* d, std::size_t n, bool final) { return scanner.feed(d, n, final); }, kMaxElementBytes,
            "an element of the sheet is larger than allowed");
  scanner.finish();
}

}  // namespace sheets::xlsx
