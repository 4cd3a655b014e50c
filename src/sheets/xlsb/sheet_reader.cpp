#include "sheets/xlsb/sheet_reader.h"

#include <cmath>
#include <cstring>

namespace sheets::xlsb {
namespace {

// The most text one row may hold (the cell model keeps a row's text together).
constexpr std::size_t kMaxRowText = 64u << 20;
// Cell (MS-XLSB 2.5.9): the column and the style, 24 bits, with flags above.
constexpr std::uint32_t kStyleMask = 0xFFFFFF;
// BrtRowHdr flag bits in its twelfth byte: fDyZero (hidden), fUnsynced (a height
// of its own), fGhostDirty (ixfe is the row's format).
constexpr std::uint8_t kRowHidden = 0x10, kRowCustomHeight = 0x20, kRowCustomFormat = 0x40;
// BrtColInfo flags: fHidden.
constexpr std::uint16_t kColHidden = 0x0001;

double rk_value(std::uint32_t rk) {
  // RkNumber (MS-XLSB 2.5.122): fX100, fInt, then 30 bits of an integer or of the
  // high part of a double.
  double v;
  if (rk & 0x2) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, 8);
  }
  if (rk & 0x1) v /= 100;
  return v;
}

}  // namespace

void SheetReader::flush() {
  if (!in_row_) return;
  in_row_ = false;
  sink_.row(row_);
}

void SheetReader::row_header(const Record& r) {
  // BrtRowHdr (MS-XLSB 2.4, record 0): rw, ixfe, miyRw, then the flag bytes.
  flush();
  Fields f(r, part_);
  const std::uint32_t rw = f.u32();
  const std::uint32_t ixfe = f.u32();
  f.skip(3);  // miyRw, fExtraAsc/fExtraDsc
  const std::uint8_t flags = f.u8();
  if (rw >= kMaxRows) throw Error("a row number of the sheet is out of range");
  if (static_cast<std::int64_t>(rw) <= last_row_) throw Error("the rows of the sheet are out of order");
  last_row_ = rw;
  row_.index = rw;
  row_.style = (flags & kRowCustomFormat) ? ixfe : 0;
  row_.custom = (flags & (kRowHidden | kRowCustomHeight)) != 0 || row_.style != 0;
  row_.cells.clear();
  row_.text.clear();
  in_row_ = true;
}

Cell& SheetReader::cell(Fields& f) {
  if (!in_row_) throw Error("the part " + part_ + " holds a cell outside any row");
  const std::uint32_t col = f.u32();
  const std::uint32_t style = f.u32() & kStyleMask;
  if (col >= kMaxColumns) throw Error("a cell of the sheet lies beyond the last column");
  Cell& c = row_.cells.emplace_back();
  c.col = col;
  c.style = style;
  return c;
}

void SheetReader::put_text(Cell& c, CellType type, Fields& f, bool rich) {
  c.type = type;
  const std::size_t before = row_.text.size();
  if (rich) f.rich_string(row_.text);
  else f.wide_string(row_.text);
  if (row_.text.size() > kMaxRowText) throw Error("a row of the sheet holds more text than allowed");
  c.text_begin = static_cast<std::uint32_t>(before);
  c.text_len = static_cast<std::uint32_t>(row_.text.size() - before);
}

void SheetReader::put_error(Cell& c, std::uint8_t code) {
  c.type = CellType::Error;
  const char* t = error_code_text(code);
  c.text_begin = static_cast<std::uint32_t>(row_.text.size());
  c.text_len = static_cast<std::uint32_t>(std::strlen(t));
  row_.text.append(t);
}

void SheetReader::record(const Record& r) {
  if (r.type == rt::FRTBegin) {  // BrtFRTBegin (MS-XLSB 2.4, record 35): future records follow
    ++frt_;
    return;
  }
  if (r.type == rt::FRTEnd) {  // BrtFRTEnd (MS-XLSB 2.4, record 36)
    if (frt_ > 0) --frt_;
    return;
  }
  if (frt_ > 0) return;
  if (r.type <= rt::FmlaError || r.type == rt::CellRString) {
    if (!in_data_) return;  // rows and cells count only in the sheet data
  }
  switch (r.type) {
    case rt::BeginSheetData:  // BrtBeginSheetData (MS-XLSB 2.4, record 145)
      in_data_ = true;
      return;
    case rt::RowHdr:
      row_header(r);
      return;
    case rt::CellBlank: {  // BrtCellBlank (MS-XLSB 2.4, record 1): a cell with a style only
      Fields f(r, part_);
      cell(f).type = CellType::Blank;
      return;
    }
    case rt::CellRk: {  // BrtCellRk (MS-XLSB 2.4, record 2): a number as RkNumber
      Fields f(r, part_);
      Cell& c = cell(f);
      c.type = CellType::Number;
      c.number = rk_value(f.u32());
      return;
    }
    case rt::CellError:    // BrtCellError (MS-XLSB 2.4, record 3): an error value
    case rt::FmlaError: {  // BrtFmlaError (MS-XLSB 2.4, record 11): a formula's cached error
      Fields f(r, part_);
      Cell& c = cell(f);
      put_error(c, f.u8());
      return;
    }
    case rt::CellBool:    // BrtCellBool (MS-XLSB 2.4, record 4): a Boolean
    case rt::FmlaBool: {  // BrtFmlaBool (MS-XLSB 2.4, record 10): a formula's cached Boolean
      Fields f(r, part_);
      Cell& c = cell(f);
      c.type = CellType::Bool;
      c.number = f.u8() != 0 ? 1 : 0;
      return;
    }
    case rt::CellReal:   // BrtCellReal (MS-XLSB 2.4, record 5): a number as Xnum
    case rt::FmlaNum: {  // BrtFmlaNum (MS-XLSB 2.4, record 9): a formula's cached number
      Fields f(r, part_);
      Cell& c = cell(f);
      const double v = f.f64();
      if (std::isfinite(v)) {
        c.type = CellType::Number;
        c.number = v;
      } else {
        put_error(c, 0x24);  // no sound workbook stores one; shown as #NUM!
      }
      return;
    }
    case rt::CellSt:        // BrtCellSt (MS-XLSB 2.4, record 6): a text held in the cell
    case rt::FmlaString: {  // BrtFmlaString (MS-XLSB 2.4, record 8): a formula's cached text
      Fields f(r, part_);
      Cell& c = cell(f);
      put_text(c, CellType::Text, f, false);
      return;
    }
    case rt::CellRString: {  // BrtCellRString (MS-XLSB 2.4, record 62): a formatted text held in the cell
      Fields f(r, part_);
      Cell& c = cell(f);
      put_text(c, CellType::Text, f, true);
      return;
    }
    case rt::CellIsst: {  // BrtCellIsst (MS-XLSB 2.4, record 7): a shared string by index
      Fields f(r, part_);
      Cell& c = cell(f);
      c.type = CellType::SharedString;
      c.number = f.u32();
      return;
    }
    case rt::EndSheetData:  // BrtEndSheetData (MS-XLSB 2.4, record 146)
      flush();
      in_data_ = false;
      return;
    case rt::ColInfo: {  // BrtColInfo (MS-XLSB 2.4, record 60): colFirst, colLast, coldx, ixfe, flags
      Fields f(r, part_);
      const std::uint32_t first = f.u32(), last = f.u32();
      f.u32();
      const std::uint32_t style = f.u32();
      const bool hidden = (f.u16() & kColHidden) != 0;
      if (first <= last && last < kMaxColumns && (style != 0 || hidden)) sink_.column_style(first, last, style, hidden);
      if (first <= last && last < kMaxColumns && last_row_ < 0) styled_cols_.add(first, last, style);
      return;
    }
    case rt::MergeCell: {  // BrtMergeCell (MS-XLSB 2.4, record 176): RfX rwFirst, rwLast, colFirst, colLast
      Fields f(r, part_);
      Range m;
      m.r1 = f.u32();
      m.r2 = f.u32();
      m.c1 = f.u32();
      m.c2 = f.u32();
      if (m.r1 > m.r2) std::swap(m.r1, m.r2);
      if (m.c1 > m.c2) std::swap(m.c1, m.c2);
      if (m.r2 < kMaxRows && m.c2 < kMaxColumns) sink_.merge(m);
      return;
    }
    default:
      return;
  }
}

void SheetReader::finish() {
  flush();
  // A sheet without a single row whose columns carry a style: the application
  // writes its first row, across those columns.
  if (last_row_ < 0) styled_cols_.write_first_row(sink_);
}

void read_sheet_records(ByteInput& in, const std::string& part, std::uint64_t size, RowSink& sink) {
  with_prefetch(in, size, [&](ByteInput& input) {
    RecordReader reader(input, part, size);
    SheetReader sheet(sink, part);
    Record r;
    while (reader.next(r)) sheet.record(r);
    sheet.finish();
  });
}

}  // namespace sheets::xlsb
