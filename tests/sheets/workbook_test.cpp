// The engine's CSV text for workbooks built in the test: range, padding, quoting,
// values as displayed, the package structure, and the error texts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/counters.h"
#include "sheets/engine.h"
#include "support/cfb_writer.h"
#include "support/crypto_kit.h"
#include "support/xlsx_builder.h"
#include "support/error_of.h"

namespace {

using testkit::XlsxBuilder;

// Opens the built package in memory under the name test.xlsx and writes one sheet, sheet 0 by
// default.
std::string csv_of(XlsxBuilder& b, int sheet = 0) {
  auto wb = sheets::Workbook::open_memory(b.to_string(), "test.xlsx");
  std::string out;
  wb->write_csv(sheet, out);
  return out;
}

static std::string error_of(const std::function<void()>& f) { return testkit::error_of<sheets::Error>(f); }

// A directory made unique by mkdtemp from the template; destruction removes it with everything it
// holds.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tabrix-engine-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Reads the whole file in binary mode, so its bytes come back unchanged.
std::string read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CsvRange, StartsAtTheFirstUsedRowAndColumnAndPadsEveryRow) {
  XlsxBuilder b;
  auto& s = b.add_sheet("S");
  // Builder positions count from one: row 3, column 2 is B3.
  s.text(3, 2, "a").number(5, 4, 7);
  // Rows 3..5, columns B..D; row 4 is empty inside the range.
  EXPECT_EQ(csv_of(b), "a,,\r\n,,\r\n,,7\r\n");
}

TEST(CsvRange, EmptySheetGivesNoBytes) {
  XlsxBuilder b;
  b.add_sheet("Empty");
  EXPECT_EQ(csv_of(b), "");
}

TEST(CsvRange, StyledEmptyCellCountsAsUsed) {
  XlsxBuilder b;
  auto& s = b.add_sheet("S");
  s.text(1, 1, "x").styled_empty(2, 3, "0.00");
  // The styled empty cell at C2 extends the range to two rows of three fields.
  EXPECT_EQ(csv_of(b), "x,,\r\n,,\r\n");
}

TEST(CsvRange, TheStoredDimensionIsIgnored) {
  XlsxBuilder b;
  auto& s = b.add_sheet("S");
  // The stored A1:Z100 is not used; the output covers B2 alone.
  s.number(2, 2, 1).dimension("A1:Z100");
  EXPECT_EQ(csv_of(b), "1\r\n");
}

TEST(CsvRange, MergedCellsKeepTheValueOnlyTopLeft) {
  XlsxBuilder b;
  auto& s = b.add_sheet("S");
  s.text(1, 1, "top").text(1, 2, "covered").text(2, 1, "covered too").number(2, 3, 5).merge("A1:B2");
  // A1:B2 keeps only A1's value; B1 and A2 become empty, while C2, outside the range, keeps 5.
  EXPECT_EQ(csv_of(b), "top,,\r\n,,5\r\n");
}

TEST(CsvRange, SeveralMergedRangesInTheSameRows) {
  XlsxBuilder b;
  auto& s = b.add_sheet("S");
  for (uint32_t r = 1; r <= 4; ++r)
    for (uint32_t c = 1; c <= 6; ++c) s.number(r, c, r * 10 + c);
  // B1:C3 keeps 12 and blanks B2 and C1 to C3; E2:F2 blanks F2; A4:F4 keeps 41 alone.
  s.merge("B1:C3").merge("E2:F2").merge("A4:F4");
  EXPECT_EQ(csv_of(b),
            "11,12,,14,15,16\r\n"
            "21,,,24,25,\r\n"
            "31,,,34,35,36\r\n"
            "41,,,,,\r\n");
}

// Covered cells among fields in quotes (separators and doubled quotes inside them),
// with empty columns between: only the covered fields go, every other one stays whole.
TEST(CsvRange, MergedCellsAmongQuotedFields) {
  XlsxBuilder b;
  auto& s = b.add_sheet("S");
  s.text(1, 1, "a,b").text(1, 2, "say \"hi\"").text(1, 3, "c,").text(1, 5, "\"q\",");
  s.text(2, 1, "1").text(2, 3, "\"z\"").text(2, 4, "d,e");
  s.text(3, 1, "top").text(4, 1, "in,side").text(4, 2, "b");
  s.merge("B1:C2").merge("A3:A4");
  // Covered B1, C1, B2, C2 and A4 are dropped; fields with commas or quotes are quoted with inner
  // quotes doubled, so "q", becomes """q"",".
  EXPECT_EQ(csv_of(b),
            "\"a,b\",\"say \"\"hi\"\"\",,,\"\"\"q\"\",\"\r\n"
            "1,,,\"d,e\",\r\n"
            "top,,,,\r\n"
            ",b,,,\r\n");
}

// Ranges that start and end on different rows, out of column order: each row shows
// only the first cell of the ranges it meets.
TEST(CsvRange, StaggeredMergedRangesComeAndGoRowByRow) {
  XlsxBuilder b;
  auto& s = b.add_sheet("S");
  for (uint32_t r = 1; r <= 5; ++r)
    for (uint32_t c = 1; c <= 4; ++c) s.number(r, c, r * 10 + c);
  // A1:A2 blanks A2; C2:D3 blanks D2, C3 and D3; B3:B5 keeps 32 and blanks B4 and B5; D4:D5 keeps
  // 44 and blanks D5.
  s.merge("C2:D3").merge("A1:A2").merge("B3:B5").merge("D4:D5");
  EXPECT_EQ(csv_of(b),
            "11,12,13,14\r\n"
            ",22,23,\r\n"
            "31,32,,\r\n"
            "41,,43,44\r\n"
            "51,,53,\r\n");
}

TEST(CsvRange, MoreMergedRangesInARowThanColumnsFail) {
  XlsxBuilder b;
  auto& s = b.add_sheet("S");
  s.text(1, 1, "x");
  // The loop adds kMaxColumns + 1 copies of A1:A2, more than a row has columns; opening succeeds
  // and write_csv fails.
  for (uint32_t i = 0; i <= sheets::kMaxColumns; ++i) s.merge("A1:A2");
  std::string out;
  auto wb = sheets::Workbook::open_memory(b.to_string(), "overlap.xlsx");
  EXPECT_NE(testkit::error_of<sheets::Error>([&] { wb->write_csv(0, out); }).find("merged ranges that overlap"),
            std::string::npos);
}

TEST(CsvRange, HiddenRowsAndColumnsAreWritten) {
  XlsxBuilder b;
  auto& s = b.add_sheet("S");
  s.number(1, 1, 1).number(2, 2, 2).hide_row(2).hide_column(2);
  // Hidden row 2 and column B are still written: 1, then ,2.
  EXPECT_EQ(csv_of(b), "1,\r\n,2\r\n");
}

TEST(CsvQuoting, OnlyFieldsWithSeparatorQuoteOrLineBreaksOrTabAreQuoted) {
  struct Case {
    const char* text;
    const char* field;
  } cases[] = {
      {"plain", "plain"},
      {" blanks around ", " blanks around "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"tab\there", "\"tab\there\""},
      {"semi;colon", "semi;colon"},
      {"ünïcödé €", "ünïcödé €"},
  };
  // Only a comma, double quote, CR, LF or tab causes quotes; blanks, a semicolon and non-ASCII
  // text stay bare.
  for (const Case& c : cases) {
    XlsxBuilder b;
    b.add_sheet("S").text(1, 1, c.text);
    EXPECT_EQ(csv_of(b), std::string(c.field) + "\r\n") << c.text;
  }
}

TEST(CsvValues, CellTypesAsDisplayed) {
  XlsxBuilder b;
  auto& s = b.add_sheet("S");
  s.number(1, 1, 1234.5)
      .number(1, 2, 1234.5, "#,##0.00")
      .boolean(1, 3, true)
      .boolean(1, 4, false)
      .error(1, 5, "#DIV/0!")
      .inline_text(1, 6, "inline")
      .formula_number(1, 7, "1+1", 2)
      .formula_text(1, 8, "\"a\"&\"b\"", "ab")
      .formula_bool(1, 9, "TRUE()", true)
      .formula_error(1, 10, "NA()", "#N/A")
      .number(1, 11, 0.5, 10)
      .date(1, 12, "2020-01-31", 14)
      .number(1, 13, 123456789012.0);
  // 1234.5 with #,##0.00 shows 1,234.50 and is quoted for its comma; 0.5 with 10 shows 50.00%; the
  // date with 14 shows 1/31/2020; 123456789012 shows 1.23457E+11, six significant digits. Formula
  // cells give their stored results.
  EXPECT_EQ(csv_of(b), "1234.5,\"1,234.50\",TRUE,FALSE,#DIV/0!,inline,2,ab,TRUE,#N/A,50.00%,1/31/2020,1.23457E+11\r\n");
}

TEST(CsvValues, DatesFollowTheWorkbooksDateSystem) {
  for (bool d1904 : {false, true}) {
    XlsxBuilder b;
    b.set_date1904(d1904);
    b.add_sheet("S").number(1, 1, 0, 14).date(1, 2, "2001-02-03T12:00:00", 22);
    // Serial 0 with format 14 shows 1/0/1900 in the 1900 system and 1/1/1904 in the 1904 one; the
    // ISO date gives the same text in both.
    EXPECT_EQ(csv_of(b), d1904 ? "1/1/1904,2/3/2001 12:00\r\n" : "1/0/1900,2/3/2001 12:00\r\n") << d1904;
  }
}

TEST(CsvValues, TheLeapDayOf1900Exists) {
  XlsxBuilder b;
  b.add_sheet("S").number(1, 1, 60, 14).number(1, 2, 61, 14).date(1, 3, "1900-03-01", 14);
  // Serial 60 is 2/29/1900, and the ISO date 1900-03-01 gives 61, the same as the number written
  // next to it.
  EXPECT_EQ(csv_of(b), "2/29/1900,3/1/1900,3/1/1900\r\n");
}

TEST(CsvValues, SharedStringsJoinRunsDropPhoneticTextAndDecodeEscapes) {
  XlsxBuilder b;
  uint32_t rich = b.raw_shared_string("<r><t>Bold</t></r><r><t xml:space=\"preserve\"> plain</t></r>");
  uint32_t phon = b.raw_shared_string("<t>漢字</t><rPh sb=\"0\" eb=\"2\"><t>かんじ</t></rPh>");
  uint32_t esc = b.raw_shared_string("<t>a_x000D_b_x005F_x0041_c_x0041_</t>");
  uint32_t trimmed = b.raw_shared_string("<t>  no preserve  </t>");
  auto& s = b.add_sheet("S");
  s.shared_index(1, 1, rich).shared_index(1, 2, phon).shared_index(1, 3, esc).shared_index(1, 4, trimmed);
  // Runs join to Bold plain and phonetic text is dropped; _x000D_ becomes CR, which forces quotes,
  // _x005F_ keeps the _x0041_ after it literal, and the final _x0041_ becomes A; blanks without
  // xml:space preserve are trimmed.
  EXPECT_EQ(csv_of(b), "Bold plain,漢字,\"a\rb_x0041_cA\",no preserve\r\n");
}

TEST(CsvValues, CellsAndRowsWithoutReferenceTakeTheNextPosition) {
  XlsxBuilder b;
  auto& s = b.add_sheet("S");
  s.number(2, 2, 1);
  // Cells with no r take the columns after the previous cell, C2 then D2.
  s.raw_cell(2, 3, "<c><v>2</v></c>");
  s.raw_cell(2, 4, "<c t=\"inlineStr\"><is><t>3</t></is></c>");
  EXPECT_EQ(csv_of(b), "1,2,3\r\n");
}

TEST(CsvValues, AbsurdCellReferenceFailsTheFile) {
  for (const char* ref : {"XFE1", "A1048577", "A0", "1A", "AAAAA1"}) {
    XlsxBuilder b;
    b.add_sheet("S").raw_cell(1, 1, std::string("<c r=\"") + ref + "\"><v>1</v></c>");
    std::string msg = error_of([&] { csv_of(b); });
    // Each reference outside the sheet or malformed fails the whole conversion, not only its cell.
    EXPECT_NE(msg.find("invalid cell reference"), std::string::npos) << ref << ": " << msg;
  }
}

TEST(CsvValues, SharedStringIndexOutOfRangeFails) {
  XlsxBuilder b;
  b.add_sheet("S").shared_index(1, 1, 99);
  EXPECT_NE(error_of([&] { csv_of(b); }).find("shared string"), std::string::npos);
}

TEST(Package, SheetsVisibilityActiveSheetAndMacros) {
  testkit::XlsxOptions o;
  o.kind = testkit::WorkbookKind::Xlsm;
  o.workbook_part = "book/main.xml";  // found through the relationships, not by a fixed path
  XlsxBuilder b(o);
  b.add_sheet("One").number(1, 1, 1);
  b.add_sheet("Two", testkit::Visibility::Hidden).number(1, 1, 2);
  b.add_chart_sheet("Chart");
  b.add_sheet("Three", testkit::Visibility::VeryHidden).number(1, 1, 3);
  b.set_active_tab(1);
  b.set_vba_project();
  auto wb = sheets::Workbook::open_memory(b.to_string(), "m.xlsm");
  ASSERT_EQ(wb->sheets().size(), 4u);
  EXPECT_EQ(wb->sheets()[0].name, "One");
  // Visibility reads 1 for a hidden sheet and 2 for a very hidden one.
  EXPECT_EQ(wb->sheets()[1].visibility, 1);
  EXPECT_TRUE(wb->sheets()[2].chart);
  EXPECT_EQ(wb->sheets()[3].visibility, 2);
  EXPECT_EQ(wb->active_sheet(), 1);
  EXPECT_TRUE(wb->has_vba_project());
  std::string out;
  wb->write_csv(3, out);
  // A very hidden sheet still converts.
  EXPECT_EQ(out, "3\r\n");
  EXPECT_NE(error_of([&] { wb->write_csv(2, out); }).find("chart sheet"), std::string::npos);
  // Index 4 equals the sheet count and is rejected.
  EXPECT_NE(error_of([&] { wb->write_csv(4, out); }).find("Invalid"), std::string::npos);
}

TEST(Package, PlainWorkbookHasNoMacros) {
  XlsxBuilder b;
  b.add_sheet("S");
  EXPECT_FALSE(sheets::Workbook::open_memory(b.to_string(), "x.xlsx")->has_vba_project());
}

TEST(Package, DamagedPackagesFailWithTheNameAndTheReason) {
  XlsxBuilder good;
  good.add_sheet("S").number(1, 1, 1);
  std::string bytes = good.to_string();
  struct Case {
    std::string name, data, expect;
  } cases[] = {
      {"not a zip", "hello, this is text and not a workbook at all", "not a workbook"},
      {"truncated", bytes.substr(0, bytes.size() / 2), "not a workbook"},
      {"empty", "", "not a workbook"},
  };
  for (const Case& c : cases) {
    // Each failure names the file as given, bad.xlsx, whatever the reason.
    std::string msg = error_of([&] { sheets::Workbook::open_memory(c.data, "bad.xlsx"); });
    EXPECT_NE(msg.find("bad.xlsx"), std::string::npos) << c.name << ": " << msg;
  }
  XlsxBuilder no_wb;
  no_wb.add_sheet("S");
  // Without the package's root relationships the workbook part cannot be found.
  no_wb.omit_part("_rels/.rels");
  EXPECT_NE(error_of([&] { sheets::Workbook::open_memory(no_wb.to_string(), "x.xlsx"); }).find("no workbook part"),
            std::string::npos);
  XlsxBuilder doctype;
  doctype.add_sheet("S");
  // A document type in workbook.xml fails the file, unlike one in the shared strings, which are
  // only left out.
  doctype.replace_part("xl/workbook.xml",
                       "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;\">]>"
                       "<workbook><sheets><sheet name=\"&lol2;\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  EXPECT_NE(error_of([&] { sheets::Workbook::open_memory(doctype.to_string(), "x.xlsx"); }).find("document type"),
            std::string::npos);
}

TEST(Package, DeepXmlFails) {
  XlsxBuilder b;
  b.add_sheet("S");
  std::string deep = "<?xml version=\"1.0\"?><styleSheet>";
  // 5000 nested elements in styles.xml make opening fail.
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  for (int i = 0; i < 5000; ++i) deep += "</a>";
  deep += "</styleSheet>";
  b.replace_part("xl/styles.xml", deep);
  EXPECT_NE(error_of([&] { sheets::Workbook::open_memory(b.to_string(), "x.xlsx"); }).find("nested too deeply"),
            std::string::npos);
}

TEST(Files, MissingFileGivesTheApplicationsText) {
  // The path appears in the message exactly as passed.
  EXPECT_EQ(error_of([] { sheets::Workbook::open("/nonexistent/dir/book.xlsx"); }),
            "Sorry, we couldn't find /nonexistent/dir/book.xlsx. Is it possible it was moved, renamed or deleted?");
}

TEST(Files, CompoundFilesAreNamedForWhatTheyAre) {
  TempDir dir;
  XlsxBuilder b;
  b.add_sheet("S").number(1, 1, 7);
  // A package encrypted with a password is recognised and reported by its name.
  std::ofstream(dir.file("enc.xlsx"), std::ios::binary) << testkit::encrypt_standard(b.to_string(), "secret");
  testkit::CfbWriter w;
  // A compound file whose Workbook stream holds 5000 zero bytes fails at its first record, as the
  // expected message shows.
  w.add("Workbook", std::string(5000, '\0'));
  w.save(dir.file("old.xls"));
  // Eight header bytes padded with zeros to 4096; the expected message shows them read as a
  // compound file of version 0.
  std::string head("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  head.resize(4096, '\0');
  std::ofstream(dir.file("damaged.xls"), std::ios::binary) << head;
  EXPECT_EQ(error_of([&] { sheets::Workbook::open(dir.file("enc.xlsx")); }),
            "The workbook \"" + dir.file("enc.xlsx") + "\" is protected by a password and cannot be opened");
  EXPECT_NE(error_of([&] { sheets::Workbook::open(dir.file("old.xls")); }).find("does not start with a BOF record"),
            std::string::npos);
  EXPECT_EQ(error_of([&] { sheets::Workbook::open(dir.file("damaged.xls")); }),
            "The workbook \"" + dir.file("damaged.xls") +
                "\" cannot be read: it is not a workbook or it is damaged (the compound file has an unknown version (0))");
}

TEST(Files, TheReaderIsChosenByContentNotByName) {
  TempDir dir;
  XlsxBuilder b;
  b.add_sheet("Only").number(1, 1, 7);
  // A package saved under the .xls name opens by its content, and a text file named .xlsx is
  // refused as not a workbook.
  b.save(dir.file("package.xls"));
  auto wb = sheets::Workbook::open(dir.file("package.xls"));
  ASSERT_EQ(wb->sheets().size(), 1u);
  EXPECT_EQ(wb->sheets()[0].name, "Only");
  std::ofstream(dir.file("notes.xlsx"), std::ios::binary) << "plain text, no workbook";
  std::string msg = error_of([&] { sheets::Workbook::open(dir.file("notes.xlsx")); });
  EXPECT_NE(msg.find("notes.xlsx"), std::string::npos) << msg;
  EXPECT_NE(msg.find("not a workbook"), std::string::npos) << msg;
}

TEST(Files, SaveWritesTheSameBytesAndLeavesNoTemporaryFile) {
  TempDir dir;
  XlsxBuilder b;
  b.add_sheet("S").text(1, 1, "a,b").number(2, 2, 3);
  b.save(dir.file("in.xlsx"));
  auto wb = sheets::Workbook::open(dir.file("in.xlsx"));
  std::string mem;
  wb->write_csv(0, mem);
  const std::uint64_t rows = platform::counters::csv_rows();
  // save_csv must write the same bytes as write_csv did.
  wb->save_csv(0, dir.file("out.csv"));
  EXPECT_EQ(read_file(dir.file("out.csv")), mem);
  EXPECT_EQ(platform::counters::csv_rows() - rows, 2u) << "a completed file counts its rows";
  // Only in.xlsx and out.csv remain in the folder, so no temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

TEST(Files, UnwritableTargetFolderNamesTheTargetAndTheReason) {
  TempDir dir;
  XlsxBuilder b;
  b.add_sheet("S").number(1, 1, 1);
  auto wb = sheets::Workbook::open_memory(b.to_string(), "x.xlsx");
  std::string target = dir.file("missing-folder/out.csv");
  // The missing folder makes the save fail; the message holds the target path and the system's
  // reason.
  std::string msg = error_of([&] { wb->save_csv(0, target); });
  EXPECT_NE(msg.find(target), std::string::npos) << msg;
  EXPECT_NE(msg.find("No such file"), std::string::npos) << msg;
}

TEST(Files, FailedSaveKeepsTheOldTarget) {
  TempDir dir;
  XlsxBuilder b;
  b.add_sheet("S").shared_index(1, 1, 42);  // damaged: no such shared string
  auto wb = sheets::Workbook::open_memory(b.to_string(), "x.xlsx");
  std::ofstream(dir.file("out.csv")) << "old";
  // Shared string index 42 does not exist, so conversion fails during the save.
  EXPECT_NE(error_of([&] { wb->save_csv(0, dir.file("out.csv")); }), "(no error)");
  // The old target keeps its contents, and no other file is left in the folder.
  EXPECT_EQ(read_file(dir.file("out.csv")), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

// A sheet large enough that its rendered rows go through the temporary file.
TEST(LargeSheets, SpooledRowsComeBackInOrder) {
  XlsxBuilder b;
  const uint32_t rows = 150001;  // about 10 MB of CSV, beyond the in-memory spool
  b.add_streamed_sheet("Big", [&](testkit::RowWriter& w) {
    for (uint32_t r = 1; r <= rows; ++r) {
      w.begin_row(r);
      if (r % 1000 != 0) {  // every thousandth row stays empty
        w.number(2, r);
        // Text goes in column D, so column C stays empty in every row.
        w.inline_text(4, "some text, with a comma and more text to fill the spool");
      }
      w.end_row();
    }
  });
  std::string out = csv_of(b);
  std::string expected;
  for (uint32_t r = 1; r <= rows; ++r) {
    // An empty row inside the range is padded to the range's width, B to D: three empty fields.
    if (r % 1000 == 0) expected += ",,\r\n";
    else expected += std::to_string(r) + ",,\"some text, with a comma and more text to fill the spool\"\r\n";
  }
  // Sizes are compared first; EXPECT_TRUE on the whole text reports a failure without printing the
  // megabytes of both strings.
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);
}

}  // namespace
