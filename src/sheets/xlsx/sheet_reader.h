// A scanner made for worksheet XML: it reads the rows and cells of sheetData and
// the merged ranges, nothing else, straight from the bytes (no general XML parser,
// no allocation per cell). Input arrives in pieces; the scanner consumes whole
// elements only and tells how far it got, so that the caller keeps the rest for
// the next piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sheets/model.h"

namespace sheets::zip {
class EntryReader;
}

namespace sheets::xlsx {

// A row's height when the sheet does not give its default (points), and how far a
// row's own height may lie from the default and still be the same.
inline constexpr double kDefaultRowHeight = 15;
inline constexpr double kHeightTolerance = 1e-6;
// The most bytes one row (or any other element) may take in the sheet XML.
inline constexpr std::size_t kMaxElementBytes = 64u << 20;

class SheetScanner {
 public:
  explicit SheetScanner(RowSink& sink, bool date1904 = false) : sink_(sink), date1904_(date1904) {}
  // Scans data; returns the number of bytes consumed (whole elements). With final
  // set, the data is the end of the sheet and incomplete elements are an error.
  std::size_t feed(const char* data, std::size_t len, bool final);
  // After the last data: what only the whole sheet tells.
  void finish();

 private:
  struct NeedMore {};
  const char* scan_row(const char* p, const char* e);
  const char* scan_cell(const char* p, const char* e);
  const char* scan_inline(const char* p, const char* e, bool& closed);

  RowSink& sink_;
  bool date1904_;
  Row row_;
  std::string scratch_, decoded_;
  bool in_data_ = false;
  bool data_done_ = false;
  std::int64_t last_row_ = -1;
  double default_height_ = kDefaultRowHeight;  // sheetFormatPr defaultRowHeight
  std::int64_t last_col_ = -1;
  bool any_row_ = false;
  StyledColumns styled_cols_{kMaxColumns};
};

// Parses a cell reference ("B12") into 0-based column and row; false when it is
// not one or lies beyond the last column or row.
bool parse_ref(std::string_view ref, std::uint32_t& col, std::uint32_t& row);
// Converts an ISO 8601 date/time text to a serial number; false when it is not one.
bool iso_to_serial(std::string_view iso, bool date1904, double& serial);

// Scans a whole sheet entry. Large entries are inflated on a second thread while
// this one scans.
void scan_sheet(zip::EntryReader& in, RowSink& sink, bool date1904);

}  // namespace sheets::xlsx
