// Workbook builder: package parts laid out as the spreadsheet application writes them.
#include "support/xlsx_builder.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace testkit {

namespace {

// Prefixed to every XML part, including the relationships and content types.
constexpr std::string_view kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kRelTypeBase =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view kCtBase = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
// Custom number formats are numbered from here upward in order of first use, so the first format
// code gets 164 and the second gets 165.
constexpr int kFirstCustomFmtId = 164;
// A RowWriter flushes its buffer into the zip entry when a row closes with at least this many
// bytes buffered.
constexpr size_t kRowFlush = 1 << 16;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool needs_preserve(std::string_view t) {
  // Text that starts or ends with a space, tab, CR or newline needs xml:space="preserve" to keep
  // that whitespace. " a" needs it, "a b" does not, and an empty string never does.
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  return !t.empty() && (ws(t.front()) || ws(t.back()));
}

std::string t_element(std::string_view text) {
  // Both the inline and the shared string paths build their <t> element here.
  std::string s = needs_preserve(text) ? "<t xml:space=\"preserve\">" : "<t>";
  s += ooxml_text_escape(text);
  s += "</t>";
  return s;
}

const char* visibility_attr(Visibility v) {
  // Visible sheets get no state attribute.
  switch (v) {
    case Visibility::Hidden: return " state=\"hidden\"";
    case Visibility::VeryHidden: return " state=\"veryHidden\"";
    default: return "";
  }
}

std::string sheet_head(std::string_view dimension, bool selected, std::string_view cols,
                       std::string_view before, std::string_view format = "defaultRowHeight=\"15\"") {
  std::string s(kXmlDecl);
  s += "<worksheet xmlns=\"";
  s += kMainNs;
  s += "\" xmlns:r=\"";
  s += kRelNs;
  s += "\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
       "mc:Ignorable=\"x14ac\" "
       "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\"><dimension ref=\"";
  s += dimension.empty() ? std::string_view("A1") : dimension;
  s += "\"/><sheetViews><sheetView ";
  if (selected) s += "tabSelected=\"1\" ";
  s += "workbookViewId=\"0\"/></sheetViews><sheetFormatPr ";
  s += format;
  s += "/>";
  s += cols;
  s += before;
  s += "<sheetData>";
  return s;
}

// Appended after the sheet data and merges of worksheets, and inside chart sheets.
constexpr std::string_view kPageMargins =
    "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
    "footer=\"0.3\"/>";

}  // namespace

// ---------------------------------------------------------------------------
// Text helpers

std::string column_name(uint32_t col) {
  // Bijective base 26. For 28: (27 % 26) = 1 gives 'B', then col = 27 / 26 = 1, (0 % 26) = 0 gives
  // 'A', so the result is "AB". 26 gives "Z", 27 gives "AA", and 0 throws.
  if (col == 0) throw std::invalid_argument("column numbers start at 1");
  std::string s;
  while (col > 0) {
    uint32_t r = (col - 1) % 26;
    s.insert(s.begin(), static_cast<char>('A' + r));
    col = (col - 1) / 26;
  }
  return s;
}

// Row 3, column 2 gives "B3".
std::string cell_ref(uint32_t row, uint32_t col) { return column_name(col) + std::to_string(row); }

std::string xml_escape(std::string_view text) {
  // Only &, <, > and " are escaped. Apostrophes and control characters pass through unchanged.
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': s += "&amp;"; break;
      case '<': s += "&lt;"; break;
      case '>': s += "&gt;"; break;
      case '"': s += "&quot;"; break;
      default: s += c;
    }
  }
  return s;
}

std::string ooxml_text_escape(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  s.reserve(text.size() + 8);
  // Used for element text. Quotes stay as they are, and control characters other than tab and
  // newline become _x00HH_ escapes.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '&') {
      s += "&amp;";
    } else if (c == '<') {
      s += "&lt;";
    } else if (c == '>') {
      s += "&gt;";
    } else if (u < 0x20 && c != '\t' && c != '\n') {
      s += "_x00";
      s += hex[u >> 4];
      s += hex[u & 0xF];
      s += '_';
    } else if (c == '_' && i + 6 < text.size() + 0 && text[i + 1] == 'x' && is_hex(text[i + 2]) &&
               is_hex(text[i + 3]) && is_hex(text[i + 4]) && is_hex(text[i + 5]) &&
               text[i + 6] == '_') {
      // "_x0041_" in the input becomes "_x005F_x0041_", whose first escape reads back as the
      // underscore.
      s += "_x005F_";  // a literal "_xHHHH_" must not read back as an escape
    } else {
      s += c;
    }
  }
  return s;
}

std::string number_text(double v) {
  char buf[64];
  // to_chars with no format gives the shortest text that reads back as the same double: 3.5 gives
  // "3.5" and 100.0 gives "100".
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// ---------------------------------------------------------------------------
// RowWriter

void RowWriter::begin_row(uint32_t row, bool hidden) {
  // An open row is closed first, so a generator may skip end_row. row_ is kept for the cell
  // references that follow.
  if (in_row_) end_row();
  row_ = row;
  in_row_ = true;
  buf_ += "<row r=\"";
  buf_ += std::to_string(row);
  buf_ += hidden ? "\" hidden=\"1\">" : "\">";
}

void RowWriter::begin_row_spans(uint32_t row, uint32_t first_col, uint32_t last_col) {
  if (in_row_) end_row();
  row_ = row;
  in_row_ = true;
  buf_ += "<row r=\"";
  buf_ += std::to_string(row);
  buf_ += "\" spans=\"";
  buf_ += std::to_string(first_col);
  buf_ += ':';
  buf_ += std::to_string(last_col);
  // The x14ac prefix relies on the namespace that sheet_head declares on <worksheet>.
  buf_ += "\" x14ac:dyDescent=\"0.25\">";
}

void RowWriter::end_row() {
  // Safe to call twice. Flushing only after a row closes means each chunk handed to the zip ends
  // at a row boundary.
  if (!in_row_) return;
  buf_ += "</row>";
  in_row_ = false;
  flush_if_full();
}

void RowWriter::flush_if_full() {
  // The remainder that stays below the limit is written by XlsxBuilder::write after the generator
  // returns.
  if (buf_.size() >= kRowFlush) {
    z_.write(buf_);
    buf_.clear();
  }
}

void RowWriter::cell_open(uint32_t col, StyleId s, const char* type) {
  // The reference is built from the column letters and row_. With no open row, row_ holds whatever
  // the last row set.
  buf_ += "<c r=\"";
  buf_ += column_name(col);
  char num[16];
  auto r = std::to_chars(num, num + sizeof num, row_);
  buf_.append(num, r.ptr);
  buf_ += '"';
  // Style 0 is the default XF and is left out. A null type leaves out t, which readers take as a
  // number.
  if (s != 0) {
    buf_ += " s=\"";
    r = std::to_chars(num, num + sizeof num, s);
    buf_.append(num, r.ptr);
    buf_ += '"';
  }
  if (type) {
    buf_ += " t=\"";
    buf_ += type;
    buf_ += '"';
  }
  buf_ += '>';
}

void RowWriter::number(uint32_t col, double v, StyleId s) {
  cell_open(col, s, nullptr);
  char num[64];
  // Shortest round-trip text, as number_text gives.
  auto r = std::to_chars(num, num + sizeof num, v);
  buf_ += "<v>";
  buf_.append(num, r.ptr);
  buf_ += "</v></c>";
}

void RowWriter::text(uint32_t col, std::string_view text, StyleId s) {
  // The builder interns the text and returns its index, and the cell stores only that index.
  shared_index(col, b_.intern(text), s);
}

void RowWriter::shared_index(uint32_t col, uint32_t index, StyleId s) {
  // Also usable with indices from raw_shared_string.
  cell_open(col, s, "s");
  buf_ += "<v>";
  buf_ += std::to_string(index);
  buf_ += "</v></c>";
}

void RowWriter::inline_text(uint32_t col, std::string_view text, StyleId s) {
  // The string goes into the cell, and the shared table is untouched.
  cell_open(col, s, "inlineStr");
  buf_ += "<is>";
  buf_ += t_element(text);
  buf_ += "</is></c>";
}

void RowWriter::boolean(uint32_t col, bool v, StyleId s) {
  cell_open(col, s, "b");
  buf_ += v ? "<v>1</v></c>" : "<v>0</v></c>";
}

void RowWriter::error(uint32_t col, std::string_view code, StyleId s) {
  // The code is escaped but not checked against a list.
  cell_open(col, s, "e");
  buf_ += "<v>";
  buf_ += xml_escape(code);
  buf_ += "</v></c>";
}

void RowWriter::date(uint32_t col, std::string_view iso, StyleId s) {
  // Holds the ISO text as a date-typed cell.
  cell_open(col, s, "d");
  buf_ += "<v>";
  buf_ += xml_escape(iso);
  buf_ += "</v></c>";
}

void RowWriter::empty(uint32_t col, StyleId s) {
  // Always writes the s attribute, even 0, and has no value.
  buf_ += "<c r=\"";
  buf_ += cell_ref(row_, col);
  buf_ += "\" s=\"";
  buf_ += std::to_string(s);
  buf_ += "\"/>";
}

// The XML is appended as given, with no escaping.
void RowWriter::raw(std::string_view xml) { buf_ += xml; }

// ---------------------------------------------------------------------------
// SheetBuilder

SheetBuilder& SheetBuilder::put(uint32_t row, uint32_t col, std::string xml) {
  // A later call for the same cell replaces the earlier XML. The nested maps keep rows and cells
  // in ascending order for xml().
  if (row == 0 || col == 0) throw std::invalid_argument("rows and columns start at 1");
  rows_[row][col] = std::move(xml);
  return *this;
}

std::string SheetBuilder::open(uint32_t row, uint32_t col, const Fmt& f, const char* type) {
  std::string s = "<c r=\"" + cell_ref(row, col) + "\"";
  // A Fmt of none writes no s attribute. Any other Fmt registers or reuses an XF through the
  // builder.
  if (!f.none()) s += " s=\"" + std::to_string(b_.style(f)) + "\"";
  if (type) {
    s += " t=\"";
    s += type;
    s += "\"";
  }
  s += ">";
  return s;
}

SheetBuilder& SheetBuilder::number(uint32_t row, uint32_t col, double v, const Fmt& f) {
  // number_text keeps the full precision of the double.
  return put(row, col, open(row, col, f, nullptr) + "<v>" + number_text(v) + "</v></c>");
}

SheetBuilder& SheetBuilder::text(uint32_t row, uint32_t col, std::string_view text, const Fmt& f) {
  // Interning happens at the call, so the index is fixed when the cell is added.
  return shared_index(row, col, b_.intern(text), f);
}

SheetBuilder& SheetBuilder::shared_index(uint32_t row, uint32_t col, uint32_t index, const Fmt& f) {
  return put(row, col, open(row, col, f, "s") + "<v>" + std::to_string(index) + "</v></c>");
}

SheetBuilder& SheetBuilder::inline_text(uint32_t row, uint32_t col, std::string_view text,
                                        const Fmt& f) {
  return put(row, col, open(row, col, f, "inlineStr") + "<is>" + t_element(text) + "</is></c>");
}

SheetBuilder& SheetBuilder::boolean(uint32_t row, uint32_t col, bool v, const Fmt& f) {
  return put(row, col, open(row, col, f, "b") + (v ? "<v>1</v></c>" : "<v>0</v></c>"));
}

SheetBuilder& SheetBuilder::error(uint32_t row, uint32_t col, std::string_view code, const Fmt& f) {
  return put(row, col, open(row, col, f, "e") + "<v>" + xml_escape(code) + "</v></c>");
}

SheetBuilder& SheetBuilder::date(uint32_t row, uint32_t col, std::string_view iso, const Fmt& f) {
  return put(row, col, open(row, col, f, "d") + "<v>" + xml_escape(iso) + "</v></c>");
}

SheetBuilder& SheetBuilder::formula_number(uint32_t row, uint32_t col, std::string_view formula,
                                           double cached, const Fmt& f) {
  // The formula text goes into <f> escaped. The cached value goes into <v> with no t attribute,
  // since it is a number.
  return put(row, col,
             open(row, col, f, nullptr) + "<f>" + xml_escape(formula) + "</f><v>" +
                 number_text(cached) + "</v></c>");
}

SheetBuilder& SheetBuilder::formula_text(uint32_t row, uint32_t col, std::string_view formula,
                                         std::string_view cached, const Fmt& f) {
  // t="str" marks a formula string result. The cached text is escaped as element text, so control
  // characters survive.
  return put(row, col,
             open(row, col, f, "str") + "<f>" + xml_escape(formula) + "</f><v>" +
                 ooxml_text_escape(cached) + "</v></c>");
}

SheetBuilder& SheetBuilder::formula_bool(uint32_t row, uint32_t col, std::string_view formula,
                                         bool cached, const Fmt& f) {
  return put(row, col,
             open(row, col, f, "b") + "<f>" + xml_escape(formula) + "</f><v>" +
                 (cached ? "1" : "0") + "</v></c>");
}

SheetBuilder& SheetBuilder::formula_error(uint32_t row, uint32_t col, std::string_view formula,
                                          std::string_view cached, const Fmt& f) {
  return put(row, col,
             open(row, col, f, "e") + "<f>" + xml_escape(formula) + "</f><v>" +
                 xml_escape(cached) + "</v></c>");
}

SheetBuilder& SheetBuilder::styled_empty(uint32_t row, uint32_t col, const Fmt& f) {
  // A Fmt of none is swapped for Fmt(0) before style() is called. style() maps none straight to 0,
  // so the swap keeps that shortcut from applying.
  Fmt g = f.none() ? Fmt(0) : f;
  return put(row, col,
             "<c r=\"" + cell_ref(row, col) + "\" s=\"" + std::to_string(b_.style(g)) + "\"/>");
}

SheetBuilder& SheetBuilder::raw_cell(uint32_t row, uint32_t col, std::string_view xml) {
  return put(row, col, std::string(xml));
}

SheetBuilder& SheetBuilder::merge(std::string_view range) {
  // The range text is stored as given and escaped only when xml() writes it.
  merges_.emplace_back(range);
  return *this;
}

SheetBuilder& SheetBuilder::hide_row(uint32_t row) {
  // Duplicates are allowed here. xml() sorts the list and searches it.
  hidden_rows_.push_back(row);
  return *this;
}

SheetBuilder& SheetBuilder::hide_column(uint32_t col) {
  // Duplicates are removed in xml().
  hidden_cols_.push_back(col);
  return *this;
}

SheetBuilder& SheetBuilder::dimension(std::string_view ref) {
  // A set dimension takes the place of the one xml() would compute.
  dimension_ = std::string(ref);
  return *this;
}

SheetBuilder& SheetBuilder::row_attributes(uint32_t row, std::string_view attrs) {
  // The attribute text is appended to that row's <row> tag as given. A later call for the same row
  // replaces the earlier text.
  row_attrs_[row] = attrs;
  return *this;
}

SheetBuilder& SheetBuilder::column(uint32_t first, uint32_t last, std::string_view attrs) {
  // Columns are written in call order, before any hidden-column entries.
  cols_ += "<col min=\"" + std::to_string(first) + "\" max=\"" + std::to_string(last) + "\" ";
  cols_ += attrs;
  cols_ += "/>";
  return *this;
}

SheetBuilder& SheetBuilder::sheet_format(std::string_view attrs) {
  // Replaces the whole default sheetFormatPr attribute text.
  sheet_format_ = attrs;
  return *this;
}

SheetBuilder& SheetBuilder::xml_after_data(std::string_view xml) {
  after_data_ += xml;
  return *this;
}

SheetBuilder& SheetBuilder::xml_before_data(std::string_view xml) {
  before_data_ += xml;
  return *this;
}

std::string SheetBuilder::xml() const {
  // The stored dimension: the range of the cells, unless set.
  std::string dim = dimension_;
  // For cells at B2 and D5 this computes "B2:D5". A single cell at A1 gives "A1", not "A1:A1". If
  // no row holds cells, c1 stays 0 and sheet_head writes "A1".
  if (dim.empty() && !rows_.empty()) {
    uint32_t c0 = UINT32_MAX, c1 = 0;
    for (const auto& [r, cells] : rows_) {
      if (cells.empty()) continue;
      c0 = std::min(c0, cells.begin()->first);
      c1 = std::max(c1, cells.rbegin()->first);
    }
    if (c1 > 0) {
      std::string a = cell_ref(rows_.begin()->first, c0);
      std::string b = cell_ref(rows_.rbegin()->first, c1);
      dim = a == b ? a : a + ":" + b;
    }
  }
  std::string cols = cols_;
  // Each hidden column, sorted and without duplicates, gets its own zero-width <col>, after those
  // from column().
  if (!hidden_cols_.empty()) {
    std::vector<uint32_t> hc = hidden_cols_;
    std::sort(hc.begin(), hc.end());
    hc.erase(std::unique(hc.begin(), hc.end()), hc.end());
    for (uint32_t c : hc) {
      cols += "<col min=\"" + std::to_string(c) + "\" max=\"" + std::to_string(c) +
              "\" width=\"0\" hidden=\"1\" customWidth=\"1\"/>";
    }
  }
  // The <cols> wrapper is only written when there is at least one column.
  if (!cols.empty()) cols = "<cols>" + cols + "</cols>";
  // The selected tab is written by the caller through options; a plain view here.
  std::string s = sheet_head(dim, false, cols, before_data_, sheet_format_);
  // Rows without cells that still get their <row> element: hidden ones and those
  // with attributes.
  std::vector<uint32_t> hidden_sorted = hidden_rows_;
  // The hidden rows are kept sorted for binary_search. hr merges them with the rows that have
  // attributes into one sorted, unique list of rows that need a <row> tag.
  std::sort(hidden_sorted.begin(), hidden_sorted.end());
  std::vector<uint32_t> hr = hidden_sorted;
  for (const auto& [r, attrs] : row_attrs_) hr.push_back(r);
  std::sort(hr.begin(), hr.end());
  hr.erase(std::unique(hr.begin(), hr.end()), hr.end());
  auto hidden = [&](uint32_t r) { return std::binary_search(hidden_sorted.begin(), hidden_sorted.end(), r); };
  // hit walks hr alongside the cell rows, so rows without cells are written in their place in
  // order. For cells in rows 2 and 5 with rows 3 and 7 hidden, the output is 2, 3 (empty), 5, 7
  // (empty).
  auto hit = hr.begin();
  auto row_open = [&](uint32_t r) {
    s += "<row r=\"" + std::to_string(r) + "\"";
    if (hidden(r)) s += " hidden=\"1\"";
    auto a = row_attrs_.find(r);
    if (a != row_attrs_.end()) s += " " + a->second;
  };
  for (const auto& [r, cells] : rows_) {
    for (; hit != hr.end() && *hit < r; ++hit) {
      // An hr row that also has cells was already written by the main loop when its turn came, so
      // it is skipped here.
      if (rows_.count(*hit)) continue;
      row_open(*hit);
      s += "/>";
    }
    row_open(r);
    if (!cells.empty()) {
      // Spans are the first and last 1-based columns used in this row.
      s += " spans=\"" + std::to_string(cells.begin()->first) + ":" +
           std::to_string(cells.rbegin()->first) + "\"";
    }
    s += ">";
    for (const auto& [c, xml] : cells) s += xml;
    s += "</row>";
  }
  // Writes the hr rows that come after the last row with cells.
  for (; hit != hr.end(); ++hit) {
    if (rows_.count(*hit)) continue;
    row_open(*hit);
    s += "/>";
  }
  s += "</sheetData>";
  s += after_data_;
  if (!merges_.empty()) {
    // The count is the number of stored ranges.
    s += "<mergeCells count=\"" + std::to_string(merges_.size()) + "\">";
    for (const auto& m : merges_) s += "<mergeCell ref=\"" + xml_escape(m) + "\"/>";
    s += "</mergeCells>";
  }
  s += kPageMargins;
  s += "</worksheet>";
  return s;
}

// ---------------------------------------------------------------------------
// XlsxBuilder

XlsxBuilder::XlsxBuilder(XlsxOptions options) : options_(std::move(options)) {}
XlsxBuilder::~XlsxBuilder() = default;

SheetBuilder& XlsxBuilder::add_sheet(std::string_view name, Visibility v) {
  Sheet& s = add_built_sheet(sheets_, name, v);
  s.cells.reset(new SheetBuilder(*this));
  // The sheet lives behind the pointer in cells, so the returned reference stays put when sheets_
  // grows.
  return *s.cells;
}

void XlsxBuilder::add_chart_sheet(std::string_view name, Visibility v) { add_built_sheet(sheets_, name, v).chart = true; }

void XlsxBuilder::add_streamed_sheet(std::string_view name,
                                     std::function<void(RowWriter&)> generator, Visibility v,
                                     std::string_view dimension) {
  Sheet& s = add_built_sheet(sheets_, name, v);
  s.generator = std::move(generator);
  // The dimension text goes into the streamed sheet's head as given, and an empty value becomes
  // "A1".
  s.dimension = std::string(dimension);
}

void XlsxBuilder::set_vba_project(std::string bytes) {
  if (bytes.empty()) {
    // A compound-file signature followed by filler: enough for a presence check.
    bytes = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');
  }
  vba_ = std::move(bytes);
  // Macro-free kinds switch to their macro-enabled forms. Kinds that are already macro-enabled
  // stay as they are.
  if (options_.kind == WorkbookKind::Xlsx) options_.kind = WorkbookKind::Xlsm;
  if (options_.kind == WorkbookKind::Xltx) options_.kind = WorkbookKind::Xltm;
}

StyleId XlsxBuilder::style(const Fmt& f) { return styles_.style(f); }

StyleId StyleTable::style(const Fmt& f) {
  // A Fmt of none maps to XF 0, the default.
  if (f.none()) return 0;
  int id = f.id;
  // A negative id means the format is given by its code. A new code gets the next id from 164, and
  // a repeated code reuses its id.
  if (id < 0) {
    auto it = code_ids_.find(f.code);
    if (it == code_ids_.end()) {
      id = kFirstCustomFmtId + static_cast<int>(num_fmts_.size());
      num_fmts_.emplace_back(id, f.code);
      code_ids_.emplace(f.code, id);
    } else {
      id = it->second;
    }
  }
  // There is one XF per format id. The first new id gets StyleId 1, because XF 0 is the default.
  // For example, "0.00" gets format 164 and XF 1, "0.00" again returns 1, and a built-in id then
  // gets XF 2.
  auto it = xf_by_fmt_.find(id);
  if (it != xf_by_fmt_.end()) return it->second;
  xf_fmt_ids_.push_back(id);
  StyleId s = static_cast<StyleId>(xf_fmt_ids_.size());  // xf 0 is the default
  xf_by_fmt_.emplace(id, s);
  return s;
}

// Items are stored as complete <t> elements, ready to be wrapped in <si>.
uint32_t XlsxBuilder::intern(std::string_view text) { return sst_.intern(text, t_element); }

uint32_t XlsxBuilder::raw_shared_string(std::string_view si_xml) {
  // Each call adds a new item and one reference, with no check for repeats, and returns its
  // 0-based index.
  ++sst_.refs;
  sst_.items.emplace_back(si_xml);
  return static_cast<uint32_t>(sst_.items.size() - 1);
}

void XlsxBuilder::add_part(std::string_view path, std::string bytes, std::string_view content_type) {
  // Extra parts are written at the end of write straight through z.add, outside the replace and
  // omit handling. A content-type Override is added only when a type is given.
  extra_parts_.emplace_back(std::string(path), std::move(bytes));
  if (!content_type.empty()) extra_types_.emplace_back(std::string(path), std::string(content_type));
}

void XlsxBuilder::replace_part(std::string_view path, std::string bytes) {
  replaced_[std::string(path)] = std::move(bytes);
}

// emit skips these paths. Streamed sheets check the list on their own, since they do not go
// through emit.
void XlsxBuilder::omit_part(std::string_view path) { omitted_.emplace_back(path); }

std::string XlsxBuilder::workbook_folder() const {
  const std::string& p = options_.workbook_part;
  // "xl/workbook.xml" gives "xl/", and a path with no slash gives "".
  auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

std::string XlsxBuilder::sheet_part(size_t i) const {
  // Worksheets and chart sheets are numbered apart, as the application does.
  size_t n = 0;
  // Counts the sheets of the same kind up to i. [worksheet, chart, worksheet] gives
  // worksheets/sheet1, chartsheets/sheet1 and worksheets/sheet2.
  for (size_t k = 0; k <= i; ++k)
    if (sheets_[k].chart == sheets_[i].chart) ++n;
  return workbook_folder() + (sheets_[i].chart ? "chartsheets/sheet" : "worksheets/sheet") +
         std::to_string(n) + ".xml";
}

std::string XlsxBuilder::content_types() const {
  std::string main;
  switch (options_.kind) {
    case WorkbookKind::Xlsx: main = std::string(kCtBase) + "sheet.main+xml"; break;
    case WorkbookKind::Xltx: main = std::string(kCtBase) + "template.main+xml"; break;
    case WorkbookKind::Xlsm: main = "application/vnd.ms-excel.sheet.macroEnabled.main+xml"; break;
    case WorkbookKind::Xltm: main = "application/vnd.ms-excel.template.macroEnabled.main+xml"; break;
  }
  std::string s(kXmlDecl);
  s += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
  // The bin default is only declared when a VBA project is present.
  if (vba_) s += "<Default Extension=\"bin\" ContentType=\"application/vnd.ms-office.vbaProject\"/>";
  s += "<Default Extension=\"rels\" "
       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  auto over = [&](const std::string& part, const std::string& type) {
    s += "<Override PartName=\"/" + xml_escape(part) + "\" ContentType=\"" + xml_escape(type) +
         "\"/>";
  };
  over(options_.workbook_part, main);
  for (size_t i = 0; i < sheets_.size(); ++i) {
    over(sheet_part(i), std::string(kCtBase) + (sheets_[i].chart ? "chartsheet+xml" : "worksheet+xml"));
  }
  over(workbook_folder() + "styles.xml", std::string(kCtBase) + "styles+xml");
  // The same condition decides the relationship in workbook_rels and the part in write, so the
  // three always agree.
  if (options_.shared_strings || !sst_.items.empty()) {
    over(workbook_folder() + "sharedStrings.xml", std::string(kCtBase) + "sharedStrings+xml");
  }
  if (options_.doc_props) {
    over("docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
    over("docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");
  }
  for (const auto& [part, type] : extra_types_) over(part, type);
  s += "</Types>";
  return s;
}

std::string XlsxBuilder::workbook_xml() const {
  std::string s(kXmlDecl);
  s += "<workbook xmlns=\"";
  s += kMainNs;
  s += "\" xmlns:r=\"";
  s += kRelNs;
  s += "\"><fileVersion appName=\"xl\" lastEdited=\"7\" lowestEdited=\"7\" rupBuild=\"22228\"/>";
  s += "<workbookPr";
  if (vba_) s += " codeName=\"ThisWorkbook\"";
  if (options_.date1904) s += " date1904=\"1\"";
  s += " defaultThemeVersion=\"166925\"/>";
  s += "<bookViews><workbookView xWindow=\"0\" yWindow=\"0\" windowWidth=\"28800\" "
       "windowHeight=\"12300\"";
  // A negative active tab leaves out the attribute.
  if (options_.active_tab >= 0) s += " activeTab=\"" + std::to_string(options_.active_tab) + "\"";
  s += "/></bookViews><sheets>";
  for (size_t i = 0; i < sheets_.size(); ++i) {
    // The sheetId and rId are both i + 1, matching workbook_rels, where sheets take the first ids.
    s += "<sheet name=\"" + xml_escape(sheets_[i].name) + "\" sheetId=\"" + std::to_string(i + 1) +
         "\"" + visibility_attr(sheets_[i].visibility) + " r:id=\"rId" + std::to_string(i + 1) +
         "\"/>";
  }
  s += "</sheets><calcPr calcId=\"191029\"/></workbook>";
  return s;
}

std::string XlsxBuilder::workbook_rels() const {
  std::string s(kXmlDecl);
  s += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  const std::string folder = workbook_folder();
  auto rel = [&](size_t id, std::string_view type, const std::string& target) {
    s += "<Relationship Id=\"rId" + std::to_string(id) + "\" Type=\"" + std::string(type) +
         "\" Target=\"" + xml_escape(target) + "\"/>";
  };
  // Ids run in sequence: sheets 1..n, then styles, then shared strings when present, then VBA.
  // Which parts are present moves the later ids.
  size_t id = 1;
  for (size_t i = 0; i < sheets_.size(); ++i) {
    rel(id++, std::string(kRelTypeBase) + (sheets_[i].chart ? "chartsheet" : "worksheet"),
        sheet_part(i).substr(folder.size()));
  }
  rel(id++, std::string(kRelTypeBase) + "styles", "styles.xml");
  if (options_.shared_strings || !sst_.items.empty())
    rel(id++, std::string(kRelTypeBase) + "sharedStrings", "sharedStrings.xml");
  if (vba_) rel(id++, "http://schemas.microsoft.com/office/2006/relationships/vbaProject", "vbaProject.bin");
  s += "</Relationships>";
  return s;
}

std::string XlsxBuilder::styles_xml() const {
  std::string s(kXmlDecl);
  s += "<styleSheet xmlns=\"";
  s += kMainNs;
  s += "\">";
  // The numFmts block is left out when no custom format codes were registered.
  if (!styles_.formats().empty()) {
    s += "<numFmts count=\"" + std::to_string(styles_.formats().size()) + "\">";
    for (const auto& [id, code] : styles_.formats()) {
      s += "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" + xml_escape(code) +
           "\"/>";
    }
    s += "</numFmts>";
  }
  s += "<fonts count=\"1\"><font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/>"
       "<family val=\"2\"/><scheme val=\"minor\"/></font></fonts>"
       "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
       "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
       "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
       "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
       "</cellStyleXfs>";
  // The default XF comes first, then one XF per registered format in StyleId order.
  s += "<cellXfs count=\"" + std::to_string(styles_.style_formats().size() + 1) + "\">";
  s += "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
  for (int id : styles_.style_formats()) {
    s += "<xf numFmtId=\"" + std::to_string(id) +
         "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>";
  }
  s += "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
       "</cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\" "
       "defaultTableStyle=\"TableStyleMedium2\" defaultPivotStyle=\"PivotStyleLight16\"/>"
       "</styleSheet>";
  return s;
}

std::string XlsxBuilder::shared_strings_xml() const {
  size_t total = 0;
  // 9 is the length of "<si></si>", which gives a size estimate for reserve.
  for (const auto& si : sst_.items) total += si.size() + 9;
  std::string s(kXmlDecl);
  s.reserve(total + 256);
  s += "<sst xmlns=\"";
  s += kMainNs;
  // count is the total of references, and uniqueCount is the number of items.
  s += "\" count=\"" + std::to_string(sst_.refs) + "\" uniqueCount=\"" +
       std::to_string(sst_.items.size()) + "\">";
  for (const auto& si : sst_.items) {
    s += "<si>";
    s += si;
    s += "</si>";
  }
  s += "</sst>";
  return s;
}

void XlsxBuilder::emit(ZipWriter& z, const std::string& path, const std::string& bytes) {
  // An omitted path writes nothing, even if a replacement exists for it.
  if (std::find(omitted_.begin(), omitted_.end(), path) != omitted_.end()) return;
  auto it = replaced_.find(path);
  z.add(path, it != replaced_.end() ? it->second : bytes);
}

void XlsxBuilder::write(ZipWriter& z) {
  // Streamed sheets may add shared strings; the part is always written for them.
  for (const auto& sh : sheets_)
    if (sh.generator) options_.shared_strings = true;
  // A negative active tab still marks the first sheet as selected, though workbook_xml then writes
  // no activeTab.
  const int active = options_.active_tab < 0 ? 0 : options_.active_tab;
  // Streamed sheets count their shared-string references while they are written;
  // restore the count afterwards so that saving twice gives the same package.
  const uint64_t refs_before = sst_.refs;

  emit(z, "[Content_Types].xml", content_types());
  {
    std::string rels(kXmlDecl);
    rels += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    if (options_.doc_props) {
      rels += "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
              "2006/relationships/extended-properties\" Target=\"docProps/app.xml\"/>"
              "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/"
              "relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>";
    }
    rels += "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
            "2006/relationships/officeDocument\" Target=\"" +
            xml_escape(options_.workbook_part) + "\"/></Relationships>";
    emit(z, "_rels/.rels", rels);
  }
  emit(z, options_.workbook_part, workbook_xml());
  const std::string folder = workbook_folder();
  const std::string& wb = options_.workbook_part;
  auto slash = wb.rfind('/');
  // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and "book.xml" at the root gives
  // "_rels/book.xml.rels".
  const std::string rels_path = folder + "_rels/" + (slash == std::string::npos ? wb : wb.substr(slash + 1)) + ".rels";
  emit(z, rels_path, workbook_rels());

  for (size_t i = 0; i < sheets_.size(); ++i) {
    Sheet& sh = sheets_[i];
    const std::string part = sheet_part(i);
    const bool selected = static_cast<int>(i) == active;
    if (sh.chart) {
      std::string s(kXmlDecl);
      s += "<chartsheet xmlns=\"";
      s += kMainNs;
      s += "\" xmlns:r=\"";
      s += kRelNs;
      s += "\"><sheetPr/><sheetViews><sheetView ";
      if (selected) s += "tabSelected=\"1\" ";
      s += "zoomScale=\"100\" workbookViewId=\"0\" zoomToFit=\"1\"/></sheetViews>";
      s += kPageMargins;
      s += "</chartsheet>";
      emit(z, part, s);
    } else if (sh.generator) {
      // When the part is omitted or replaced, the generator does not run at all, so its strings
      // are never interned.
      if (std::find(omitted_.begin(), omitted_.end(), part) != omitted_.end()) continue;
      if (replaced_.count(part)) {
        // Empty bytes go to emit, which writes the stored replacement instead.
        emit(z, part, {});
        continue;
      }
      z.begin_entry(part);
      z.write(sheet_head(sh.dimension, selected, "", ""));
      RowWriter w(*this, z);
      sh.generator(w);
      // Closes a row the generator left open.
      w.end_row();
      w.buf_ += "</sheetData>";
      w.buf_ += kPageMargins;
      w.buf_ += "</worksheet>";
      z.write(w.buf_);
      z.end_entry();
    } else {
      // xml() writes the plain view. Only the first plain sheetView is swapped for the selected
      // one.
      std::string s = sh.cells->xml();
      if (selected) {
        const std::string plain = "<sheetView workbookViewId=\"0\"/>";
        auto at = s.find(plain);
        if (at != std::string::npos)
          s.replace(at, plain.size(), "<sheetView tabSelected=\"1\" workbookViewId=\"0\"/>");
      }
      emit(z, part, s);
    }
  }
  // Styles and shared strings follow the sheets, so the strings that generators interned are
  // included.
  emit(z, folder + "styles.xml", styles_xml());
  if (options_.shared_strings || !sst_.items.empty()) emit(z, folder + "sharedStrings.xml", shared_strings_xml());
  if (vba_) emit(z, folder + "vbaProject.bin", *vba_);
  if (options_.doc_props) {
    emit(z, "docProps/core.xml",
         std::string(kXmlDecl) +
             "<cp:coreProperties "
             "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
             "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
             "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:creator>Tabrix</dc:creator>"
             "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2020-01-01T00:00:00Z</dcterms:created>"
             "</cp:coreProperties>");
    std::string app(kXmlDecl);
    app += "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
           "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
           "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity></Properties>";
    emit(z, "docProps/app.xml", app);
  }
  // Extra parts bypass emit, so neither replacement nor omission applies to them.
  for (const auto& [path, bytes] : extra_parts_) z.add(path, bytes);
  // References counted by generators during this write are dropped here, so a second save starts
  // from the same count.
  sst_.refs = refs_before;
}

std::string XlsxBuilder::to_string() {
  // Builds the package in memory and returns its bytes from finish.
  ZipWriter z(options_.zip);
  write(z);
  return z.finish();
}

void XlsxBuilder::save(const std::string& path) {
  // Writes the package to the file at path. The value finish returns is not used.
  ZipWriter z(path, options_.zip);
  write(z);
  z.finish();
}

}  // namespace testkit
