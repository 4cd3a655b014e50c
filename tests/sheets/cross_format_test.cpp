// The same content written in each workbook format the engine reads gives the
// same CSV text: the readers differ, the cell model and its display do not.
#include <gtest/gtest.h>

#include <string>

#include "sheets/engine.h"
#include "support/ods_builder.h"
#include "support/xlsx_builder.h"

namespace {

namespace ods = testkit::ods;

std::string csv_of(const std::string& bytes, const std::string& name, int sheet) {
  auto wb = sheets::Workbook::open_memory(bytes, name);
  std::string out;
  wb->write_csv(sheet, out);
  return out;
}

// Format codes and the ODF data styles that stand for them.
constexpr const char* kMoney = "#,##0.00";
constexpr const char* kPercent = "0.0%";
constexpr const char* kStamp = "yyyy-mm-dd hh:mm";
constexpr const char* kEuro = "\"€\" #,##0.00;-\"€\" #,##0.00";

std::string ods_styles() {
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

TEST(CrossFormat, XlsxAndOdsGiveTheSameCsv) {
  testkit::XlsxBuilder x;
  auto& xs = x.add_sheet("Data");
  x.add_sheet("Second", testkit::Visibility::Hidden).text(2, 2, "second sheet");
  xs.text(1, 1, "Item").text(1, 2, "Note").text(1, 3, "Amount").text(1, 4, "Ratio").text(1, 5, "Stamp")
      .text(1, 6, "Paid").text(1, 7, "Price").text(1, 8, "Day");
  xs.number(2, 1, 1).text(2, 2, "a, \"quoted\"\nsecond line").number(2, 3, 1234.5, kMoney).number(2, 4, 0.125, kPercent)
      .date(2, 5, "2021-03-04T10:30:00", kStamp).boolean(2, 6, true).number(2, 7, -1234.5, kEuro)
      .date(2, 8, "2020-02-29", 14);
  xs.number(3, 1, 2).text(3, 2, "Zürich 東京").number(3, 3, 0.5, kMoney).number(3, 4, 1, kPercent)
      .boolean(3, 6, false).number(3, 7, 99, kEuro).error(3, 8, "#N/A");
  xs.text(5, 1, "merged").merge("A5:B6").number(6, 3, 123456789012.0).number(6, 4, 0.1 + 0.2);

  auto ods_book = [](bool flat) {
    testkit::OdsOptions o;
    o.flat = flat;
    testkit::OdsBuilder d(o);
    d.automatic_styles(ods_styles());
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
    d.add_table("Second", true).row(ods::empty() + ods::text("second sheet"));
    return d.to_string();
  };
  const std::string xlsx = x.to_string();
  const std::string want = csv_of(xlsx, "a.xlsx", 0);
  EXPECT_EQ(want,
            "Item,Note,Amount,Ratio,Stamp,Paid,Price,Day\r\n"
            "1,\"a, \"\"quoted\"\"\nsecond line\",\"1,234.50\",12.5%,2021-03-04 10:30,TRUE,\"-€ 1,234.50\",2/29/2020\r\n"
            "2,Zürich 東京,0.50,100.0%,,FALSE,€ 99.00,#N/A\r\n"
            ",,,,,,,\r\n"
            "merged,,,,,,,\r\n"
            ",,1.23457E+11,0.3,,,,\r\n");
  EXPECT_EQ(csv_of(xlsx, "a.xlsx", 1), "second sheet\r\n");
  for (bool flat : {false, true}) {
    const std::string book = ods_book(flat);
    EXPECT_EQ(csv_of(book, "a.ods", 0), want) << flat;
    EXPECT_EQ(csv_of(book, "a.ods", 1), "second sheet\r\n") << flat;
  }
}

}  // namespace
