/*
 * Generates deterministic benchmark workbooks. generate writes a heading row and then shape.rows
 * data rows, drawing every cell value from one seeded splitmix64 stream. It passes each cell to a
 * per-format adapter (PackageRows for xlsx and xlsb, XlsRows, OdsRows), which turns begin_row,
 * text, number, boolean and end_row into the writer's own calls. The adapters draw no random
 * numbers, so the same seed and column count give the same cells in every format. Number formats
 * become styles before any row is written, and write_workload reports a std::exception on stderr
 * and returns false.
 */
#include "workload.h"

#include <array>
#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "support/cfb_writer.h"
#include "support/ods_builder.h"
#include "support/xls_writer.h"
#include "support/xlsb_builder.h"
#include "support/xlsx_builder.h"

namespace bench {

namespace {

// Rows per .xls sheet, below the BIFF8 row limit, with each sheet's headings in row 0 on top of
// them.
constexpr uint32_t kXlsSheetRows = 60000;

// splitmix64: small, fast and the same on every platform.
struct Rng {
  // The whole state: next() advances it by a fixed step, so the full sequence follows from the
  // seed of WorkloadShape.
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Reduces modulo n, so the result is in 0..n-1 and n must not be zero; for example, below(26)
  // gives the offset added to 'A' in item_text.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  // Keeps the top 53 bits of next() and scales them into [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// Pools that cells pick from with below(size), so every index stays in range; together they hold
// commas, quotes, a line break, a tab, padding and non-ASCII text.
constexpr std::array<std::string_view, 12> kPlaces = {
    "Zürich",      "Łódź",     "東京",         "São Paulo", "Ærøskøbing", "Москва",
    "New York, NY", "Reykjavík", "Kraków",      "Århus",     "Montréal",   "İstanbul"};
constexpr std::array<std::string_view, 8> kNotes = {
    "ok",
    "checked",
    "see \"remarks\"",
    "line one\nline two",
    "a, b and c",
    "  padded  ",
    "tab\there",
    "naïve café — 50 %"};
constexpr std::array<std::string_view, 6> kWords = {"Widget", "Gadget", "Sprocket",
                                                    "Grommet", "Flange", "Doohickey"};

// The item text of row r: unique per row, with a comma, quotes and a non-ASCII size.
const std::string& item_text(Rng& rng, uint64_t seed, uint32_t r, std::string& item) {
  // Draws three numbers (the word and two letters). The number part, seed * 1000003 + r, differs
  // for every row of one seed. The text is built in the caller's item string, which is reused from
  // row to row, and is returned from there.
  item = std::string(kWords[rng.below(kWords.size())]);
  item += " ";
  item += std::to_string(seed * 1000003u + r);
  item += ", \"Größe\": ";
  item += static_cast<char>('A' + rng.below(26));
  item += static_cast<char>('A' + rng.below(26));
  return item;
}

// The number formats of the columns.
enum class Format { General, Money, Date, Stamp, Percent, Sci, Euro, kCount };
// Indexed by Format. General's nullptr at index 0 is never read because the style loops start at
// 1; Date's nullptr makes those loops use the built-in kDateFormatId instead of a code string.
constexpr const char* kFormatCodes[] = {nullptr,    "#,##0.00", nullptr, "yyyy-mm-dd hh:mm", "0.0%",
                                        "0.00E+00", "[$€-407] #,##0.00;[Red]-[$€-407] #,##0.00"};
constexpr int kDateFormatId = 14;  // the built-in short date

// Column c (1-based) takes kHeads[c - 1], which is why clamp_cols caps the columns at 12.
constexpr std::array<std::string_view, 12> kHeads = {"Id",   "Item",     "Place", "Amount", "Date",  "Stamp",
                                                     "Paid", "Discount", "Qty",   "Note",   "Ratio", "Price"};

// Keeps cols in 1..12 so kHeads and the column switch in generate stay in range; for example, 0
// becomes 1 and 20 becomes 12.
uint32_t clamp_cols(uint32_t cols) { return cols < 1 ? 1 : (cols > 12 ? 12 : cols); }

// Writes the cells of the workload through out, the same for every format:
// out.begin_row(r) (r = 0 for the headings, then 1..rows), out.text / number /
// boolean with the 1-based column, out.end_row().
template <class Out>
void generate(const WorkloadShape& shape, Out& out) {
  const uint32_t cols = clamp_cols(shape.cols);
  const uint64_t seed = shape.seed;
  out.begin_row(0);
  for (uint32_t c = 1; c <= cols; ++c) out.text(c, kHeads[c - 1]);
  out.end_row();
  // The headings draw nothing. Each row then draws its values column by column, so a different
  // cols changes every later value, not only the added columns.
  Rng rng{seed};
  std::string item;
  for (uint32_t r = 1; r <= shape.rows; ++r) {
    out.begin_row(r);
    for (uint32_t c = 1; c <= cols; ++c) {
      switch (c) {
        // The id is the data row number itself, 1..rows.
        case 1: out.number(c, r, Format::General); break;
        case 2: out.text(c, item_text(rng, seed, r, item)); break;
        case 3: out.text(c, kPlaces[rng.below(kPlaces.size())]); break;
        // below(10000000) / 100 spans 0.00 to 99999.99, two decimals for the money format.
        case 4: out.number(c, static_cast<double>(rng.below(10000000)) / 100.0, Format::Money); break;
        // A day serial from 36526 to 45525, shown with the built-in date style.
        case 5: out.number(c, 36526 + rng.below(9000), Format::Date); break;
        // A whole day from 40000 to 44999 plus whole minutes (0..1439 of 1440). iso_of_serial
        // turns these back into hh:mm for ods.
        case 6: out.number(c, 40000 + rng.below(5000) + rng.below(1440) / 1440.0, Format::Stamp); break;
        case 7: out.boolean(c, rng.below(2) == 1); break;
        // 0.000 to 0.999 in steps of 0.001, shown as a percentage.
        case 8: out.number(c, rng.below(1000) / 1000.0, Format::Percent); break;
        case 9: out.number(c, rng.below(500), Format::General); break;
        case 10: out.text(c, kNotes[rng.below(kNotes.size())]); break;
        // Two draws: a fraction below 0.001 plus a multiple of 1e7 up to 9.9e8, so the scientific
        // format gets both tiny values (when the multiple is 0) and large ones.
        case 11: out.number(c, rng.unit() * 1e-3 + rng.below(100) * 1e7, Format::Sci); break;
        // (0..1999999 - 500000) / 100 spans -5000.00 to 14999.99, so both sections of the euro
        // format, including the red negative one, are used.
        case 12: out.number(c, (static_cast<double>(rng.below(2000000)) - 500000) / 100.0, Format::Euro); break;
        default: break;
      }
    }
    out.end_row();
  }
}

// The row writers of the xlsx and xlsb builders take the same calls.
template <class Builder, class Writer>
struct PackageRows {
  // The cell styles of the formats, numbered before the rows are written.
  struct Styles {
    // id[0] (General) stays value-initialized and is passed as is for General numbers; the
    // constructor fills indexes 1 and up.
    std::array<testkit::StyleId, static_cast<size_t>(Format::kCount)> id{};
    explicit Styles(Builder& b) {
      // Each format's style is registered with the builder once per workbook, so writing a row
      // only looks up ids.
      for (size_t f = 1; f < id.size(); ++f) id[f] = kFormatCodes[f] ? b.style(kFormatCodes[f]) : b.style(kDateFormatId);
    }
  };
  Writer& w;
  uint32_t cols;
  const Styles& styles;

  // The builders number rows from 1, so heading row 0 becomes row 1 and data row r becomes r + 1.
  // Every row covers columns 1..cols.
  void begin_row(uint32_t r) { w.begin_row_spans(r + 1, 1, cols); }
  void end_row() { w.end_row(); }
  void text(uint32_t c, std::string_view t) { w.text(c, t); }
  // The Format picks the style id made in Styles.
  void number(uint32_t c, double v, Format f) { w.number(c, v, styles.id[static_cast<size_t>(f)]); }
  void boolean(uint32_t c, bool v) { w.boolean(c, v); }
};

// An xlsx or xlsb workbook: the formats' styles first, then the rows streamed into
// one sheet (sheet_args: what the builder's add_streamed_sheet takes besides).
template <class Builder, class Writer, class Options, class... SheetArgs>
void write_package(const std::string& path, const WorkloadShape& shape, SheetArgs&&... sheet_args) {
  // Both xlsx and xlsb packages are compressed at zip level 6.
  Options options;
  options.zip.level = 6;
  Builder b(options);
  // Styles is built, and so registered with the builder, before the sheet is added. It lives until
  // after save, so the lambda's reference to it stays valid whenever the builder runs the lambda.
  const typename PackageRows<Builder, Writer>::Styles styles(b);
  b.add_streamed_sheet(
      "Data",
      [&](Writer& w) {
        // Uses the same clamp as generate, so the row spans match the columns actually written.
        PackageRows<Builder, Writer> out{w, clamp_cols(shape.cols), styles};
        generate(shape, out);
      },
      std::forward<SheetArgs>(sheet_args)...);
  b.save(path);
}

// A BIFF8 sheet holds at most 65,536 rows: the rows go to sheets of this many.
struct XlsRows {
  testkit::XlsWriter& w;
  uint32_t cols;
  // XF index per Format, added once in the constructor; index 0 is the writer's default XF.
  std::array<uint16_t, static_cast<size_t>(Format::kCount)> xfs{};
  // Current sheet, set when a data row starts a new sheet; it stays null through the heading call
  // of row 0.
  testkit::XlsWriter::Sheet* s = nullptr;
  // Row within the current sheet: 1..kXlsSheetRows, with row 0 holding the headings.
  uint16_t row = 0;

  XlsRows(testkit::XlsWriter& writer, uint32_t columns) : w(writer), cols(columns) {
    xfs[0] = testkit::XlsWriter::kDefault;
    for (size_t f = 1; f < xfs.size(); ++f)
      xfs[f] = kFormatCodes[f] ? w.add_xf(w.add_format(kFormatCodes[f])) : w.add_xf(kDateFormatId);
  }
  void begin_row(uint32_t r) {
    // The headings go on top of every sheet as it starts; row 0 writes nothing.
    if (r == 0) return;
    // Worked numbers: r = 1 opens Data1 and r = 60001 opens Data2, both at sheet row 1; r = 60000
    // lands on row 60000 of Data1.
    if ((r - 1) % kXlsSheetRows == 0) {
      s = &w.add_sheet("Data" + std::to_string((r - 1) / kXlsSheetRows + 1));
      // Writes the headings into each new sheet. kHeads and the sheet columns are 0-based, while
      // the c passed to text, number and boolean is 1-based, hence c - 1 there.
      for (uint32_t c = 0; c < cols; ++c) s->text(0, static_cast<uint16_t>(c), kHeads[c]);
    }
    row = static_cast<uint16_t>((r - 1) % kXlsSheetRows + 1);
  }
  void end_row() {}
  void text(uint32_t c, std::string_view t) {
    if (s) s->text(row, static_cast<uint16_t>(c - 1), t);
  }
  void number(uint32_t c, double v, Format f) { s->rk(row, static_cast<uint16_t>(c - 1), v, xfs[static_cast<size_t>(f)]); }
  void boolean(uint32_t c, bool v) { s->boolean(row, static_cast<uint16_t>(c - 1), v); }
};

// ODF data styles standing for the format codes, and the cell styles using them.
std::string ods_styles() {
  namespace ods = testkit::ods;
  // Two fixed decimals, at least one integer digit and grouping. Shared by N1 and both N6 currency
  // styles.
  const std::string money = "<number:number number:decimal-places=\"2\" number:min-decimal-places=\"2\" "
                            "number:min-integer-digits=\"1\" number:grouping=\"true\"/>";
  // The cell styles money through euro name the data styles N1..N6, and OdsRows::number passes
  // these cell style names. For euro, N6 applies N6P0 (plain symbol and amount) when value() >= 0;
  // otherwise it shows a minus in red.
  return ods::cell_style("money", "N1") + ods::cell_style("date", "N2") + ods::cell_style("stamp", "N3") +
         ods::cell_style("percent", "N4") + ods::cell_style("sci", "N5") + ods::cell_style("euro", "N6") +
         "<number:number-style style:name=\"N1\">" + money + "</number:number-style>"
         "<number:date-style style:name=\"N2\"><number:month/><number:text>/</number:text><number:day/>"
         "<number:text>/</number:text><number:year number:style=\"long\"/></number:date-style>"
         "<number:date-style style:name=\"N3\"><number:year number:style=\"long\"/><number:text>-</number:text>"
         "<number:month number:style=\"long\"/><number:text>-</number:text><number:day number:style=\"long\"/>"
         "<number:text> </number:text><number:hours number:style=\"long\"/><number:text>:</number:text>"
         "<number:minutes number:style=\"long\"/></number:date-style>"
         "<number:percentage-style style:name=\"N4\"><number:number number:decimal-places=\"1\" "
         "number:min-decimal-places=\"1\" number:min-integer-digits=\"1\"/><number:text>%</number:text>"
         "</number:percentage-style>"
         "<number:number-style style:name=\"N5\"><number:scientific-number number:decimal-places=\"2\" "
         "number:min-integer-digits=\"1\" number:min-exponent-digits=\"2\"/></number:number-style>"
         "<number:currency-style style:name=\"N6P0\"><number:currency-symbol number:language=\"de\" "
         "number:country=\"DE\">€</number:currency-symbol><number:text> </number:text>" +
         money + "</number:currency-style>"
         "<number:currency-style style:name=\"N6\"><style:text-properties fo:color=\"#ff0000\"/>"
         "<number:text>-</number:text><number:currency-symbol number:language=\"de\" number:country=\"DE\">€"
         "</number:currency-symbol><number:text> </number:text>" +
         money + "<style:map style:condition=\"value()&gt;=0\" style:apply-style-name=\"N6P0\"/></number:currency-style>";
}

// A date serial (days since 1899-12-30, whole minutes) as ISO 8601.
std::string iso_of_serial(double serial, bool with_time) {
  // The cast truncates to the whole day. The fraction times 1440, rounded to nearest and taken
  // modulo 1440, gives the minutes; for example, 40000.5 gives 720, so 12:00.
  const auto days = static_cast<int64_t>(serial);
  const auto minutes = static_cast<unsigned>((serial - static_cast<double>(days)) * 1440.0 + 0.5) % 1440;
  // Days since 1970-01-01 to a civil date (H. Hinnant's algorithm).
  const int64_t z = days - 25569 + 719468;
  // z counts days from a March-based epoch. era is the 400-year block, using floor division when z
  // is negative.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // Months are counted from March, so mp 10 and 11 are January and February; those belong to the
  // next civil year, hence + (m <= 2) below.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Trace for serial 25569: z = 719468, era = 4, doe = 135080, yoe = 369, doy = 306, mp = 10, so d
  // = 1, m = 1 and y = 369 + 1600 + 1 = 1970, giving 1970-01-01.
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  char buf[40];
  if (with_time)
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:00", static_cast<long long>(y), m, d, minutes / 60,
                  minutes % 60);
  else
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

// Builds one table row as XML text and passes it to the builder's callback at end_row. write
// refers to the callback, so an OdsRows is used only inside the streamed-table lambda.
struct OdsRows {
  const std::function<void(std::string_view)>& write;
  std::string row;

  // Starts a fresh row string. The column number is ignored because ODF cells are placed in order.
  void begin_row(uint32_t) { row = "<table:table-row table:style-name=\"ro1\">"; }
  void end_row() {
    row += "</table:table-row>";
    write(row);
  }
  void text(uint32_t, std::string_view t) { row += testkit::ods::text(t); }
  void boolean(uint32_t, bool v) { row += testkit::ods::boolean(v); }
  // Date and Stamp are written as ISO text rebuilt from the serial. The other formats pass the
  // value with a cell style name from ods_styles.
  void number(uint32_t, double v, Format f) {
    namespace ods = testkit::ods;
    switch (f) {
      case Format::General: row += ods::number(v); break;
      case Format::Money: row += ods::number(v, "money"); break;
      case Format::Date: row += ods::date(iso_of_serial(v, false), "date"); break;
      case Format::Stamp: row += ods::date(iso_of_serial(v, true), "stamp"); break;
      case Format::Percent: row += ods::percentage(v, "percent"); break;
      case Format::Sci: row += ods::number(v, "sci"); break;
      case Format::Euro: row += ods::currency(v, "EUR", "euro"); break;
      default: break;
    }
  }
};

}  // namespace

// Falls through to an empty string for a value outside the enum.
const char* extension(WorkloadFormat format) {
  switch (format) {
    case WorkloadFormat::Xlsx: return ".xlsx";
    case WorkloadFormat::Xls: return ".xls";
    case WorkloadFormat::Xlsb: return ".xlsb";
    case WorkloadFormat::Ods: return ".ods";
  }
  return "";
}

bool write_workload(const std::string& path, const WorkloadShape& shape, WorkloadFormat format) {
  // Sizes only the xlsx range and the ods column element; generate and the adapters clamp on their
  // own.
  const uint32_t cols = clamp_cols(shape.cols);
  try {
    switch (format) {
      case WorkloadFormat::Xlsx:
        write_package<testkit::XlsxBuilder, testkit::RowWriter, testkit::XlsxOptions>(
            path, shape, testkit::Visibility::Visible, "A1:" + testkit::cell_ref(shape.rows + 1, cols));
        break;
      case WorkloadFormat::Xlsb:
        write_package<testkit::XlsbBuilder, testkit::XlsbRowWriter, testkit::XlsbOptions>(path, shape);
        break;
      case WorkloadFormat::Xls: {
        // XlsWriter builds the whole workbook stream in memory; it is then stored as the Workbook
        // stream of a compound file.
        testkit::XlsWriter w;
        XlsRows out(w, cols);
        generate(shape, out);
        testkit::CfbWriter cfb;
        cfb.add("Workbook", w.stream());
        cfb.save(path);
        break;
      }
      case WorkloadFormat::Ods: {
        testkit::OdsOptions options;
        options.zip.level = 6;
        testkit::OdsBuilder b(options);
        // Styles are added before the table. The table's column element repeats one column
        // definition cols times.
        b.automatic_styles(ods_styles());
        b.add_streamed_table("Data", "<table:table-column table:number-columns-repeated=\"" + std::to_string(cols) + "\"/>",
                             [&](const std::function<void(std::string_view)>& write) {
                               OdsRows out{write, {}};
                               generate(shape, out);
                             });
        b.save(path);
        break;
      }
    }
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot write workload %s: %s\n", path.c_str(), e.what());
    return false;
  }
}

}  // namespace bench
