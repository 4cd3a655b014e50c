// East Asian numerals of the [DBNum1], [DBNum2] and [DBNum3] codes: with the locale
// tag of Chinese (PRC [$-804], Taiwan [$-404]), Japanese ([$-411]) or Korean
// ([$-412]), a General field shows a whole number in that script's positional form,
// 12323 as 一万二千三百二十三 (DBNum1, PRC). DBNum1 is the common form, DBNum2 the
// financial one, DBNum3 full-width digits with the common units.
//
// Not handled (the digits show as without the code): fractions and numbers too large
// for General to show in full, digit placeholders (0, #, ?), dates and times, DBNum4,
// and other locales.
#include <cmath>
#include <cstdint>

#include "sheets/numfmt/numfmt_impl.h"

namespace sheets::numfmt {

struct Numerals {
  const char* digit[10];
  const char* small_unit[3];  // ten, hundred, thousand
  const char* large_unit[2];  // ten thousand, hundred million
  bool zeros;                 // a zero digit inside the number is read ("one thousand zero five")
  bool bare_small_units;      // a one before ten, hundred or thousand is not written
};

namespace {

#define FW_DIGITS "０", "１", "２", "３", "４", "５", "６", "７", "８", "９"

// Chinese (PRC): common, financial, full-width.
constexpr Numerals kChineseS1 = {{"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"},
                                 {"十", "百", "千"}, {"万", "亿"}, true, false};
constexpr Numerals kChineseS2 = {{"零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖"},
                                 {"拾", "佰", "仟"}, {"万", "亿"}, true, false};
constexpr Numerals kChineseS3 = {{FW_DIGITS}, {"十", "百", "千"}, {"万", "亿"}, true, false};
// Chinese (Taiwan).
constexpr Numerals kChineseT1 = {{"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"},
                                 {"十", "百", "千"}, {"萬", "億"}, true, false};
constexpr Numerals kChineseT2 = {{"零", "壹", "貳", "參", "肆", "伍", "陸", "柒", "捌", "玖"},
                                 {"拾", "佰", "仟"}, {"萬", "億"}, true, false};
constexpr Numerals kChineseT3 = {{FW_DIGITS}, {"十", "百", "千"}, {"萬", "億"}, true, false};
// Japanese: kanji, daiji, full-width; zeros are not read.
constexpr Numerals kJapanese1 = {{"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"},
                                 {"十", "百", "千"}, {"万", "億"}, false, true};
constexpr Numerals kJapanese2 = {{"〇", "壱", "弐", "参", "四", "伍", "六", "七", "八", "九"},
                                 {"拾", "百", "阡"}, {"萬", "億"}, false, false};
constexpr Numerals kJapanese3 = {{FW_DIGITS}, {"十", "百", "千"}, {"万", "億"}, false, true};
// Korean: hanja, financial hanja, full-width; zeros are not read.
constexpr Numerals kKorean1 = {{"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"},
                               {"十", "百", "千"}, {"萬", "億"}, false, true};
constexpr Numerals kKorean2 = {{"零", "壹", "貳", "參", "四", "五", "六", "七", "八", "九"},
                               {"拾", "百", "阡"}, {"萬", "億"}, false, false};
constexpr Numerals kKorean3 = {{FW_DIGITS}, {"十", "百", "千"}, {"萬", "億"}, false, true};

#undef FW_DIGITS

// General shows whole numbers of up to this many digits in full.
constexpr double kLargestWhole = 99999999999.0;

}  // namespace

const Numerals* east_asian_numerals(int dbnum, std::uint32_t lcid) {
  if (dbnum < 1 || dbnum > 3) return nullptr;
  static const Numerals* const kTable[4][3] = {
      {&kChineseS1, &kChineseS2, &kChineseS3},
      {&kChineseT1, &kChineseT2, &kChineseT3},
      {&kJapanese1, &kJapanese2, &kJapanese3},
      {&kKorean1, &kKorean2, &kKorean3},
  };
  int script;
  switch (lcid & 0xFFFF) {
    case 0x0804: script = 0; break;
    case 0x0404: script = 1; break;
    case 0x0411: script = 2; break;
    case 0x0412: script = 3; break;
    default: return nullptr;
  }
  return kTable[script][dbnum - 1];
}

bool append_numerals(const Numerals& nm, double value, std::string& out) {
  const double a = std::fabs(value);
  if (!(a <= kLargestWhole) || a != std::floor(a)) return false;
  auto n = static_cast<std::uint64_t>(a);
  if (value < 0) out += '-';
  if (n == 0) {
    out += nm.digit[0];
    return true;
  }
  // Groups of four digits, the highest first: hundred millions, ten thousands, ones.
  const std::uint64_t groups[3] = {n / 100000000, n / 10000 % 10000, n % 10000};
  bool written = false, zero_pending = false;
  for (int g = 0; g < 3; ++g) {
    std::uint64_t v = groups[g];
    if (v == 0) {
      zero_pending = written;
      continue;
    }
    for (int pos = 3; pos >= 0; --pos) {
      std::uint64_t p10 = pos == 3 ? 1000 : pos == 2 ? 100 : pos == 1 ? 10 : 1;
      int d = static_cast<int>(v / p10 % 10);
      if (d == 0) {
        zero_pending = zero_pending || written;
        continue;
      }
      if (zero_pending && nm.zeros) out += nm.digit[0];
      zero_pending = false;
      if (pos == 0 || d != 1 || !nm.bare_small_units) out += nm.digit[d];
      if (pos > 0) out += nm.small_unit[pos - 1];
      written = true;
    }
    if (g < 2) out += nm.large_unit[1 - g];
  }
  return true;
}

}  // namespace sheets::numfmt
