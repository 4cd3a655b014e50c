// The engine's cell model, the same for every workbook format. A reader (xlsx/,
// xls/, ...) is a WorkbookSource: it knows the workbook's sheets, its string table
// and the number format of each cell style, and streams one sheet at a time into a
// RowSink. The CSV builder, the number-format renderer and the automation objects
// see only this model, never a file format.
//
// How a reader streams a sheet (WorkbookSource::read_sheet):
//   - row() once per row that has cells or properties of its own, in ascending row
//     order; the Row and its cells are valid only during the call. Cells of a row
//     normally ascend by column; when they do not, the last cell of a column wins.
//     A row's index is below kMaxRows and a cell's column below kMaxColumns.
//   - merge(), column_style() and note() whenever the reader meets them, before or
//     after the rows (the builder keeps them until the end of the sheet);
//     column_style() comes before the rows it should affect.
//   - style numbers index Styles::xf_numfmt (a reader with separate cell and style
//     records numbers its cell styles only); an unknown style is General.
//   - a failure throws Error with what is wrong (the engine adds the file's and
//     the sheet's name); SheetError where the text reads on from the sheet's name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sheets/error.h"

namespace sheets {

// A fault of one sheet whose text reads on from the sheet's name ("has a row
// number 0, which is out of range"); the engine puts the name in front.
class SheetError : public Error {
 public:
  using Error::Error;
};

inline constexpr std::uint32_t kMaxRows = 1048576;
inline constexpr std::uint32_t kMaxColumns = 16384;

enum class CellType : std::uint8_t {
  Blank,         // an empty cell with a style (counts for the used range when styled)
  Number,        // number: the value (dates are serial numbers)
  SharedString,  // number: index into the workbook's SharedStrings
  Text,          // a constant text held in the row (Row::text_of)
  Bool,          // number: 0 or 1
  Error,         // the error's text ("#N/A", "#DIV/0!", ...) held in the row
};

struct Cell {
  std::uint32_t col = 0;    // 0-based
  std::uint32_t style = 0;  // cell style (index into Styles::xf_numfmt)
  CellType type = CellType::Blank;
  double number = 0;                           // Number, Bool (0/1), SharedString (index)
  std::uint32_t text_begin = 0, text_len = 0;  // Text and Error: in Row::text
};

struct Row {
  std::uint32_t index = 0;  // 0-based
  std::uint32_t style = 0;  // the row's own format, 0 when none
  // The row counts for the used range by a property of its own besides those below,
  // as its format's reader judges them (xlsx: a thick top or bottom border).
  bool custom = false;
  bool own_format = false;        // marked as having a format of its own (also with style 0)
  bool hidden = false;            // hidden (a height of zero)
  std::uint8_t outline_level = 0;  // its level in an outline, 0 when none
  std::vector<Cell> cells;
  std::string text;  // the UTF-8 text of the row's Text and Error cells
  std::string_view text_of(const Cell& c) const { return std::string_view(text).substr(c.text_begin, c.text_len); }
};

struct Range {
  std::uint32_t r1 = 0, c1 = 0, r2 = 0, c2 = 0;  // 0-based, inclusive
};

// The workbook's string table (UTF-8), held in one buffer with offsets.
class SharedStrings {
 public:
  std::size_t size() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
  std::string_view get(std::size_t i) const {
    return std::string_view(text_.data() + offsets_[i], offsets_[i + 1] - offsets_[i]);
  }
  void add(std::string_view s);
  void reserve(std::size_t n) { offsets_.reserve(n + 1); }
  std::size_t text_bytes() const { return text_.size(); }

  // Building in place, for a reader that streams the text straight into the one
  // buffer: append() extends the open string (the text after the last one added),
  // open_text() and cut_open() let the reader rework it where it lies, close() ends it.
  void reserve_text(std::size_t bytes) { text_.reserve(bytes); }
  void append(std::string_view s) { text_.append(s); }
  char* open_text() { return text_.data() + offsets_.back(); }
  std::size_t open_size() const { return text_.size() - offsets_.back(); }
  void cut_open(std::size_t size) { text_.resize(offsets_.back() + size); }
  void close() { offsets_.push_back(static_cast<std::uint32_t>(text_.size())); }

  // The table was damaged and left out: cells that refer to it show nothing.
  void drop() {
    text_ = std::string();
    offsets_.assign(1, 0);
    dropped_ = true;
  }
  bool dropped() const { return dropped_; }

 private:
  std::string text_;
  std::vector<std::uint32_t> offsets_{0};  // the text stays below 4 GiB (kMaxSharedStringBytes)
  bool dropped_ = false;
};

// Limits on the workbook-wide tables a reader holds.
inline constexpr std::uint64_t kMaxSharedStrings = 16u << 20;       // entries
// The string table's text. Read straight into one buffer it takes about its own
// size in memory (with 4 bytes per string for the offsets): 256 MiB keeps a workbook's
// table, with the sheet being converted, within 2 GB for a conversion on each core.
inline constexpr std::uint64_t kMaxSharedStringBytes = 256ull << 20;  // text
inline constexpr std::uint64_t kMaxStyles = 1u << 20;               // cell styles
static_assert(kMaxSharedStringBytes < (1ull << 32), "shared-string offsets are 32-bit");

// The number format of every cell style: built-in ids as in OOXML (0 General,
// 14 m/d/yyyy, ...), custom ids with their format code.
struct Styles {
  std::vector<int> xf_numfmt;                   // cell style -> number format id
  std::unordered_map<int, std::string> custom;  // number format id -> format code
};

// Where the cells of one sheet go.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void row(const Row& row) = 0;
  virtual void merge(const Range& range) = 0;
  // Columns first..last (0-based) with a format of their own (style, 0 when none)
  // or hidden.
  virtual void column_style(std::uint32_t first, std::uint32_t last, std::uint32_t style, bool hidden) = 0;
  // Columns first..last (0-based) shown with a width of their own. Only matters on a
  // sheet whose columns are hidden by default.
  virtual void column_width(std::uint32_t first, std::uint32_t last) { (void)first, (void)last; }
  // The sheet's defaults: rows hidden unless they say otherwise, columns hidden
  // (of zero width) unless they say otherwise. Comes before the rows and columns.
  virtual void sheet_defaults(bool rows_hidden, bool columns_hidden) { (void)rows_hidden, (void)columns_hidden; }
  // A cell that holds a note (comment): it counts as used.
  virtual void note(std::uint32_t row, std::uint32_t col) = 0;
  // Cells first..last of a row that count as used without a value.
  virtual void cells_used(std::uint32_t row, std::uint32_t first, std::uint32_t last) {
    (void)row, (void)first, (void)last;
  }
};

// The columns of a sheet without a single row that carry a style: the application
// writes such a sheet's first row across them. Columns that share one style from
// the first column to the end of the file's grid are the sheet's own look and
// count for nothing; a run of one style that reaches the end is left out (as for
// columns styled to the end of a sheet with rows); the first column alone is the
// range of an empty sheet.
class StyledColumns {
 public:
  // grid: the columns of the file's grid; a range whose last column is grid - 1
  // reaches the end of the sheet.
  explicit StyledColumns(std::uint32_t grid) : grid_(grid) {}
  // Columns first..last (0-based, last clamped to the grid) with style (0: none).
  void add(std::uint32_t first, std::uint32_t last, std::uint32_t style);
  // The columns the first row spans; false when none (and when the sheet describes
  // more columns than kMaxStyledColumnWork).
  bool span(std::uint32_t& lo, std::uint32_t& hi) const;
  // At the end of a sheet without a single row: its first row, across the span.
  void write_first_row(RowSink& sink) const;

 private:
  std::uint32_t grid_;
  std::vector<std::uint32_t> style_;  // by column, made at the first style
  std::uint64_t work_ = 0;            // columns described so far
};

// Most columns the ranges of one sheet without rows may describe in all (a few
// milliseconds of work; a real sheet describes each column at most once).
inline constexpr std::uint64_t kMaxStyledColumnWork = 1u << 24;

// The text of a cell error value as the binary formats code it (BErr: MS-XLS 2.5.10,
// MS-XLSB 2.5.97.2); "#N/A" for an unknown code.
const char* error_code_text(std::uint8_t code);

struct SheetInfo {
  std::string name;
  bool chart = false;   // a chart sheet (it cannot be saved as CSV)
  int visibility = 0;   // 0 visible, 1 hidden, 2 very hidden
  bool dialog = false;  // a dialog sheet (no cells either)
};

// One open workbook as a reader sees it.
class WorkbookSource {
 public:
  virtual ~WorkbookSource() = default;
  virtual const std::vector<SheetInfo>& sheets() const = 0;
  virtual int active_sheet() const = 0;  // 0-based
  virtual bool date1904() const = 0;
  virtual bool has_vba_project() const = 0;
  virtual const SharedStrings& shared_strings() const = 0;
  virtual const Styles& styles() const = 0;
  // Streams sheet index (0-based, not a chart sheet) into sink. Throws Error.
  virtual void read_sheet(int index, RowSink& sink) const = 0;
};

}  // namespace sheets
