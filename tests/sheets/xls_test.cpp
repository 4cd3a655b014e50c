// The binary workbook reader: BIFF8 and BIFF5 workbook streams and bare BIFF2-4
// files, written by the test kit and read through the engine as the automation
// objects read them. The CSV rules are those of xlsx, so the expectations are the
// CSV texts an xlsx workbook with the same cells gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "sheets/engine.h"
#include "support/cfb_writer.h"
#include "support/error_of.h"
#include "support/xls_writer.h"

namespace {

using testkit::XlsWriter;
using V = XlsWriter::Version;

std::string error_of(const std::function<void()>& f) { return testkit::error_of<sheets::Error>(f); }

std::unique_ptr<sheets::Workbook> open(const XlsWriter& w, const std::string& name = "book.xls") {
  return sheets::Workbook::open_memory(w.stream(), name);
}

std::string csv(const XlsWriter& w, int sheet = 0) {
  std::string out;
  open(w)->write_csv(sheet, out);
  return out;
}

TEST(Xls, WorkbookStructure) {
  XlsWriter w;
  w.set_active_sheet(2);
  w.set_date1904(true);
  w.add_sheet("First").number(0, 0, 1);
  w.add_sheet("Hidden", 1).number(0, 0, 2);
  w.add_sheet("Chart", 0, 2);
  w.add_sheet("Module", 2, 6);
  w.add_sheet("Very hidden", 2).number(0, 0, 3);
  auto wb = open(w);
  ASSERT_EQ(wb->sheets().size(), 4u);  // the VBA module is no sheet
  EXPECT_EQ(wb->sheets()[0].name, "First");
  EXPECT_EQ(wb->sheets()[1].visibility, 1);
  EXPECT_TRUE(wb->sheets()[2].chart);
  EXPECT_EQ(wb->sheets()[3].name, "Very hidden");
  EXPECT_EQ(wb->sheets()[3].visibility, 2);
  EXPECT_EQ(wb->active_sheet(), 2);
  EXPECT_TRUE(wb->date1904());
  EXPECT_TRUE(wb->has_vba_project());
  std::string out;
  wb->write_csv(3, out);
  EXPECT_EQ(out, "3\r\n");
  EXPECT_NE(error_of([&] { wb->write_csv(2, out); }).find("chart sheet"), std::string::npos);
}

// A dialog sheet is a worksheet to BOUNDSHEET; its WSBOOL record's fDialog tells, as
// the sheet's kind does in xlsx.
TEST(Xls, DialogSheetsAreKnownByTheirWsBool) {
  for (auto version : {V::Biff8, V::Biff5}) {
    XlsWriter w(version);
    w.add_sheet("Data").raw(0x0081, std::string("\x01\x04", 2)).number(0, 0, 1);
    w.add_sheet("Dialog1").raw(0x0081, std::string("\x11\x04", 2));
    auto wb = open(w);
    ASSERT_EQ(wb->sheets().size(), 2u);
    EXPECT_FALSE(wb->sheets()[0].dialog);
    EXPECT_TRUE(wb->sheets()[1].dialog);
    std::string out;
    EXPECT_NE(error_of([&] { wb->write_csv(1, out); }).find("is a dialog sheet"), std::string::npos);
    wb->write_csv(0, out);
    EXPECT_EQ(out, "1\r\n");
  }
}

TEST(Xls, CellValuesAsDisplayed) {
  XlsWriter w;
  const int two = w.add_format("0.00");
  const uint16_t money = w.add_xf(two);
  const uint16_t date = w.add_xf(14);
  const uint16_t text_fmt = w.add_xf(w.add_format("@\"!\""));
  auto& s = w.add_sheet("S");
  s.number(0, 0, 1.5).rk(0, 1, 42).rk(0, 2, 0.25).rk(0, 3, -12.5, money).number(0, 4, 43831, date);
  s.mulrk(1, 0, {1, 2, 3.5}, money);
  s.text(2, 0, "plain").text(2, 1, "a, b").text(2, 2, "say \"hi\"").text(2, 3, "Grüße").text(2, 4, "日本", text_fmt);
  s.label(3, 0, "label").boolean(3, 1, true).boolean(3, 2, false).error(3, 3, 0x07).error(3, 4, 0x2A);
  s.formula_number(4, 0, 2.5, money).formula_text(4, 1, "from STRING").formula_bool(4, 2, true);
  s.formula_error(4, 3, 0x17).formula_empty(4, 4);
  s.text(5, 0, "line\nbreak");
  EXPECT_EQ(csv(w),
            "1.5,42,0.25,-12.50,1/1/2020\r\n"
            "1.00,2.00,3.50,,\r\n"
            "plain,\"a, b\",\"say \"\"hi\"\"\",Grüße,日本!\r\n"
            "label,TRUE,FALSE,#DIV/0!,#N/A\r\n"
            "2.50,from STRING,TRUE,#REF!,\r\n"
            "\"line\nbreak\",,,,\r\n");
}

TEST(Xls, SharedStringsAcrossContinueRecords) {
  XlsWriter w;
  auto& s = w.add_sheet("S");
  // Enough text to fill several SST records: long strings split inside their
  // characters, 8-bit and 16-bit, each part after its own option byte.
  std::string latin(9000, 'x'), wide;
  for (int i = 0; i < 5000; ++i) wide += "é€";
  s.text(0, 0, latin).text(1, 0, wide).text(2, 0, "tail");
  for (uint16_t r = 3; r < 2000; ++r) s.text(r, 0, "s" + std::to_string(r));
  std::string out = csv(w);
  EXPECT_EQ(out.substr(0, latin.size() + 2), latin + "\r\n");
  EXPECT_EQ(out.substr(latin.size() + 2, wide.size() + 2), wide + "\r\n");
  EXPECT_NE(out.find("\r\ntail\r\ns3\r\n"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 7), "s1999\r\n");
}

// A table several times the window the reader takes at a time: the strings cut
// at record boundaries fall on the windows' edges somewhere, 8-bit and 16-bit, and
// the longest string a cell holds (16-bit, 128 KB) spans half a window.
TEST(Xls, LargeSharedStringTableReadInPieces) {
  XlsWriter w;
  auto& s = w.add_sheet("S");
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    std::string t = "row" + std::to_string(i) + ":" + std::string(static_cast<std::size_t>(50 + i % 400), static_cast<char>('a' + i % 26));
    if (i % 7 == 0) t += "ü€";  // 16-bit characters from here on
    texts.push_back(t);
  }
  std::string huge;
  for (int i = 0; i < 65000; ++i) huge += (i % 1000 == 0) ? "€" : "x";
  texts.insert(texts.begin() + 1500, huge);
  for (std::size_t r = 0; r < texts.size(); ++r) s.text(static_cast<std::uint16_t>(r), 0, texts[r]);
  std::string expect;
  for (const std::string& t : texts) expect += t + "\r\n";
  std::string out = csv(w);
  ASSERT_EQ(out.size(), expect.size());
  EXPECT_TRUE(out == expect);
}

TEST(Xls, UsedRangeFollowsTheXlsxRules) {
  struct Case {
    const char* name;
    void (*fill)(XlsWriter&, XlsWriter::Sheet&);
    const char* expect;
  } cases[] = {
      {"styled blank widens, and so does a blank in the default format (a BLANK record makes a cell)",
       [](XlsWriter& w, XlsWriter::Sheet& s) {
         s.number(1, 1, 1).blank(3, 3, w.add_xf(14)).blank(5, 5, XlsWriter::kDefault);
       },
       "1,,,,\r\n,,,,\r\n,,,,\r\n,,,,\r\n,,,,\r\n"},
      {"MULBLANK of styled cells",
       [](XlsWriter& w, XlsWriter::Sheet& s) { s.number(0, 0, 1).mulblank(1, 0, 2, w.add_xf(2)); },
       "1,,\r\n,,\r\n"},
      {"a note counts as used",
       [](XlsWriter&, XlsWriter::Sheet& s) { s.number(0, 0, 1).note(2, 1); },
       "1,\r\n,\r\n,\r\n"},
      {"merged cells show only their first cell",
       [](XlsWriter&, XlsWriter::Sheet& s) { s.number(0, 0, 1).number(0, 1, 2).number(0, 2, 3).merge(0, 0, 0, 1); },
       "1,,3\r\n"},
      {"hidden row and hidden columns widen once a cell is used",
       [](XlsWriter&, XlsWriter::Sheet& s) { s.row_format(4, XlsWriter::kDefault, true).column_info(3, 3, XlsWriter::kDefault, true).number(1, 1, 1); },
       "1,,\r\n,,\r\n,,\r\n,,\r\n"},
      {"a formatted row meets a column of the same format",
       [](XlsWriter& w, XlsWriter::Sheet& s) {
         uint16_t xf = w.add_xf(10);
         s.column_info(4, 4, xf).row_format(2, xf).number(0, 0, 1);
       },
       "1,,,,\r\n,,,,\r\n,,,,\r\n"},
      {"DIMENSIONS is ignored",
       [](XlsWriter&, XlsWriter::Sheet& s) {
         s.raw(0x0200, std::string("\0\0\0\0\x10\0\0\0\0\0\x0A\0\0\0", 14)).number(1, 1, 5);
       },
       "5\r\n"},
      // Sheets without a ROW record or a cell: styled columns make the first row.
      {"no rows, the 256 columns styled: one row across them",
       [](XlsWriter& w, XlsWriter::Sheet& s) { s.column_info(0, 255, w.add_xf(10)); }, nullptr},
      {"no rows, columns styled to the end of the sheet (last column 256): nothing",
       [](XlsWriter& w, XlsWriter::Sheet& s) {
         const uint16_t xf = w.add_xf(3);
         s.column_info(0, 2, xf).column_info(3, 249, xf).column_info(250, 256, xf);
       },
       ""},
      {"no rows, the first column alone: nothing",
       [](XlsWriter& w, XlsWriter::Sheet& s) { s.column_info(0, 0, w.add_xf(10)); }, ""},
      {"no rows, a hidden column only: nothing",
       [](XlsWriter&, XlsWriter::Sheet& s) { s.column_info(2, 4, XlsWriter::kDefault, true); }, ""},
  };
  const std::string full_row = std::string(255, ',') + "\r\n";
  for (const Case& c : cases) {
    XlsWriter w;
    c.fill(w, w.add_sheet("S"));
    EXPECT_EQ(csv(w), c.expect ? c.expect : full_row) << c.name;
  }
}

TEST(Xls, CellsSlightlyOutOfOrderReachTheirRows) {
  XlsWriter w;
  auto& s = w.add_sheet("S");
  s.row_format(0, XlsWriter::kDefault).row_format(1, XlsWriter::kDefault).row_format(2, XlsWriter::kDefault);
  s.number(2, 0, 3).number(0, 1, 2).number(0, 0, 1).number(1, 0, 4).number(2, 1, 5);
  EXPECT_EQ(csv(w), "1,2\r\n4,\r\n3,5\r\n");
}

TEST(Xls, RowRecordsAllBeforeTheCells) {
  // Some writers describe every row first and write the cells afterwards.
  XlsWriter w;
  auto& s = w.add_sheet("S");
  for (uint16_t r = 0; r < 200; ++r) s.row_format(r, XlsWriter::kDefault, false, r == 150);
  for (uint16_t r = 0; r < 100; ++r) s.number(r, 0, r);
  std::string out = csv(w);
  EXPECT_EQ(out.substr(0, 9), "0\r\n1\r\n2\r\n");
  // Row 151 has a height of its own: the empty rows up to it follow row 100.
  EXPECT_NE(out.find("\r\n98\r\n99\r\n\r\n"), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 151);
}

TEST(Xls, WorkbookInACompoundFile) {
  for (V v : {V::Biff8, V::Biff5}) {
    XlsWriter w(v);
    w.add_sheet("Data").text(0, 0, "in a container").number(0, 1, 2);
    testkit::CfbWriter cfb;
    // Stream names are compared without regard to case; a large stream leaves the mini stream.
    cfb.add(v == V::Biff8 ? "WORKBOOK" : "Book", w.stream() + std::string(5000, '\0'));
    cfb.add("\x05SummaryInformation", std::string(200, '\0'));
    auto wb = sheets::Workbook::open_memory(cfb.finish(), "c.xls");
    std::string out;
    wb->write_csv(0, out);
    EXPECT_EQ(out, "in a container,2\r\n");
  }
  testkit::CfbWriter other;
  other.add("WordDocument", std::string(100, 'w'));
  std::string msg = error_of([&] { sheets::Workbook::open_memory(other.finish(), "letter.xls"); });
  EXPECT_NE(msg.find("letter.xls"), std::string::npos) << msg;
  EXPECT_NE(msg.find("no workbook stream"), std::string::npos) << msg;
}

TEST(Xls, OlderVersions) {
  {
    // BIFF5: byte strings in the workbook's code page.
    XlsWriter w(V::Biff5);
    w.set_codepage(1251);
    auto& s = w.add_sheet("\xCB\xE8\xF1\xF2");  // "Лист" in cp1251
    s.label(0, 0, "\xCF\xF0\xE8\xE2\xE5\xF2").number(0, 1, 2.5, w.add_xf(w.add_format("0.0")));
    s.formula_text(1, 0, "\xE4\xE0");
    auto wb = open(w);
    EXPECT_EQ(wb->sheets()[0].name, "Лист");
    std::string out;
    wb->write_csv(0, out);
    EXPECT_EQ(out, "Привет,2.5\r\nда,\r\n");
  }
  for (V v : {V::Biff4, V::Biff3, V::Biff2}) {
    XlsWriter w(v);
    const int f = w.add_format("0.000");
    auto& s = w.add_sheet("ignored");
    s.number(0, 0, 1.5, w.add_xf(f)).label(0, 1, "text").boolean(1, 0, true).rk(1, 1, 7).formula_number(2, 0, 4);
    if (v == V::Biff2) s.raw(0x0002, std::string("\x03\0\x01\0\0\0\0\x2A\0", 9));  // INTEGER 42 at B4
    auto wb = sheets::Workbook::open_memory(w.stream(), "folder/old sheet.xls");
    ASSERT_EQ(wb->sheets().size(), 1u);
    EXPECT_EQ(wb->sheets()[0].name, "old sheet");
    std::string out;
    wb->write_csv(0, out);
    std::string expect = "1.500,text\r\nTRUE,7\r\n4,\r\n";
    if (v == V::Biff2) expect += ",42\r\n";
    EXPECT_EQ(out, expect) << "BIFF" << (v == V::Biff4 ? 4 : v == V::Biff3 ? 3 : 2);
  }
}

std::string le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

TEST(Xls, Biff4WorkspaceReadsEverySheetInItsOrder) {
  XlsWriter w(V::Biff4);
  const uint16_t three = w.add_xf(w.add_format("0.000"));
  w.add_sheet("Summary").number(0, 0, 1.5, three).label(0, 1, "text").number(1, 1, 0.25, 3);
  w.add_sheet("Chart", 0, 2);
  // The third sheet holds a number format and an XF of its own (format 2, XF 3 of
  // that sheet), which the first sheet does not know.
  auto& details = w.add_sheet("D\xC3\xA9tails");
  details.raw(0x041E, std::string("\0\0\x07" "0.0000%", 10));
  details.raw(0x0443, std::string("\0\x02\0", 3) + std::string(9, '\0'));
  details.number(0, 0, 0.25, 3).number(0, 1, 2, three).formula_text(1, 0, "from STRING");
  w.set_active_sheet(2);
  auto wb = sheets::Workbook::open_memory(w.stream(), "folder/bundle.xlw");
  ASSERT_EQ(wb->sheets().size(), 3u);
  EXPECT_EQ(wb->sheets()[0].name, "Summary");
  EXPECT_TRUE(wb->sheets()[1].chart);
  EXPECT_EQ(wb->sheets()[2].name, "Détails");
  EXPECT_EQ(wb->active_sheet(), 2);
  std::string out;
  wb->write_csv(0, out);
  EXPECT_EQ(out, "1.500,text\r\n,0.25\r\n");
  out.clear();
  wb->write_csv(2, out);
  EXPECT_EQ(out, "25.0000%,2.000\r\nfrom STRING,\r\n");
  EXPECT_NE(error_of([&] { wb->write_csv(1, out); }).find("chart sheet"), std::string::npos);

  // Without its BUNDLEHEADER records a sheet takes the name of the globals'
  // BOUNDSHEET in its place.
  std::string bare = w.stream();
  for (std::size_t at; (at = bare.find(std::string("\x8F\0", 2))) != std::string::npos;)
    bare.erase(at, 4 + static_cast<unsigned char>(bare[at + 2]));
  wb = sheets::Workbook::open_memory(bare, "bundle.xlw");
  ASSERT_EQ(wb->sheets().size(), 3u);
  EXPECT_EQ(wb->sheets()[2].name, "Détails");

  // A sheet whose WINDOW2 says only "selected" is the active one when none says "shown".
  std::string selected = w.stream();
  const std::string shown_window("\x3E\x02\x0A\0\xB6\x06", 6);
  ASSERT_NE(selected.find(shown_window), std::string::npos);
  selected[selected.find(shown_window) + 5] = '\x02';
  EXPECT_EQ(sheets::Workbook::open_memory(selected, "bundle.xlw")->active_sheet(), 2);

  // A workspace cut after the last sheet's cells fails naming that sheet.
  const std::string good = w.stream();
  EXPECT_NE(error_of([&] { sheets::Workbook::open_memory(good.substr(0, good.size() - 8), "cut.xlw"); })
                .find("the sheet \"Détails\" ends without its EOF record"),
            std::string::npos);
}

TEST(Xls, Biff2RowsAndCellsGoByTheirXf) {
  XlsWriter w(V::Biff2);
  const int three = w.add_format("0.000");
  std::vector<uint16_t> xfs;
  for (int i = 0; i < 70; ++i) xfs.push_back(w.add_xf(i % 2 ? three : 0));
  const uint16_t high = xfs[69];  // XF 70, format "0.000": beyond the six bits of the attributes
  ASSERT_EQ(high, 70);
  auto& s = w.add_sheet("x");
  s.number(0, 0, 1.5, high).number(0, 1, 2.5, xfs[68]);
  // Attributes whose number format (second byte) says General while the XF says
  // "0.000": the XF holds. A cell whose XF index says 63 takes the last IXFE.
  auto number = [](uint16_t row, uint16_t col, uint8_t xf, double v) {
    std::string d = le16(row) + le16(col) + std::string{static_cast<char>(xf), '\0', '\0'};
    d.append(reinterpret_cast<const char*>(&v), 8);
    return d;
  };
  s.raw(0x0003, number(1, 0, 2, 1.25)).raw(0x0044, le16(high)).raw(0x0003, number(1, 1, 63, 2.25));
  s.raw(0x0003, number(1, 2, 63, 3.25));
  // Rows with a format of their own widen the used range, whether their XF is in
  // the attributes or after them; a row of the default height without one does not.
  s.row_format(3, xfs[2]).row_format(5, high).row_format(8, XlsWriter::kDefault);
  EXPECT_EQ(csv(w), "1.500,2.5,\r\n1.250,2.250,3.250\r\n,,\r\n,,\r\n,,\r\n,,\r\n");
}

TEST(Xls, DamagedStreamsFailWithTheSheetAndTheFault) {
  XlsWriter base;
  base.add_sheet("Data").number(0, 0, 1).text(1, 0, "x");
  const std::string good = base.stream();
  struct Case {
    const char* name;
    std::string data;
    const char* expect;
  };
  std::vector<Case> cases;
  {
    XlsWriter w;
    w.add_sheet("Data").raw(0x0203, std::string(10, '\0'));
    cases.push_back({"short NUMBER", w.stream(), "the sheet \"Data\": the record NUMBER is shorter than its contents"});
  }
  {
    XlsWriter w;
    w.add_sheet("Data").raw(0x00FD, std::string("\0\0\0\0\x0F\0\x07\0\0\0", 10));
    cases.push_back({"string index beyond the SST", w.stream(), "shared string that does not exist"});
  }
  {
    XlsWriter w;
    w.add_sheet("Data").raw(0x00BD, std::string("\0\0\0\0\x0F\0\x01\0\0", 9));
    cases.push_back({"MULRK cut inside an entry", w.stream(), "the record MULRK is shorter"});
  }
  {
    XlsWriter w;
    auto& s = w.add_sheet("Data");
    for (uint16_t r = 100; r < 200; ++r) s.number(r, 0, r);
    s.number(1, 0, 1);
    cases.push_back({"a row far out of order", w.stream(), "the cells of row 2 come after those of row"});
  }
  cases.push_back({"stream cut inside a sheet", good.substr(0, good.size() - 6), "the sheet \"Data\": the workbook stream ends"});
  cases.push_back({"stream cut inside the globals", good.substr(0, 40), "ends inside a record"});
  {
    std::string bad = good;
    // The BOUNDSHEET's stream offset, pointed beyond the end.
    std::size_t at = bad.find(std::string("\x85\0", 2));
    ASSERT_NE(at, std::string::npos);
    bad[at + 4 + 3] = '\x7F';
    cases.push_back({"sheet offset beyond the stream", bad, "the sheet \"Data\": its position lies beyond"});
  }
  for (const Case& c : cases) {
    std::string msg = error_of([&] {
      auto wb = sheets::Workbook::open_memory(c.data, "bad.xls");
      std::string out;
      wb->write_csv(0, out);
    });
    EXPECT_NE(msg.find("bad.xls"), std::string::npos) << c.name << ": " << msg;
    EXPECT_NE(msg.find(c.expect), std::string::npos) << c.name << ": " << msg;
  }
}

TEST(Xls, BareFileOnDiskIsChosenByContent) {
  const std::string dir = ::testing::TempDir();
  XlsWriter w(V::Biff4);
  w.add_sheet("x").number(0, 0, 9);
  const std::string path = dir + "/report.xlsx";  // the name says xlsx, the bytes say BIFF4
  std::ofstream(path, std::ios::binary) << w.stream();
  auto wb = sheets::Workbook::open(path);
  EXPECT_EQ(wb->sheets()[0].name, "report");
  std::string out;
  wb->write_csv(0, out);
  EXPECT_EQ(out, "9\r\n");
  std::remove(path.c_str());
}

}  // namespace
