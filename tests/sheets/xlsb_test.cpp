// The binary workbook (xlsb) reader: structure of the workbook part, each cell
// record, row and column properties, merged ranges, comments, and the damaged and
// hostile record streams that must fail the file with a clear message.
#include <gtest/gtest.h>

#include <algorithm>

#include "sheets/engine.h"
#include "sheets/xlsb/records.h"
#include "support/error_of.h"
#include "support/xlsb_builder.h"

namespace {

using testkit::XlsbBuilder;
using testkit::xlsb_record;
using testkit::xlsb_u32;
using testkit::xlsb_u8;

std::string csv_of(XlsbBuilder& b, int sheet = 0) {
  auto wb = sheets::Workbook::open_memory(b.to_string(), "test.xlsb");
  std::string out;
  wb->write_csv(sheet, out);
  return out;
}

std::string error_of(const std::function<void()>& f) { return testkit::error_of<sheets::Error>(f); }

std::string cell(uint32_t col0, uint32_t style = 0) {
  std::string b;
  xlsb_u32(b, col0);
  xlsb_u32(b, style);
  return b;
}

TEST(Xlsb, WorkbookPartGivesSheetsVisibilityActiveTabAndDateSystem) {
  XlsbBuilder b;
  b.add_sheet("First").number(1, 1, 1);
  b.add_sheet("Hidden", testkit::Visibility::Hidden).number(1, 1, 2);
  b.add_chart_sheet("Chart");
  b.add_sheet("Très caché", testkit::Visibility::VeryHidden).number(1, 1, 0, 14);
  b.set_active_tab(1);
  b.set_date1904(true);
  auto wb = sheets::Workbook::open_memory(b.to_string(), "t.xlsb");
  ASSERT_EQ(wb->sheets().size(), 4u);
  EXPECT_EQ(wb->sheets()[0].name, "First");
  EXPECT_EQ(wb->sheets()[1].visibility, 1);
  EXPECT_TRUE(wb->sheets()[2].chart);
  EXPECT_EQ(wb->sheets()[3].name, "Très caché");
  EXPECT_EQ(wb->sheets()[3].visibility, 2);
  EXPECT_EQ(wb->active_sheet(), 1);
  EXPECT_TRUE(wb->date1904());
  EXPECT_FALSE(wb->has_vba_project());
  std::string out;
  wb->write_csv(3, out);
  EXPECT_EQ(out, "1/1/1904\r\n");  // serial 0 in the 1904 system
  EXPECT_NE(error_of([&] { wb->write_csv(2, out); }).find("chart sheet"), std::string::npos);
}

TEST(Xlsb, ChosenByTheWorkbookPartNotByTheFileName) {
  XlsbBuilder b;
  b.add_sheet("S").text(1, 1, "binary");
  std::string out;
  sheets::Workbook::open_memory(b.to_string(), "misnamed.xlsx")->write_csv(0, out);
  EXPECT_EQ(out, "binary\r\n");
}

TEST(Xlsb, EveryCellRecordShowsItsValue) {
  XlsbBuilder b;
  auto& s = b.add_sheet("S");
  std::string rk_x100 = cell(1);
  xlsb_u32(rk_x100, (1234u << 2) | 0x3);  // integer 1234, divided by 100
  std::string rk_float = cell(2);
  xlsb_u32(rk_float, 0x3FF80000u);  // the high 30 bits of 1.5
  std::string rich = cell(3);
  xlsb_u8(rich, 0x1);  // fRichStr: formatting runs follow the text
  testkit::xlsb_wide(rich, "rich, text");
  xlsb_u32(rich, 1);
  xlsb_u32(rich, 0);
  s.number(1, 1, 42)
      .raw_cell(1, 2, xlsb_record(2, rk_x100))
      .raw_cell(1, 3, xlsb_record(2, rk_float))
      .raw_cell(1, 4, xlsb_record(62, rich))
      .number(1, 5, 0.1 + 0.2)
      .number(1, 6, -7);
  s.text(2, 1, "shared").inline_text(2, 2, "inline \"q\"").boolean(2, 3, true).boolean(2, 4, false);
  const char* errors[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"};
  for (uint32_t i = 0; i < 7; ++i) s.error(3, i + 1, errors[i]);
  s.formula_number(4, 1, "A1*2", 84).formula_text(4, 2, "\"x\"", "line\nbreak").formula_bool(4, 3, "TRUE", true)
      .formula_error(4, 4, "1/0", "#DIV/0!");
  s.number(5, 1, 43831, 14).number(5, 2, 1234.5, "#,##0.00").styled_empty(5, 6, "0.00");
  EXPECT_EQ(csv_of(b),
            "42,12.34,1.5,\"rich, text\",0.3,-7,\r\n"
            "shared,\"inline \"\"q\"\"\",TRUE,FALSE,,,\r\n"
            "#NULL!,#DIV/0!,#VALUE!,#REF!,#NAME?,#NUM!,#N/A\r\n"
            "84,\"line\nbreak\",TRUE,#DIV/0!,,,\r\n"
            "1/1/2020,\"1,234.50\",,,,,\r\n");
}

TEST(Xlsb, RowAndColumnPropertiesMergesAndCommentsWidenTheUsedRange) {
  XlsbBuilder b;
  auto& s = b.add_sheet("S");
  s.number(2, 2, 1).merge("B2:C3").hide_row(5).hide_column(5).comment(1, 2, "note");
  s.column_format(7, 7, "0.0").row_format(3, "0.0");
  // Rows 1 (comment) to 5 (hidden row), columns B to G (the row and column share a format).
  EXPECT_EQ(csv_of(b), ",,,,,\r\n1,,,,,\r\n,,,,,\r\n,,,,,\r\n,,,,,\r\n");
}

// A sheet without a single row: its styled columns make the first row, as in xlsx.
TEST(Xlsb, StyledColumnsOfASheetWithoutRows) {
  XlsbBuilder b;
  b.add_sheet("A").column_format(1, 256, "0.00");
  b.add_sheet("B").column_format(1, 16384, "0.00");
  b.add_sheet("C").column_format(3, 3, "0.00").column_format(5, 16384, "0.0");
  EXPECT_EQ(csv_of(b, 0), std::string(255, ',') + "\r\n");
  EXPECT_EQ(csv_of(b, 1), "");
  EXPECT_EQ(csv_of(b, 2), "\r\n");
}

TEST(Xlsb, RecordsOutsideTheSheetDataOrInFutureBlocksAreNotCells) {
  XlsbBuilder b;
  auto& s = b.add_sheet("S");
  s.number(1, 1, 5);
  // A cell record after the sheet data, and one inside a BrtFRTBegin block.
  std::string stray = xlsb_record(0, std::string(17, '\0')) + xlsb_record(2, cell(3) + std::string("\x06\0\0\0", 4));
  s.records_after_data(stray + xlsb_record(35, std::string(4, '\0')) + xlsb_record(1, cell(9)) + xlsb_record(36));
  EXPECT_EQ(csv_of(b), "5\r\n");
}

TEST(Xlsb, DamagedRecordStreamsFailTheFileWithAReason) {
  struct Case {
    const char* what;
    std::string sheet_records;  // placed inside the sheet data
    const char* expected;
  };
  std::string short_rk = xlsb_record(2, cell(0));                // no RkNumber
  std::string long_string = cell(0);
  xlsb_u32(long_string, 1000);                                    // 1000 characters, none there
  std::string row_beyond;
  xlsb_u32(row_beyond, 1048576);
  row_beyond += std::string(13, '\0');
  std::string row_two;
  xlsb_u32(row_two, 2);
  row_two += std::string(13, '\0');
  const Case cases[] = {
      {"field past the record", xlsb_record(0, std::string(17, '\0')) + short_rk, "shorter than its fields"},
      {"string past the record", xlsb_record(0, std::string(17, '\0')) + xlsb_record(6, long_string),
       "shorter than its fields"},
      {"row beyond the last", xlsb_record(0, row_beyond), "row number of the sheet is out of range"},
      {"rows out of order", xlsb_record(0, row_two) + xlsb_record(0, std::string(17, '\0')), "out of order"},
      {"column beyond the last", xlsb_record(0, std::string(17, '\0')) + xlsb_record(1, cell(16384)),
       "beyond the last column"},
      {"cell before any row", xlsb_record(1, cell(0)), "outside any row"},
      {"size of five bytes", std::string("\x01\x80\x80\x80\x80\x01", 6), "size is not valid"},
      {"record past the part", std::string("\x02\x7F", 2), "ends inside a record"},
  };
  for (const Case& c : cases) {
    XlsbBuilder b;
    b.add_sheet("S");
    b.replace_part("xl/worksheets/sheet1.bin", xlsb_record(129) + xlsb_record(145) + c.sheet_records);
    std::string msg = error_of([&] { csv_of(b); });
    EXPECT_NE(msg.find(c.expected), std::string::npos) << c.what << ": " << msg;
    EXPECT_NE(msg.find("test.xlsb"), std::string::npos) << c.what << ": " << msg;
  }
}

// Parts of several megabytes are inflated on a second thread while their records
// are read: every row and shared string comes back in order, and a part cut short
// far into it fails like a small one.
TEST(Xlsb, LargePartsReadAheadComeBackWholeOrFail) {
  const uint32_t rows = 150000;  // about 20 MB of sheet records and 17 MB of shared strings
  auto unique = [](uint32_t r) { return "row " + std::to_string(r) + " of the big sheet, with a comma and more"; };
  XlsbBuilder b;
  b.add_streamed_sheet("Big", [&](testkit::XlsbRowWriter& w) {
    for (uint32_t r = 1; r <= rows; ++r) {
      w.begin_row(r);
      w.number(1, r);
      w.text(2, unique(r));
      w.inline_text(3, "inline text that fills the part");
      w.end_row();
    }
  });
  std::string expected;
  for (uint32_t r = 1; r <= rows; ++r) expected += std::to_string(r) + ",\"" + unique(r) + "\",inline text that fills the part\r\n";
  const std::string out = csv_of(b);
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);

  std::string records = xlsb_record(129) + xlsb_record(145);
  for (uint32_t r = 0; r < rows * 4; ++r) {
    std::string row;
    xlsb_u32(row, r);
    row += std::string(13, '\0');
    std::string rk = cell(0);
    xlsb_u32(rk, 2 | (r << 2));
    records += xlsb_record(0, row) + xlsb_record(2, rk);
  }
  ASSERT_GT(records.size(), sheets::kPrefetchFrom * 2);
  XlsbBuilder cut;
  cut.add_sheet("S");
  cut.replace_part("xl/worksheets/sheet1.bin", records + std::string("\x02\x7F", 2));
  std::string msg = error_of([&] { csv_of(cut); });
  EXPECT_NE(msg.find("ends inside a record"), std::string::npos) << msg;
}

TEST(Xlsb, DamagedWorkbookPartsFail) {
  {
    XlsbBuilder b;
    b.add_sheet("S");
    b.replace_part("xl/workbook.bin", xlsb_record(131) + xlsb_record(132));
    EXPECT_NE(error_of([&] { csv_of(b); }).find("no sheets"), std::string::npos);
  }
  {
    XlsbBuilder b;
    b.add_sheet("S").text(1, 1, "x");
    std::string item;
    xlsb_u8(item, 0);
    xlsb_u32(item, 0x7FFFFFFF);  // a string longer than its record
    b.replace_part("xl/sharedStrings.bin", xlsb_record(19, item));
    EXPECT_NE(error_of([&] { csv_of(b); }).find("xl/sharedStrings.bin"), std::string::npos);
  }
  {
    XlsbBuilder b;
    b.add_sheet("S").text(1, 1, "x");
    b.replace_part("xl/sharedStrings.bin", "");
    EXPECT_NE(error_of([&] { csv_of(b); }).find("refers to the shared string 0, which does not exist"), std::string::npos);
  }
}

// Feeds the reader a few bytes at a time, so that headers and bodies split.
class Trickle : public sheets::xlsb::ByteInput {
 public:
  Trickle(std::string data, std::size_t step) : data_(std::move(data)), step_(step) {}
  std::size_t read(char* buf, std::size_t n) override {
    n = std::min({n, step_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t step_, pos_ = 0;
};

TEST(XlsbRecords, HeadersOfEveryLengthSurviveAnySplit) {
  // Types of one and two bytes; sizes of one, two and three bytes, one of them
  // beyond the reader's holding limit (stepped over without its body).
  const std::pair<uint32_t, std::size_t> shapes[] = {{0, 0}, {127, 1}, {128, 127}, {16383, 128}, {617, 20000},
                                                     {5, sheets::xlsb::kMaxRecordSize + 1}};
  std::string bytes;
  for (auto [type, size] : shapes) bytes += xlsb_record(type, std::string(size, static_cast<char>(type)));
  for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
    Trickle in(bytes, step);
    sheets::xlsb::RecordReader reader(in, "part.bin", 100);
    sheets::xlsb::Record r;
    for (auto [type, size] : shapes) {
      ASSERT_TRUE(reader.next(r)) << step;
      EXPECT_EQ(r.type, type);
      EXPECT_EQ(r.size, size);
      if (size > sheets::xlsb::kMaxRecordSize) {
        EXPECT_EQ(r.data, nullptr);
      } else if (size > 0) {
        EXPECT_EQ(r.data[size - 1], static_cast<unsigned char>(type));
      }
    }
    EXPECT_FALSE(reader.next(r));
  }
}

TEST(XlsbRecords, WideStringsDecodeSurrogatePairsAndReplaceLoneHalves) {
  std::string out;
  const unsigned char pair[] = {0x3D, 0xD8, 0x00, 0xDE, 0x41, 0x00, 0x00, 0xD8};  // U+1F600, "A", a lone high half
  sheets::xlsb::append_utf16le(out, pair, 4);
  EXPECT_EQ(out, "\xF0\x9F\x98\x80" "A\xEF\xBF\xBD");
}

}  // namespace
