// What the engine says when a sheet cannot be written: the sheet's name and the
// offending value, the range and size of a CSV text beyond the limit.
#include <gtest/gtest.h>

#include "sheets/csv_writer.h"
#include "sheets/engine.h"
#include "support/error_of.h"
#include "support/xlsx_builder.h"

namespace {

using testkit::XlsxBuilder;

// Catches sheets::Error, not the automation error that the application tests catch.
std::string error_of(const std::function<void()>& f) { return testkit::error_of<sheets::Error>(f); }

// Builds the workbook in memory under the name "book.xlsx", which the message quotes; sheet is a
// zero-based index, and the CSV text itself is thrown away.
std::string write_error(XlsxBuilder& b, int sheet) {
  auto wb = sheets::Workbook::open_memory(b.to_string(), "book.xlsx");
  std::string out;
  return error_of([&] { wb->write_csv(sheet, out); });
}

TEST(SheetMessages, NameTheSheetAndTheValue) {
  struct Case {
    const char* what;
    std::string sheet_xml;
    std::string expect;
  } cases[] = {
      {"row zero", "<row r=\"0\"><c><v>1</v></c></row>", "the sheet \"Data\" has a row number 0, which is out of range"},
      {"row past the last", "<row r=\"1048577\"/>", "the sheet \"Data\" has a row number 1048577, which is out of range"},
      {"rows out of order", "<row r=\"5\"/><row r=\"3\"/>", "the sheet \"Data\" has its row 3 after row 5"},
      {"bad reference", "<row r=\"1\"><c r=\"1A\"><v>1</v></c></row>",
       "the sheet \"Data\" holds an invalid cell reference \"1A\""},
      {"missing shared string", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>",
       "the sheet \"Data\" refers to the shared string 7, which does not exist (the workbook has 1)"},
  };
  // "Other" comes first and is valid, so each message must name "Data"; its one text "fine" is why
  // the shared-string case says the workbook has 1.
  for (const Case& c : cases) {
    XlsxBuilder b;
    b.add_sheet("Other").text(1, 1, "fine");
    b.add_sheet("Data");
    b.replace_part("xl/worksheets/sheet2.xml",
                   "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
                       c.sheet_xml + "</sheetData></worksheet>");
    const std::string msg = write_error(b, 1);
    // The expected text is searched for rather than compared, so the message may carry more around
    // it.
    EXPECT_NE(msg.find("The workbook \"book.xlsx\" cannot be read: " + c.expect), std::string::npos) << c.what << ": " << msg;
  }
}

TEST(SheetMessages, DamagedSheetPartNamesTheSheet) {
  XlsxBuilder b;
  b.add_sheet("Data").text(1, 1, "x");
  // The part stops inside an open cell, with no closing tags.
  b.replace_part("xl/worksheets/sheet1.xml", "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v>");
  EXPECT_NE(write_error(b, 0).find("the sheet \"Data\" is truncated or damaged"), std::string::npos);
}

// The whole grid (A1 and XFD1048576) would take 17 GB; it fails at once, before a
// byte is written, with the range and the size.
TEST(CsvLimit, ASheetBeyondTheLimitFailsWithItsRangeAndSize) {
  XlsxBuilder b;
  // Cells in the first and the last row and column make the used range the whole grid.
  b.add_sheet("Grid").text(1, 1, "a").text(1048576, 16384, "z");
  const std::string msg = write_error(b, 0);
  EXPECT_NE(msg.find("the sheet \"Grid\" spans A1:XFD1048576, whose CSV text would take 17,180,917,762 bytes, "
                     "more than the 4,294,967,296 bytes allowed for one file"),
            std::string::npos)
      << msg;
}

// The size is known before writing: separators, line ends and the fields' text.
TEST(CsvLimit, TheSizeIsExactAtTheLimit) {
  sheets::SharedStrings sst;
  sheets::Styles styles;
  sheets::Row row;
  row.cells.resize(2);
  row.text = "abcd";
  // Column 0 and column 2 leave column B empty; the last two numbers pick each cell's text out of
  // row.text: 0 and 3 give "abc", 3 and 1 give "d".
  row.cells[0] = {0, 0, sheets::CellType::Text, 0, 0, 3};
  row.cells[1] = {2, 0, sheets::CellType::Text, 0, 3, 1};
  for (std::uint64_t limit : {8u, 7u}) {
    sheets::StyleFormats formats(styles);
    sheets::CsvBuilder builder(sst, formats, false, limit);
    builder.row(row);
    std::string out;
    sheets::StringOutput o(out);
    const std::string msg = error_of([&] { builder.finish(o); });
    // "abc,,d" plus CRLF is 3+1+1+1+2 = 8 bytes, so it fits a limit of 8 exactly; at 7 finish
    // fails before writing anything, and the message has no sheet name because the builder is
    // given none.
    if (limit == 8) {
      EXPECT_EQ(out, "abc,,d\r\n");
      EXPECT_EQ(msg, "(no error)");
    } else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(msg, "spans A1:C1, whose CSV text would take 8 bytes, more than the 7 bytes allowed for one file");
    }
  }
}

}  // namespace
