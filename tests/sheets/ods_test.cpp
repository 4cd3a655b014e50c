// The OpenDocument reader: values and their display, text, repeated and merged
// cells, tables, data styles turned into format codes, the flat form, and damaged
// or hostile documents.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sheets/engine.h"
#include "sheets/ods/content.h"
#include "sheets/ods/document.h"
#include "sheets/ods/styles.h"
#include "sheets/xml/sax.h"
#include "sheets/zip/zip.h"
#include "sheets/crypto/password.h"
#include "support/error_of.h"
#include "support/ods_builder.h"

namespace {

using testkit::OdsBuilder;
namespace ods = testkit::ods;

// Serializes the builder, opens the bytes as an in-memory workbook named "test.ods" and renders
// one sheet through write_csv. Most tests compare this text, in which each row ends in "\r\n" and
// any field holding a comma or newline is quoted.
std::string csv_of(OdsBuilder& b, int sheet = 0) {
  auto wb = sheets::Workbook::open_memory(b.to_string(), "test.ods");
  std::string out;
  wb->write_csv(sheet, out);
  return out;
}

// Fixes testkit::error_of to sheets::Error, so a test can run a lambda and search the message of
// the error that type carries.
std::string error_of(const std::function<void()>& f) { return testkit::error_of<sheets::Error>(f); }

// Counts what a table sends to the sink.
struct CountingSink : sheets::RowSink {
  // The index of each row the table sends, in the order the sink receives them. A run of repeated
  // rows may appear here only by its first and last index.
  std::vector<std::uint32_t> rows;
  std::vector<sheets::Range> merges;
  // Each note as a (row, column) pair.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> notes;
  // The total of cells over every row received, not the number of distinct cells in the sheet.
  std::size_t cells = 0;
  void row(const sheets::Row& r) override {
    rows.push_back(r.index);
    cells += r.cells.size();
  }
  void merge(const sheets::Range& r) override { merges.push_back(r); }
  // Column styles are ignored: no test here checks them through the sink.
  void column_style(std::uint32_t, std::uint32_t, std::uint32_t, bool) override {}
  void note(std::uint32_t r, std::uint32_t c) override { notes.emplace_back(r, c); }
};

// Opens the package directly as an ODS Document from an in-memory zip, skipping Workbook. Tests
// use it to reach date1904, active_sheet and read_sheet with a sink.
std::unique_ptr<sheets::ods::Document> document_of(OdsBuilder& b) {
  return sheets::ods::Document::open_package(sheets::zip::Archive::open_memory(b.to_string()));
}

// Columns A to K each hold one value type. Worked numbers: 123456789012 has more digits than
// General shows, so it is rounded to six significant digits as 1.23457E+11. The duration
// PT27H30M00S exceeds a day and still shows 27:30:00.
TEST(OdsValues, EveryValueTypeAsDisplayed) {
  OdsBuilder b;
  b.add_table("S").row(ods::number(1234.5) + ods::percentage(0.25) + ods::currency(3, "EUR") + ods::boolean(true) +
                       ods::boolean(false) + ods::text("plain") + ods::date("2020-01-31") +
                       ods::date("2001-02-03T12:00:00") + ods::time("PT27H30M00S") + ods::error("#DIV/0!") +
                       ods::number(123456789012.0));
  // Without a data style: numbers General, dates m/d/yyyy (with the time when they
  // have one), durations as elapsed hours.
  EXPECT_EQ(csv_of(b), "1234.5,0.25,3,TRUE,FALSE,plain,1/31/2020,2/3/2001 12:00,27:30:00,#DIV/0!,1.23457E+11\r\n");
}

TEST(OdsValues, NullDate1904SelectsThe1904DateSystem) {
  // Both date systems are tried: null_date is set only in the 1904 pass, and otherwise the
  // builder's default applies.
  for (bool d1904 : {false, true}) {
    testkit::OdsOptions o;
    if (d1904) o.null_date = "1904-01-01";
    OdsBuilder b(o);
    b.add_table("S").row(ods::date("2001-02-03") + ods::date("1904-01-01"));
    auto doc = document_of(b);
    // The flag follows the table's null date.
    EXPECT_EQ(doc->date1904(), d1904);
    // The shown dates are the same in both passes, so the display does not move when the serial
    // base changes.
    EXPECT_EQ(csv_of(b), "2/3/2001,1/1/1904\r\n");
  }
}

// ISO 8601 durations converted to fractions of a day. Worked numbers: PT1H30M is 1.5 hours, or
// 1.5/24 days; P1DT6H is 1 + 6/24 = 1.25; P1W is 7 days; a leading minus negates the whole value,
// so -PT6H is -0.25. Rejected forms include a year unit, "P" or "PT" with nothing after them,
// clock text, an unknown unit letter, and a sign inside the time part.
TEST(OdsValues, DurationsAndTheirErrors) {
  struct Case {
    const char* text;
    bool ok;
    double days;
  } cases[] = {
      {"PT12H", true, 0.5},         {"PT1H30M", true, 1.5 / 24}, {"P1DT6H", true, 1.25},
      {"-PT6H", true, -0.25},       {"PT0.5S", true, 0.5 / 86400}, {"P1W", true, 7},
      {"P1Y", false, 0},            {"PT", false, 0},            {"12:00", false, 0},
      {"PT5X", false, 0},           {"P", false, 0},             {"PT-1H", false, 0},
  };
  for (const Case& c : cases) {
    double d = 0;
    // The return value alone says whether the text parsed. The case text is streamed so a failure
    // names its input.
    EXPECT_EQ(sheets::ods::duration_to_days(c.text, d), c.ok) << c.text;
    // The result is checked only on success, because these cases make no claim about d after a
    // rejected input.
    if (c.ok) {
      EXPECT_DOUBLE_EQ(d, c.days) << c.text;
    }
  }
}

// Each cell exercises one rule of text assembly. Paragraphs are joined by a newline. text:s with
// c="3" gives three spaces. Tab and line-break give a tab and a newline. Spans and links add only
// their text. A note's text stays out of the cell. A string cell's office:string-value attribute
// is used instead of its paragraph.
TEST(OdsText, ParagraphsSpacesTabsBreaksAndNotes) {
  OdsBuilder b;
  b.add_table("S").row(
      ods::text_xml("<text:p>one</text:p><text:p>two</text:p>") +
      ods::text_xml("<text:p>a<text:s text:c=\"3\"/>b<text:tab/>c<text:line-break/>d</text:p>") +
      ods::text_xml("<text:p>  runs   of\n blanks  </text:p>") +
      ods::text_xml("<text:p>x <text:span text:style-name=\"T1\">bold</text:span> &amp; <text:a "
                    "xlink:href=\"http://a.example\">link</text:a></text:p>") +
      ods::noted("shown", "the note is not part of the text") +
      "<table:table-cell office:value-type=\"string\" office:string-value=\"from the attribute\"><text:p>ignored</text:p></table:table-cell>");
  // Traced: "  runs   of\n blanks  " loses its leading blanks and each later run, the newline
  // included, becomes one space, giving "runs of blanks ". The first two fields hold newlines, so
  // the CSV quotes them.
  EXPECT_EQ(csv_of(b),
            "\"one\ntwo\",\"a   b\tc\nd\",runs of blanks ,x bold & link,shown,from the attribute\r\n");
}

// Three cases without a usable typed value: a bare paragraph reads as text, an empty cell stays
// empty, and a float whose office:value does not parse falls back to its paragraph "shown" rather
// than failing.
TEST(OdsText, CellsWithoutValueTypeAreTextOrEmpty) {
  OdsBuilder b;
  b.add_table("S").row("<table:table-cell><text:p>bare</text:p></table:table-cell><table:table-cell/>"
                       "<table:table-cell office:value-type=\"float\" office:value=\"oops\"><text:p>shown</text:p></table:table-cell>");
  EXPECT_EQ(csv_of(b), "bare,,shown\r\n");
}

TEST(OdsCells, RepeatedColumnsAndRowsExpandWhereTheyHoldSomething) {
  OdsBuilder b;
  // The second argument of a cell helper is its style and the third its column repeat; the second
  // argument of row is its row repeat. Row 0 is two blanks then 7 in C, D and E, and the 1000
  // trailing blanks add no columns.
  b.add_table("S")
      .row(ods::empty(2) + ods::number(7, "", 3) + ods::empty(1000))
      .row(ods::text("r", "", 2), 2)
      .row(ods::empty(1024), 5)
      .row(ods::text("end"));
  // Columns A..E: the repeated text starts at A, the repeated number ends at E; the
  // five repeated empty rows lie inside the range, the trailing empty cells do not.
  EXPECT_EQ(csv_of(b), ",,7,7,7\r\nr,r,,,\r\nr,r,,,\r\n,,,,\r\n,,,,\r\n,,,,\r\n,,,,\r\n,,,,\r\nend,,,,\r\n");
}

TEST(OdsCells, RepeatedRowsWithContentRepeatTheirContent) {
  OdsBuilder b;
  // Text "a" then 1 repeated over two columns, the whole row repeated three times: each copy keeps
  // its content, giving three identical lines of three fields.
  b.add_table("S").row(ods::text("a") + ods::number(1, "", 2), 3);
  EXPECT_EQ(csv_of(b), "a,1,1\r\na,1,1\r\na,1,1\r\n");
}

// The declared columns and the final run of 1048575 empty rows together fill a 16384 by 1048576
// grid. None of it holds anything, so it must not be expanded.
TEST(OdsCells, TrailingRunsOfEmptyRowsAndColumnsCostNothing) {
  OdsBuilder b;
  b.add_table("S")
      .columns("<table:table-column table:number-columns-repeated=\"16384\"/>")
      .row(ods::text("x") + ods::empty(16383))
      .row(ods::empty(16384), 1048575);
  auto doc = document_of(b);
  CountingSink sink;
  doc->read_sheet(0, sink);
  // Only row 0, holding the single "x", reaches the sink.
  EXPECT_EQ(sink.rows, std::vector<std::uint32_t>{0});
  EXPECT_EQ(sink.cells, 1u);
  EXPECT_EQ(csv_of(b), "x\r\n");
}

// Row 1 is repeated 1000 times, with a blank in A and three blanks styled ce1 in B to D. Styled
// blanks extend the used range but carry no values.
TEST(OdsCells, FormattedEmptyCellsCountForTheUsedRangeOnly) {
  OdsBuilder b;
  b.automatic_styles(ods::cell_style("ce1", ""));
  b.add_table("S").row(ods::text("a")).row(ods::empty(1) + ods::empty(3, "ce1"), 1000);
  auto doc = document_of(b);
  CountingSink sink;
  doc->read_sheet(0, sink);
  // The run of formatted cells is sent by its first and last row and column.
  EXPECT_EQ(sink.rows, (std::vector<std::uint32_t>{0, 1, 1000}));
  // One cell from row 0, plus two cells (columns B and D, the ends of the styled run) in each of
  // the two rows sent for the run.
  EXPECT_EQ(sink.cells, 1u + 2 * 2);
  std::string csv = csv_of(b);
  // The range is four columns wide because of D: "a,,,\r\n" is 6 characters and ",,,\r\n" is 5,
  // making 11.
  EXPECT_EQ(csv.substr(0, 11), "a,,,\r\n,,,\r\n");
  // 1 row with text plus 1000 styled rows gives 1001 lines.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1001);
}

TEST(OdsCells, MergedRangesShowOnlyTheirFirstCell) {
  OdsBuilder b;
  // The anchor spans two rows and two columns. Its covered neighbour on row 0, and both covered
  // cells on row 1, sit inside the span.
  b.add_table("S")
      .row(ods::spanned(ods::text("top"), 2, 2) + ods::covered() + ods::text("c"))
      .row("<table:covered-table-cell office:value-type=\"string\"><text:p>hidden</text:p></table:covered-table-cell>" +
           ods::covered() + ods::text("d"));
  auto doc = document_of(b);
  CountingSink sink;
  doc->read_sheet(0, sink);
  // The merge is sent once, with inclusive corners (0,0) to (1,1).
  ASSERT_EQ(sink.merges.size(), 1u);
  EXPECT_EQ(sink.merges[0].r1, 0u);
  EXPECT_EQ(sink.merges[0].c1, 0u);
  EXPECT_EQ(sink.merges[0].r2, 1u);
  EXPECT_EQ(sink.merges[0].c2, 1u);
  // A covered cell shows empty even when it carries its own value, as "hidden" does here.
  EXPECT_EQ(csv_of(b), "top,,c\r\n,,d\r\n");
}

TEST(OdsCells, NotesCountAsUsedAndHiddenRowsAndColumnsWiden) {
  OdsBuilder b;
  b.add_table("S")
      .columns("<table:table-column/><table:table-column table:visibility=\"collapse\" table:number-columns-repeated=\"2\"/>")
      .row(ods::text("a"))
      .row(ods::empty(), 1, true)
      .row(ods::empty(4) + ods::noted("", "n"));
  // The note on row 2, column E has empty text, yet it sets the range to three rows by five
  // columns. The hidden row and the collapsed B and C still appear as empty fields rather than
  // being dropped.
  EXPECT_EQ(csv_of(b), "a,,,,\r\n,,,,\r\n,,,,\r\n");
}

TEST(OdsCells, HostileRepeatCountsFailInsteadOfExhaustingMemory) {
  OdsBuilder b;
  // 16384 columns times 1048576 rows is 2^34 cells of text. The reader must refuse this rather
  // than expand every copy.
  b.add_table("S").row(ods::text("x", "", 16384), 1048576);
  EXPECT_NE(error_of([&] { csv_of(b); }).find("repeats more cells than allowed"), std::string::npos);
  // A count past the grid is cut at its edge.
  OdsBuilder c;
  // Columns 0 to 16382 are blank, so the repeated float starts in the last column, 16383. A count
  // of 4294967295 cannot fit, so everything after that column is cut.
  c.add_table("S").row(ods::empty(16383) + "<table:table-cell table:number-columns-repeated=\"4294967295\" "
                                           "office:value-type=\"float\" office:value=\"1\"/>");
  auto doc = document_of(c);
  CountingSink sink;
  doc->read_sheet(0, sink);
  // Only that one cell, in the last column, reaches the sink.
  EXPECT_EQ(sink.cells, 1u);
}

// Sheets keep document order. Visibility is 1 for the hidden table and 0 for a visible one. The
// active sheet is found by name among them.
TEST(OdsTables, OrderHiddenTablesAndTheActiveTable) {
  testkit::OdsOptions o;
  o.active_table = "Third";
  OdsBuilder b(o);
  b.add_table("First").row(ods::text("1"));
  b.add_table("Hidden & <odd>", true).row(ods::text("2"));
  b.add_table("Third").row(ods::text("3"));
  auto wb = sheets::Workbook::open_memory(b.to_string(), "t.ods");
  ASSERT_EQ(wb->sheets().size(), 3u);
  EXPECT_EQ(wb->sheets()[0].name, "First");
  // The name with '&' and '<' comes back exactly as given.
  EXPECT_EQ(wb->sheets()[1].name, "Hidden & <odd>");
  EXPECT_EQ(wb->sheets()[1].visibility, 1);
  EXPECT_EQ(wb->sheets()[2].visibility, 0);
  EXPECT_EQ(wb->active_sheet(), 2);
  // An ODS workbook reports no VBA project.
  EXPECT_FALSE(wb->has_vba_project());
  for (int i = 0; i < 3; ++i) {
    std::string out;
    wb->write_csv(i, out);
    // Each sheet holds its own index plus one, so a mix-up in the order would show here.
    EXPECT_EQ(out, std::to_string(i + 1) + "\r\n");
  }
}

TEST(OdsTables, AnUnknownActiveTableFallsBackToTheFirst) {
  testkit::OdsOptions o;
  o.active_table = "Nowhere";
  OdsBuilder b(o);
  b.add_table("A");
  b.add_table("B");
  // A name that matches no table gives index 0.
  EXPECT_EQ(document_of(b)->active_sheet(), 0);
}

TEST(OdsTables, DrawingsAndNestedTablesAreNotRows) {
  OdsBuilder b;
  // The embedded document inside table:shapes holds its own table "local" with a row. That row
  // must not become a row of S, and the table must not become a sheet.
  b.add_table("S")
      .raw("<table:shapes><draw:frame><draw:object><office:document><office:body><table:table "
           "table:name=\"local\"><table:table-row><table:table-cell><text:p>chart</text:p></table:table-cell>"
           "</table:table-row></table:table></office:body></office:document></draw:object></draw:frame></table:shapes>")
      .row(ods::text("real"));
  b.add_table("T").row(ods::text("next"));
  auto wb = sheets::Workbook::open_memory(b.to_string(), "t.ods");
  // Only S and T are sheets; "local" adds neither a sheet nor its "chart" row.
  ASSERT_EQ(wb->sheets().size(), 2u);
  std::string a, t;
  wb->write_csv(0, a);
  wb->write_csv(1, t);
  EXPECT_EQ(a, "real\r\n");
  EXPECT_EQ(t, "next\r\n");
}

TEST(OdsFlat, TheFlatFormReadsLikeThePackage) {
  // The same workbook is built as a zip package and as one flat XML file; both must agree on
  // active table, visibility and styled text.
  for (bool flat : {false, true}) {
    testkit::OdsOptions o;
    o.flat = flat;
    o.active_table = "B";
    OdsBuilder b(o);
    // N1 has two decimals and grouping, so 1234.5 in a ce1 cell shows as 1,234.50. That field
    // holds a comma, so it is quoted like "x, y".
    b.automatic_styles(ods::cell_style("ce1", "N1") +
                       "<number:number-style style:name=\"N1\"><number:number number:decimal-places=\"2\" "
                       "number:min-integer-digits=\"1\" number:grouping=\"true\"/></number:number-style>");
    b.add_table("A").row(ods::text("a"));
    b.add_table("B", true).row(ods::number(1234.5, "ce1") + ods::text("x, y"));
    auto wb = sheets::Workbook::open_memory(b.to_string(), flat ? "t.fods" : "t.ods");
    EXPECT_EQ(wb->active_sheet(), 1) << flat;
    EXPECT_EQ(wb->sheets()[1].visibility, 1) << flat;
    std::string out;
    wb->write_csv(1, out);
    EXPECT_EQ(out, "\"1,234.50\",\"x, y\"\r\n") << flat;
  }
}

TEST(OdsFlat, FlatDetectionNeedsTheSpreadsheetMimetype) {
  // Accepted: a byte order mark, an XML declaration and a comment before the root, any namespace
  // prefix, single-quoted attributes, and the template variant of the spreadsheet mimetype.
  // Rejected: a text document's mimetype, a root with no mimetype, and the zip signature.
  EXPECT_TRUE(sheets::ods::is_flat("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c -->\n<office:document "
                                   "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">"));
  EXPECT_TRUE(sheets::ods::is_flat("<o:document o:mimetype='application/vnd.oasis.opendocument.spreadsheet-template'>"));
  EXPECT_FALSE(sheets::ods::is_flat("<office:document office:mimetype=\"application/vnd.oasis.opendocument.text\">"));
  EXPECT_FALSE(sheets::ods::is_flat("<office:document-content>"));
  EXPECT_FALSE(sheets::ods::is_flat("PK\x03\x04"));
}

// ODF data style -> format code -> text shown. Each case is one data style named
// "N" (with helper styles "NP0", "NP1" for its maps) applied to one value.
struct StyleCase {
  // Data style XML naming the style "N", plus any helper styles its maps point to.
  const char* xml;
  // The format code expected from the collector; an empty string means the style maps to format id
  // 0.
  const char* code;
  // A leading 'd' marks a date, 't' a duration, 's' a string; anything else is a number parsed
  // with stod.
  const char* cell;  // cell XML with style "ce"
  // The CSV field expected, quoted whenever the text holds a comma.
  const char* shown;
};

// Bound to the number prefix on the wrapper element of the standalone styles parse.
const char* const kNum = "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0";

// Worked numbers: decimal-places 4 with min-decimal-places 2 gives 0.00##, so 1.5 shows 1.50.
// min-integer-digits 0 gives #.00, so 0.5 shows .50. display-factor 1000 becomes a trailing comma,
// so 12345 shows 12.3k. Embedded text at position 3 gives #-##0 and 1234-567. Maps become
// sections: with >0 to NP0 and <0 to NP1, the base "zero" is the third section, and -2 shows
// (2.0). The red colour of the currency case is not part of its code. truncate-on-overflow false
// gives [h], so 27.5 hours shows 27:30:00. The boolean style shows 0 as FALSE.
const StyleCase kStyleCases[] = {
    {"<number:number-style style:name=\"N\"><number:number number:min-integer-digits=\"1\"/></number:number-style>",
     "", "1234.5", "1234.5"},
    {"<number:number-style style:name=\"N\"><number:number number:decimal-places=\"2\" number:min-decimal-places=\"2\" "
     "number:min-integer-digits=\"1\" number:grouping=\"true\"/></number:number-style>",
     "#,##0.00", "1234.567", "\"1,234.57\""},
    {"<number:number-style style:name=\"N\"><number:number number:decimal-places=\"4\" number:min-decimal-places=\"2\" "
     "number:min-integer-digits=\"1\"/></number:number-style>",
     "0.00##", "1.5", "1.50"},
    {"<number:number-style style:name=\"N\"><number:number number:decimal-places=\"2\" "
     "number:min-integer-digits=\"0\"/></number:number-style>",
     "#.00", "0.5", ".50"},
    {"<number:percentage-style style:name=\"N\"><number:number number:decimal-places=\"1\" "
     "number:min-decimal-places=\"1\" number:min-integer-digits=\"1\"/><number:text>%</number:text>"
     "</number:percentage-style>",
     "0.0%", "0.125", "12.5%"},
    {"<number:currency-style style:name=\"NP0\"><number:currency-symbol number:language=\"de\" "
     "number:country=\"DE\">€</number:currency-symbol><number:text> </number:text><number:number "
     "number:decimal-places=\"2\" number:min-decimal-places=\"2\" number:min-integer-digits=\"1\" "
     "number:grouping=\"true\"/></number:currency-style>"
     "<number:currency-style style:name=\"N\"><style:text-properties fo:color=\"#ff0000\"/>"
     "<number:text>-</number:text><number:currency-symbol>€</number:currency-symbol><number:text> </number:text>"
     "<number:number number:decimal-places=\"2\" number:min-decimal-places=\"2\" number:min-integer-digits=\"1\" "
     "number:grouping=\"true\"/><style:map style:condition=\"value()&gt;=0\" style:apply-style-name=\"NP0\"/>"
     "</number:currency-style>",
     "\"€\" #,##0.00;-\"€\" #,##0.00", "-1234.5", "\"-€ 1,234.50\""},
    {"<number:currency-style style:name=\"N\"><number:currency-symbol number:language=\"en\" "
     "number:country=\"US\">$</number:currency-symbol><number:number number:decimal-places=\"2\" "
     "number:min-integer-digits=\"1\" number:grouping=\"true\"/></number:currency-style>",
     "$#,##0.00", "5", "$5.00"},
    {"<number:number-style style:name=\"N\"><number:scientific-number number:decimal-places=\"2\" "
     "number:min-integer-digits=\"1\" number:min-exponent-digits=\"2\"/></number:number-style>",
     "0.00E+00", "12345", "1.23E+04"},
    {"<number:number-style style:name=\"N\"><number:fraction number:min-integer-digits=\"0\" "
     "number:min-numerator-digits=\"1\" number:min-denominator-digits=\"1\"/></number:number-style>",
     "# ?/?", "1.5", "1 1/2"},
    {"<number:number-style style:name=\"N\"><number:fraction number:min-integer-digits=\"0\" "
     "number:min-numerator-digits=\"1\" number:denominator-value=\"8\"/></number:number-style>",
     "# ?/8", "2.375", "2 3/8"},
    {"<number:number-style style:name=\"N\"><number:number number:decimal-places=\"1\" number:min-integer-digits=\"1\" "
     "number:display-factor=\"1000\"/><number:text>k</number:text></number:number-style>",
     "0.0,\"k\"", "12345", "12.3k"},
    {"<number:number-style style:name=\"N\"><number:number number:decimal-places=\"0\" number:min-integer-digits=\"1\">"
     "<number:embedded-text number:position=\"3\">-</number:embedded-text></number:number></number:number-style>",
     "#-##0", "1234567", "1234-567"},
    {"<number:number-style style:name=\"NP0\"><number:number number:decimal-places=\"1\" "
     "number:min-integer-digits=\"1\"/></number:number-style>"
     "<number:number-style style:name=\"NP1\"><number:text>(</number:text><number:number number:decimal-places=\"1\" "
     "number:min-integer-digits=\"1\"/><number:text>)</number:text></number:number-style>"
     "<number:number-style style:name=\"N\"><number:text>zero</number:text>"
     "<style:map style:condition=\"value()&gt;0\" style:apply-style-name=\"NP0\"/>"
     "<style:map style:condition=\"value()&lt;0\" style:apply-style-name=\"NP1\"/></number:number-style>",
     "0.0;(0.0);\"zero\"", "-2", "(2.0)"},
    {"<number:date-style style:name=\"N\"><number:year number:style=\"long\"/><number:text>-</number:text>"
     "<number:month number:style=\"long\"/><number:text>-</number:text><number:day number:style=\"long\"/>"
     "</number:date-style>",
     "yyyy-mm-dd", "d2021-03-04", "2021-03-04"},
    {"<number:date-style style:name=\"N\"><number:month number:style=\"long\"/><number:text>/</number:text>"
     "<number:day number:style=\"long\"/><number:text>/</number:text><number:year/></number:date-style>",
     "mm/dd/yy", "d2021-03-04", "03/04/21"},
    {"<number:date-style style:name=\"N\"><number:day-of-week number:style=\"long\"/><number:text>, </number:text>"
     "<number:month number:textual=\"true\" number:style=\"long\"/><number:text> </number:text><number:day/>"
     "<number:text>, </number:text><number:year number:style=\"long\"/></number:date-style>",
     "dddd\",\" mmmm d\",\" yyyy", "d2021-03-04", "\"Thursday, March 4, 2021\""},
    {"<number:date-style style:name=\"N\"><number:day/><number:text>.</number:text><number:month "
     "number:textual=\"true\"/><number:text>.</number:text><number:year number:style=\"long\"/></number:date-style>",
     "d\".\"mmm\".\"yyyy", "d2021-03-04", "4.Mar.2021"},
    {"<number:date-style style:name=\"N\"><number:year number:style=\"long\"/><number:text>-</number:text>"
     "<number:month number:style=\"long\"/><number:text>-</number:text><number:day number:style=\"long\"/>"
     "<number:text> </number:text><number:hours number:style=\"long\"/><number:text>:</number:text>"
     "<number:minutes number:style=\"long\"/></number:date-style>",
     "yyyy-mm-dd hh:mm", "d2021-03-04T10:30:00", "2021-03-04 10:30"},
    {"<number:time-style style:name=\"N\"><number:hours number:style=\"long\"/><number:text>:</number:text>"
     "<number:minutes number:style=\"long\"/><number:text>:</number:text><number:seconds number:style=\"long\"/>"
     "</number:time-style>",
     "hh:mm:ss", "tPT13H05M09S", "13:05:09"},
    {"<number:time-style style:name=\"N\"><number:hours/><number:text>:</number:text><number:minutes "
     "number:style=\"long\"/><number:text> </number:text><number:am-pm/></number:time-style>",
     "h:mm AM/PM", "tPT13H05M00S", "1:05 PM"},
    {"<number:time-style style:name=\"N\" number:truncate-on-overflow=\"false\"><number:hours/><number:text>:"
     "</number:text><number:minutes number:style=\"long\"/><number:text>:</number:text><number:seconds "
     "number:style=\"long\"/></number:time-style>",
     "[h]:mm:ss", "tPT27H30M00S", "27:30:00"},
    {"<number:time-style style:name=\"N\"><number:minutes number:style=\"long\"/><number:text>:</number:text>"
     "<number:seconds number:style=\"long\" number:decimal-places=\"2\"/></number:time-style>",
     "mm:ss.00", "tPT0H01M02.25S", "01:02.25"},
    {"<number:boolean-style style:name=\"N\"><number:boolean/></number:boolean-style>",
     "\"TRUE\";\"TRUE\";\"FALSE\"", "0", "FALSE"},
    {"<number:text-style style:name=\"N\"><number:text>Item: </number:text><number:text-content/></number:text-style>",
     "\"Item\": @", "sabc", "Item: abc"},
};

TEST(OdsDataStyles, EachStyleGivesItsFormatCodeAndText) {
  for (const StyleCase& c : kStyleCases) {
    // The code, through the style collector.
    sheets::ods::StyleCollector collector;
    const std::string doc = std::string("<office:automatic-styles xmlns:number=\"") + kNum + "\">" + c.xml +
                            ods::cell_style("ce", "N") + "</office:automatic-styles>";
    sheets::xml::parse(doc, "styles", collector);
    sheets::Styles styles;
    collector.build(styles);
    // xf_numfmt maps the cell style's index to a number format id, and at throws if either is
    // missing, so a gap fails the test. Id 0 is General and compares to an empty code; any other
    // id is looked up in the custom codes.
    const int id = styles.xf_numfmt.at(collector.cell_style("ce"));
    EXPECT_EQ(id == 0 ? std::string() : styles.custom.at(id), c.code) << c.xml;

    // The text, through a whole document.
    OdsBuilder b;
    b.automatic_styles(std::string(c.xml) + ods::cell_style("ce", "N"));
    std::string v = c.cell;
    // The prefix of the cell field picks the helper, and the prefix is stripped before the value
    // is passed on.
    std::string cell = v[0] == 'd'   ? ods::date(v.substr(1), "ce")
                       : v[0] == 't' ? ods::time(v.substr(1), "ce")
                       : v[0] == 's' ? ods::text(v.substr(1), "ce")
                                     : ods::number(std::stod(v), "ce");
    b.add_table("S").row(cell);
    // Second check: the same style in a whole document gives the text shown in CSV.
    EXPECT_EQ(csv_of(b), std::string(c.shown) + "\r\n") << c.code;
  }
}

TEST(OdsDataStyles, StylesInheritFromParentsCommonStylesAndColumns) {
  OdsBuilder b;
  b.common_styles("<number:number-style style:name=\"N9\"><number:number number:decimal-places=\"3\" "
                  "number:min-integer-digits=\"1\"/></number:number-style>" +
                  ods::cell_style("Three", "N9"));
  // ce1 has no data style of its own; its parent is the common style "Three", which uses N9 with
  // three decimals.
  b.automatic_styles(ods::cell_style("ce1", "", "Three"));
  b.add_table("S")
      .columns("<table:table-column table:default-cell-style-name=\"Default\"/>"
               "<table:table-column table:default-cell-style-name=\"ce1\"/>")
      .row(ods::number(1, "ce1") + ods::number(2) + ods::number(3, "Default"));
  // Traced: 1 uses ce1 through its parent and shows 1.000. 2 has no style, so it takes its column
  // B default ce1 and shows 2.000. 3 names "Default" explicitly, which overrides its column, and
  // shows as plain 3.
  EXPECT_EQ(csv_of(b), "1.000,2.000,3\r\n");
}

TEST(OdsDataStyles, UnusualMapsBecomeExplicitConditions) {
  sheets::ods::DataStyles all;
  sheets::ods::DataStyle big;
  big.kind = "number-style";
  // Each part is built from a kind, its attributes and its text. "Big" only prints the word big.
  big.parts.push_back({"text", {}, "big", {}});
  all["Big"] = big;
  sheets::ods::DataStyle main;
  main.kind = "number-style";
  main.parts.push_back({"number", {{"decimal-places", "0"}, {"min-integer-digits", "1"}}, "", {}});
  // Spaces inside the condition are accepted and become [>1000].
  main.maps.push_back({"value() > 1000", "Big"});
  // Neither the unparsable condition nor the map to an undefined style leaves a trace in the code.
  main.maps.push_back({"nonsense", "Big"});
  main.maps.push_back({"value()>=0", "Missing"});
  // The recognised map becomes an explicit conditional first section, and the main style's own 0
  // follows it.
  EXPECT_EQ(sheets::ods::format_code(main, all), "[>1000]\"big\";0");
}

TEST(OdsDamaged, BrokenDocumentsFailWithTheNameAndTheReason) {
  // Each case starts from a valid one-table document and damages a single part. The message must
  // name the workbook and give the specific reason.
  struct Case {
    const char* what;
    std::function<void(OdsBuilder&)> damage;
    const char* expect;
  } cases[] = {
      {"no content", [](OdsBuilder& b) { b.omit_part("content.xml"); }, "has no content part"},
      {"truncated content",
       [](OdsBuilder& b) {
         b.replace_part("content.xml", "<office:document-content><office:body><office:spreadsheet><table:table "
                                       "table:name=\"S\"><table:table-row><table:table-cell>");
       },
       "truncated or damaged"},
      {"no tables",
       [](OdsBuilder& b) { b.replace_part("content.xml", "<office:document-content><office:body/></office:document-content>"); },
       "holds no tables"},
      {"entity in styles",
       [](OdsBuilder& b) {
         // The document type declaration is refused outright, before the entity is ever expanded.
         b.replace_part("styles.xml", "<!DOCTYPE x [<!ENTITY a \"aaaa\">]><office:document-styles>&a;</office:document-styles>");
       },
       "document type declaration"},
      {"damaged automatic styles",
       [](OdsBuilder& b) {
         // The end tag </oops> does not match <style:style>.
         b.replace_part("content.xml", "<office:document-content><office:automatic-styles><style:style></oops>"
                                       "</office:automatic-styles><office:body><office:spreadsheet><table:table "
                                       "table:name=\"S\"/></office:spreadsheet></office:body></office:document-content>");
       },
       "is damaged"},
  };
  for (const Case& c : cases) {
    OdsBuilder b;
    b.add_table("S").row(ods::text("x"));
    c.damage(b);
    const std::string bytes = b.to_string();
    // Opening and writing sit in one lambda, so a case passes whichever of the two steps raises
    // the error.
    std::string err = error_of([&] {
      auto wb = sheets::Workbook::open_memory(bytes, "bad.ods");
      std::string out;
      wb->write_csv(0, out);
    });
    EXPECT_NE(err.find("The workbook \"bad.ods\" cannot be read"), std::string::npos) << c.what << ": " << err;
    EXPECT_NE(err.find(c.expect), std::string::npos) << c.what << ": " << err;
  }
}

TEST(OdsDamaged, AnotherKindOfOpenDocumentIsNamed) {
  testkit::ZipWriter z;
  // The mimetype entry is stored uncompressed, as ODF packages place it. Here it names a text
  // document rather than a spreadsheet.
  z.add("mimetype", "application/vnd.oasis.opendocument.text", testkit::ZipMethod::Stored);
  z.add("content.xml", "<office:document-content/>");
  std::string err = error_of([&] { sheets::Workbook::open_memory(z.finish(), "letter.odt"); });
  // The message quotes the mimetype it found.
  EXPECT_NE(err.find("application/vnd.oasis.opendocument.text"), std::string::npos) << err;
}

// A document saved with a password: its manifest lists the encryption of its
// parts; it fails as protected (no password is tried), not as damaged.
TEST(OdsDamaged, ADocumentSavedWithAPasswordIsProtected) {
  OdsBuilder b;
  b.add_table("S").row(ods::text("x"));
  b.replace_part("META-INF/manifest.xml",
                 "<?xml version=\"1.0\"?><manifest:manifest "
                 "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.3\">"
                 "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\">"
                 "<manifest:encryption-data manifest:checksum-type=\"SHA1/1K\" manifest:checksum=\"AAAA\">"
                 "<manifest:algorithm manifest:algorithm-name=\"Blowfish CFB\" manifest:initialisation-vector=\"AAAA\"/>"
                 "</manifest:encryption-data></manifest:file-entry></manifest:manifest>");
  // Only PasswordError is caught, so any other exception fails the test. If nothing is thrown, err
  // stays empty and the comparison fails.
  std::string err;
  try {
    sheets::Workbook::open_memory(b.to_string(), "locked.ods");
  } catch (const sheets::crypto::PasswordError& e) {
    err = e.what();
  }
  EXPECT_EQ(err, "The workbook \"locked.ods\" is protected by a password and cannot be opened");
  // A manifest without encryption data opens.
  OdsBuilder plain;
  plain.add_table("S").row(ods::text("x"));
  // The builder's default manifest has no encryption data, and the same one-cell sheet reads
  // normally.
  EXPECT_EQ(csv_of(plain), "x\r\n");
}

TEST(OdsDamaged, RowsLargerThanTheLimitFail) {
  testkit::OdsOptions o;
  o.flat = true;  // a zip would stop it earlier, by its compression ratio
  OdsBuilder b(o);
  // One text node just over the per-element limit, in a single paragraph of a single cell.
  std::string big(sheets::ods::kMaxElementBytes + 16, 'x');
  b.add_table("S").row(ods::text_xml("<text:p>" + big + "</text:p>"));
  const std::string err = error_of([&] { csv_of(b); });
  // Only the common "than allowed" ending is checked, not the full wording.
  EXPECT_NE(err.find("than allowed"), std::string::npos) << err;
}

TEST(OdsFiles, PackageAndFlatFilesOpenFromDisk) {
  // mkdtemp replaces the six X's and creates a private directory for this run.
  char tmpl[] = "/tmp/tabrix-ods-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  for (bool flat : {false, true}) {
    testkit::OdsOptions o;
    o.flat = flat;
    OdsBuilder b(o);
    b.add_table("S").row(ods::text("on disk") + ods::number(2));
    // The extension says nothing: the content decides.
    const std::string path = dir + (flat ? "/book.xlsx" : "/book.csv");
    b.save(path);
    auto wb = sheets::Workbook::open(path);
    wb->save_csv(0, dir + "/out.csv");
    std::FILE* f = std::fopen((dir + "/out.csv").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    // 64 bytes exceed the 11 expected, so a longer file would show up as a mismatch.
    std::size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "on disk,2\r\n") << flat;
  }
  // Removes the temporary directory and everything written into it.
  std::filesystem::remove_all(dir);
}

}  // namespace
