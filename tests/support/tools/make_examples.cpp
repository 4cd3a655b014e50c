// Writes the sample workbooks under examples/ (the README's run command converts
// them). Deterministic: running it again gives the same bytes.
//   make_examples [EXAMPLES_FOLDER]   (default: examples/ of the source tree)
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/cfb_writer.h"
#include "support/crypto_kit.h"
#include "support/xls_writer.h"
#include "support/xlsb_builder.h"
#include "support/xlsx_builder.h"

namespace fs = std::filesystem;
using testkit::Fmt;
using testkit::Visibility;
using testkit::XlsWriter;
using testkit::XlsxBuilder;

namespace {

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Orders with dates, amounts in two currencies, quoted and comma-laden text, and
// a summary sheet of formulas with their cached results (the active sheet).
void sales(const fs::path& dir) {
  XlsxBuilder b;
  // Rows and columns on XlsxBuilder sheets are 1-based, so text(1, c + 1, ...) puts the eight
  // heads in A1:H1.
  auto& o = b.add_sheet("Orders");
  const char* heads[] = {"Order", "Date", "Customer", "Item", "Qty", "Unit price", "Total", "Paid"};
  for (int c = 0; c < 8; ++c) o.text(1, c + 1, heads[c]);
  // date holds a serial day number, written below with format 14. The rows mix quotes, commas, a
  // line break, several scripts and padding blanks, so a converter has to quote and escape them.
  struct Row {
    int date;
    const char* customer;
    const char* item;
    int qty;
    double price;
    bool paid;
  } rows[] = {
      {43832, "Müller & Söhne GmbH", "Widget, large", 12, 4.5, true},
      {43833, "O'Brien, Patrick", "Gadget \"Pro\"", 1, 129.99, true},
      {43840, "Łukasz Żółć", "Sprocket", 250, 0.35, false},
      {43851, "ACME Corp.", "Flange\n(2 pieces)", 3, 17.25, true},
      {43862, "Société Générale d'Équipement", "Grommet", 1000, 0.012, false},
      {43870, "山田太郎", "Widget, small", 7, 2.8, true},
      {43891, "  Leading and trailing blanks  ", "Doohickey", 2, 1250, false},
  };
  // Data starts on row 2, under the heads. Order numbers come from the row: row 2 gets 1001 and
  // the seventh row, row 8, gets 1007.
  int r = 2;
  for (const Row& x : rows) {
    // Column G stores the formula E<r>*F<r> together with its cached result qty * price, for
    // example 12 * 4.5 = 54 in the first row. These cached values must agree with the totals that
    // Summary caches below.
    o.number(r, 1, 1000 + r - 1)
        .number(r, 2, x.date, 14)
        .text(r, 3, x.customer)
        .text(r, 4, x.item)
        .number(r, 5, x.qty, "#,##0")
        .number(r, 6, x.price, "$#,##0.00")
        .formula_number(r, 7, "E" + std::to_string(r) + "*F" + std::to_string(r), x.qty * x.price,
                        "$#,##0.00;[Red]-$#,##0.00")
        .boolean(r, 8, x.paid);
    ++r;
  }
  auto& s = b.add_sheet("Summary");
  s.text(1, 1, "Summary of orders").merge("A1:C1");
  // Summary results are computed by hand from the rows above and must change with them. COUNT sees
  // the seven order numbers.
  s.text(2, 1, "Orders").formula_number(2, 2, "COUNT(Orders!A:A)", 7);
  // Revenue caches the sum of the seven Totals: 54 + 129.99 + 87.5 + 51.75 + 12 + 19.6 + 2500 =
  // 2854.84.
  s.text(3, 1, "Revenue").formula_number(3, 2, "SUM(Orders!G:G)", 54 + 129.99 + 87.5 + 51.75 + 12 + 19.6 + 2500,
                                        "#,##0.00");
  // Three rows have paid false, so Open caches 3. Share paid then caches 4 / 7, shown as 57.1% in
  // format 0.0%.
  s.text(4, 1, "Open").formula_number(4, 2, "COUNTIF(Orders!H:H,FALSE)", 3);
  s.text(5, 1, "Share paid").formula_number(5, 2, "COUNTIF(Orders!H:H,TRUE)/B2", 4.0 / 7, "0.0%");
  s.text(6, 1, "First order").formula_number(6, 2, "MIN(Orders!B:B)", 43832, "dddd, mmmm d, yyyy");
  // Row 8 of column C holds the last customer, whose padded name is cached as text with its blanks
  // kept.
  s.text(7, 1, "Largest customer").formula_text(7, 2, "INDEX(Orders!C:C,8)", "  Leading and trailing blanks  ");
  // Tab 1 is the second sheet added, Summary.
  b.set_active_tab(1);
  b.save((dir / "sales-2020.xlsx").string());
}

// Addresses with line breaks, commas, quotes and many scripts; phone numbers and
// postcodes kept as text; inline strings as other writers produce them.
void contacts(const fs::path& dir) {
  XlsxBuilder b;
  auto& s = b.add_sheet("Contacts");
  const char* heads[] = {"Name", "Address", "Phone", "Postcode", "Note"};
  for (int c = 0; c < 5; ++c) s.text(1, c + 1, heads[c]);
  struct C {
    const char* name;
    const char* address;
    const char* phone;
    const char* postcode;
    const char* note;
  } people[] = {
      {"Zoë Ångström", "Storgatan 1\n111 22 Stockholm", "+46 8 123 456", "11122", "prefers \"Zoe\""},
      {"José Álvarez", "Calle Mayor, 5\nMadrid", "+34 91 555 0101", "28013", ""},
      {"Дмитрий Иванов", "ул. Ленина, д. 10\nМосква", "+7 495 000-00-00", "101000", "Cyrillic"},
      {"李小龍", "香港九龍", "+852 2000 0000", "", "CJK"},
      {"Ahmed \"Al\" Hassan", "12 Nile St., Cairo", "+20 2 1234 5678", "11511", "tab\tinside"},
      {"Émilie Dubois-Lefèvre", "8, rue de la Paix\r\n75002 Paris", "+33 1 23 45 67 89", "75002", "CR LF kept"},
  };
  int r = 2;
  for (const C& p : people) {
    // Phones go in as inline strings and postcodes as text with format @, so digits such as 11122
    // stay text. The postcode is written even when it is empty.
    s.text(r, 1, p.name).text(r, 2, p.address).inline_text(r, 3, p.phone).text(r, 4, p.postcode, "@");
    // Only the first character is tested. An empty note leaves column E unwritten for that row
    // instead of storing an empty string.
    if (*p.note) s.inline_text(r, 5, p.note);
    ++r;
  }
  b.save((dir / "contacts.xlsx").string());
}

// Numbers through many formats: General at its limits, scientific, percent,
// thousands scaling, fractions, elapsed time, literals and sections.
void measurements(const fs::path& dir) {
  XlsxBuilder b;
  auto& s = b.add_sheet("Measurements");
  s.text(1, 1, "Value").text(1, 2, "Format").text(1, 3, "Formatted");
  struct M {
    double v;
    // Fmt is built from a format code, from a number (14 in the last row) or left empty; the empty
    // ones are the rows labelled General.
    Fmt f;
    const char* label;
  } rows[] = {
      {123456789012.0, Fmt(), "General, large"},
      {0.000000000000000888178, Fmt(), "General, tiny"},
      {2147483647, Fmt(), "General, 32-bit integer"},
      {1.0 / 3, Fmt(), "General, a third"},
      {-1234.5678, "#,##0.00", "#,##0.00"},
      {0.4567, "0.0%", "0.0%"},
      {6.02214076e23, "0.00E+00", "0.00E+00"},
      {1234567890, "#,##0,,\" M\"", "millions"},
      {3.375, "# ?/?", "# ?/?"},
      {0.3125, "# ?\?/?\?", "# ?\?/?\?"},
      {2.75, "# ?/4", "quarters"},
      {1.5208333333, "[h]:mm:ss", "[h]:mm:ss"},
      {0.75, "h:mm AM/PM", "h:mm AM/PM"},
      {-42, "0;(0);\"zero\"", "sections"},
      {0, "0;(0);\"zero\"", "sections, zero"},
      {150, "[>100]\"high\" 0;[<=100]\"low\" 0", "conditions"},
      {19.99, "[$€-407] #,##0.00", "euro"},
      {12, "_(* #,##0_);_(* (#,##0);_(* \"-\"_)", "accounting"},
      {60, 14, "serial 60"},
  };
  int r = 2;
  for (const M& m : rows) {
    // Each value is written twice: plain in column A and with its format in column C. The label
    // sits between them, so formatted output can be checked against the raw number.
    s.number(r, 1, m.v).text(r, 2, m.label).number(r, 3, m.v, m.f);
    ++r;
  }
  b.save((dir / "measurements.xlsx").string());
}

// A timetable in the 1904 date system with a merged title, a hidden helper row and
// a hidden column (hidden cells are still written).
void schedule(const fs::path& dir) {
  testkit::XlsxOptions opt;
  // With date1904 the serials in this workbook count days in the 1904 system, so the same numbers
  // stand for different dates than in the other samples.
  opt.date1904 = true;
  XlsxBuilder b(opt);
  auto& s = b.add_sheet("Timetable");
  s.text(1, 1, "Bus 42 — weekday timetable").merge("A1:D1");
  s.text(2, 1, "Stop").text(2, 2, "Departs").text(2, 3, "Internal").text(2, 4, "Date");
  const char* stops[] = {"Hauptbahnhof", "Marktplatz", "Universität", "Flughafen, Terminal 1"};
  for (int i = 0; i < 4; ++i) {
    const int r = 3 + i;
    // A departure is its minutes after midnight divided by 1440 minutes per day, with stops 12
    // minutes apart. Stop 0 is 425 / 1440, shown as 7:05 AM; stop 3 is 461 / 1440, shown as 7:41
    // AM.
    s.text(r, 1, stops[i])
        .number(r, 2, (7 * 60 + 5 + 12 * i) / 1440.0, "h:mm AM/PM")
        .text(r, 3, "code " + std::to_string(100 + i))
        .number(r, 4, 42000 + i, "yyyy-mm-dd");
  }
  // Row 7 lies just below the stops on rows 3 to 6, and column C holds the internal codes. Both
  // are hidden, but their cells are still written.
  s.text(7, 1, "helper row").hide_row(7).hide_column(3);
  b.save((dir / "schedule-1904.xlsx").string());
}

// A macro-enabled workbook: VBA project part, a hidden and a very hidden sheet and
// a chart sheet beside the data.
void report(const fs::path& dir) {
  XlsxBuilder b;
  // The VBA project part goes with the .xlsm name the workbook is saved under.
  b.set_vba_project();
  auto& d = b.add_sheet("Report");
  d.text(1, 1, "Region").text(1, 2, "Q1").text(1, 3, "Q2").text(1, 4, "Change");
  const char* regions[] = {"North", "South", "East, inland", "West \"coast\""};
  const double q1[] = {1200.5, 980, 1500.25, 760};
  const double q2[] = {1350, 910.75, 1500.25, 990};
  for (int i = 0; i < 4; ++i) {
    const int r = i + 2;
    // Change caches Q2 / Q1 - 1 beside the formula C<r>/B<r>-1. North gives 1350 / 1200.5 - 1,
    // about +12.5%. East has equal quarters, so its 0 falls into the third section, 0.0%.
    d.text(r, 1, regions[i])
        .number(r, 2, q1[i], "#,##0.00")
        .number(r, 3, q2[i], "#,##0.00")
        .formula_number(r, 4, "C" + std::to_string(r) + "/B" + std::to_string(r) + "-1",
                        q2[i] / q1[i] - 1, "+0.0%;-0.0%;0.0%");
  }
  // Sheets follow the data sheet in the order they are added: the chart sheet, then Lists (hidden)
  // and Config (very hidden), each with a few cells.
  b.add_chart_sheet("Chart");
  b.add_sheet("Lists", Visibility::Hidden).text(1, 1, "North").text(2, 1, "South");
  b.add_sheet("Config", Visibility::VeryHidden).text(1, 1, "version").number(1, 2, 3);
  b.save((dir / "report.xlsm").string());
}

// Booleans, errors, formula errors, ISO date cells, styled empty cells and a sparse
// layout that starts below and right of A1.
void inventory(const fs::path& dir) {
  XlsxBuilder b;
  auto& s = b.add_sheet("Stock");
  s.text(3, 2, "Part").text(3, 3, "In stock").text(3, 4, "Per box").text(3, 5, "Checked").text(3, 6, "Note");
  // date takes ISO text instead of a serial. The second date carries a time and uses style 22
  // instead of 14. formula_error caches an error as the formula's result.
  s.text(4, 2, "M3 screw").boolean(4, 3, true).formula_number(4, 4, "200/2", 100).date(4, 5, "2021-03-15", 14);
  s.text(5, 2, "M4 nut").boolean(5, 3, false).formula_error(5, 4, "10/0", "#DIV/0!").date(5, 5, "2021-03-16T14:30:00", 22);
  // error stores a plain error value with no formula. styled_empty gives E6 a style but no value.
  s.text(6, 2, "Washer").boolean(6, 3, true).error(6, 4, "#N/A").styled_empty(6, 5, 14).text(6, 6, "count pending");
  s.text(7, 2, "Spring").formula_bool(7, 3, "D7>0", true).formula_error(7, 4, "VLOOKUP(B7,X:Y,2)", "#REF!");
  // G9 is a styled empty cell beyond the last value, so the used range reaches below and to the
  // right of the data.
  s.styled_empty(9, 7, "0.00");
  b.save((dir / "inventory.xlsx").string());
}

// One more workbook in a subfolder, for runs that include subfolders.
void budget(const fs::path& dir) {
  // The subfolder is made first because save is handed a path inside it.
  fs::create_directories(dir / "archive" / "2019");
  XlsxBuilder b;
  auto& s = b.add_sheet("Budget 2019");
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun"};
  s.text(1, 1, "Month").text(1, 2, "Planned").text(1, 3, "Actual").text(1, 4, "Δ");
  for (int i = 0; i < 6; ++i) {
    const int r = i + 2;
    // Actual rises from 90% of plan by 4 points a month. January is 10000 * 0.9 = 9000, a Δ of
    // -1000 shown as (1,000.00); June is 12500 * 1.1 = 13750, a Δ of 1250.00.
    const double plan = 10000 + 500 * i, actual = plan * (0.9 + 0.04 * i);
    s.text(r, 1, months[i])
        .number(r, 2, plan, "#,##0")
        .number(r, 3, actual, "#,##0.00")
        .formula_number(r, 4, "C" + std::to_string(r) + "-B" + std::to_string(r), actual - plan,
                        "#,##0.00;(#,##0.00)");
  }
  b.save((dir / "archive" / "2019" / "budget-2019.xlsx").string());
}

// An Excel 97-2003 workbook (BIFF8 in a compound file): dates, amounts, a merged
// title, formulas with cached results and a second sheet.
void expenses(const fs::path& dir) {
  XlsWriter w;
  // add_xf returns XF indexes: one for format 14, used as the date style, and one for a custom
  // money format that add_format registers first.
  const uint16_t date = w.add_xf(14);
  const uint16_t money = w.add_xf(w.add_format("#,##0.00;[Red]-#,##0.00"));
  auto& s = w.add_sheet("Expenses 2003");
  // XlsWriter rows and columns are 0-based, unlike XlsxBuilder sheets, so merge(0, 0, 0, 3) spans
  // A1:D1.
  s.text(0, 0, "Travel expenses, spring 2003").merge(0, 0, 0, 3);
  s.text(1, 0, "Date").text(1, 1, "Category").text(1, 2, "Description").text(1, 3, "Amount");
  struct Row {
    int date;
    const char* category;
    const char* description;
    double amount;
  } rows[] = {
      {37699, "Travel", "Train Zürich - Basel, return", 64.4},
      {37700, "Hotel", "Two nights, \"Drei Könige\"", 410},
      {37700, "Meals", "Dinner with client, 3 persons", 187.35},
      {37712, "Travel", "Taxi", 23.5},
      {37725, "Refund", "Hotel deposit returned", -100},
  };
  // Data rows start at index 2, the third row. After the five rows r is 7, which is where the
  // total goes.
  uint16_t r = 2;
  double total = 0;
  for (const Row& x : rows) {
    s.number(r, 0, x.date, date).text(r, 1, x.category).text(r, 2, x.description).number(r, 3, x.amount, money);
    total += x.amount;
    ++r;
  }
  // This formula_number takes only the cached value: the running sum 64.4 + 410 + 187.35 + 23.5 -
  // 100 = 585.25.
  s.text(r, 2, "Total").formula_number(r, 3, total, money);
  w.add_sheet("Notes").text(0, 0, "Receipts are in the folder of the trip.").text(1, 0, "Rates").number(1, 1, 0.3, w.add_xf(10));
  // The BIFF8 stream is wrapped in a compound file under the stream name Workbook, and write_file
  // creates archive/2003.
  testkit::CfbWriter c;
  c.add("Workbook", w.stream());
  write_file(dir / "archive" / "2003" / "expenses-2003.xls", c.finish());
}

// An Excel 5.0/95 workbook (BIFF5): text in the Windows code page 1252.
void price_list(const fs::path& dir) {
  XlsWriter w(XlsWriter::Version::Biff5);
  // BIFF5 labels are bytes in a code page, so 1252 is declared here and the labels below are
  // written as single raw bytes through escapes.
  w.set_codepage(1252);
  const uint16_t price = w.add_xf(w.add_format("0.00"));
  auto& s = w.add_sheet("Preise");
  s.label(0, 0, "Artikel").label(0, 1, "Gr\xF6\xDF" "e").label(0, 2, "Preis");
  s.label(1, 0, "Caf\xE9 cr\xE8me").label(1, 1, "gro\xDF").number(1, 2, 3.8, price);
  s.label(2, 0, "Th\xE9 \xE0 la menthe").label(2, 1, "klein").number(2, 2, 2.5, price);
  s.label(3, 0, "Espresso, doppelt").label(3, 1, "\x96").number(3, 2, 3.1, price);
  testkit::CfbWriter c;
  // Here the stream is named Book, not Workbook as in expenses.
  c.add("Book", w.stream());
  write_file(dir / "archive" / "1995" / "preise-1995.xls", c.finish());
}

// A binary workbook (xlsb).
void timesheet(const fs::path& dir) {
  testkit::XlsbBuilder b;
  auto& s = b.add_sheet("Week 12");
  s.text(1, 1, "Day").text(1, 2, "Start").text(1, 3, "End").text(1, 4, "Hours");
  const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri"};
  // Times are fractions of a day: 8.0 / 24 is 08:00 and 16.5 / 24 is 16:30.
  const double start[] = {8.0 / 24, 8.5 / 24, 7.75 / 24, 9.0 / 24, 8.0 / 24};
  const double end[] = {16.5 / 24, 17.0 / 24, 16.0 / 24, 18.25 / 24, 12.0 / 24};
  for (int i = 0; i < 5; ++i) {
    // Hours caches (end - start) * 24 beside its formula: Monday gives 16.5 - 8 = 8.5 and Friday
    // gives 12 - 8 = 4.
    const int r = i + 2;
    s.text(r, 1, days[i])
        .number(r, 2, start[i], "hh:mm")
        .number(r, 3, end[i], "hh:mm")
        .formula_number(r, 4, "(C" + std::to_string(r) + "-B" + std::to_string(r) + ")*24",
                        (end[i] - start[i]) * 24, "0.00");
  }
  b.save((dir / "timesheet.xlsb").string());
}

// A workbook encrypted with the application's built-in password, as it saves one
// marked "read-only recommended": it opens without asking for a password.
void readonly_recommended(const fs::path& dir) {
  XlsxBuilder b;
  auto& s = b.add_sheet("Rates");
  s.text(1, 1, "Currency").text(1, 2, "Per EUR");
  s.text(2, 1, "USD").number(2, 2, 1.0842, "0.0000");
  s.text(3, 1, "GBP").number(3, 2, 0.8571, "0.0000");
  s.text(4, 1, "CHF").number(4, 2, 0.9537, "0.0000");
  // to_string gives the package bytes in memory. encrypt_agile wraps them under the password, and
  // write_file stores the encrypted result.
  write_file(dir / "rates-read-only.xlsx", testkit::encrypt_agile(b.to_string(), "VelvetSweatshop"));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // With no argument the folder is examples/ under TABRIX_SOURCE_DIR, a macro fixed at compile
    // time.
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path(TABRIX_SOURCE_DIR) / "examples";
    // The first exception thrown by any writer stops the run, leaving the files already written in
    // place, and the exit status is 1.
    fs::create_directories(dir);
    sales(dir);
    contacts(dir);
    measurements(dir);
    schedule(dir);
    report(dir);
    inventory(dir);
    budget(dir);
    expenses(dir);
    price_list(dir);
    timesheet(dir);
    readonly_recommended(dir);
    std::printf("sample workbooks written to %s\n", dir.string().c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_examples: %s\n", e.what());
    return 1;
  }
}
