// A scanner made for the body of an ODF spreadsheet (content.xml, or the whole of
// a flat .fods file), in the manner of the worksheet scanner: tags and attributes
// straight from the bytes, whole rows at a time, input in pieces.
//
// One pass either lists the document (the tables with their names and styles, the
// null date, and the style fragments, which it hands over as text) or streams one
// table into a RowSink. Tables other than the one wanted are skipped by searching
// for their end tag, and the pass stops after the table it wanted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sheets/model.h"

namespace sheets::ods {

class StyleCollector;

// The most bytes one row (or any other element read whole) may take.
inline constexpr std::size_t kMaxElementBytes = 64u << 20;
// The most cells that repeated rows and columns may produce in one table beyond
// those written out (a repeated run of empty cells produces none).
inline constexpr std::uint64_t kMaxRepeatedCells = 1u << 24;
// The most tables a document may hold.
inline constexpr std::size_t kMaxTables = 65536;

struct TableEntry {
  std::string name;
  std::string style;  // table:style-name
};

class ContentScanner {
 public:
  // Listing pass: tables, the null date, and every style or settings fragment
  // (office:automatic-styles, office:styles, office:settings) handed to fragment.
  explicit ContentScanner(std::function<void(std::string_view)> fragment);
  // Reading pass: streams table `table` (0-based) into sink.
  ContentScanner(int table, RowSink& sink, const StyleCollector& styles, bool date1904);

  // Scans data; returns the bytes consumed (whole elements), or xml::kStop when the
  // pass has what it wanted. With final set the data is the end of the document.
  std::size_t feed(const char* data, std::size_t len, bool final);

  const std::vector<TableEntry>& tables() const { return tables_; }
  const std::string& null_date() const { return null_date_; }
  bool found() const { return found_; }  // reading pass: the table was there

 private:
  struct NeedMore {};
  const char* top_level(const char* p, const char* e);
  const char* in_table(const char* p, const char* e);
  bool skip(const char*& p, const char* e);
  void begin_skip(std::string_view qname);
  const char* scan_column(const char* p, const char* e);
  const char* scan_row(const char* p, const char* e);
  const char* scan_cell(const char* p, const char* e, bool covered);
  void emit_row(std::uint64_t repeat, bool hidden);
  std::uint32_t column_default(std::uint64_t col) const;
  std::uint32_t style_index(std::string_view name);

  // Mode.
  std::function<void(std::string_view)> fragment_;
  int target_ = -1;
  RowSink* sink_ = nullptr;
  const StyleCollector* styles_ = nullptr;
  bool date1904_ = false;

  // Document state.
  std::vector<TableEntry> tables_;
  std::string null_date_;
  int table_index_ = 0;
  bool in_target_ = false;
  bool found_ = false;
  bool done_ = false;

  // Skipping an element by its end tag.
  std::string skip_start_, skip_end_;
  bool skipping_ = false;
  std::uint64_t skip_nest_ = 0;

  // The table being read.
  struct ColumnRun {
    std::uint32_t first, last, style;
  };
  std::vector<ColumnRun> columns_;
  std::uint64_t next_column_ = 0;
  std::uint64_t row_index_ = 0;
  std::uint64_t repeated_cells_ = 0;
  std::uint64_t col_ = 0;
  std::uint32_t row_default_ = 0;
  bool row_has_default_ = false;
  Row row_;
  std::vector<Range> row_merges_;  // rows relative to the row's first instance
  std::vector<std::uint32_t> row_notes_;
  std::string text_, decoded_;
  std::string last_style_name_;
  std::uint32_t last_style_ = 0;
  bool content_in_row_ = false;
};

// Converts an ISO 8601 duration ("PT12H30M00S", "-P1DT2H") to days; false when it
// is not one.
bool duration_to_days(std::string_view text, double& days);

}  // namespace sheets::ods
