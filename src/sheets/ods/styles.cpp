/*
 * Collects cell styles, data styles, hidden table styles and the ActiveTable setting from XML
 * events, then turns them into the cell model's number formats. start, end and text may be fed by
 * several parses in turn, and they share one parse state. While a data style is open, every event
 * goes to it; data_depth_ counts its open children, so direct children become parts or maps and
 * embedded-text inside a part is caught. build() must run after all parses: it resolves each cell
 * style's data style through its parents, formats it, and only then do cell_style(),
 * default_style() and has_format() give their answers.
 */
#include "sheets/ods/styles.h"

#include <charconv>

namespace sheets::ods {
namespace {

// Element names are compared without a namespace prefix; everything inside such an element is
// collected until it closes.
bool is_data_style(std::string_view name) {
  return name == "number-style" || name == "currency-style" || name == "percentage-style" || name == "date-style" ||
         name == "time-style" || name == "boolean-style" || name == "text-style";
}

// An absent attribute reads as an empty string, so a missing name, family or condition acts like
// an empty value.
std::string attr(const xml::Attrs& a, std::string_view local) {
  const char* v = a.get(local);
  return v ? std::string(v) : std::string();
}

}  // namespace

void StyleCollector::start(std::string_view name, const xml::Attrs& a) {
  // Depth 1 is a direct child of the data style: a map becomes a conditional mapping,
  // text-properties is skipped, and any other element becomes a part with all its attributes.
  // part_ points at that part so its text and embedded-text land there.
  if (data_) {
    ++data_depth_;
    if (data_depth_ == 1) {
      part_ = nullptr;
      if (name == "map") {
        data_->maps.push_back(DataStyleMap{attr(a, "condition"), attr(a, "apply-style-name")});
      } else if (name != "text-properties") {
        DataStyleElement e;
        e.name = std::string(name);
        a.each([&](std::string_view k, std::string_view v) { e.attrs.emplace_back(k, v); });
        data_->parts.push_back(std::move(e));
        part_ = &data_->parts.back();
      }
    } else if (data_depth_ == 2 && part_ && name == "embedded-text") {
      in_embedded_ = true;
      embedded_text_.clear();
      embedded_position_ = 0;
      if (const char* pos = a.get("position")) std::from_chars(pos, pos + std::char_traits<char>::length(pos), embedded_position_);
    }
    return;
  }
  // A data style with a name already seen is reset and refilled, so the last parse to define a
  // name wins.
  if (is_data_style(name)) {
    data_name_ = attr(a, "name");
    DataStyle& d = data_styles_[data_name_];
    d = DataStyle{};
    d.kind = std::string(name);
    a.each([&](std::string_view k, std::string_view v) { d.attrs.emplace_back(k, v); });
    data_ = &d;
    data_depth_ = 0;
  } else if (name == "style") {
    const std::string family = attr(a, "family");
    if (family == "table-cell") {
      if (cell_styles_.size() >= kMaxStyles) throw Error("the document holds too many cell styles");
      cell_styles_[attr(a, "name")] = CellStyle{attr(a, "parent-style-name"), attr(a, "data-style-name")};
    } else if (family == "table") {
      table_style_ = attr(a, "name");
    }
  } else if (name == "table-properties") {
    const char* display = a.get("display");
    if (!table_style_.empty() && display && std::string_view(display) == "false") hidden_tables_.insert(table_style_);
  } else if (name == "config-item" && !active_seen_) {
    const char* n = a.get("name");
    if (n && std::string_view(n) == "ActiveTable") {
      in_active_item_ = true;
      active_text_.clear();
    }
  }
}

void StyleCollector::end(std::string_view name) {
  if (data_) {
    // At depth 0 the element closing is the data style itself, which ends collection.
    if (data_depth_ == 0) {
      data_ = nullptr;
      part_ = nullptr;
      return;
    }
    // The embedded text is stored with its position on the part once its element closes.
    if (data_depth_ == 2 && in_embedded_ && name == "embedded-text") {
      in_embedded_ = false;
      if (part_) part_->embedded.emplace_back(embedded_position_, embedded_text_);
    }
    if (data_depth_ == 1) part_ = nullptr;
    --data_depth_;
    return;
  }
  // Clearing the name keeps a table-properties element outside a table style from hiding anything.
  if (name == "style") {
    table_style_.clear();
  } else if (name == "config-item" && in_active_item_) {
    in_active_item_ = false;
    active_seen_ = true;
    active_table_ = active_text_;
  }
}

void StyleCollector::text(std::string_view s) {
  // The cap covers the text of all parses together, including text that is ignored.
  text_bytes_ += s.size();
  if (text_bytes_ > kMaxStylesBytes) throw Error("the styles of the document hold more text than allowed");
  if (in_embedded_) embedded_text_.append(s);
  else if (part_ && data_depth_ == 1) part_->text.append(s);
  else if (in_active_item_) active_text_.append(s);
}

// Follows the parent chain for at most kMaxStyleDepth steps, so a cycle ends. For example, A with
// parent B and B with data style N1 gives N1; an unknown style, or one with no parent and no data
// style, gives an empty name.
std::string StyleCollector::data_style_of(const std::string& name) const {
  const std::string* n = &name;
  for (int depth = 0; depth < kMaxStyleDepth; ++depth) {
    auto it = cell_styles_.find(*n);
    if (it == cell_styles_.end()) return {};
    if (!it->second.data_style.empty()) return it->second.data_style;
    if (it->second.parent.empty()) return {};
    n = &it->second.parent;
  }
  return {};
}

void StyleCollector::build(Styles& out) {
  // Cell style indices start at kFirstCellStyle, after General and the three fallbacks at
  // kDateStyle, kDateTimeStyle and kTimeStyle. formatted_ marks the fallbacks as formatted, but
  // not General.
  out.xf_numfmt = {0, 14, 22, 46};
  out.custom.clear();
  formatted_.assign(kFirstCellStyle, true);
  formatted_[0] = false;
  index_.clear();
  std::unordered_map<std::string, int> ids;
  // Each distinct format code gets one id, counting up from 164 and shared by all styles with that
  // code. For example, two styles giving 0.00 share an id and a third giving 0% gets the next one.
  // An empty or General code keeps id 0.
  int next_id = 164;
  for (const auto& [name, style] : cell_styles_) {
    int id = 0;
    const std::string ds = data_style_of(name);
    auto it = ds.empty() ? data_styles_.end() : data_styles_.find(ds);
    if (it != data_styles_.end()) {
      std::string code = format_code(it->second, data_styles_);
      if (!code.empty() && code != "General") {
        auto known = ids.find(code);
        if (known != ids.end()) {
          id = known->second;
        } else {
          id = next_id++;
          ids.emplace(code, id);
          out.custom.emplace(id, std::move(code));
        }
      }
    }
    index_.emplace(name, static_cast<std::uint32_t>(out.xf_numfmt.size()));
    out.xf_numfmt.push_back(id);
    // A style whose data style was found counts as formatted even when its code came out General.
    formatted_.push_back(it != data_styles_.end());
  }
  // Looked up after the index is built; without a Default cell style this is 0, General.
  default_style_ = cell_style("Default");
}

std::uint32_t StyleCollector::cell_style(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? 0 : it->second;
}

}  // namespace sheets::ods
