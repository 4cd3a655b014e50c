// Rendering of date and time sections from serial numbers.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "sheets/numfmt/numfmt_impl.h"

namespace sheets::numfmt {

namespace {

// First serial past 9999-12-31 in each date system.
constexpr std::int64_t kSerialLimit1900 = 2958466;
constexpr std::int64_t kSerialLimit1904 = 2957004;
// Days from 1970-01-01 back to the epoch of each system (serial 0).
constexpr std::int64_t kEpochOffset1900 = 25569;  // serial 25569 is 1970-01-01
constexpr std::int64_t kEpochOffset1904 = 24107;
constexpr std::int64_t kSecondsPerDay = 86400;

constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",
                                       "May",     "June",     "July",      "August",
                                       "September", "October", "November", "December"};
constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

struct Civil {
  int y = 1900, m = 1, d = 0;
};

// Gregorian date of a day count from 1970-01-01, for days from 0000-03-01 on (every
// serial of both date systems is). The Euclidean affine form of Neri and Schneider
// ("Euclidean affine functions and their application to calendar algorithms",
// 2022): in a calendar whose years start on 1 March, a few multiplications give the
// century, the year in it, the day in the year, and from that month and day.
Civil civil_from_days(std::int64_t z) {
  const auto n = static_cast<std::uint32_t>(z + 719468);  // days from 0000-03-01
  const std::uint32_t n1 = 4 * n + 3;
  const std::uint32_t century = n1 / 146097;
  const std::uint32_t n2 = n1 % 146097 | 3;  // 4 x (day of the century) + 3
  const std::uint64_t p2 = std::uint64_t{2939745} * n2;
  const auto year_of_century = static_cast<std::uint32_t>(p2 >> 32);
  const std::uint32_t day_of_year = static_cast<std::uint32_t>(p2) / 2939745 / 4;
  const std::uint32_t n3 = 2141 * day_of_year + 197913;
  const std::uint32_t month = n3 >> 16;  // 3 (March) to 14 (February)
  const std::uint32_t day = (n3 & 0xFFFF) / 2141 + 1;
  const bool jan_feb = day_of_year >= 306;
  Civil c;
  c.y = static_cast<int>(100 * century + year_of_century + (jan_feb ? 1 : 0));
  c.m = static_cast<int>(jan_feb ? month - 12 : month);
  c.d = static_cast<int>(day);
  return c;
}

// Tabular Islamic (Hijri) date of a day count from 1970-01-01.
Civil hijri_from_days(std::int64_t z) {
  std::int64_t l = z + 2440588 - 1948439 + 10632;
  const std::int64_t n = (l - 1) / 10631;
  l = l - 10631 * n + 354;
  const std::int64_t j = ((10985 - l) / 5316) * ((50 * l) / 17719) + (l / 5670) * ((43 * l) / 15238);
  l = l - ((30 - j) / 15) * ((17719 * j) / 50) - (j / 16) * ((15238 * j) / 43) + 29;
  const std::int64_t m = (24 * l) / 709;
  Civil c;
  c.d = static_cast<int>(l - (709 * m) / 24);
  c.m = static_cast<int>(m);
  c.y = static_cast<int>(30 * n + j - 30);
  return c;
}

// The longest text of a field other than a literal: a day or month name, or a number
// of up to 20 digits.
constexpr std::ptrdiff_t kFieldRoom = 24;

// Writes v in decimal with at least min_width digits at p; returns the end.
char* put_number(char* p, std::uint64_t v, int min_width) {
  if (v < 100 && min_width <= 2) {
    if (v >= 10 || min_width == 2) {
      std::memcpy(p, kDigitPairs.c + 2 * v, 2);
      return p + 2;
    }
    *p = static_cast<char>('0' + v);
    return p + 1;
  }
  if (v < 10000 && min_width == 4) {
    std::memcpy(p, kDigitPairs.c + 2 * (v / 100), 2);
    std::memcpy(p + 2, kDigitPairs.c + 2 * (v % 100), 2);
    return p + 4;
  }
  char tmp[kFieldRoom];
  char* const end = tmp + sizeof tmp;
  for (const char* d = put_decimal_backwards(v, min_width, end); d != end; ++d) *p++ = *d;
  return p;
}

// Writes the first n characters of a name (n = -1: all of it) at p; returns the end.
char* put_name(char* p, const char* name, int n) {
  for (int k = 0; name[k] != 0 && k != n; ++k) *p++ = name[k];
  return p;
}

}  // namespace

void render_date_section(const Section& s, double value, bool date1904, std::string& out) {
  const std::int64_t limit = date1904 ? kSerialLimit1904 : kSerialLimit1900;
  // The 1904 system shows a negative serial as its size after a minus sign (negative
  // times); the 1900 system cannot show it, except through a section made only of
  // elapsed counts ([h], [mm], [ss]), which shows a negative duration the same way:
  // [h] of -1.2 is -28.
  if ((date1904 || s.elapsed_only) && value < 0 && value > -static_cast<double>(limit)) {
    out += '-';
    value = -value;
  }
  if (!(value >= 0) || value >= static_cast<double>(limit)) {
    append_hashes(out);
    return;
  }
  // The time is rounded to the precision shown before it is split into fields.
  std::int64_t scale = 1;
  for (int k = 0; k < s.subsec; ++k) scale *= 10;
  const std::int64_t per_day = kSecondsPerDay * scale;
  // Not negative, so the conversion rounds down.
  const auto total = static_cast<std::int64_t>(value * static_cast<double>(per_day) + 0.5);
  std::int64_t days, secs, sub = 0;
  if (scale == 1) {
    days = total / kSecondsPerDay;
    secs = total % kSecondsPerDay;
  } else {
    days = total / per_day;
    const std::int64_t rem = total % per_day;
    secs = rem / scale;
    sub = rem % scale;
  }
  if (days >= limit) {
    append_hashes(out);
    return;
  }
  const std::int64_t hour = secs / 3600, minute = secs / 60 % 60, second = secs % 60;

  Civil c;
  int dow;  // 0 = Sunday
  if (date1904) {
    const std::int64_t epoch_days = days - kEpochOffset1904;  // days from 1970-01-01
    if (s.shows_date) c = s.hijri ? hijri_from_days(epoch_days) : civil_from_days(epoch_days);
    dow = static_cast<int>((days + 5) % 7);
  } else {
    // The 1900 system counts a 29 February 1900 (serial 60) and a day 0.
    const std::int64_t epoch_days = days < 61 ? days - kEpochOffset1900 + 1 : days - kEpochOffset1900;
    if (!s.shows_date) {
    } else if (s.hijri) {
      c = hijri_from_days(epoch_days);
    } else if (days == 0) {
      c = Civil{1900, 1, 0};
    } else if (days == 60) {
      c = Civil{1900, 2, 29};
    } else {
      c = civil_from_days(epoch_days);
    }
    dow = static_cast<int>((days + 6) % 7);
  }

  // The text is gathered on the stack and appended in one piece (in more when long).
  char buf[160];
  char* p = buf;
  auto flush = [&] {
    out.append(buf, static_cast<std::size_t>(p - buf));
    p = buf;
  };
  for (const Token& t : s.toks) {
    if (buf + sizeof buf - p < kFieldRoom) flush();
    switch (t.kind) {
      case Tok::Literal:
        if (t.b == 1) {  // most literals of a date: '/', '-', ':', ' '
          *p++ = s.lits[t.a];
        } else if (buf + sizeof buf - p >= static_cast<std::ptrdiff_t>(t.b)) {
          std::memcpy(p, s.lits.data() + t.a, t.b);
          p += t.b;
        } else {
          flush();
          out.append(s.lits, t.a, t.b);
        }
        break;
      case Tok::Year:
        if (t.width <= 2)
          p = put_number(p, static_cast<std::uint64_t>(c.y % 100), 2);
        else
          p = put_number(p, static_cast<std::uint64_t>(c.y), 4);
        break;
      case Tok::Buddhist:
        if (t.width <= 2)
          p = put_number(p, static_cast<std::uint64_t>((c.y + 543) % 100), 2);
        else
          p = put_number(p, static_cast<std::uint64_t>(c.y + 543), 4);
        break;
      case Tok::EraYear:
        p = put_number(p, static_cast<std::uint64_t>(c.y), 1);
        break;
      case Tok::Month: {
        const char* name = kMonthNames[c.m >= 1 && c.m <= 12 ? c.m - 1 : 0];
        if (t.width <= 2)
          p = put_number(p, static_cast<std::uint64_t>(c.m), t.width);
        else
          p = put_name(p, name, t.width == 3 ? 3 : t.width == 5 ? 1 : -1);
        break;
      }
      case Tok::Day:
        if (t.width <= 2)
          p = put_number(p, static_cast<std::uint64_t>(c.d), t.width);
        else
          p = put_name(p, kDayNames[dow], t.width == 3 ? 3 : -1);
        break;
      case Tok::Hour: {
        std::int64_t h = hour;
        if (s.hour12) {
          h %= 12;
          if (h == 0) h = 12;
        }
        p = put_number(p, static_cast<std::uint64_t>(h), t.width);
        break;
      }
      case Tok::Minute:
        p = put_number(p, static_cast<std::uint64_t>(minute), t.width);
        break;
      case Tok::Second:
        p = put_number(p, static_cast<std::uint64_t>(second), t.width);
        break;
      case Tok::SubSecond: {
        *p++ = '.';
        char digits[8];
        std::int64_t v = sub;
        for (int k = s.subsec - 1; k >= 0; --k) {
          digits[k] = static_cast<char>('0' + v % 10);
          v /= 10;
        }
        for (int k = 0; k < t.width; ++k) *p++ = digits[k];
        break;
      }
      case Tok::AmPm:
        *p++ = hour < 12 ? 'A' : 'P';
        *p++ = 'M';
        break;
      case Tok::AP:
        *p++ = s.lits[t.a + (hour < 12 ? 0 : 1)];
        break;
      case Tok::ElapsedH:
        p = put_number(p, static_cast<std::uint64_t>(total / (3600 * scale)), t.width);
        break;
      case Tok::ElapsedM:
        p = put_number(p, static_cast<std::uint64_t>(total / (60 * scale)), t.width);
        break;
      case Tok::ElapsedS:
        p = put_number(p, static_cast<std::uint64_t>(total / scale), t.width);
        break;
      default:
        break;
    }
  }
  flush();
}

}  // namespace sheets::numfmt
