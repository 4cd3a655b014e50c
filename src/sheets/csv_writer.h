// CSV file format 6: the rows of one sheet, as displayed, from the first to the
// last used row and column. Rows arrive from the sheet reader; since the used
// columns are known only at the end of the sheet, the rendered fields are spooled
// (in memory up to a bound, then in an anonymous scratch file in the target's
// folder) and written out once the range is known, so that memory stays flat in
// the row count and nothing is written outside the target's folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sheets/error.h"
#include "sheets/numfmt/numfmt.h"
#include "sheets/model.h"

namespace sheets {

// Rendered rows kept in memory; the rows after them go to the scratch file.
inline constexpr std::size_t kSpoolMemoryLimit = 8u << 20;
// Rows gathered before they are written to the scratch file.
inline constexpr std::size_t kSpillChunk = 1u << 20;
// Most merged ranges one sheet may hold.
inline constexpr std::size_t kMaxMergedRanges = 1u << 20;
// Largest CSV text of one sheet. The application writes whatever the used range
// spans, 17 GB of commas for a style on every column and on the last row; a sheet
// whose text would be larger fails with its range and size instead.
inline constexpr std::uint64_t kMaxCsvBytes = 4ull << 30;

class CsvOutput {
 public:
  virtual ~CsvOutput() = default;
  virtual void write(const char* data, std::size_t n) = 0;
  // The folder where rows may be spooled while the sheet is read: the folder of
  // the file being written. "" keeps every row in memory (output into memory).
  virtual std::string spool_folder() const { return {}; }
};

// A failure to write the spooled rows (a full disk in the target's folder): a
// failure of the target, not of the workbook.
class SpoolError : public Error {
 public:
  SpoolError(const std::string& message, int code) : Error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

class StringOutput : public CsvOutput {
 public:
  explicit StringOutput(std::string& s) : s_(s) {}
  void write(const char* data, std::size_t n) override { s_.append(data, n); }

 private:
  std::string& s_;
};

// Number formats of a workbook's cell styles, compiled once each.
class StyleFormats {
 public:
  explicit StyleFormats(const Styles& styles) : styles_(styles) {}
  // nullptr for General.
  const numfmt::Format* get(std::uint32_t xf);

 private:
  const Styles& styles_;
  std::vector<const numfmt::Format*> by_xf_;
  std::vector<bool> known_;
  std::unordered_map<int, std::shared_ptr<const numfmt::Format>> by_id_;
};

class CsvBuilder : public RowSink {
 public:
  CsvBuilder(const SharedStrings& sst, StyleFormats& formats, bool date1904,
             std::uint64_t max_bytes = kMaxCsvBytes);
  ~CsvBuilder() override;

  void row(const Row& row) override;
  void merge(const Range& range) override;
  void column_style(std::uint32_t first, std::uint32_t last, std::uint32_t style, bool hidden) override;
  void column_width(std::uint32_t first, std::uint32_t last) override;
  void sheet_defaults(bool rows_hidden, bool columns_hidden) override;
  void note(std::uint32_t row, std::uint32_t col) override;
  void cells_used(std::uint32_t row, std::uint32_t first, std::uint32_t last) override;

  // Where rows after the first kSpoolMemoryLimit bytes go (see CsvOutput::spool_folder); set
  // before the first row. "" keeps them in memory.
  void set_spool_folder(std::string folder) { spool_folder_ = std::move(folder); }

  // Writes the CSV text of everything received. Throws SheetError, before writing
  // anything, when the text would take more than max_bytes.
  void finish(CsvOutput& out);
  // Rows of CSV text that finish wrote.
  std::uint64_t rows() const { return used_ ? std::uint64_t{max_row_} - min_row_ + 1 : 0; }

  // Appends the displayed text of a cell value (tests).
  void render(const Row& row, const Cell& cell, std::string& out);

 private:
  // First and last of a set of rows or columns.
  struct Span {
    bool any = false;
    std::uint32_t lo = 0, hi = 0;
    void add(std::uint32_t a, std::uint32_t b);
  };

  void spill();
  void use(std::uint32_t row, std::uint32_t col);
  void settle_range();
  // Writes a spooled row: its text holds the fields from column first to last,
  // already separated.
  void emit_row(CsvOutput& out, std::uint32_t index, std::uint32_t first, std::uint32_t last, std::string_view text);

  const SharedStrings& sst_;
  StyleFormats& formats_;
  bool date1904_;
  std::uint64_t max_bytes_;
  std::uint64_t text_bytes_ = 0;  // of the fields spooled
  std::string spool_;
  std::FILE* spill_ = nullptr;
  std::size_t head_ = 0;  // the rows kept in memory, once they reach kSpoolMemoryLimit
  std::string spool_folder_;
  std::vector<Range> merges_;
  std::vector<std::uint32_t> order_;
  std::string value_;
  bool used_ = false;
  std::uint32_t min_row_ = 0, max_row_ = 0, min_col_ = 0, max_col_ = 0;
  // Columns with a format of their own: the first and last of them by style, and
  // those of the ranges short of the last column, so that each row and the end of
  // the sheet take one look however many ranges the sheet describes.
  std::unordered_map<std::uint32_t, Span> styled_cols_by_style_;
  Span styled_cols_short_;
  // Rows and columns that count by their own properties widen the range once a cell
  // is used: rows that count (a format or property of their own, a visibility other
  // than the default), hidden columns, columns with a width.
  Span counted_rows_, hidden_cols_, width_cols_;
  bool rows_hidden_default_ = false, columns_hidden_default_ = false;
  bool format_row_ = false;  // a row marked with a format of its own of style 0
  std::uint32_t last_row_ = 0;
  bool last_row_collapsed_ = false;  // the last row is hidden inside an outline
  // Emission state.
  std::string line_;
  std::string commas_;  // a separator for every column but the first, then CR LF
  std::vector<const Range*> active_;  // merged ranges over the current row, by first column
  std::size_t next_merge_ = 0;
  std::uint32_t active_min_r2_ = 0;
};

// Appends a field, enclosed in double quotes when it holds a separator, a double
// quote, CR, LF or TAB (inner double quotes doubled).
void append_csv_field(std::string& out, std::string_view field);

}  // namespace sheets
