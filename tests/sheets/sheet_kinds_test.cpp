// Sheets without cells (chart and dialog sheets), sheets without a part, macro
// sheets, and a shared-strings part the application takes for damaged.
#include <gtest/gtest.h>

#include "platform/text.h"
#include "sheets/engine.h"
#include "sheets/zip/zip.h"
#include "support/error_of.h"
#include "support/xlsx_builder.h"

namespace {

using testkit::XlsxBuilder;

// Returns the message of the sheets::Error thrown by f, so tests compare the engine's exact text.
std::string error_of(const std::function<void()>& f) { return testkit::error_of<sheets::Error>(f); }

std::string part_of(const std::string& package, const std::string& name) {
  auto ar = sheets::zip::Archive::open_memory(package);
  return ar->read(*ar->find(name), 1 << 20);
}

// Rewrites one part of what the builder writes.
void rewrite(XlsxBuilder& b, const std::string& part, const std::string& from, const std::string& to) {
  // Asserting that from occurs makes a change in the builder's output fail the test rather than
  // write the part back unchanged; a failed assertion returns from rewrite only, and the test goes
  // on.
  std::string text = part_of(b.to_string(), part);
  ASSERT_NE(text.find(from), std::string::npos) << part;
  b.replace_part(part, platform::text::replace_all(text, from, to));
}

// Sheets are counted from zero here; index 1 is the second sheet built.
std::string csv_of(const sheets::Workbook& wb, int sheet) {
  std::string out;
  wb.write_csv(sheet, out);
  return out;
}

const std::string kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

TEST(SheetKinds, DialogSheetsHaveNoCellsAndMacroSheetsAreWritten) {
  XlsxBuilder b;
  b.add_sheet("Data").text(1, 1, "a");
  b.add_chart_sheet("Dialog");
  b.add_sheet("Macro").text(1, 1, "=1+1");
  // Only the relationship type changes, so the sheet built as a chart sheet is declared a dialog
  // sheet and is then reported as dialog but not chart.
  rewrite(b, "xl/_rels/workbook.xml.rels", kRelBase + "chartsheet", kRelBase + "dialogsheet");
  // The worksheet relationship whose target is worksheets/sheet2.xml gets the macro sheet type;
  // the Macro sheet still reads like a worksheet.
  rewrite(b, "xl/_rels/workbook.xml.rels",
          kRelBase + "worksheet\" Target=\"worksheets/sheet2.xml",
          "http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet\" Target=\"worksheets/sheet2.xml");
  auto wb = sheets::Workbook::open_memory(b.to_string(), "kinds.xlsx");
  ASSERT_EQ(wb->sheets().size(), 3u);
  EXPECT_TRUE(wb->sheets()[1].dialog);
  EXPECT_FALSE(wb->sheets()[1].chart);
  EXPECT_EQ(error_of([&] { csv_of(*wb, 1); }),
            "The sheet \"Dialog\" is a dialog sheet and cannot be saved as CSV");
  EXPECT_FALSE(wb->sheets()[2].dialog || wb->sheets()[2].chart);
  // The text =1+1 comes out as stored, not evaluated.
  EXPECT_EQ(csv_of(*wb, 2), "=1+1\r\n");
}

TEST(SheetKinds, ASheetWithoutAPartIsEmpty) {
  XlsxBuilder b;
  b.add_sheet("Kept").number(1, 1, 1);
  b.add_sheet("No part").number(1, 1, 2);
  b.add_sheet("No relationship").number(1, 1, 3);
  // The second sheet loses its part and the third gets an empty r:id; the workbook still opens and
  // both sheets give no bytes.
  b.omit_part("xl/worksheets/sheet2.xml");
  rewrite(b, "xl/workbook.xml", "r:id=\"rId3\"", "r:id=\"\"");
  auto wb = sheets::Workbook::open_memory(b.to_string(), "parts.xlsx");
  EXPECT_EQ(csv_of(*wb, 0), "1\r\n");
  EXPECT_EQ(csv_of(*wb, 1), "");
  EXPECT_EQ(csv_of(*wb, 2), "");
}

// A shared-strings part with a document type declaration is left out unexpanded:
// the cells that refer to it are empty and the rest converts.
TEST(SheetKinds, SharedStringsWithADocumentTypeAreLeftOut) {
  XlsxBuilder b;
  b.add_sheet("Texts").text(1, 1, "gone").number(1, 2, 5);
  b.add_sheet("Numbers").number(1, 1, 7);
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE sst [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>&b;</t></si></sst>";
  // Entity b expands to eight copies of a; the engine drops the whole part instead of expanding
  // it.
  b.replace_part("xl/sharedStrings.xml", laughs);
  auto wb = sheets::Workbook::open_memory(b.to_string(), "dtd.xlsx");
  // A1 referred to the only shared string, so its field is empty while B1 keeps 5.
  EXPECT_EQ(csv_of(*wb, 0), ",5\r\n");
  EXPECT_EQ(csv_of(*wb, 1), "7\r\n");
  // Only when the workbook fails for another reason does the message say so.
  b.replace_part("xl/styles.xml", "<styleSheet><unclosed></styleSheet>");
  const std::string msg = error_of([&] { sheets::Workbook::open_memory(b.to_string(), "dtd.xlsx"); });
  EXPECT_NE(msg.find("xl/styles.xml is damaged"), std::string::npos) << msg;
  EXPECT_NE(msg.find("the shared strings part xl/sharedStrings.xml was left out too"), std::string::npos) << msg;
}

TEST(SheetKinds, AnIndexBeyondTheSheetsSaysWhatWasAsked) {
  XlsxBuilder b;
  b.add_sheet("Only").number(1, 1, 1);
  auto wb = sheets::Workbook::open_memory(b.to_string(), "one.xlsx");
  // Index 4 is reported counted from one, as sheet 5 of the 1 sheet there is.
  EXPECT_EQ(error_of([&] { csv_of(*wb, 4); }), "Invalid index (sheet 5 of 1)");
}

}  // namespace
