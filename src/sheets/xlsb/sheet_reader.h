// The records of a binary worksheet part streamed into the cell model: row
// headers, the cell records with their values (formulas by their cached result),
// column formats and merged ranges. Everything else in the part is stepped over.
#pragma once

#include <cstdint>
#include <string>

#include "sheets/model.h"
#include "sheets/xlsb/records.h"

namespace sheets::xlsb {

class SheetReader {
 public:
  SheetReader(RowSink& sink, const std::string& part) : sink_(sink), part_(part) {}
  void record(const Record& r);
  // The end of the part: hands over the last row.
  void finish();

 private:
  void row_header(const Record& r);
  Cell& cell(Fields& f);
  void put_text(Cell& c, CellType type, Fields& f, bool rich);
  void put_error(Cell& c, std::uint8_t code);
  void flush();

  RowSink& sink_;
  const std::string& part_;
  Row row_;
  bool in_row_ = false;
  // The styled columns, for a sheet without a single row.
  StyledColumns styled_cols_{kMaxColumns};
  bool in_data_ = false;    // between BrtBeginSheetData and BrtEndSheetData
  std::uint32_t frt_ = 0;  // depth of BrtFRTBegin blocks, whose records are numbered apart
  std::int64_t last_row_ = -1;
};

// Reads a whole sheet part from in into sink. Throws Error.
void read_sheet_records(ByteInput& in, const std::string& part, std::uint64_t size, RowSink& sink);

}  // namespace sheets::xlsb
