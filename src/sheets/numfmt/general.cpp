// Decimal digits of a value and the General format.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "sheets/numfmt/numfmt_impl.h"

namespace sheets::numfmt {

namespace {

// The application works with 15 significant decimal digits.
constexpr int kSignificantDigits = 15;
// General shows at most this many characters besides the sign.
constexpr int kGeneralWidth = 11;
// Whole numbers below this have at most kGeneralWidth digits: General shows them in full.
constexpr double kLargestWhole = 1e11;

void append_exponent(int e, std::string& out) {
  out += 'E';
  out += e < 0 ? '-' : '+';
  unsigned u = static_cast<unsigned>(e < 0 ? -e : e);
  char buf[8];
  int k = 0;
  do {
    buf[k++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (k < 2) buf[k++] = '0';
  while (k > 0) out += buf[--k];
}

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};  // all exact

// Writes the eight digits of v (below 10^8, with leading zeros) at p: two
// independent halves of four digits, each two pairs from the table.
void put_8_digits(std::uint32_t v, char* p) {
  const std::uint32_t hi = v / 10000, lo = v % 10000;
  std::memcpy(p, kDigitPairs.c + 2 * (hi / 100), 2);
  std::memcpy(p + 2, kDigitPairs.c + 2 * (hi % 100), 2);
  std::memcpy(p + 4, kDigitPairs.c + 2 * (lo / 100), 2);
  std::memcpy(p + 6, kDigitPairs.c + 2 * (lo % 100), 2);
}

// Number of decimal digits of v (not 0).
int decimal_length(std::uint64_t v) {
  static constexpr std::uint64_t kPowers[] = {
      1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
      100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull,
      10000000000000ull, 100000000000000ull, 1000000000000000ull, 10000000000000000ull,
      100000000000000000ull, 1000000000000000000ull, 10000000000000000000ull};
  const int t = (std::bit_width(v) * 1233) >> 12;  // log10(v) rounded down, or one less
  return t + (v >= kPowers[t] ? 1 : 0);
}

// The digits of m (not 0, at most 10^15), most significant first, with the trailing
// zeros dropped (at most kSignificantDigits remain); returns how many m has in all.
int put_digits(std::uint64_t m, Decimal& x) {
  const int len = decimal_length(m);
  int zeros = 0;
  if (m % 100000000 == 0) m /= 100000000, zeros += 8;
  if (m % 10000 == 0) m /= 10000, zeros += 4;
  if (m % 100 == 0) m /= 100, zeros += 2;
  if (m % 10 == 0) m /= 10, zeros += 1;
  const int n = len - zeros;
  if (n > 8) {
    put_8_digits(static_cast<std::uint32_t>(m % 100000000), x.d + n - 8);
    put_decimal_backwards(m / 100000000, n - 8, x.d + n - 8);
  } else {
    put_decimal_backwards(m, n, x.d + n);
  }
  x.n = n;
  return len;
}

void set_digits(std::uint64_t m, int k, Decimal& x) { x.point = put_digits(m, x) - k; }

// The 15 significant digits by one multiplication by an exact power of ten: the
// product p, rounded once, and its rounding error, which a fused multiply-add gives
// exactly (the error of a product of doubles is a double), tell on which side of a
// half the exact product lies. Exact halves, values whose product falls below 10^14,
// and values outside the range of exact powers take the slow exact path.
bool fast_decimal(double a, Decimal& x) {
  // a = f x 2^e2 with f in [0.5, 1), as frexp gives it (for a normal number; the
  // exponent of a subnormal one comes out too large, and k then out of range).
  const int e2 = static_cast<int>(std::bit_cast<std::uint64_t>(a) >> 52) - 1022;
  // floor((e2 - 1) * log10(2)), exact for every exponent of a double.
  int k = kSignificantDigits - 1 - (((e2 - 1) * 78913) >> 18);
  if (k < 0 || k > 22) return false;
  double p = a * kPow10[k];
  if (p < 1e14) {
    if (++k > 22) return false;
    p = a * kPow10[k];
  } else if (p >= 1e15) {
    if (--k < 0) return false;
    p = a * kPow10[k];
  }
  if (p < 1e14 || p >= 1e15) return false;
  auto whole = static_cast<std::uint64_t>(p);  // p is positive: truncation is floor
  double beyond_half = p - static_cast<double>(whole) - 0.5;  // exact
  // p < 2^50 is off from the exact product by at most half its last place, 1/16: only
  // within that of a half (or at 10^14) does the error decide.
  if (p == 1e14 || (beyond_half >= -0.0625 && beyond_half <= 0.0625)) {
    const double error = std::fma(a, kPow10[k], -p);  // exact product - p
    if (p == 1e14 && error < 0) return false;  // the exact product has one digit less
    beyond_half += error;  // keeps the sign of the exact sum
    if (beyond_half == 0) return false;
  }
  if (beyond_half > 0) ++whole;
  set_digits(whole, k, x);
  return true;
}

}  // namespace

Decimal to_decimal(double a) {
  Decimal x;
  if (!(a > 0) || !std::isfinite(a)) return x;
  char buf[40];
  // Whole numbers below 10^15 are exact: their digits come without rounding.
  if (a < 1e15) {
    const auto whole = static_cast<std::uint64_t>(a);
    if (static_cast<double>(whole) == a) {
      x.point = put_digits(whole, x);
      return x;
    }
  }
  if (fast_decimal(a, x)) return x;
  auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific,
                           kSignificantDigits - 1);
  const char* p = buf;
  const char* end = res.ptr;
  int n = 0;
  while (p < end && *p != 'e') {
    if (*p != '.' && n < kSignificantDigits) x.d[n++] = *p;
    ++p;
  }
  int e = 0;
  if (p < end) {
    ++p;  // 'e'
    bool neg = *p == '-';
    ++p;
    while (p < end) e = e * 10 + (*p++ - '0');
    if (neg) e = -e;
  }
  while (n > 0 && x.d[n - 1] == '0') --n;
  x.n = n;
  x.point = e + 1;
  return x;
}

void Decimal::round_at(int cut) {
  if (cut < 0) {
    n = 0;
    point = 0;
    return;
  }
  bool up = d[cut] >= '5';
  n = cut;
  if (up) {
    int i = n - 1;
    while (i >= 0 && d[i] == '9') --i;
    if (i < 0) {
      d[0] = '1';
      n = 1;
      point += 1;
      return;
    }
    d[i] = static_cast<char>(d[i] + 1);
    n = i + 1;
  }
  while (n > 0 && d[n - 1] == '0') --n;
  if (n == 0) point = 0;
}

void Decimal::round_significant(int sig) { round_decimals(sig - point); }

namespace {

// The decimal form of General (x not zero, at most kGeneralWidth digits before the
// point and as many characters in all, apart from the point).
void append_decimal_form(const Decimal& x, std::string& out) {
  char buf[32];
  char* p = buf;
  if (x.point <= 0) {
    *p++ = '0';
    *p++ = '.';
    for (int i = x.point; i < 0; ++i) *p++ = '0';
    for (int i = 0; i < x.n; ++i) *p++ = x.d[i];
  } else {
    for (int i = 0; i < x.point; ++i) *p++ = x.digit(i);
    if (x.n > x.point) {
      *p++ = '.';
      for (int i = x.point; i < x.n; ++i) *p++ = x.d[i];
    }
  }
  out.append(buf, static_cast<std::size_t>(p - buf));
}

}  // namespace

void format_general(double value, std::string& out) {
  if (value == 0) {
    out += '0';
    return;
  }
  // Whole numbers General shows in full: their digits as they are.
  const double a = std::fabs(value);
  if (a < kLargestWhole) {
    const auto whole = static_cast<std::uint64_t>(a);
    if (static_cast<double>(whole) == a) {
      char buf[24];
      char* const end = buf + sizeof buf;
      char* first = put_decimal_backwards(whole, 1, end);
      if (value < 0) *--first = '-';
      out.append(first, static_cast<std::size_t>(end - first));
      return;
    }
  }
  if (std::signbit(value)) out += '-';
  Decimal x;
  if (std::isfinite(value)) {
    x = to_decimal(std::fabs(value));
  } else {
    // The bits of an infinity or a NaN (a binary workbook can hold them): the
    // application reads them as a number beyond the range of a double, (1 +
    // fraction) x 2^1024, and shows it; worked out from a tenth of it.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const double fraction = static_cast<double>(bits & ((std::uint64_t{1} << 52) - 1)) / 4503599627370496.0;
    x = to_decimal(std::ldexp(1 + fraction, 1023) / 5);
    ++x.point;
  }
  const int e = x.point - 1;

  // Plain decimal form: as many decimals as fit in the width.
  Decimal dec;
  bool dec_ok = false;
  int dec_room = 0;  // significant digits the decimal form has room for
  if (e <= kGeneralWidth - 1 && e >= -(kGeneralWidth - 1)) {
    int decimals = e >= 0 ? (kGeneralWidth - 2 - e > 0 ? kGeneralWidth - 2 - e : 0)
                          : kGeneralWidth - 2;
    // It wins whenever it shows the value in full.
    if (x.n - x.point <= decimals) return append_decimal_form(x, out);
    dec = x;
    dec.round_decimals(decimals);
    dec_ok = !dec.zero() && dec.point <= kGeneralWidth;
    dec_room = decimals + dec.point;
  }
  // Scientific form: d.dddddE+xx within the width.
  Decimal sci = x;
  int sig = (e >= 100 || e <= -100) ? kGeneralWidth - 6 : kGeneralWidth - 5;
  sci.round_significant(sig);
  // Otherwise the decimal form wins when it has room for at least as many significant
  // digits as the scientific one and shows at least as many of them. Counting the
  // room, not only the digits left after rounding, matters for small values:
  // 1.0000000000167E-05 shows as 1E-05 (its decimal form 0.000010000 has room for five
  // digits, the scientific one for six), 0.00001 itself as 0.00001.
  if (dec_ok && dec_room >= sig && dec.n >= sci.n) return append_decimal_form(dec, out);
  char buf[8];  // the digits of the mantissa: at most kGeneralWidth - 5 and a point
  char* p = buf;
  *p++ = sci.d[0];
  if (sci.n > 1) {
    *p++ = '.';
    for (int i = 1; i < sci.n; ++i) *p++ = sci.d[i];
  }
  out.append(buf, static_cast<std::size_t>(p - buf));
  append_exponent(sci.point - 1, out);
}

}  // namespace sheets::numfmt
