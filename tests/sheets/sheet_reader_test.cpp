// The worksheet XML scanner: references, dates, and the same rows whatever the
// pieces the XML arrives in.
#include <gtest/gtest.h>

#include <sstream>

#include "sheets/xlsx/sheet_reader.h"

namespace {

using namespace sheets;
using namespace sheets::xlsx;

// Records rows as text: "r:col=type:value|..." per row, merges as "m:r1,c1,r2,c2".
class Recorder : public RowSink {
 public:
  // One entry per sink call in call order, so a test compares defaults, columns, rows and merges
  // together with the order they arrive in.
  std::vector<std::string> lines;
  void row(const Row& row) override {
    std::ostringstream s;
    // Flags: * counts by a property of its own, f<style> a format of its own, h hidden,
    // o<level> an outline level.
    s << row.index << (row.custom ? "*" : "");
    if (row.own_format) s << "f" << row.style;
    if (row.hidden) s << "h";
    if (row.outline_level) s << "o" << static_cast<int>(row.outline_level);
    s << ":";
    for (const Cell& c : row.cells) {
      // Rows and columns reach the sink counted from zero: cell A2 arrives as row 1, column 0;
      // type and style print as numbers.
      s << c.col << "=" << static_cast<int>(c.type) << "/" << c.style << ":";
      // Only text and error cells print their text; the others print number, so the shared-string
      // cell B2 shows 2/0:7, its index with the blanks gone.
      if (c.type == CellType::Text || c.type == CellType::Error) s << row.text_of(c);
      else s << c.number;
      s << "|";
    }
    lines.push_back(s.str());
  }
  // Merge bounds are zero-based too: B2:C3 arrives as 1,1,2,2.
  void merge(const Range& r) override {
    lines.push_back("m:" + std::to_string(r.r1) + "," + std::to_string(r.c1) + "," + std::to_string(r.r2) + "," + std::to_string(r.c2));
  }
  // The col element with min=2, max=3, style=4 becomes col:1-2/4; hidden column 5 becomes
  // col:4-4/0h.
  void column_style(std::uint32_t first, std::uint32_t last, std::uint32_t style, bool hidden) override {
    lines.push_back("col:" + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(style) + (hidden ? "h" : ""));
  }
  // Reported for columns given a width: 1-2 from width=9, and none for column 5, which has no
  // width.
  void column_width(std::uint32_t first, std::uint32_t last) override {
    lines.push_back("width:" + std::to_string(first) + "-" + std::to_string(last));
  }
  void sheet_defaults(bool rows_hidden, bool columns_hidden) override {
    lines.push_back(std::string("defaults:") + (rows_hidden ? "rows hidden" : "rows shown") + "," +
                    (columns_hidden ? "columns hidden" : "columns shown"));
  }
  void note(std::uint32_t row, std::uint32_t col) override {
    lines.push_back("n:" + std::to_string(row) + "," + std::to_string(col));
  }
};

std::vector<std::string> scan_whole(const std::string& xml) {
  Recorder r;
  SheetScanner s(r);
  // feed is given the whole input with the final flag set and must consume every byte.
  std::size_t used = s.feed(xml.data(), xml.size(), true);
  EXPECT_EQ(used, xml.size());
  return r.lines;
}

// Feeds the XML in pieces of n bytes, keeping what the scanner did not consume.
std::vector<std::string> scan_pieces(const std::string& xml, std::size_t n) {
  Recorder r;
  SheetScanner s(r);
  std::string buf;
  for (std::size_t pos = 0; pos < xml.size(); pos += n) {
    buf.append(xml, pos, n);
    // feed returns how many bytes it consumed; erasing them leaves the rest at the front of buf,
    // offered again with the next piece appended after it.
    buf.erase(0, s.feed(buf.data(), buf.size(), false));
  }
  // The last call sets the final flag so the scanner takes whatever is left.
  s.feed(buf.data(), buf.size(), true);
  return r.lines;
}

// The sample covers a prefixed namespace, a comment holding <row>, rows and cells without r,
// entity and numeric character references, and single-quoted attributes.
const std::string kSheet =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<x:sheetFormatPr defaultRowHeight=\"12.75\" zeroHeight=\"1\"/>"
    "<x:cols><x:col min=\"2\" max=\"3\" width=\"9\" style=\"4\"/><x:col min=\"5\" max=\"5\" hidden=\"1\"/></x:cols>"
    "<!-- a comment with <row> inside -->"
    "<x:sheetData>"
    "<x:row r=\"2\" spans=\"1:3\" ht=\"20\" customHeight=\"1\"><x:c r=\"A2\" s=\"3\"><x:v>1.5</x:v></x:c>"
    "<x:c r=\"B2\" t=\"s\"><x:v> 7 </x:v></x:c><x:c t=\"str\"><x:f>A1&amp;\"x\"</x:f><x:v>a&amp;b&lt;&#233;&#x4E2D;</x:v></x:c></x:row>"
    "<x:row><x:c t=\"b\"><x:v>1</x:v></x:c><x:c t=\"e\"><x:v>#N/A</x:v></x:c>"
    "<x:c t=\"inlineStr\" s=\"2\"><x:is><x:r><x:rPr><x:b/></x:rPr><x:t xml:space=\"preserve\">in </x:t></x:r><x:r><x:t>line</x:t></x:r>"
    "<x:rPh sb=\"0\" eb=\"1\"><x:t>ruby</x:t></x:rPh></x:is></x:c><x:c r=\"F3\" t=\"d\"><x:v>1900-03-01T12:00:00</x:v></x:c>"
    "<x:c r=\"G3\" s=\"5\"/><x:c r=\"H3\"><x:v></x:v></x:c><x:c r=\"I3\" t=\"str\"><x:v>line1\r\nline2</x:v></x:c></x:row>"
    "<x:row r=\"10\" s=\"4\" customFormat=\"1\" ht=\"12.75\" customHeight=\"1\"/>"
    "<x:row r=\"11\" thickBot=\"1\" hidden=\"1\" outlineLevel=\"2\"/>"
    "<x:row r='12'><x:c r='B12' t='inlineStr'><x:is><x:t>_x0041__x005F_x0042_</x:t></x:is></x:c></x:row>"
    "</x:sheetData><x:mergeCells count=\"1\"><x:mergeCell ref=\"B2:C3\"/></x:mergeCells>"
    "</x:worksheet>";

TEST(SheetScanner, ReadsCellsRowsAndMerges) {
  // Row 2 is custom for its own height; the row without r becomes index 2; t="d" at
  // 1900-03-01T12:00:00 gives 61.5; an empty v gives 0; CR LF becomes LF. Row 10's height equals
  // the default, so only f4 marks it; row 11 counts by its thick bottom. In row 12, _x0041_
  // becomes A while _x005F_ keeps the following _x0042_ literal.
  std::vector<std::string> expected = {
      "defaults:rows hidden,columns shown",
      "col:1-2/4",
      "width:1-2",
      "col:4-4/0h",
      "1*:0=1/3:1.5|1=2/0:7|2=3/0:a&b<é中|",
      "2:0=4/0:1|1=5/0:#N/A|2=3/2:in line|5=1/0:61.5|6=0/5:0|7=0/0:0|8=3/0:line1\nline2|",
      "9f4:",
      "10*ho2:",
      "11:1=3/0:A_x0042_|",
      "m:1,1,2,2",
  };
  EXPECT_EQ(scan_whole(kSheet), expected);
}

TEST(SheetScanner, AnySplitOfTheInputGivesTheSameRows) {
  const auto whole = scan_whole(kSheet);
  // Pieces of one byte split every tag, entity and reference, so the scanner must carry partial
  // input from one call to the next.
  for (std::size_t n : {1, 2, 3, 5, 7, 13, 64, 100, 1000}) EXPECT_EQ(scan_pieces(kSheet, n), whole) << "pieces of " << n;
}

TEST(SheetScanner, MalformedSheetsFailWithAMessage) {
  struct Case {
    const char* what;
    std::string xml;
    const char* expect;
  } cases[] = {
      {"truncated", kSheet.substr(0, kSheet.size() / 2), "truncated"},
      {"ends after a row", "<worksheet><sheetData><row r=\"1\"><c><v>1</v></c></row>  ", "truncated"},
      {"rows out of order", "<sheetData><row r=\"3\"/><row r=\"2\"/></sheetData>", "out of order"},
      {"row zero", "<sheetData><row r=\"0\"/></sheetData>", "has a row number 0, which is out of range"},
      {"row beyond the last", "<sheetData><row r=\"1048577\"/></sheetData>", "out of range"},
      {"column beyond the last", "<sheetData><row><c r=\"XFE1\"/></row></sheetData>", "invalid cell reference"},
      {"too many cells without reference",
       "<sheetData><row>" + [] {
         std::string s;
         // One more cell than the 16384 columns of a row.
         for (int i = 0; i < 16385; ++i) s += "<c/>";
         return s;
       }() + "</row></sheetData>",
       "more than 16384 cells in its row 1"},
      {"bad shared string index", "<sheetData><row><c t=\"s\"><v>x</v></c></row></sheetData>", "shared string"},
  };
  for (const Case& c : cases) {
    Recorder r;
    SheetScanner s(r);
    try {
      // The final flag is set so that input cut short must fail as truncated in this very call.
      s.feed(c.xml.data(), c.xml.size(), true);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const sheets::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST(CellReference, ParsesColumnsAndRowsWithinTheSheetLimits) {
  struct Case {
    const char* ref;
    bool ok;
    std::uint32_t col, row;
  } cases[] = {
      {"A1", true, 0, 0},        {"z9", true, 25, 8},           {"AA10", true, 26, 9},
      {"XFD1048576", true, 16383, 1048575},                      {"XFE1", false, 0, 0},
      {"A1048577", false, 0, 0}, {"A0", false, 0, 0},            {"A", false, 0, 0},
      {"1", false, 0, 0},        {"A1B", false, 0, 0},           {"", false, 0, 0},
      {"$A$1", false, 0, 0},     {"AAAAAAA1", false, 0, 0},     {"A99999999999", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Outputs start at 99 so a result that was never written shows up; they are checked only when
    // parsing succeeds.
    std::uint32_t col = 99, row = 99;
    // Outputs are zero-based: z9 gives column 25, row 8, lowercase letters being accepted;
    // XFD1048576 is the last cell, and $ markers are rejected.
    EXPECT_EQ(parse_ref(c.ref, col, row), c.ok) << c.ref;
    if (c.ok) {
      EXPECT_EQ(col, c.col) << c.ref;
      EXPECT_EQ(row, c.row) << c.ref;
    }
  }
}

TEST(IsoDate, ConvertsToSerialNumbers) {
  struct Case {
    const char* iso;
    bool date1904;
    double serial;
  } cases[] = {
      {"1900-01-01", false, 1},     {"1900-02-28", false, 59},         {"1900-03-01", false, 61},
      {"2020-01-31", false, 43861}, {"2020-01-31T06:00:00", false, 43861.25},
      {"2020-01-31T06:00:00Z", false, 43861.25},                       {"1904-01-02", true, 1},
      {"1899-12-31", false, 0},     {"12:00:00", false, 0.5},          {"2020-01-31T00:00:00.5", false, 43861 + 0.5 / 86400},
  };
  for (const Case& c : cases) {
    // v starts at -1 so a result that was never written fails the comparison.
    double v = -1;
    // In the 1900 system 1900-02-28 is 59 but 1900-03-01 is 61, leaving 60 for the 1900 leap day;
    // in the 1904 system 1904-01-02 is 1; a time alone is a fraction of a day, 12:00:00 being 0.5.
    ASSERT_TRUE(iso_to_serial(c.iso, c.date1904, v)) << c.iso;
    EXPECT_DOUBLE_EQ(v, c.serial) << c.iso;
  }
  for (const char* bad : {"", "2020", "2020-13-01", "2020-01-32", "2020-01-01T25:00:00", "yesterday", "2020-01-01Tx"}) {
    double v = 0;
    // Month 13, day 32, hour 25, a year alone and text after T are all rejected.
    EXPECT_FALSE(iso_to_serial(bad, false, v)) << bad;
  }
}

}  // namespace
