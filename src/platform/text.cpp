/*
 * Converts between UTF-8 and UTF-16, UTF-32 and wide strings through one decoder, decode_one, and
 * one encoder, append_utf8, so every form replaces invalid input by U+FFFD in the same way. Case
 * mapping uses fixed ASCII rules below 0x80 and otherwise the character-type locale that
 * case_locale chooses once per process. The case-insensitive comparisons decode both strings step
 * by step, fold each code point, and fall back to raw bytes for undecodable ones. Line splitting,
 * byte-order-mark detection, replacement and percent encoding work on bytes.
 */
#include "platform/text.h"

#include <clocale>
#include <cstring>
#include <cwctype>
#include <langinfo.h>
#include <locale.h>

namespace platform::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i], advancing i. Overlong forms, surrogates and
// values beyond U+10FFFF give U+FFFD and consume one byte.
char32_t decode_one(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  // The lead byte's high bits give the sequence length and its low bits start the code point. A
  // lone continuation byte, or a byte from 0xF8 up, falls to the else branch.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return kReplacement;
  }
  // A sequence cut off by the end of the input consumes only its lead byte, and the bytes after it
  // are then decoded on their own.
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  // kMin is indexed by len and holds the smallest code point each length may encode. C0 80 decodes
  // to 0, which is below 0x80, so it is rejected; the 80 that follows then becomes a second
  // U+FFFD.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

locale_t case_locale() {
  // The lambda runs once per process, even under concurrent first calls, and the chosen locale is
  // kept for the program's lifetime. The user's locale is used only when its codeset is UTF-8;
  // otherwise it is freed and C.UTF-8 is tried, then plain C.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (l) {
      const char* cs = nl_langinfo_l(CODESET, l);
      if (cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0)) return l;
      freelocale(l);
    }
    l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  // Values that no UTF-8 can hold are written as U+FFFD rather than as bytes a decoder would
  // reject.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string utf8_to_utf32(std::string_view s) {
  std::u32string r;
  // Each code point takes at least one byte, so this reservation is never too small.
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) r += decode_one(s, i);
  return r;
}

std::string utf32_to_utf8(std::u32string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char32_t c : s) append_utf8(r, c);
  return r;
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = decode_one(s, i);
    // Code points above 0xFFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600; its top
    // ten bits give 0xD83D and its low ten bits give 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      r += static_cast<char16_t>(0xD800 + (c >> 10));
      r += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      r += static_cast<char16_t>(c);
    }
  }
  return r;
}

std::string utf16_to_utf8(std::u16string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // Only a high surrogate followed by a low one combines. A low one first, or a lone half,
    // becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    append_utf8(r, c);
  }
  return r;
}

std::wstring utf8_to_wide(std::string_view s) {
  static_assert(sizeof(wchar_t) == 4, "wide strings hold code points on this platform");
  std::wstring r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) r += static_cast<wchar_t>(decode_one(s, i));
  return r;
}

std::string wide_to_utf8(std::wstring_view s) {
  std::string r;
  r.reserve(s.size());
  for (wchar_t c : s) append_utf8(r, static_cast<char32_t>(c));
  return r;
}

std::string decode_text_file(std::string_view b) {
  // The UTF-8 mark is checked first and only dropped, since the bytes after it are already UTF-8.
  if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") return std::string(b.substr(3));
  auto utf16 = [&](bool little) {
    std::u16string u;
    u.reserve(b.size() / 2);
    // i starts at 2 to skip the mark. An odd last byte has no partner and is dropped.
    for (std::size_t i = 2; i + 1 < b.size(); i += 2) {
      // little picks which byte of each pair is the low byte.
      auto lo = static_cast<unsigned char>(b[little ? i : i + 1]);
      auto hi = static_cast<unsigned char>(b[little ? i + 1 : i]);
      u += static_cast<char16_t>(lo | (hi << 8));
    }
    return utf16_to_utf8(u);
  };
  if (b.size() >= 2 && b.substr(0, 2) == "\xFF\xFE") return utf16(true);
  if (b.size() >= 2 && b.substr(0, 2) == "\xFE\xFF") return utf16(false);
  return std::string(b);
}

std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' || s[i] == '\n') {
      lines.emplace_back(s.substr(start, i - start));
      // CR LF counts as one break, so it adds one line and no empty one. For example, a\r\nb\n
      // gives a and b, while a\n\nb gives a, an empty line and b.
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  // Text after the last break is the final line. A break at the very end adds nothing, and empty
  // input gives no lines.
  if (start < s.size()) lines.emplace_back(s.substr(start));
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string r;
  for (const auto& l : lines) {
    r += l;
    // The last line also gets CR LF, so split_lines gives the same lines back as long as none of
    // them holds a CR or LF.
    r += "\r\n";
  }
  return r;
}

char32_t to_lower(char32_t c) {
  // ASCII folds by fixed rules so that no locale can change it.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), case_locale()));
}

char32_t to_upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), case_locale()));
}

std::string to_lower(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) append_utf8(r, to_lower(decode_one(s, i)));
  return r;
}

std::string to_upper(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) append_utf8(r, to_upper(decode_one(s, i)));
  return r;
}

int compare_nocase(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    std::size_t si = i, sj = j;
    char32_t ca = to_lower(decode_one(a, i));
    char32_t cb = to_lower(decode_one(b, j));
    // Code points are compared after folding, so the order follows folded code points, not bytes.
    if (ca != cb) return ca < cb ? -1 : 1;
    // Bytes that are no UTF-8 (a name in an 8-bit encoding) compare as bytes, so
    // that two different such names never count as equal.
    if (ca == kReplacement) {
      // ca equals cb here, so both sides were undecodable, and the bytes each one consumed decide.
      int c = a.substr(si, i - si).compare(b.substr(sj, j - sj));
      if (c != 0) return c < 0 ? -1 : 1;
    }
  }
  // One string ran out first; the longer one sorts after.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool equals_nocase(std::string_view a, std::string_view b) {
  // Identical bytes are equal without any decoding.
  if (a.size() == b.size() && a == b) return true;
  return compare_nocase(a, b) == 0;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  // Only ASCII letters fold, so equal strings must have equal byte lengths.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  std::size_t i = 0, j = 0;
  while (j < prefix.size()) {
    // s ran out before the prefix did.
    if (i >= s.size()) return false;
    std::size_t si = i, sj = j;
    char32_t cs = to_lower(decode_one(s, i));
    if (cs != to_lower(decode_one(prefix, j))) return false;
    // As in compare_nocase, undecodable bytes must match exactly.
    if (cs == kReplacement && s.substr(si, i - si) != prefix.substr(sj, j - sj)) return false;
  }
  return true;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  // An empty from would match at every position without moving on, so the input is returned
  // unchanged.
  if (from.empty()) return std::string(s);
  std::string r;
  r.reserve(s.size());
  std::size_t pos = 0;
  for (;;) {
    auto k = s.find(from, pos);
    if (k == std::string_view::npos) break;
    r.append(s.substr(pos, k - pos));
    r.append(to);
    // The search resumes after each match, so matches never overlap: aaa with aa replaced by b
    // gives ba.
    pos = k + from.size();
  }
  r.append(s.substr(pos));
  return r;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    // The unsigned value keeps bytes from 0x80 up in range, so c >> 4 and c & 15 index kHex with 0
    // to 15.
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      // The high nibble comes first, then the low one: a space, 0x20, becomes %20, and the byte
      // 0xC3 becomes %C3.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit_value(s[i + 1]) >= 0 && hex_digit_value(s[i + 2]) >= 0) {
      // The two digits give the byte: %4a is 4 * 16 + 10 = 0x4A.
      out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace platform::text
