// The used range: which rows and columns a sheet's CSV spans besides its cells, by
// the properties of rows and columns and the sheet's defaults, as the application
// decides it.
#include <gtest/gtest.h>

#include <functional>

#include "sheets/engine.h"
#include "support/xlsx_builder.h"

namespace {

using testkit::SheetBuilder;
using testkit::XlsxBuilder;

// A named case: build fills the builder and its single sheet, and csv is the exact text expected
// for that sheet.
struct Case {
  const char* what;
  std::function<void(XlsxBuilder&, SheetBuilder&)> build;
  std::string csv;
};

// Builds a one-sheet workbook, lets the case add to sheet S, and converts sheet 0.
std::string csv_of(const Case& c) {
  XlsxBuilder b;
  SheetBuilder& s = b.add_sheet("S");
  c.build(b, s);
  auto wb = sheets::Workbook::open_memory(b.to_string(), "range.xlsx");
  std::string out;
  wb->write_csv(0, out);
  return out;
}

void expect_cases(const std::vector<Case>& cases) {
  // The case name is printed on failure, telling which of the listed cases broke.
  for (const Case& c : cases) EXPECT_EQ(csv_of(c), c.csv) << c.what;
}

// Registers the number format code with the builder and returns a style attribute carrying the
// index it gives.
std::string style_attr(XlsxBuilder& b, const char* code) {
  return "style=\"" + std::to_string(b.style(code)) + "\"";
}

TEST(UsedRange, RowsWithoutCells) {
  expect_cases({
      {"a thick bottom border counts",
       [](XlsxBuilder&, SheetBuilder& s) { s.text(1, 1, "x").row_attributes(4, "thickBot=\"1\""); },
       "x\r\n\r\n\r\n\r\n"},
      {"a thick top border counts",
       [](XlsxBuilder&, SheetBuilder& s) { s.text(2, 2, "x").row_attributes(1, "thickTop=\"1\""); },
       "\r\nx\r\n"},
      {"a height equal to the default does not, marked customHeight or not",
       [](XlsxBuilder&, SheetBuilder& s) {
         // Both rows have a height of 15 and neither counts, marked customHeight or not; only row
         // 1 is written.
         s.text(1, 1, "x").row_attributes(3, "ht=\"15\" customHeight=\"1\"").row_attributes(4, "ht=\"15\"");
       },
       "x\r\n"},
      {"a height other than the default does",
       [](XlsxBuilder&, SheetBuilder& s) {
         // With a default of 12.75, row 3 at 9.95 extends the range to three rows.
         s.text(1, 1, "x").sheet_format("defaultRowHeight=\"12.75\"").row_attributes(3, "ht=\"9.95\" customHeight=\"1\"");
       },
       "x\r\n\r\n\r\n"},
      {"a hidden row counts where rows are shown by default",
       [](XlsxBuilder&, SheetBuilder& s) { s.text(1, 1, "x").hide_row(3); }, "x\r\n\r\n\r\n"},
      {"a format of its own counts",
       [](XlsxBuilder& b, SheetBuilder& s) {
         // Row 3 with a style of its own and customFormat extends the range, though it has no
         // cells.
         s.text(1, 1, "x").row_attributes(3, "s=\"" + std::to_string(b.style("0.00")) + "\" customFormat=\"1\"");
       },
       "x\r\n\r\n\r\n"},
      {"no cells at all: nothing", [](XlsxBuilder&, SheetBuilder& s) { s.row_attributes(3, "thickBot=\"1\""); }, ""},
  });
}

// With zeroHeight rows are hidden by default, with defaultColWidth="0" columns are;
// a row or column counts where it differs from the default.
TEST(UsedRange, VisibilityAgainstTheSheetDefault) {
  auto ten_columns = [](SheetBuilder& s) {
    for (uint32_t c = 1; c <= 10; ++c) s.number(1, c, c);
  };
  expect_cases({
      {"rows hidden by default: hidden columns do not widen",
       [&](XlsxBuilder&, SheetBuilder& s) {
         ten_columns(s);
         // Hiding columns 11 to 16384 while rows are hidden by default adds no column: the output
         // stays ten fields.
         s.sheet_format("defaultRowHeight=\"15\" zeroHeight=\"1\"").column(11, 16384, "hidden=\"1\"");
       },
       "1,2,3,4,5,6,7,8,9,10\r\n"},
      {"rows shown by default: hidden columns widen",
       [&](XlsxBuilder&, SheetBuilder& s) {
         // With rows shown by default, hidden columns 3 and 4 extend the range to D: 1,,,.
         s.number(1, 1, 1).column(3, 4, "width=\"0\" hidden=\"1\" customWidth=\"1\"");
       },
       "1,,,\r\n"},
      {"rows hidden by default: a shown row counts, a hidden one does not",
       [&](XlsxBuilder&, SheetBuilder& s) {
         s.number(1, 1, 1).sheet_format("defaultRowHeight=\"15\" zeroHeight=\"1\"");
         // Against hidden rows, row 3 with a height counts and gives three lines; hidden row 5
         // does not.
         s.row_attributes(3, "ht=\"15\"").hide_row(5);
       },
       "1\r\n\r\n\r\n"},
      {"columns hidden by default: a column with a width counts, a hidden one does not",
       [&](XlsxBuilder&, SheetBuilder& s) {
         s.number(1, 1, 1).sheet_format("defaultColWidth=\"0\" defaultRowHeight=\"15\"");
         // Column 3 with a width counts, giving three fields; hidden column 6 does not.
         s.column(3, 3, "width=\"12\" customWidth=\"1\"").column(6, 6, "hidden=\"1\"");
       },
       "1,,\r\n"},
  });
}

TEST(UsedRange, ColumnsWithAStyle) {
  expect_cases({
      {"no rows, columns with a width only: nothing",
       [](XlsxBuilder&, SheetBuilder& s) { s.column(1, 5, "width=\"20\" customWidth=\"1\""); }, ""},
      {"no rows, columns with a style: the first row across them",
       [](XlsxBuilder& b, SheetBuilder& s) { s.column(1, 256, style_attr(b, "0.00")); }, std::string(255, ',') + "\r\n"},
      {"no rows, styled columns apart: from the first to the last of them",
       [](XlsxBuilder& b, SheetBuilder& s) {
         // Styled columns 3 and 5 give C to E, three fields; column 9 with a width only adds
         // nothing.
         s.column(3, 3, style_attr(b, "0.00")).column(5, 5, style_attr(b, "0.0")).column(9, 9, "width=\"20\"");
       },
       ",,\r\n"},
      {"no rows, the first column alone: the range of an empty sheet, nothing",
       [](XlsxBuilder& b, SheetBuilder& s) { s.column(1, 1, style_attr(b, "0.00")); }, ""},
      {"no rows, one style across the whole row: nothing",
       [](XlsxBuilder& b, SheetBuilder& s) {
         s.column(1, 3, style_attr(b, "0.00")).column(4, 16384, style_attr(b, "0.00"));
       },
       ""},
      {"no rows, the run of one style that reaches the last column is left out",
       [](XlsxBuilder& b, SheetBuilder& s) {
         // Columns 4 to 16384 run to the last column in one style and are left out; columns 1 to 3
         // remain.
         s.column(1, 3, style_attr(b, "0.00")).column(4, 16384, style_attr(b, "0.0"));
       },
       ",,\r\n"},
      {"no rows, ranges describing more columns than allowed: nothing",
       [](XlsxBuilder& b, SheetBuilder& s) {
         const std::string st = style_attr(b, "0.00");
         // Ranges of 16000 columns are added until the columns they describe pass
         // kMaxStyledColumnWork, and then none of them count.
         for (std::uint64_t done = 0; done <= sheets::kMaxStyledColumnWork; done += 16000) s.column(1, 16000, st);
       },
       ""},
      {"a row without cells is a row: styled columns alone do not count",
       [](XlsxBuilder& b, SheetBuilder& s) { s.row_attributes(3, "ht=\"15\"").column(1, 4, style_attr(b, "0.00")); }, ""},
      {"a row with a format of its own of style 0 makes styled columns count, short of the last column",
       [](XlsxBuilder& b, SheetBuilder& s) {
         // Row 2 has customFormat with no s, so style 0; it lets columns 3 and 4 count but adds no
         // line itself, and the run from column 8 to the last column is left out: x,,,.
         s.text(1, 1, "x").row_attributes(2, "customFormat=\"1\"");
         s.column(3, 4, style_attr(b, "0.00")).column(8, 16384, style_attr(b, "0.0"));
       },
       "x,,,\r\n"},
      {"without such a row they do not",
       [](XlsxBuilder& b, SheetBuilder& s) { s.text(1, 1, "x").column(3, 4, style_attr(b, "0.00")); }, "x\r\n"},
      {"a styled row meets columns of its style",
       [](XlsxBuilder& b, SheetBuilder& s) {
         const std::string st = std::to_string(b.style("0.00"));
         // Row 2 shares the columns' style and counts as a line of its own, so two lines of four
         // fields.
         s.text(1, 1, "x").column(3, 4, "style=\"" + st + "\"").row_attributes(2, "s=\"" + st + "\" customFormat=\"1\"");
       },
       "x,,,\r\n,,,\r\n"},
  });
}

// A collapsed outline ends in a hidden row; the row after it holds the marker and
// counts too.
TEST(UsedRange, CollapsedOutlineKeepsTheRowAfterIt) {
  // Hidden row 3 with an outline level is the last row, so row 4 counts too: four lines. When a
  // cell follows the hidden row, the range ends at that cell; a shown row with an outline level
  // adds nothing.
  expect_cases({
      {"hidden last row with an outline level",
       [](XlsxBuilder&, SheetBuilder& s) { s.text(1, 1, "x").hide_row(3).row_attributes(3, "outlineLevel=\"1\""); },
       "x\r\n\r\n\r\n\r\n"},
      {"not the last row",
       [](XlsxBuilder&, SheetBuilder& s) {
         s.text(1, 1, "x").hide_row(2).row_attributes(2, "outlineLevel=\"1\"").text(3, 1, "y");
       },
       "x\r\n\r\ny\r\n"},
      {"shown last row with an outline level",
       [](XlsxBuilder&, SheetBuilder& s) { s.text(1, 1, "x").row_attributes(3, "outlineLevel=\"1\""); }, "x\r\n"},
  });
}

}  // namespace
