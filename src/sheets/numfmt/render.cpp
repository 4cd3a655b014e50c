// Rendering of numbers and texts through a compiled format.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "sheets/numfmt/numfmt_impl.h"

namespace sheets::numfmt {

namespace {

// A General field of a section: in the section's numerals where it has them.
void append_general(const Section& s, double v, std::string& out) {
  if (!s.numerals || !append_numerals(*s.numerals, v, out)) format_general(v, out);
}

// Digits of a whole number, most significant first; positions past n are zeros.
struct IntDigits {
  const char* d = nullptr;
  int n = 0;    // significant digits held
  int len = 0;  // digits of the number (0 for zero)
  char at(int i) const { return i < n ? d[i] : '0'; }
};

IntDigits int_digits_of(const Decimal& x) {
  IntDigits r;
  r.d = x.d;
  r.n = x.n;
  r.len = x.zero() ? 0 : (x.point > 0 ? x.point : 0);
  return r;
}

// Writes v in decimal into buf (at least 40 bytes); returns the digits (none for 0).
IntDigits int_digits_of(unsigned __int128 v, char* buf) {
  char* const end = buf + 40;
  char* first = end;
  if (v > UINT64_MAX) {
    while (v > UINT64_MAX) {
      *--first = static_cast<char>('0' + static_cast<int>(v % 10));
      v /= 10;
    }
    first = put_decimal_backwards(static_cast<std::uint64_t>(v), 1, first);
  } else if (v != 0) {
    first = put_decimal_backwards(static_cast<std::uint64_t>(v), 1, end);
  }
  IntDigits r;
  r.d = first;
  r.n = static_cast<int>(end - first);
  r.len = r.n;
  return r;
}

// One placeholder of a group aligned on the right (integer part, numerator,
// exponent). The leftmost placeholder also shows the digits that do not fit.
void put_right_aligned(char ph, int pos, int count, const IntDigits& D, bool grouping,
                       bool& emitted, std::string& out) {
  if (pos == count - 1) {
    for (int q = D.len - 1; q >= count; --q) {
      out += D.at(D.len - 1 - q);
      emitted = true;
      if (grouping && q % 3 == 0) out += ',';
    }
  }
  if (pos < D.len) {
    out += D.at(D.len - 1 - pos);
    emitted = true;
  } else if (ph == '0') {
    out += '0';
    emitted = true;
  } else if (ph == '?') {
    out += ' ';
  }
  if (grouping && pos > 0 && pos % 3 == 0 && emitted) out += ',';
}

void append_all_int(const IntDigits& D, bool grouping, std::string& out) {
  for (int q = D.len - 1; q >= 0; --q) {
    out += D.at(D.len - 1 - q);
    if (grouping && q > 0 && q % 3 == 0) out += ',';
  }
}

void append_literal(const Section& s, const Token& t, std::string& out) {
  out.append(s.lits, t.a, t.b);
}

// Number of characters (code points) of a literal, for blanking it.
std::size_t literal_width(const Section& s, const Token& t) {
  std::size_t w = 0;
  for (std::uint32_t k = 0; k < t.b; ++k)
    if ((static_cast<unsigned char>(s.lits[t.a + k]) & 0xC0) != 0x80) ++w;
  return w;
}

Decimal scaled_decimal(const Section& s, double a) {
  Decimal x = to_decimal(a);
  if (!x.zero()) x.point += s.scale10;
  return x;
}

// The digits of a plain number: scaled and rounded to the section's decimals.
Decimal plain_decimal(const Section& s, double a) {
  Decimal x = scaled_decimal(s, a);
  x.round_decimals(s.frac_count);
  return x;
}

// Index of the last decimal that the digits hold, -1 when there is none.
int last_decimal(const Decimal& x) { return x.n > x.point ? x.n - x.point - 1 : -1; }

// One placeholder of the fraction part: "0" always shows its digit, "#" and "?"
// only up to the last decimal held, and "?" shows a blank beyond it.
void put_frac_digit(const Token& t, const Decimal& x, int last_nz, std::string& out) {
  const int i = static_cast<int>(t.a);
  if (t.ch == '0' || i <= last_nz)
    out += x.digit(x.point + i);
  else if (t.ch == '?')
    out += ' ';
}

void render_plain(const Section& s, double a, double signed_value, bool general_signed,
                  std::string& out) {
  const Decimal x = plain_decimal(s, a);
  const IntDigits D = int_digits_of(x);
  const int last_nz = last_decimal(x);
  bool emitted = false;
  for (const Token& t : s.toks) {
    switch (t.kind) {
      case Tok::Literal:
        append_literal(s, t, out);
        break;
      case Tok::Digit:
        if (t.role == Role::Int) {
          put_right_aligned(t.ch, static_cast<int>(t.a), s.int_count, D, s.grouping, emitted,
                            out);
        } else if (t.role == Role::Frac) {
          put_frac_digit(t, x, last_nz, out);
        }
        break;
      case Tok::Point:
        if (s.int_count == 0) append_all_int(D, s.grouping, out);
        out += '.';
        break;
      case Tok::General:
        append_general(s, general_signed ? signed_value : a, out);
        break;
      default:
        break;
    }
  }
}

int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int display_exponent(const Section& s, int e) {
  if (s.engineering) return floor_div(e, s.int_count) * s.int_count;
  if (s.int_count == 0) return e + 1;
  return e - (s.int_count - 1);
}

// The mantissa of a in scientific notation, rounded to the section's decimals, and its
// exponent (E).
Decimal mantissa(const Section& s, double a, int& E) {
  Decimal m = scaled_decimal(s, a);
  E = 0;
  if (!m.zero()) {
    const int e = m.point - 1;
    E = display_exponent(s, e);
    m.point -= E;
    m.round_decimals(s.frac_count);
    if (!m.zero()) {
      const int e2 = m.point - 1 + E;
      if (e2 != e) {
        // Rounding carried into a new power of ten: m is exactly 10^k.
        const int E2 = display_exponent(s, e2);
        m.point += E - E2;
        E = E2;
      }
    }
  }
  return m;
}

void render_exponent(const Section& s, double a, double signed_value, bool general_signed,
                     std::string& out) {
  int E = 0;
  const Decimal m = mantissa(s, a, E);
  const IntDigits D = int_digits_of(m);
  const int last_nz = last_decimal(m);
  char ebuf[48];
  const IntDigits X = int_digits_of(static_cast<unsigned __int128>(E < 0 ? -E : E), ebuf);
  bool emitted = false, emitted_exp = false;
  for (const Token& t : s.toks) {
    switch (t.kind) {
      case Tok::Literal:
        append_literal(s, t, out);
        break;
      case Tok::Digit:
        if (t.role == Role::Int) {
          put_right_aligned(t.ch, static_cast<int>(t.a), s.int_count, D, false, emitted, out);
        } else if (t.role == Role::Frac) {
          put_frac_digit(t, m, last_nz, out);
        } else if (t.role == Role::Exp) {
          // The exponent shows at least one digit.
          put_right_aligned(t.a == 0 && X.len == 0 ? '0' : t.ch, static_cast<int>(t.a),
                            s.exp_count, X, false, emitted_exp, out);
        }
        break;
      case Tok::Point:
        if (s.int_count == 0) append_all_int(D, false, out);
        out += '.';
        break;
      case Tok::Exp:
        out += 'E';  // shown in capitals whichever way the code writes it
        if (E < 0)
          out += '-';
        else if (s.exp_plus)
          out += '+';
        if (s.exp_count == 0) append_all_int(X.len ? X : IntDigits{"0", 1, 1}, false, out);
        break;
      case Tok::General:
        append_general(s, general_signed ? signed_value : a, out);
        break;
      default:
        break;
    }
  }
}

// Most exponent digits a section of the simple shape shows.
constexpr int kMaxSimpleExponentDigits = 22;

// A number through a section of a simple shape (Section::simple): the same text as
// the walk over its tokens, written in one piece.
void render_simple(const Section& s, double a, std::string& out) {
  int E = 0;
  const Decimal x = s.is_exp ? mantissa(s, a, E) : plain_decimal(s, a);
  const int len = x.zero() || x.point < 0 ? 0 : x.point;  // digits of the whole part
  const int width = len > s.int_zeros ? len : s.int_zeros;  // integer digits shown
  const bool grouping = s.grouping && !s.is_exp;  // a mantissa shows no separators
  const int commas = grouping && width > 0 ? (width - 1) / 3 : 0;
  char ebuf[kMaxSimpleExponentDigits + 2];  // the exponent: E, its sign, its digits
  char* const eend = ebuf + sizeof ebuf;
  char* efirst = eend;
  if (s.is_exp) {
    efirst = put_decimal_backwards(static_cast<std::uint64_t>(E < 0 ? -E : E), s.exp_count, eend);
    if (E < 0)
      *--efirst = '-';
    else if (s.exp_plus)
      *--efirst = '+';
    *--efirst = 'E';
  }
  const auto exp_size = static_cast<std::size_t>(eend - efirst);
  const std::size_t size = s.head.size() + static_cast<std::size_t>(width + commas) +
                           (s.has_point ? 1 + static_cast<std::size_t>(s.frac_count) : 0) +
                           exp_size + s.tail.size();
  const std::size_t start = out.size();
  out.resize(start + size);
  char* p = out.data() + start;
  if (!s.head.empty()) {
    std::memcpy(p, s.head.data(), s.head.size());
    p += s.head.size();
  }
  for (int q = width - 1; q >= 0; --q) {
    *p++ = q < len ? x.digit(len - 1 - q) : '0';
    if (grouping && q > 0 && q % 3 == 0) *p++ = ',';
  }
  if (s.has_point) {
    *p++ = '.';
    for (int i = 0; i < s.frac_count; ++i) *p++ = x.digit(x.point + i);
  }
  for (const char* e = efirst; e != eend; ++e) *p++ = *e;
  if (!s.tail.empty()) std::memcpy(p, s.tail.data(), s.tail.size());
}

// Fraction P/Q for x with Q <= maxden, the way the application finds it: the last
// continued-fraction convergent of x (the whole value) whose denominator fits.
void convergent_fraction(double x, double maxden, double& P, double& Q) {
  constexpr double kClose = 0.00000005;  // remainders below this end the expansion
  constexpr int kMaxTerms = 64;
  double B = x, P2 = 0, P1 = 1, Q2 = 1, Q1 = 0;
  P = 0;
  Q = 1;
  for (int k = 0; k < kMaxTerms && Q1 < maxden; ++k) {
    const double A = std::floor(B);
    P = A * P1 + P2;
    Q = A * Q1 + Q2;
    if (B - A < kClose) break;
    B = 1 / (B - A);
    P2 = P1;
    P1 = P;
    Q2 = Q1;
    Q1 = Q;
  }
  if (Q > maxden) {
    if (Q1 > maxden) {
      Q = Q2;
      P = P2;
    } else {
      Q = Q1;
      P = P1;
    }
  }
}

// A fixed denominator q: the numerator is round(a * q), taken from the value's 15
// significant digits (a = D * 10^k) in exact integer arithmetic, so that no digit is
// made up by binary rounding however large q is. Sets the improper numerator's digits
// (total), the whole part's digits and the numerator of the proper part (p).
void fixed_fraction(double a, std::uint64_t q, char* tbuf, char* wbuf, IntDigits& total,
                    IntDigits& whole, std::uint64_t& p) {
  const Decimal x = to_decimal(a);
  unsigned __int128 D = 0;
  for (int i = 0; i < x.n; ++i) D = D * 10 + static_cast<unsigned>(x.d[i] - '0');
  const int k = x.point - x.n;
  const unsigned __int128 Dq = D * q;  // below 10^15 * 10^19
  p = 0;
  if (x.zero()) {
    total = whole = IntDigits{};
  } else if (k >= 0) {
    // A whole number: no proper part; the digits end in k zeros.
    total = int_digits_of(Dq, tbuf);
    total.len += k;
    for (int i = 0; i < x.n; ++i) wbuf[i] = x.d[i];
    whole = IntDigits{wbuf, x.n, x.point};
  } else {
    constexpr int kMaxShift = 34;  // D * q < 10^34: a larger divisor rounds it to 0
    unsigned __int128 t = 0;
    if (-k <= kMaxShift) {
      unsigned __int128 pw = 1;
      for (int i = 0; i < -k; ++i) pw *= 10;
      t = (Dq + pw / 2) / pw;
    }
    total = int_digits_of(t, tbuf);
    whole = int_digits_of(t / q, wbuf);
    p = static_cast<std::uint64_t>(t % q);
  }
}

void render_fraction(const Section& s, double a, double signed_value, bool general_signed,
                     std::string& out) {
  if (s.scale10 != 0) a *= std::pow(10.0, s.scale10);
  constexpr double kExactLimit = 9007199254740992.0;  // 2^53: no fractional part above
  std::uint64_t maxden = 1;
  for (int k = 0; k < s.den_count && k < kMaxFractionDenominatorDigits; ++k) maxden *= 10;
  maxden = maxden > 1 ? maxden - 1 : 1;

  char wbuf[48], nbuf[48], dbuf[48];
  IntDigits W, N;
  Decimal big;  // the digits of a value too large to hold a fractional part
  std::uint64_t p = 0, q = 1;
  if (s.fixed_den) {
    q = s.fixed_den;
    IntDigits whole, total;
    fixed_fraction(a, q, nbuf, wbuf, total, whole, p);
    if (s.mixed) {
      W = whole;
      N = int_digits_of(static_cast<unsigned __int128>(p), nbuf);
    } else {
      N = total;
    }
  } else if (!(a < kExactLimit)) {
    // Too large to hold a fractional part: the whole number over 1.
    big = to_decimal(a);
    big.round_decimals(0);
    (s.mixed ? W : N) = int_digits_of(big);
  } else {
    double P = 0, Q = 1;
    convergent_fraction(a, static_cast<double>(maxden), P, Q);
    if (!(Q >= 1)) Q = 1;
    q = static_cast<std::uint64_t>(Q);
    const auto total = static_cast<unsigned __int128>(P);
    const unsigned __int128 whole = total / q;
    p = static_cast<std::uint64_t>(total - whole * q);
    if (s.mixed) {
      W = int_digits_of(whole, wbuf);
      N = int_digits_of(static_cast<unsigned __int128>(p), nbuf);
    } else {
      N = int_digits_of(total, nbuf);
    }
  }
  if (!s.mixed && N.len == 0) N = IntDigits{"0", 1, 1};
  const IntDigits Q = int_digits_of(static_cast<unsigned __int128>(q), dbuf);
  const bool blank = s.mixed && p == 0;
  const bool show_zero = s.mixed && W.len == 0 && p == 0;
  bool emitted = false, emitted_num = false;
  for (std::size_t i = 0; i < s.toks.size(); ++i) {
    const Token& t = s.toks[i];
    const bool in_fraction = i >= s.num_first && i <= s.den_last;
    switch (t.kind) {
      case Tok::Literal:
        if (blank && in_fraction && i > s.num_first)
          out.append(literal_width(s, t), ' ');
        else
          append_literal(s, t, out);
        break;
      case Tok::Digit:
        if (t.role == Role::Int) {
          if (show_zero && t.a == 0)
            out += '0';
          else
            put_right_aligned(t.ch, static_cast<int>(t.a), s.int_count, W, s.grouping, emitted,
                              out);
        } else if (t.role == Role::Num) {
          if (blank)
            out += ' ';
          else
            put_right_aligned(t.ch, static_cast<int>(t.a), s.num_count, N, false, emitted_num,
                              out);
        } else if (t.role == Role::Den) {
          const int k = static_cast<int>(t.a);
          if (blank) {
            out += ' ';
          } else if (k < Q.len) {
            if (k == s.den_count - 1)
              out.append(Q.d + k, static_cast<std::size_t>(Q.len - k));
            else
              out += Q.d[k];
          } else if (t.ch != '#') {
            out += ' ';
          }
        }
        break;
      case Tok::Slash:
        out += blank ? ' ' : '/';
        break;
      case Tok::FixedDen:
        if (blank)
          out.append(t.b, ' ');
        else
          append_literal(s, t, out);
        break;
      case Tok::General:
        append_general(s, general_signed ? signed_value : a, out);
        break;
      default:
        break;
    }
  }
}

}  // namespace

void append_hashes(std::string& out) { out.append(kHashFillLength, '#'); }

void render_number_tokens(const Section& s, double value, bool negative_prefix,
                          bool general_signed, std::string& out) {
  const double a = std::fabs(value);
  if (negative_prefix) out += '-';
  if (s.is_fraction)
    render_fraction(s, a, value, general_signed, out);
  else if (s.is_exp)
    render_exponent(s, a, value, general_signed, out);
  else
    render_plain(s, a, value, general_signed, out);
}

void render_number_section(const Section& s, double value, bool negative_prefix,
                           bool general_signed, std::string& out) {
  if (!s.simple) return render_number_tokens(s, value, negative_prefix, general_signed, out);
  if (negative_prefix) out += '-';
  render_simple(s, std::fabs(value), out);
}

void plan_section(Section& s) {
  s.simple = false;
  s.int_zeros = 0;
  s.head.clear();
  s.tail.clear();
  s.shows_date = false;
  if (s.kind == SectionKind::Date) {
    for (const Token& t : s.toks)
      if (t.kind == Tok::Year || t.kind == Tok::Month || t.kind == Tok::Day ||
          t.kind == Tok::Buddhist || t.kind == Tok::EraYear)
        s.shows_date = true;
    return;
  }
  if (s.kind != SectionKind::Number || s.is_fraction || s.int_count == 0) return;
  // (An exponent of more digits than render_simple has room for takes the token walk.)
  if (s.is_exp && (s.exp_count == 0 || s.exp_count > kMaxSimpleExponentDigits)) return;
  // Literals, the integer placeholders, the point and its placeholders, the exponent
  // and its placeholders, literals.
  enum class Part { Head, Int, Frac, Exp, Tail } part = Part::Head;
  std::string head, tail;
  int zeros = 0;
  for (const Token& t : s.toks) {
    switch (t.kind) {
      case Tok::Nothing:
        break;
      case Tok::Literal:
        if (part == Part::Head) {
          head.append(s.lits, t.a, t.b);
        } else {
          part = Part::Tail;
          tail.append(s.lits, t.a, t.b);
        }
        break;
      case Tok::Digit:
        if (part == Part::Head) part = Part::Int;
        if (part == Part::Int && t.role == Role::Int) {
          // '#' placeholders, then '0' ones (only '0' before an exponent).
          if (t.ch == '0')
            ++zeros;
          else if (t.ch != '#' || zeros > 0 || s.is_exp)
            return;
        } else if (!(t.ch == '0' && ((part == Part::Frac && t.role == Role::Frac) ||
                                     (part == Part::Exp && t.role == Role::Exp)))) {
          return;
        }
        break;
      case Tok::Point:
        if (part != Part::Int) return;
        part = Part::Frac;
        break;
      case Tok::Exp:
        if (part != Part::Int && part != Part::Frac) return;
        part = Part::Exp;
        break;
      default:
        return;
    }
  }
  s.simple = true;
  s.int_zeros = zeros;
  s.head = std::move(head);
  s.tail = std::move(tail);
}

Format::Format() : impl_(std::make_unique<FormatImpl>()) {}
Format::~Format() = default;

std::shared_ptr<const Format> Format::parse(std::string_view code) {
  std::shared_ptr<Format> f(new Format());
  parse_format(code, *f->impl_);
  return f;
}

bool Format::has_error() const { return impl_->error; }
bool Format::is_date() const { return impl_->date; }
bool Format::is_general() const { return impl_->general; }

std::string Format::render(double value, bool date1904) const {
  std::string out;
  render(value, date1904, out);
  return out;
}

namespace {

bool matches(const Section& s, double v) {
  switch (s.op) {
    case CondOp::Eq: return v == s.limit;
    case CondOp::Ne: return v != s.limit;
    case CondOp::Lt: return v < s.limit;
    case CondOp::Le: return v <= s.limit;
    case CondOp::Gt: return v > s.limit;
    case CondOp::Ge: return v >= s.limit;
    case CondOp::None: return true;
  }
  return true;
}

// A section for numbers below a limit at or below zero ([<0], [<=-25]) shows their
// size without a sign, like the usual negative section. Other conditions keep the sign.
bool negative_section(const Section& s) {
  return (s.op == CondOp::Lt || s.op == CondOp::Le) && s.limit <= 0;
}

// A negative value of a size below kNegligibleNegative that a plain number section
// shows as zero (-1.84E-16 under 0.000) is taken for zero: it shows without a sign.
// Larger values that merely round to zero keep the sign (-0.0004 shows -0.000).
bool negligible_negative(const Section& s, double value) {
  if (!(value > -kNegligibleNegative) || s.kind != SectionKind::Number || s.is_exp ||
      s.is_fraction)
    return false;
  return plain_decimal(s, -value).zero();
}

}  // namespace

void Format::render(double value, bool date1904, std::string& out) const {
  const FormatImpl& f = *impl_;
  if (!std::isfinite(value) && !f.general) {
    out += "#NUM!";
    return;
  }
  if (value == 0) value = 0;  // no negative zero
  if (f.general) {
    format_general(value, out);
    return;
  }
  const int n = f.number_count;
  int idx = 0;
  // How the sign shows: a '-' in front (prefix), or not at all (the section stands for
  // negative numbers); a General inside the usual negative section keeps its sign.
  bool prefix = false, general_signed = false, absolute = false;
  if (!f.conditional) {
    if (n == 1 || value > 0 || (n == 2 && value == 0)) {
      idx = 0;
    } else if (value < 0) {
      idx = 1;
    } else {
      idx = 2;
    }
    if (value < 0) {
      if (idx == 0) {
        prefix = true;
      } else {
        absolute = true;
        general_signed = true;
      }
    }
  } else {
    const Section& s0 = f.sections[0];
    bool m0 = s0.op != CondOp::None ? matches(s0, value)
                                     : (n == 1 || (n == 2 ? value >= 0 : value > 0));
    if (m0) {
      idx = 0;
    } else if (n >= 2) {
      const Section& s1 = f.sections[1];
      bool m1 = s1.op != CondOp::None ? matches(s1, value) : (n == 2 || value < 0);
      idx = m1 ? 1 : (n >= 3 ? 2 : 1);
    } else {
      format_general(value, out);
      return;
    }
    if (value < 0) {
      const Section& s = f.sections[static_cast<std::size_t>(idx)];
      bool implicit_negative = idx == 1 && s.op == CondOp::None &&
                               (s0.op == CondOp::Gt || s0.op == CondOp::Ge) && s0.limit >= 0;
      if (negative_section(s) || implicit_negative)
        absolute = true;
      else
        prefix = true;
    }
  }
  const Section& s = f.sections[static_cast<std::size_t>(idx)];
  if (prefix && negligible_negative(s, value)) prefix = false;
  switch (s.kind) {
    case SectionKind::Empty:
    case SectionKind::Text:
      return;
    case SectionKind::General:
      append_general(s, absolute && !general_signed ? std::fabs(value) : value, out);
      return;
    case SectionKind::Date:
      render_date_section(s, absolute ? std::fabs(value) : value, date1904, out);
      return;
    case SectionKind::Number:
      render_number_section(s, value, prefix, general_signed, out);
      return;
  }
}

void Format::render_text(std::string_view text, std::string& out) const {
  const FormatImpl& f = *impl_;
  if (f.error || f.text_index < 0) {
    out.append(text);
    return;
  }
  // An empty text stays empty.
  if (text.empty()) return;
  const Section& s = f.sections[static_cast<std::size_t>(f.text_index)];
  for (const Token& t : s.toks) {
    if (t.kind == Tok::Literal)
      append_literal(s, t, out);
    else if (t.kind == Tok::Text || t.kind == Tok::General)
      out.append(text);
  }
}

}  // namespace sheets::numfmt
