// The shorter ways the number-format renderer takes for common shapes give the same
// text as the general ones: number sections of simple shapes against the walk over
// their tokens, whole numbers under General, and the calendar date of every serial.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sheets/numfmt/numfmt.h"
#include "sheets/numfmt/numfmt_impl.h"

namespace {

namespace nf = sheets::numfmt;

// Values around the places where digits are made: rounding to two places (9.995,
// 0.005), carries into a new digit or group, the 15-digit limit and 10^15, the end of
// exact whole numbers, tiny and huge magnitudes.
const std::vector<double> kValues = {
    0, 1e-300, 4e-16, 0.004, 0.005, 0.0049999999999999, 0.045, 0.05, 0.5, 0.95, 0.995,
    1.005, 2.675, 9.995, 9.994999999, 9.9949999999999, 99.995, 999.9995, 999999.995,
    999999.5, 12.345, 31566.49, 1234567.891, 0.1 + 0.2, 1e-5, 0.00001234, 0.999999999999999,
    99999999999999.9, 999999999999999, 999999999999999.9, 1e15, 1e15 + 2, 123456789012345.6,
    9007199254740993.0, 1e16, 1e20, 1e21, 1e22, 1e23, 1.7976931348623157e308, 7, 1000, 100000,
};

TEST(NumfmtFastPaths, SimpleSectionsMatchTheTokenWalk) {
  struct Code {
    const char* code;
    bool simple;  // takes the short way
  };
  std::vector<Code> codes = {
      {"0", true},
      {"0.00", true},
      {"#,##0.00", true},
      {"#,##0", true},
      {"#", true},
      {"##0.0", true},
      {"000.000", true},
      {"0%", true},
      {"0.0%", true},
      {"0.00%", true},
      {"#,##0,", true},
      {"0.0,,", true},
      {"\"EUR \"#,##0.00", true},
      {"[$€-407] #,##0.00", true},
      {"0.00 \"units\"", true},
      {"$#,##0.00_)", true},
      {"0.0#", false},
      {"#.00", true},
      {".00", false},
      {"?0.00", false},
      {"0.0?", false},
      {"00-00", false},
      {"0 .00", false},
      {"0#", false},
      {"0.00 General", false},
      {"0.00E+00", true},
      {"0E+0", true},
      {"00.000E-00", true},
      {"0,000E+00", true},  // a mantissa shows no separator
      {"0.00E+00%", true},
      {"\"x\"0.0E+000\" y\"", true},
      {"##0.0E+0", false},  // engineering notation
      {"0.0#E+00", false},
      {"0.00E+#0", false},
      {"0.00E+", false},
  };
  // More exponent digits than the one-piece writer has room for: the token walk.
  const std::string long_exponent = "0.0E+" + std::string(50, '0');
  codes.push_back({long_exponent.c_str(), false});
  for (const Code& c : codes) {
    nf::FormatImpl f;
    nf::parse_format(c.code, f);
    ASSERT_FALSE(f.error) << c.code;
    const nf::Section& s = f.sections[0];
    EXPECT_EQ(c.simple, s.simple) << c.code;
    for (double v : kValues) {
      for (double scale : {1.0, 10.0, 0.1, 1e-200}) {
        const double a = v * scale;
        for (bool prefix : {false, true}) {
          std::string fast, walk;
          nf::render_number_section(s, a, prefix, false, fast);
          nf::render_number_tokens(s, a, prefix, false, walk);
          EXPECT_EQ(walk, fast) << "format [" << c.code << "] value " << a;
        }
      }
    }
  }
}

// The 15 significant digits of the doubles next to powers of ten, where the product
// by a power of ten lands next to 10^14 or 10^15, are those of the correctly rounded
// decimal form.
TEST(NumfmtFastPaths, FifteenDigitsNextToPowersOfTen) {
  for (int e = -10; e <= 16; ++e) {
    const double power = std::pow(10.0, e);
    double below = power, above = power;
    for (int i = 0; i < 300; ++i) {
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, 1e300);
      for (double v : {below, above}) {
        char buf[40];
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
        std::string expected(buf, r.ptr);
        int written = 0;
        char mantissa[17] = {};
        for (const char* c = buf; c < r.ptr && *c != 'e'; ++c)
          if (*c != '.') mantissa[written++] = *c;
        while (written > 0 && mantissa[written - 1] == '0') mantissa[--written] = 0;
        const nf::Decimal x = nf::to_decimal(v);
        ASSERT_EQ(std::string(mantissa), std::string(x.d, static_cast<std::size_t>(x.n))) << expected;
        ASSERT_EQ(std::atoi(expected.c_str() + expected.find('e') + 1) + 1, x.point) << expected;
      }
    }
  }
}

TEST(NumfmtFastPaths, GeneralWholeNumbers) {
  const std::vector<std::pair<double, const char*>> cases = {
      {1, "1"},
      {-1, "-1"},
      {4294967296.0, "4294967296"},
      {10000000000.0, "10000000000"},
      {-99999999999.0, "-99999999999"},
      {100000000000.0, "1E+11"},  // twelve digits do not fit
      {-100000000000.0, "-1E+11"},
      {100000000001.0, "1E+11"},
      {123456789012.0, "1.23457E+11"},
      {1e15, "1E+15"},
      {99999999998.5, "99999999999"},  // not whole: rounded to fit
  };
  for (const auto& [v, expected] : cases) {
    std::string out;
    nf::format_general(v, out);
    EXPECT_EQ(expected, out) << v;
  }
}

// Gregorian date of a day count from 1970-01-01 by era, year of era and day of year,
// the textbook way, to check the renderer's own conversion against.
void reference_date(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

TEST(NumfmtFastPaths, EveryDateOfBothSystems) {
  const auto f = nf::Format::parse("yyyy-mm-dd");
  std::string out;
  char expected[32];
  int y = 0, m = 0, d = 0;
  // 1900 system: serial 61 is 1900-03-01; serial 60 is the 29 February 1900 it counts.
  for (std::int64_t serial = 61; serial <= 2958465; ++serial) {
    reference_date(serial - 25569, y, m, d);
    std::snprintf(expected, sizeof expected, "%04d-%02d-%02d", y, m, d);
    out.clear();
    f->render(static_cast<double>(serial), false, out);
    ASSERT_EQ(expected, out) << "serial " << serial;
  }
  for (std::int64_t serial = 1; serial < 60; ++serial) {
    reference_date(serial - 25568, y, m, d);
    std::snprintf(expected, sizeof expected, "%04d-%02d-%02d", y, m, d);
    ASSERT_EQ(expected, f->render(static_cast<double>(serial))) << "serial " << serial;
  }
  // 1904 system: serial 0 is 1904-01-01.
  for (std::int64_t serial = 0; serial <= 2957003; serial += 7) {
    reference_date(serial - 24107, y, m, d);
    std::snprintf(expected, sizeof expected, "%04d-%02d-%02d", y, m, d);
    out.clear();
    f->render(static_cast<double>(serial), true, out);
    ASSERT_EQ(expected, out) << "serial " << serial << " (1904)";
  }
}

TEST(NumfmtFastPaths, DateTimesAtDayBoundaries) {
  const std::string hashes(nf::kHashFillLength, '#');
  struct Case {
    const char* format;
    double value;
    bool date1904;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"yyyy-mm-dd hh:mm:ss", 59.99999999999, false, "1900-02-29 00:00:00"},
      {"yyyy-mm-dd hh:mm:ss", 60.99999999999, false, "1900-03-01 00:00:00"},
      {"yyyy-mm-dd h:mm", 59.5, false, "1900-02-28 12:00"},
      {"m/d/yyyy h:mm", 0.25, false, "1/0/1900 6:00"},
      {"yyyy-mm-dd h:mm", 2958465.9999999, false, hashes.c_str()},  // rounds past 9999
      {"yyyy-mm-dd h:mm", 2958465.99999, false, "9999-12-31 23:59"},
      {"yyyy-mm-dd hh:mm:ss.000", 1.9999999999, false, "1900-01-02 00:00:00.000"},
      {"yyyy-mm-dd hh:mm:ss.000", 1.99999999, false, "1900-01-01 23:59:59.999"},
      {"yyyy-mm-dd hh:mm", 0.5, true, "1904-01-01 12:00"},
      {"yyyy-mm-dd hh:mm", 1460.9999999999, true, "1908-01-01 00:00"},
      {"h:mm:ss", 45000.75, false, "18:00:00"},  // a time alone: no date needed
      {"[h]:mm", 2.5, false, "60:00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, nf::Format::parse(c.format)->render(c.value, c.date1904))
        << "format [" << c.format << "] value " << c.value << (c.date1904 ? " (1904)" : "");
}

// A date's text longer than the buffer it is gathered in: long literals and many
// fields come out whole and in order.
TEST(NumfmtFastPaths, LongDateTexts) {
  const std::string pad(200, 'x');
  std::string code = "yyyy\"" + pad + "\"mm";
  std::string expected = "2021" + pad + "01";
  for (int i = 0; i < 20; ++i) {
    code += " dddd mmmm";
    expected += " Friday January";
  }
  code += "\"" + pad + "\"d";
  expected += pad + "1";
  std::string out = "before:";
  nf::Format::parse(code)->render(44197, false, out);
  EXPECT_EQ("before:" + expected, out);
}

}  // namespace
