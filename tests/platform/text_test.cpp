// Text helpers: conversions, text files, lines and case-insensitive comparison.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

namespace text = platform::text;

// The sample holds one-, two-, three- and four-byte UTF-8 characters. Only the last lies outside
// the Basic Multilingual Plane, so it is the only one that becomes two UTF-16 units: the surrogate
// pair at the end of the expected value.
TEST(Text, Utf16RoundTripIncludingSurrogatePairs) {
  const std::string s = "aé€𝄞";
  std::u16string u = text::utf8_to_utf16(s);
  EXPECT_EQ(u, (std::u16string{u'a', u'é', u'€', 0xD834, 0xDD1E}));
  EXPECT_EQ(text::utf16_to_utf8(u), s);
}

// Bad input gives replacement characters instead of an error, and the count matters. Per these
// expectations, the overlong pair and the cut-short sequence each give one U+FFFD per byte
// present. A lone high surrogate becomes the UTF-8 form of U+FFFD, and the unit after it still
// decodes.
TEST(Text, InvalidInputBecomesReplacementCharacters) {
  EXPECT_EQ(text::utf8_to_utf32("a\xFF" "b"), (std::u32string{U'a', 0xFFFD, U'b'}));
  EXPECT_EQ(text::utf8_to_utf32("\xC0\xAF"), (std::u32string{0xFFFD, 0xFFFD})) << "overlong form";
  EXPECT_EQ(text::utf8_to_utf32("\xE2\x82"), (std::u32string{0xFFFD, 0xFFFD})) << "cut short";
  EXPECT_EQ(text::utf16_to_utf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx") << "lone surrogate";
}

// One row of the parameter table. name becomes the suffix of the instance's test name, bytes is
// the raw file content, and expected is the decoded UTF-8.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string expected;
};

class DecodeTextFileTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTextFileTest, ByteOrderMarkSelectsTheEncoding) {
  EXPECT_EQ(text::decode_text_file(GetParam().bytes), GetParam().expected);
}

// The UTF-16 rows are built with an explicit length so their embedded zero bytes survive, since a
// plain literal would stop at the first NUL. In utf16le_odd_byte, three bytes follow the two-byte
// mark: only the whole unit "A" decodes and the trailing byte is dropped. A mark with no text
// decodes to "".
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTextFileTest,
    ::testing::Values(DecodeCase{"plain", "A=\xC3\xA9", "A=\xC3\xA9"},
                      DecodeCase{"utf8_bom", "\xEF\xBB\xBF" "A=1", "A=1"},
                      DecodeCase{"utf16le", std::string("\xFF\xFE" "A\0=\0\xE9\0", 8), "A=\xC3\xA9"},
                      DecodeCase{"utf16be", std::string("\xFE\xFF\0A\0=\0\xE9", 8), "A=\xC3\xA9"},
                      DecodeCase{"utf16le_odd_byte", std::string("\xFF\xFE" "A\0B", 5), "A"},
                      DecodeCase{"empty", "", ""}, DecodeCase{"bom_only", "\xFF\xFE", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// "\r\n", a lone "\r" and a lone "\n" each end one line. A final break adds no empty line, so "\n"
// gives one empty line and "" gives none. In "a\n\r\nb", the "\n" ends "a" and the "\r\n" ends an
// empty line. join_lines puts "\r\n" after every line, including the last.
TEST(Text, SplitLinesAtEveryBreakKind) {
  EXPECT_EQ(text::split_lines("a\r\nb\rc\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(text::split_lines("a\r\n"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(text::split_lines("a\n\r\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(text::split_lines("\n"), (std::vector<std::string>{""}));
  EXPECT_TRUE(text::split_lines("").empty());
  EXPECT_EQ(text::join_lines({"a", "", "b"}), "a\r\n\r\nb\r\n");
  EXPECT_EQ(text::join_lines({}), "");
}

// "abc" vs "ABD" is negative because the third characters differ. "abcd" vs "ABC" is positive
// because the longer text wins once the shared part is equal. A prefix longer than the text never
// matches.
TEST(Text, CaseInsensitiveComparisonBeyondAscii) {
  EXPECT_TRUE(text::equals_nocase("Source", "SOURCE"));
  EXPECT_TRUE(text::equals_nocase("État", "éTAT"));
  EXPECT_TRUE(text::equals_nocase("ΣΟΦΙΑ", "σοφια"));
  EXPECT_FALSE(text::equals_nocase("Source", "Source "));
  EXPECT_FALSE(text::equals_nocase("a", "b"));
  EXPECT_LT(text::compare_nocase("abc", "ABD"), 0);
  EXPECT_GT(text::compare_nocase("abcd", "ABC"), 0);
  EXPECT_TRUE(text::starts_with_nocase("SOURCE=x", "source"));
  EXPECT_FALSE(text::starts_with_nocase("SO", "source"));
}

// Bytes that are not UTF-8 are still compared one by one, so two different invalid bytes of the
// same position stay unequal.
TEST(Text, BytesThatAreNoUtf8CompareAsBytes) {
  // Two Latin-1 names of the same length ("caf\xE9" and "caf\xE8") are different.
  EXPECT_FALSE(text::equals_nocase("/p/caf\xE9", "/p/caf\xE8"));
  // ASCII letters still fold around an invalid byte.
  EXPECT_TRUE(text::equals_nocase("/P/CAF\xE9", "/p/caf\xE9"));
  EXPECT_NE(text::compare_nocase("\xFF", "\xFE"), 0);
  EXPECT_FALSE(text::starts_with_nocase("\xFF" "abc", "\xFE"));
  // An encoded U+FFFD must not match a stray byte, so invalid bytes are not turned into U+FFFD
  // before the comparison.
  EXPECT_FALSE(text::equals_nocase("\xEF\xBF\xBD", "\xFF")) << "a real U+FFFD is not a stray byte";
}

// An empty pattern leaves the text unchanged rather than looping. contains is case-sensitive.
TEST(Text, ReplaceAllAndContains) {
  EXPECT_EQ(text::replace_all("a,b;c,", ",", ";"), "a;b;c;");
  EXPECT_EQ(text::replace_all("a;b", ";", "\r\n"), "a\r\nb");
  EXPECT_EQ(text::replace_all("aaa", "", "x"), "aaa");
  EXPECT_TRUE(text::contains("/in/http-files/", "http"));
  EXPECT_FALSE(text::contains("/in/HTTP/", "http"));
}

// Letters, digits and "-._~" pass through unchanged. Every other byte, including NUL, 0xFF and
// each byte of a multi-byte character, becomes "%" plus two uppercase hex digits. Decoding accepts
// hex digits in either case and keeps a "%" that lacks two hex digits as it is ("%2", "100%",
// "%zz", "%4g").
TEST(Text, PercentEncodingOfEveryReservedByte) {
  EXPECT_EQ(platform::text::percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(platform::text::percent_encode("a b#c&d?e/f%\"é"), "a%20b%23c%26d%3Fe%2Ff%25%22%C3%A9");
  EXPECT_EQ(platform::text::percent_encode(std::string("\0\xff", 2)), "%00%FF");
  EXPECT_EQ(platform::text::percent_decode("a%20b%c3%A9%2"), "a b\xc3\xa9%2");
  EXPECT_EQ(platform::text::percent_decode("100%"), "100%");
  EXPECT_EQ(platform::text::percent_decode("%zz%4g"), "%zz%4g");
  EXPECT_EQ(platform::text::percent_decode(platform::text::percent_encode("x#é y")), "x#é y");
}

}  // namespace
