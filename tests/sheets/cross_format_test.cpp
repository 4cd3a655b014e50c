// The same content written in each workbook format the engine reads gives the
// same CSV text: the readers differ, the cell model and its display do not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sheets/engine.h"
#include "support/ods_builder.h"
#include "support/xlsb_builder.h"
#include "support/xlsx_builder.h"

namespace {

namespace ods = testkit::ods;

std::string csv_of(const std::string& bytes, const std::string& name, int sheet) {
  auto wb = sheets::Workbook::open_memory(bytes, name);
  std::string out;
  wb->write_csv(sheet, out);
  // The name is passed together with the bytes. Each test gives one whose extension matches the
  // builder that made the bytes. The result is the CSV text of the sheet at that index, counted
  // from 0.
  return out;
}

// Format codes and the ODF data styles that stand for them.
constexpr const char* kMoney = "#,##0.00";
// One decimal place and a percent sign, so 0.125 shows as 12.5% and 1 shows as 100.0%.
constexpr const char* kPercent = "0.0%";
// Zero-padded year, month, day, hour and minute, matched in ods_styles by the long-style N3 date
// style.
constexpr const char* kStamp = "yyyy-mm-dd hh:mm";
// Two sections, one for values of zero or more and one for negatives, with the minus placed before
// the euro sign.
constexpr const char* kEuro = "\"€\" #,##0.00;-\"€\" #,##0.00";

// Builds ODF data styles that give the same output as the format codes above: N1 money, N2
// percent, N3 stamp, N4 euro and N5 date. N4 writes the negative form and maps values of 0 or more
// to N4P0, copying kEuro's two sections. N5 (month/day/long year) stands for built-in format 14,
// which the xlsx reference shows as 2/29/2020.
std::string ods_styles() {
  // Shared by N1 and both currency styles: grouping with two fixed decimals, as #,##0.00 gives.
  const std::string money = "<number:number number:decimal-places=\"2\" number:min-decimal-places=\"2\" "
                            "number:min-integer-digits=\"1\" number:grouping=\"true\"/>";
  return ods::cell_style("money", "N1") + ods::cell_style("percent", "N2") + ods::cell_style("stamp", "N3") +
         ods::cell_style("euro", "N4") + ods::cell_style("date", "N5") +
         "<number:number-style style:name=\"N1\">" + money + "</number:number-style>"
         "<number:percentage-style style:name=\"N2\"><number:number number:decimal-places=\"1\" "
         "number:min-decimal-places=\"1\" number:min-integer-digits=\"1\"/><number:text>%</number:text>"
         "</number:percentage-style>"
         "<number:date-style style:name=\"N3\"><number:year number:style=\"long\"/><number:text>-</number:text>"
         "<number:month number:style=\"long\"/><number:text>-</number:text><number:day number:style=\"long\"/>"
         "<number:text> </number:text><number:hours number:style=\"long\"/><number:text>:</number:text>"
         "<number:minutes number:style=\"long\"/></number:date-style>"
         "<number:currency-style style:name=\"N4P0\"><number:currency-symbol>€</number:currency-symbol>"
         "<number:text> </number:text>" + money + "</number:currency-style>"
         "<number:currency-style style:name=\"N4\"><number:text>-</number:text><number:currency-symbol>€"
         "</number:currency-symbol><number:text> </number:text>" + money +
         "<style:map style:condition=\"value()&gt;=0\" style:apply-style-name=\"N4P0\"/></number:currency-style>"
         "<number:date-style style:name=\"N5\"><number:month/><number:text>/</number:text><number:day/>"
         "<number:text>/</number:text><number:year number:style=\"long\"/></number:date-style>";
}

// The xlsx CSV is pinned exactly, then used as the expected text for both the packaged and the
// flat ODS form of the same content.
TEST(CrossFormat, XlsxAndOdsGiveTheSameCsv) {
  testkit::XlsxBuilder x;
  auto& xs = x.add_sheet("Data");
  // A hidden sheet is still written; visibility does not stop write_csv.
  x.add_sheet("Second", testkit::Visibility::Hidden).text(2, 2, "second sheet");
  xs.text(1, 1, "Item").text(1, 2, "Note").text(1, 3, "Amount").text(1, 4, "Ratio").text(1, 5, "Stamp")
      .text(1, 6, "Paid").text(1, 7, "Price").text(1, 8, "Day");
  // The note holds a comma, quotes and a line break. The CSV quotes the field, doubles the inner
  // quotes and keeps the LF inside it.
  xs.number(2, 1, 1).text(2, 2, "a, \"quoted\"\nsecond line").number(2, 3, 1234.5, kMoney).number(2, 4, 0.125, kPercent)
      .date(2, 5, "2021-03-04T10:30:00", kStamp).boolean(2, 6, true).number(2, 7, -1234.5, kEuro)
      .date(2, 8, "2020-02-29", 14);
  xs.number(3, 1, 2).text(3, 2, "Zürich 東京").number(3, 3, 0.5, kMoney).number(3, 4, 1, kPercent)
      .boolean(3, 6, false).number(3, 7, 99, kEuro).error(3, 8, "#N/A");
  // In the merged range A5:B6 only the top-left cell carries text. The General format shows
  // 123456789012 as 1.23457E+11 and 0.1 + 0.2 as 0.3.
  xs.text(5, 1, "merged").merge("A5:B6").number(6, 3, 123456789012.0).number(6, 4, 0.1 + 0.2);

  auto ods_book = [](bool flat) {
    testkit::OdsOptions o;
    o.flat = flat;
    testkit::OdsBuilder d(o);
    d.automatic_styles(ods_styles());
    // Row 4 (empty(8)) comes out as ",,,,,,,". The covered cells match the xlsx merge. The
    // trailing 1020 empty cells and the last row of 1024 empty cells (given 1048570 as its second
    // argument) must add nothing: the expected text stops at row 6 with eight columns.
    d.add_table("Data")
        .row(ods::text("Item") + ods::text("Note") + ods::text("Amount") + ods::text("Ratio") + ods::text("Stamp") +
             ods::text("Paid") + ods::text("Price") + ods::text("Day"))
        .row(ods::number(1) + ods::text("a, \"quoted\"\nsecond line") + ods::number(1234.5, "money") +
             ods::percentage(0.125, "percent") + ods::date("2021-03-04T10:30:00", "stamp") + ods::boolean(true) +
             ods::currency(-1234.5, "EUR", "euro") + ods::date("2020-02-29", "date"))
        .row(ods::number(2) + ods::text("Zürich 東京") + ods::number(0.5, "money") + ods::percentage(1, "percent") +
             ods::empty() + ods::boolean(false) + ods::currency(99, "EUR", "euro") + ods::error("#N/A"))
        .row(ods::empty(8))
        .row(ods::spanned(ods::text("merged"), 2, 2) + ods::covered() + ods::empty(6))
        .row(ods::covered(2) + ods::number(123456789012.0) + ods::number(0.1 + 0.2) + ods::empty(1020), 1)
        .row(ods::empty(1024), 1048570);
    // The text sits at B1 here but at B2 in the xlsx book, yet both give the same single line.
    d.add_table("Second", true).row(ods::empty() + ods::text("second sheet"));
    return d.to_string();
  };
  const std::string xlsx = x.to_string();
  // The expected text covers each quoting case: grouped money is quoted because of its comma, and
  // the 2020-02-29 date under format 14 shows as 2/29/2020.
  const std::string want = csv_of(xlsx, "a.xlsx", 0);
  EXPECT_EQ(want,
            "Item,Note,Amount,Ratio,Stamp,Paid,Price,Day\r\n"
            "1,\"a, \"\"quoted\"\"\nsecond line\",\"1,234.50\",12.5%,2021-03-04 10:30,TRUE,\"-€ 1,234.50\",2/29/2020\r\n"
            "2,Zürich 東京,0.50,100.0%,,FALSE,€ 99.00,#N/A\r\n"
            ",,,,,,,\r\n"
            "merged,,,,,,,\r\n"
            ",,1.23457E+11,0.3,,,,\r\n");
  // Output begins at the first used cell, so the empty first row and column A of this sheet add no
  // lines or leading commas.
  EXPECT_EQ(csv_of(xlsx, "a.xlsx", 1), "second sheet\r\n");
  for (bool flat : {false, true}) {
    const std::string book = ods_book(flat);
    EXPECT_EQ(csv_of(book, "a.ods", 0), want) << flat;
    EXPECT_EQ(csv_of(book, "a.ods", 1), "second sheet\r\n") << flat;
  }
}

std::vector<std::string> csv_of_every_sheet(std::string bytes, const std::string& name) {
  auto wb = sheets::Workbook::open_memory(std::move(bytes), name);
  std::vector<std::string> out;
  for (int i = 0; i < static_cast<int>(wb->sheets().size()); ++i) {
    if (wb->sheets()[static_cast<std::size_t>(i)].chart) continue;
    // Chart sheets are skipped. Each other sheet is written straight into a new vector element.
    wb->write_csv(i, out.emplace_back());
  }
  return out;
}

// A sheet of every kind of value, formats, a merged range, hidden rows and columns.
template <class Sheet>
void mixed_values(Sheet& s) {
  // Every method used here exists on both the xlsx and the xlsb builder sheets, so one template
  // fills both.
  s.text(1, 1, "Name").text(1, 2, "Amount").text(1, 3, "When").text(1, 4, "Paid").text(1, 5, "Note");
  s.text(2, 1, "Zürich, \"Nord\"").number(2, 2, 1234.5, "#,##0.00").number(2, 3, 43831.75, "yyyy-mm-dd hh:mm")
      .boolean(2, 4, true).inline_text(2, 5, "two\nlines");
  s.text(3, 1, "東京").number(3, 2, -0.125, "0.0%").number(3, 3, 36526, 14).boolean(3, 4, false)
      .error(3, 5, "#N/A");
  // Row 4 covers 1e-7 in General, the positive and zero sections of a three-section format with
  // colours, and a text cell whose format appends a suffix after @.
  s.number(4, 1, 1e-7).number(4, 2, 123456789012.0).number(4, 3, 7, "[Red]0;[Blue]-0;\"zero\"")
      .number(4, 4, 0, "[Red]0;[Blue]-0;\"zero\"").text(4, 5, "x", "@\" (text)\"");
  // Each formula is given with a stored result of one type: number, text, boolean and error.
  s.formula_number(5, 1, "B2*2", 2469, "0.0").formula_text(5, 2, "A2&\"!\"", "Zürich!")
      .formula_bool(5, 3, "B2>0", true).formula_error(5, 4, "1/0", "#DIV/0!");
  // A formatted cell with no value, a merge over cells holding no values, a hidden row and a
  // hidden column. Both readers must treat each of them the same way.
  s.styled_empty(7, 7, "0.00").merge("A6:C6").hide_row(9).hide_column(8);
}

template <class Sheet>
void sparse(Sheet& s) {
  // Cells far apart, down to row 1000, so the long runs of empty rows and columns between them
  // must come out the same from both readers.
  s.number(40, 3, 1.5).text(41, 5, "far").number(1000, 2, 3);
}

template <class Builder>
std::string workbook(Builder& b) {
  // Both builders get the same three sheets: mixed values, one with no cells at all, and a hidden
  // sparse one.
  mixed_values(b.add_sheet("Mixed"));
  b.add_sheet("Empty");
  sparse(b.add_sheet("Sparse", testkit::Visibility::Hidden));
  return b.to_string();
}

TEST(CrossFormat, XlsxAndXlsbGiveTheSameCsv) {
  testkit::XlsxBuilder x;
  testkit::XlsbBuilder b;
  const auto from_xlsx = csv_of_every_sheet(workbook(x), "same.xlsx");
  const auto from_xlsb = csv_of_every_sheet(workbook(b), "same.xlsb");
  // No chart sheets here, so the empty and the hidden sheet each produce a CSV too.
  ASSERT_EQ(from_xlsx.size(), 3u);
  // Stops the comparison from passing when both readers give nothing.
  EXPECT_NE(from_xlsx[0], "");
  EXPECT_EQ(from_xlsx, from_xlsb);
}

TEST(CrossFormat, DateSystemAndActiveSheetCarryOverInEveryFormat) {
  testkit::XlsxBuilder x;
  testkit::XlsbBuilder b;
  x.set_date1904(true);
  b.set_date1904(true);
  x.set_active_tab(1);
  b.set_active_tab(1);
  // In the 1904 system serial 1 under format 14 is 1/2/1904. The fraction .5 under h:mm is noon,
  // giving 12:00.
  for (auto* s : {&x.add_sheet("A"), &x.add_sheet("B")}) s->number(1, 1, 1, 14).number(1, 2, 2.5, "h:mm");
  for (auto* s : {&b.add_sheet("A"), &b.add_sheet("B")}) s->number(1, 1, 1, 14).number(1, 2, 2.5, "h:mm");
  auto wx = sheets::Workbook::open_memory(x.to_string(), "d.xlsx");
  auto wb = sheets::Workbook::open_memory(b.to_string(), "d.xlsb");
  // The active tab set on each builder must be read back from both formats.
  EXPECT_EQ(wx->active_sheet(), 1);
  EXPECT_EQ(wb->active_sheet(), 1);
  std::string a, c;
  wx->write_csv(1, a);
  wb->write_csv(1, c);
  EXPECT_EQ(a, "1/2/1904,12:00\r\n");
  EXPECT_EQ(a, c);
}

}  // namespace
