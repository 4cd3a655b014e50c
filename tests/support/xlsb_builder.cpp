// Binary workbook builder: record-stream parts in the zip container.
#include "support/xlsb_builder.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/text.h"

namespace testkit {

namespace {

// Record types written here.
enum : uint32_t {
  // Record type numbers handed to xlsb_record. Values from 0x80 up, such as kBeginSheet at 129,
  // take the two-byte type header there, and values below take one byte.
  kRowHdr = 0, kCellBlank = 1, kCellRk = 2, kCellError = 3, kCellBool = 4, kCellReal = 5, kCellSt = 6,
  kCellIsst = 7, kFmlaString = 8, kFmlaNum = 9, kFmlaBool = 10, kFmlaError = 11, kSSTItem = 19, kFmt = 44,
  kXF = 47, kColInfo = 60, kBeginSheet = 129, kEndSheet = 130, kBeginBook = 131, kEndBook = 132,
  kBeginBookViews = 135, kEndBookViews = 136, kBeginBundleShs = 143, kEndBundleShs = 144,
  kBeginSheetData = 145, kEndSheetData = 146, kWsDim = 148, kWbProp = 153, kBundleSh = 156, kBookView = 158,
  kBeginSst = 159, kEndSst = 160, kMergeCell = 176, kBeginMergeCells = 177, kEndMergeCells = 178,
  kBeginStyleSheet = 278, kEndStyleSheet = 279, kBeginColInfos = 390, kEndColInfos = 391, kBeginFmts = 615,
  kEndFmts = 616, kBeginCellXFs = 617, kEndCellXFs = 618, kBeginCellStyleXFs = 626, kEndCellStyleXFs = 627,
  kBeginComments = 628, kEndComments = 629, kBeginCommentAuthors = 630, kEndCommentAuthors = 631,
  kCommentAuthor = 632, kBeginCommentList = 633, kEndCommentList = 634, kBeginComment = 635,
  kEndComment = 636, kCommentText = 637,
};

// XlsbRowWriter hands its buffer to the open zip entry once it holds 65536 bytes. The check runs
// only when a row begins, so one long row can push the buffer past this size before it is flushed.
constexpr size_t kRowFlush = 1 << 16;
// Written as the fixed height of every row header, for both streamed and built sheets.
constexpr uint16_t kRowHeight = 300;  // 15 points in twips
constexpr std::string_view kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
constexpr std::string_view kRelTypeBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Each of the seven accepted texts maps to one byte, and matching is exact and case-sensitive. Any
// other text throws invalid_argument at the call that adds the cell, before anything is stored.
uint8_t error_code(std::string_view code) {
  if (code == "#NULL!") return 0x00;
  if (code == "#DIV/0!") return 0x07;
  if (code == "#VALUE!") return 0x0F;
  if (code == "#REF!") return 0x17;
  if (code == "#NAME?") return 0x1D;
  if (code == "#NUM!") return 0x24;
  if (code == "#N/A") return 0x2A;
  throw std::invalid_argument("unknown error code " + std::string(code));
}

// Common head of every cell record: the 0-based column, then the style in the low 24 bits. Column
// 3 is written as 2, and a StyleId of 0x1000005 is written as 5.
std::string cell_bytes(uint32_t col, StyleId s) {
  std::string b;
  xlsb_u32(b, col - 1);
  xlsb_u32(b, s & 0xFFFFFF);
  return b;
}

// The number as BrtCellRk when it is a small integer, as BrtCellReal otherwise.
std::string number_record(uint32_t col, double v, StyleId s) {
  // The integer form holds the value shifted left by 2 inside a signed 32-bit word. The bound |v|
  // < 2^29 (536870912) keeps that shift in range. NaN fails the floor test and infinity fails the
  // bound, so both go to the 8-byte form.
  std::string b = cell_bytes(col, s);
  if (std::floor(v) == v && std::fabs(v) < (1 << 29)) {
    // For 3.0 this gives (3 << 2) | 2 = 14. For -1 it gives 0xFFFFFFFE. Bit 0x2 marks the integer
    // form, and the low bit stays clear so the value is not divided by 100.
    xlsb_u32(b, (static_cast<uint32_t>(static_cast<int32_t>(v)) << 2) | 0x2);
    return xlsb_record(kCellRk, b);
  }
  // Values that are not whole, such as 3.5, and whole values at or above the bound keep all eight
  // bytes of the double.
  xlsb_f64(b, v);
  return xlsb_record(kCellReal, b);
}

// The formula part of a BrtFmla* record: grbitFlags and an empty CellParsedFormula.
void empty_formula(std::string& b) {
  // Every formula_* call appends these ten bytes after its cached value. The token count and
  // extra-data size are both zero, so a reader finds a formula with no tokens and only the cached
  // result.
  xlsb_u16(b, 0);
  xlsb_u32(b, 0);  // cce
  xlsb_u32(b, 0);  // cb
}

// Layout: 0-based row, style index, fixed height, then a flag byte that gets 0x10 when the row is
// hidden and 0x40 when the style is non-zero. Then comes a span list of one entry, or of none when
// first_col is 0. For example, begin_row_spans(5, 2, 4) writes row 4 with the span 1..3.
std::string row_header(uint32_t row, StyleId style, bool hidden, uint32_t first_col = 0, uint32_t last_col = 0) {
  std::string b;
  xlsb_u32(b, row - 1);
  xlsb_u32(b, style);
  xlsb_u16(b, kRowHeight);
  xlsb_u8(b, 0);
  xlsb_u8(b, static_cast<uint8_t>((hidden ? 0x10 : 0) | (style ? 0x40 : 0)));
  xlsb_u8(b, 0);
  if (first_col) {
    xlsb_u32(b, 1);
    xlsb_u32(b, first_col - 1);
    xlsb_u32(b, last_col - 1);
  } else {
    xlsb_u32(b, 0);
  }
  return xlsb_record(kRowHdr, b);
}

// Rows come before columns in this layout, the reverse of the (row, col) order used elsewhere.
// Callers pass values that are already 0-based.
std::string rfx(uint32_t r1, uint32_t r2, uint32_t c1, uint32_t c2) {
  std::string b;
  xlsb_u32(b, r1);
  xlsb_u32(b, r2);
  xlsb_u32(b, c1);
  xlsb_u32(b, c2);
  return b;
}

// "B3" -> row 2, column 1 (0-based).
void parse_cell(std::string_view ref, uint32_t& row, uint32_t& col) {
  // Letters accumulate in base 26 with A counting as 1, so "AB" gives 1*26 + 2 = 28, which becomes
  // column 27 once made 0-based. Only upper-case letters followed by digits are accepted.
  size_t i = 0;
  col = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') col = col * 26 + static_cast<uint32_t>(ref[i++] - 'A' + 1);
  row = 0;
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') row = row * 10 + static_cast<uint32_t>(ref[i++] - '0');
  // Lower case, "$" signs, trailing text, a missing row or a missing column all leave col or row
  // at 0, or leave i short of the end, and so throw here.
  if (col == 0 || row == 0 || i != ref.size()) throw std::invalid_argument("bad cell reference " + std::string(ref));
  --col;
  --row;
}

// Records are placed in a fixed order: sheet begin, dimension, the column block (only when columns
// were set), the caller's extra records, then the opening of the sheet data. The caller closes the
// sheet data with sheet_tail. Streamed sheets pass all zeros, which gives a dimension of the
// single cell A1.
std::string sheet_head(uint32_t r1, uint32_t r2, uint32_t c1, uint32_t c2, const std::vector<std::string>& cols,
                       const std::string& before) {
  std::string s = xlsb_record(kBeginSheet);
  s += xlsb_record(kWsDim, rfx(r1, r2, c1, c2));
  if (!cols.empty()) {
    s += xlsb_record(kBeginColInfos);
    for (const std::string& c : cols) s += c;
    s += xlsb_record(kEndColInfos);
  }
  s += before;
  s += xlsb_record(kBeginSheetData);
  return s;
}

// The caller's after-data records sit between the end of the sheet data and the merge block. The
// merge block starts with its record count and is left out when there are no merges.
std::string sheet_tail(const std::vector<std::string>& merges, const std::string& after) {
  std::string s = xlsb_record(kEndSheetData);
  s += after;
  if (!merges.empty()) {
    std::string n;
    xlsb_u32(n, static_cast<uint32_t>(merges.size()));
    s += xlsb_record(kBeginMergeCells, n);
    for (const std::string& m : merges) s += m;
    s += xlsb_record(kEndMergeCells);
  }
  s += xlsb_record(kEndSheet);
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

std::string xlsb_record(uint32_t type, std::string_view body) {
  // The type takes one byte below 0x80. Otherwise it takes two bytes: the low 7 bits with 0x80
  // set, then the next 7 bits. For example, 278 becomes 0x96 0x02.
  std::string s;
  if (type < 0x80) {
    s += static_cast<char>(type);
  } else {
    s += static_cast<char>((type & 0x7F) | 0x80);
    s += static_cast<char>((type >> 7) & 0x7F);
  }
  uint32_t size = static_cast<uint32_t>(body.size());
  // The size is written 7 bits per byte, with the high bit set while more bytes follow. A 300-byte
  // body gives 0xAC 0x02. The do-while makes an empty body still write the single byte 0x00.
  do {
    uint8_t b = size & 0x7F;
    size >>= 7;
    if (size) b |= 0x80;
    s += static_cast<char>(b);
  } while (size);
  s.append(body);
  return s;
}

void xlsb_u8(std::string& s, uint8_t v) { s += static_cast<char>(v); }
void xlsb_u16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void xlsb_u32(std::string& s, uint32_t v) {
  // Bytes are written lowest first, so 0x01020304 appears as 04 03 02 01.
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void xlsb_f64(std::string& s, double v) {
  char b[8];
  // Copies the double's in-memory bytes unchanged.
  std::memcpy(b, &v, 8);
  s.append(b, 8);
}
void xlsb_wide(std::string& s, std::string_view utf8) {
  // The count is in UTF-16 code units, not bytes. "é" counts 1 unit and takes 2 bytes, a character
  // outside the BMP counts 2, and an empty string writes only a zero count.
  std::u16string w = platform::text::utf8_to_utf16(utf8);
  xlsb_u32(s, static_cast<uint32_t>(w.size()));
  for (char16_t c : w) xlsb_u16(s, static_cast<uint16_t>(c));
}

// ---------------------------------------------------------------------------
// XlsbRowWriter

void XlsbRowWriter::begin_row(uint32_t row, bool hidden) {
  // Flushing before the header means every chunk handed to the zip ends at a row boundary. The row
  // is written with style 0.
  flush_if_full();
  buf_ += row_header(row, 0, hidden);
}

void XlsbRowWriter::begin_row_spans(uint32_t row, uint32_t first_col, uint32_t last_col) {
  // Same as begin_row, with a one-entry span list and the row never hidden.
  flush_if_full();
  buf_ += row_header(row, 0, false, first_col, last_col);
}

// Cells only append to the buffer. Flushing waits for the next begin_row.
void XlsbRowWriter::number(uint32_t col, double v, StyleId s) { buf_ += number_record(col, v, s); }

void XlsbRowWriter::text(uint32_t col, std::string_view text, StyleId s) {
  std::string b = cell_bytes(col, s);
  // Interning while the generator runs grows the builder's shared string table. This is why write
  // emits the strings part after all sheets.
  xlsb_u32(b, b_.intern(text));
  buf_ += xlsb_record(kCellIsst, b);
}

void XlsbRowWriter::inline_text(uint32_t col, std::string_view text, StyleId s) {
  std::string b = cell_bytes(col, s);
  // The string goes into the cell record itself and leaves the shared table untouched.
  xlsb_wide(b, text);
  buf_ += xlsb_record(kCellSt, b);
}

void XlsbRowWriter::boolean(uint32_t col, bool v, StyleId s) {
  std::string b = cell_bytes(col, s);
  xlsb_u8(b, v ? 1 : 0);
  buf_ += xlsb_record(kCellBool, b);
}

void XlsbRowWriter::flush_if_full() {
  // The buffer goes into whatever entry is open in z_. XlsbBuilder::write writes the remainder
  // after the generator returns.
  if (buf_.size() < kRowFlush) return;
  z_.write(buf_);
  buf_.clear();
}

// ---------------------------------------------------------------------------
// XlsbSheet

std::string XlsbSheet::cell_head(uint32_t col, const Fmt& f) { return cell_bytes(col, b_.style(f)); }

XlsbSheet& XlsbSheet::put(uint32_t row, uint32_t col, std::string records) {
  // A later call for the same cell replaces the earlier records. The nested maps keep rows, and
  // cells within a row, in ascending order for bytes().
  if (row == 0 || col == 0) throw std::invalid_argument("rows and columns start at 1");
  rows_[row][col] = std::move(records);
  return *this;
}

XlsbSheet& XlsbSheet::number(uint32_t row, uint32_t col, double v, const Fmt& f) {
  // Number records pick the integer or real form as number_record decides. The style comes from
  // the builder's shared table.
  return put(row, col, number_record(col, v, b_.style(f)));
}

XlsbSheet& XlsbSheet::text(uint32_t row, uint32_t col, std::string_view text, const Fmt& f) {
  std::string b = cell_head(col, f);
  // The text is stored once in the builder's table, and the cell holds only its index.
  xlsb_u32(b, b_.intern(text));
  return put(row, col, xlsb_record(kCellIsst, b));
}

XlsbSheet& XlsbSheet::inline_text(uint32_t row, uint32_t col, std::string_view text, const Fmt& f) {
  std::string b = cell_head(col, f);
  xlsb_wide(b, text);
  return put(row, col, xlsb_record(kCellSt, b));
}

XlsbSheet& XlsbSheet::boolean(uint32_t row, uint32_t col, bool v, const Fmt& f) {
  std::string b = cell_head(col, f);
  xlsb_u8(b, v ? 1 : 0);
  return put(row, col, xlsb_record(kCellBool, b));
}

XlsbSheet& XlsbSheet::error(uint32_t row, uint32_t col, std::string_view code, const Fmt& f) {
  std::string b = cell_head(col, f);
  // error_code throws on an unknown code before put is reached, so no cell is stored.
  xlsb_u8(b, error_code(code));
  return put(row, col, xlsb_record(kCellError, b));
}

XlsbSheet& XlsbSheet::formula_number(uint32_t row, uint32_t col, std::string_view, double cached, const Fmt& f) {
  // The formula text is not used. The record holds the cached value followed by an empty formula.
  std::string b = cell_head(col, f);
  xlsb_f64(b, cached);
  empty_formula(b);
  return put(row, col, xlsb_record(kFmlaNum, b));
}

XlsbSheet& XlsbSheet::formula_text(uint32_t row, uint32_t col, std::string_view, std::string_view cached,
                                   const Fmt& f) {
  std::string b = cell_head(col, f);
  // The cached text goes in as a wide string before the empty formula. It is never added to the
  // shared table.
  xlsb_wide(b, cached);
  empty_formula(b);
  return put(row, col, xlsb_record(kFmlaString, b));
}

XlsbSheet& XlsbSheet::formula_bool(uint32_t row, uint32_t col, std::string_view, bool cached, const Fmt& f) {
  std::string b = cell_head(col, f);
  xlsb_u8(b, cached ? 1 : 0);
  empty_formula(b);
  return put(row, col, xlsb_record(kFmlaBool, b));
}

XlsbSheet& XlsbSheet::formula_error(uint32_t row, uint32_t col, std::string_view, std::string_view cached,
                                    const Fmt& f) {
  std::string b = cell_head(col, f);
  // The cached text must be one of error_code's seven codes, or the call throws.
  xlsb_u8(b, error_code(cached));
  empty_formula(b);
  return put(row, col, xlsb_record(kFmlaError, b));
}

XlsbSheet& XlsbSheet::styled_empty(uint32_t row, uint32_t col, const Fmt& f) {
  // A blank record holding only column and style, which lets a format sit on an empty cell.
  return put(row, col, xlsb_record(kCellBlank, cell_head(col, f)));
}

XlsbSheet& XlsbSheet::raw_cell(uint32_t row, uint32_t col, std::string records) {
  // The records are stored as given. They are not parsed or checked against col.
  return put(row, col, std::move(records));
}

XlsbSheet& XlsbSheet::merge(std::string_view range) {
  // With no colon, substr(0, npos) and the whole range are the same text, so "B2" merges a single
  // cell. "A1:C2" becomes rows 0..1 and columns 0..2. The ends are stored in the order given.
  size_t colon = range.find(':');
  uint32_t r1, c1, r2, c2;
  parse_cell(range.substr(0, colon), r1, c1);
  parse_cell(colon == std::string_view::npos ? range : range.substr(colon + 1), r2, c2);
  merges_.push_back(xlsb_record(kMergeCell, rfx(r1, r2, c1, c2)));
  return *this;
}

XlsbSheet& XlsbSheet::hide_row(uint32_t row) {
  // An entry here makes bytes() write a row header even when the row has no cells.
  row_props_[row].hidden = true;
  return *this;
}

XlsbSheet& XlsbSheet::row_format(uint32_t row, const Fmt& f) {
  // The style goes into the row header, which then also sets the 0x40 flag.
  row_props_[row].style = b_.style(f);
  return *this;
}

XlsbSheet& XlsbSheet::column_format(uint32_t first, uint32_t last, const Fmt& f) {
  std::string b;
  xlsb_u32(b, first - 1);
  xlsb_u32(b, last - 1);
  // 2304 / 256 gives a width of 9 characters.
  xlsb_u32(b, 2304);  // width in 1/256 characters
  // The format applies to every column from first to last. Both ends are stored 0-based.
  xlsb_u32(b, b_.style(f));
  xlsb_u16(b, 0);
  cols_.push_back(xlsb_record(kColInfo, b));
  return *this;
}

XlsbSheet& XlsbSheet::hide_column(uint32_t col) {
  std::string b;
  xlsb_u32(b, col - 1);
  xlsb_u32(b, col - 1);
  // Width and style are zero, and flag 0x0001 hides the column.
  xlsb_u32(b, 0);
  xlsb_u32(b, 0);
  xlsb_u16(b, 0x0001);  // fHidden
  cols_.push_back(xlsb_record(kColInfo, b));
  return *this;
}

XlsbSheet& XlsbSheet::comment(uint32_t row, uint32_t col, std::string_view text) {
  // Position and text are kept in two parallel lists with the same index. The position is stored
  // 0-based, ready for rfx when the comments part is written.
  comments_.emplace_back(row - 1, col - 1);
  comment_texts_.emplace_back(text);
  return *this;
}

XlsbSheet& XlsbSheet::records_before_data(std::string records) {
  // Repeated calls concatenate in call order.
  before_ += records;
  return *this;
}

XlsbSheet& XlsbSheet::records_after_data(std::string records) {
  after_ += records;
  return *this;
}

std::string XlsbSheet::bytes() const {
  // For the dimension, the first row with cells sets r1 and the starting columns. Each later row
  // moves r2 and widens c1 and c2. Cells at B2 and D5 give rows 1..4 and columns 1..3. A sheet
  // with no cells keeps all zeros, which is A1. Rows that only have properties are not counted.
  uint32_t r1 = 0, r2 = 0, c1 = 0, c2 = 0;
  bool any = false;
  for (const auto& [r, cells] : rows_) {
    if (cells.empty()) continue;
    if (!any) r1 = r - 1, c1 = cells.begin()->first - 1, c2 = cells.rbegin()->first - 1;
    any = true;
    r2 = r - 1;
    c1 = std::min(c1, cells.begin()->first - 1);
    c2 = std::max(c2, cells.rbegin()->first - 1);
  }
  std::string s = sheet_head(r1, r2, c1, c2, cols_, before_);
  // The union of rows with cells and rows with properties, ordered, so each row gets exactly one
  // header in ascending order.
  std::map<uint32_t, bool> all_rows;
  for (const auto& [r, cells] : rows_) all_rows[r] = true;
  for (const auto& [r, p] : row_props_) all_rows[r] = true;
  for (const auto& [r, unused] : all_rows) {
    auto props = row_props_.find(r);
    // Rows without properties get the defaults: visible, style 0.
    RowProps p = props == row_props_.end() ? RowProps{} : props->second;
    s += row_header(r, p.style, p.hidden);
    auto cells = rows_.find(r);
    // Rows that only have properties end here, with just their header.
    if (cells == rows_.end()) continue;
    for (const auto& [c, rec] : cells->second) s += rec;
  }
  s += sheet_tail(merges_, after_);
  return s;
}

// ---------------------------------------------------------------------------
// XlsbBuilder

XlsbBuilder::XlsbBuilder(XlsbOptions options) : options_(options) {}
// The sheet objects hold references back to this builder, which is why copying is deleted.
XlsbBuilder::~XlsbBuilder() = default;

XlsbSheet& XlsbBuilder::add_sheet(std::string_view name, Visibility v) {
  // The sheet object lives behind the pointer in cells, so the returned reference does not move
  // when sheets_ grows.
  Sheet& s = add_built_sheet(sheets_, name, v);
  s.cells.reset(new XlsbSheet(*this));
  return *s.cells;
}

// A chart sheet has no content. write gives it an empty begin/end sheet pair.
void XlsbBuilder::add_chart_sheet(std::string_view name, Visibility v) { add_built_sheet(sheets_, name, v).chart = true; }

void XlsbBuilder::add_streamed_sheet(std::string_view name, std::function<void(XlsbRowWriter&)> generator,
                                     Visibility v) {
  // The generator runs inside write, so every to_string or save call runs it again.
  add_built_sheet(sheets_, name, v).generator = std::move(generator);
}

uint32_t XlsbBuilder::intern(std::string_view text) {
  // The identity transform stores plain UTF-8. shared_strings_bin turns each item into a wide
  // string.
  return sst_.intern(text, [](std::string_view t) { return std::string(t); });
}

// Only parts that go through emit are replaced. Streamed sheets write their entry directly, so a
// replacement for one of them is not used.
void XlsbBuilder::replace_part(std::string_view path, std::string bytes) { replaced_[std::string(path)] = std::move(bytes); }

std::string XlsbBuilder::workbook_bin() const {
  std::string s = xlsb_record(kBeginBook);
  std::string p;
  // Flag 1 selects the 1904 date system. The theme version and an empty code name follow.
  xlsb_u32(p, options_.date1904 ? 0x1 : 0);
  xlsb_u32(p, 0);  // dwThemeVersion
  xlsb_wide(p, "");
  s += xlsb_record(kWbProp, p);
  s += xlsb_record(kBeginBookViews);
  std::string v;
  for (int i = 0; i < 6; ++i) xlsb_u32(v, 0);  // window position and size, iTabRatio, itabFirst
  xlsb_u32(v, static_cast<uint32_t>(options_.active_tab));
  xlsb_u8(v, 0x78);
  s += xlsb_record(kBookView, v);
  s += xlsb_record(kEndBookViews);
  s += xlsb_record(kBeginBundleShs);
  for (size_t i = 0; i < sheets_.size(); ++i) {
    std::string b;
    // Visible writes 0, Hidden writes 1, and VeryHidden writes 2.
    xlsb_u32(b, sheets_[i].visibility == Visibility::Hidden ? 1 : sheets_[i].visibility == Visibility::VeryHidden ? 2 : 0);
    xlsb_u32(b, static_cast<uint32_t>(i + 1));
    // The relationship id rId<i+1> matches the numbering in package_xml's workbook relationships,
    // where sheets come first.
    xlsb_wide(b, "rId" + std::to_string(i + 1));
    xlsb_wide(b, sheets_[i].name);
    s += xlsb_record(kBundleSh, b);
  }
  s += xlsb_record(kEndBundleShs);
  s += xlsb_record(kEndBook);
  return s;
}

std::string XlsbBuilder::styles_bin() const {
  std::string s = xlsb_record(kBeginStyleSheet);
  std::string n;
  // Custom formats are listed first, each with its id and format code.
  xlsb_u32(n, static_cast<uint32_t>(styles_.formats().size()));
  s += xlsb_record(kBeginFmts, n);
  for (const auto& [id, code] : styles_.formats()) {
    std::string b;
    xlsb_u16(b, static_cast<uint16_t>(id));
    xlsb_wide(b, code);
    s += xlsb_record(kFmt, b);
  }
  s += xlsb_record(kEndFmts);
  // Each XF holds its parent index and format id, and the remaining 12 bytes stay zero.
  auto xf = [](uint16_t parent, int fmt) {
    std::string b;
    xlsb_u16(b, parent);
    xlsb_u16(b, static_cast<uint16_t>(fmt));
    for (int i = 0; i < 12; ++i) xlsb_u8(b, 0);
    return xlsb_record(kXF, b);
  };
  std::string one;
  xlsb_u32(one, 1);
  s += xlsb_record(kBeginCellStyleXFs, one);
  // One cell-style XF, with no parent (0xFFFF), that every cell XF below points at as parent 0.
  s += xf(0xFFFF, 0);
  s += xlsb_record(kEndCellStyleXFs);
  std::string count;
  // The count is one more than the registered formats because XF 0 is the default. StyleId n then
  // addresses XF n, as StyleTable::style numbers them.
  xlsb_u32(count, static_cast<uint32_t>(styles_.style_formats().size() + 1));
  s += xlsb_record(kBeginCellXFs, count);
  s += xf(0, 0);
  for (int id : styles_.style_formats()) s += xf(0, id);
  s += xlsb_record(kEndCellXFs);
  s += xlsb_record(kEndStyleSheet);
  return s;
}

std::string XlsbBuilder::shared_strings_bin() const {
  std::string h;
  // The header holds the total reference count, then the number of distinct items.
  xlsb_u32(h, static_cast<uint32_t>(sst_.refs));
  xlsb_u32(h, static_cast<uint32_t>(sst_.items.size()));
  std::string s = xlsb_record(kBeginSst, h);
  for (const std::string& t : sst_.items) {
    std::string b;
    // Each item is a zero flag byte followed by its wide string.
    xlsb_u8(b, 0);
    xlsb_wide(b, t);
    s += xlsb_record(kSSTItem, b);
  }
  s += xlsb_record(kEndSst);
  return s;
}

void XlsbBuilder::emit(ZipWriter& z, const std::string& path, const std::string& bytes) {
  // A replacement wins, though the builder's own bytes for the part are still built by the caller.
  auto it = replaced_.find(path);
  z.add(path, it == replaced_.end() ? bytes : it->second);
}

// "types" and "root" select those parts, and any other value gives the workbook relationships.
// With two sheets, the sheets take rId1 and rId2, styles rId3 and shared strings rId4.
std::string XlsbBuilder::package_xml(const std::string& which) const {
  const std::string rel = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  if (which == "types") {
    std::string s(kXmlDecl);
    s += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"bin\" ContentType=\"application/vnd.ms-excel.sheet.binary.macroEnabled.main\"/>"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    for (size_t i = 0; i < sheets_.size(); ++i) {
      // Parts are numbered by overall position, so in [worksheet, chart, worksheet] the chart is
      // chartsheets/sheet2.bin and the last worksheet is worksheets/sheet3.bin.
      s += "<Override PartName=\"/xl/" + std::string(sheets_[i].chart ? "chartsheets" : "worksheets") + "/sheet" +
           std::to_string(i + 1) + ".bin\" ContentType=\"application/vnd.ms-excel." +
           (sheets_[i].chart ? "chartsheet" : "worksheet") + "\"/>";
    }
    s += "<Override PartName=\"/xl/styles.bin\" ContentType=\"application/vnd.ms-excel.styles\"/>"
         "<Override PartName=\"/xl/sharedStrings.bin\" ContentType=\"application/vnd.ms-excel.sharedStrings\"/>"
         "</Types>";
    return s;
  }
  if (which == "root") {
    return std::string(kXmlDecl) + rel + "<Relationship Id=\"rId1\" Type=\"" + std::string(kRelTypeBase) +
           "officeDocument\" Target=\"xl/workbook.bin\"/></Relationships>";
  }
  std::string s = std::string(kXmlDecl) + rel;
  for (size_t i = 0; i < sheets_.size(); ++i) {
    s += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" + std::string(kRelTypeBase) +
         (sheets_[i].chart ? "chartsheet\" Target=\"chartsheets/sheet" : "worksheet\" Target=\"worksheets/sheet") +
         std::to_string(i + 1) + ".bin\"/>";
  }
  const size_t n = sheets_.size();
  s += "<Relationship Id=\"rId" + std::to_string(n + 1) + "\" Type=\"" + std::string(kRelTypeBase) +
       "styles\" Target=\"styles.bin\"/>";
  s += "<Relationship Id=\"rId" + std::to_string(n + 2) + "\" Type=\"" + std::string(kRelTypeBase) +
       "sharedStrings\" Target=\"sharedStrings.bin\"/>";
  s += "</Relationships>";
  return s;
}

void XlsbBuilder::write(ZipWriter& z) {
  // Package parts come first, then the workbook and its relationships, then each sheet in order.
  // Styles and shared strings come last.
  emit(z, "[Content_Types].xml", package_xml("types"));
  emit(z, "_rels/.rels", package_xml("root"));
  emit(z, "xl/workbook.bin", workbook_bin());
  emit(z, "xl/_rels/workbook.bin.rels", package_xml("workbook"));
  for (size_t i = 0; i < sheets_.size(); ++i) {
    Sheet& sh = sheets_[i];
    const std::string n = std::to_string(i + 1);
    if (sh.chart) {
      // Chart sheets get only an empty begin/end sheet pair.
      emit(z, "xl/chartsheets/sheet" + n + ".bin", xlsb_record(kBeginSheet) + xlsb_record(kEndSheet));
      continue;
    }
    const std::string part = "xl/worksheets/sheet" + n + ".bin";
    if (sh.generator) {
      // The entry stays open while the generator runs, and rows flushed by the writer go straight
      // into it. Nothing else is added to z until end_entry.
      z.begin_entry(part);
      z.write(sheet_head(0, 0, 0, 0, {}, {}));
      XlsbRowWriter w(*this, z);
      sh.generator(w);
      // The unflushed remainder of the writer's buffer, then the sheet tail, with no merges.
      z.write(w.buf_);
      z.write(sheet_tail({}, {}));
      z.end_entry();
      continue;
    }
    emit(z, part, sh.cells->bytes());
    // Only built sheets with comments get a comments part and sheet relationships.
    if (sh.cells->comments_.empty()) continue;
    std::string c = xlsb_record(kBeginComments) + xlsb_record(kBeginCommentAuthors);
    std::string author;
    xlsb_wide(author, "Tester");
    c += xlsb_record(kCommentAuthor, author) + xlsb_record(kEndCommentAuthors) + xlsb_record(kBeginCommentList);
    for (size_t k = 0; k < sh.cells->comments_.size(); ++k) {
      auto [row, col] = sh.cells->comments_[k];
      std::string b;
      // Author index 0 points at the single author written above, followed by a one-cell range and
      // 16 zero bytes.
      xlsb_u32(b, 0);
      b += rfx(row, row, col, col);
      b += std::string(16, '\0');  // guid
      c += xlsb_record(kBeginComment, b);
      std::string t;
      // A zero flag byte, then the comment text as a wide string.
      xlsb_u8(t, 0);
      xlsb_wide(t, sh.cells->comment_texts_[k]);
      c += xlsb_record(kCommentText, t) + xlsb_record(kEndComment);
    }
    c += xlsb_record(kEndCommentList) + xlsb_record(kEndComments);
    // The part is numbered like the sheet, and the sheet's relationships file points to it as
    // rId1.
    emit(z, "xl/comments" + n + ".bin", c);
    emit(z, "xl/worksheets/_rels/sheet" + n + ".bin.rels",
         std::string(kXmlDecl) +
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" Type=\"" + std::string(kRelTypeBase) + "comments\" Target=\"../comments" + n +
             ".bin\"/></Relationships>");
  }
  // Written last: streamed sheets add their strings while they are written.
  emit(z, "xl/styles.bin", styles_bin());
  // The strings part comes after every sheet, so it includes the strings that generators interned.
  emit(z, "xl/sharedStrings.bin", shared_strings_bin());
}

std::string XlsbBuilder::to_string() {
  // Builds the package in memory and returns its bytes from finish.
  ZipWriter z(options_.zip);
  write(z);
  return z.finish();
}

void XlsbBuilder::save(const std::string& path) {
  // Writes the package to the file at path. The value finish returns is not used.
  ZipWriter z(path, options_.zip);
  write(z);
  z.finish();
}

}  // namespace testkit
