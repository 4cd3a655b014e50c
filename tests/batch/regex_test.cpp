// The regular-expression facade: search and replacement results, positions in
// UTF-8 bytes, case pairs beyond ASCII, error numbers and texts, and limits.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "batch/VBScriptRegex.h"

namespace {

// Tests the regular-expression facade. The static Regex helpers take a pattern on each call, while
// Regex::Compile returns an object whose IsMatch, MatchFirst, MatchAll, Replace and ReplaceAll
// share one pattern and one set of options. Match collections answer Count and Item, and each
// match answers FirstIndex, Length, Value and SubMatches, with positions in UTF-8 bytes. Every
// failure arrives as ERegexException, whose ErrorCode is kVBScriptFacility plus a number from
// VBScriptErrors and whose text comes from FindErrorMessage. A bad pattern compiles without error
// and fails on each use. Input length, pattern length and search steps are capped, and going past
// a cap raises an error rather than crashing or hanging.
constexpr auto kNone = TRegexOptions::None;
constexpr auto kIgnoreCase = TRegexOptions::IgnoreCase;

// Only the ends of the table are checked by position, and 28 and 5017 lie inside a table that
// starts at 429 and ends at 450, so the rows are not in ascending order.
TEST(RegexTable, HasFortyThreeUniqueNumbersAndTheRegexTexts) {
  std::set<std::int32_t> codes;
  for (const auto& rec : VBScriptErrors) {
    codes.insert(rec.Code);
    EXPECT_FALSE(rec.Message.empty());
  }
  // The set keeps distinct codes only, so two rows with the same number count once here.
  EXPECT_EQ(codes.size(), 43u);
  EXPECT_EQ(VBScriptErrors.front().Code, 429);
  EXPECT_EQ(VBScriptErrors.back().Code, 450);
  EXPECT_EQ(FindErrorMessage(5017), "Syntax error in regular expression");
  EXPECT_EQ(FindErrorMessage(5018), "Unexpected quantifier");
  EXPECT_EQ(FindErrorMessage(5019), "Expected ']' in regular expression");
  EXPECT_EQ(FindErrorMessage(5020), "Expected ')' in regular expression");
  EXPECT_EQ(FindErrorMessage(5021), "Invalid range in character set");
  EXPECT_EQ(FindErrorMessage(28), "Out of stack space");
  // A number with no row gives the empty string instead of an error.
  EXPECT_EQ(FindErrorMessage(4242), "");
}

TEST(RegexException, TableTextWinsByLowSixteenBitsElseOwnText) {
  // The low 16 bits of 0x800A1399 are 0x1399, which is 5017, so the table text replaces the
  // message passed in, while ErrorCode keeps the full value.
  ERegexException known(static_cast<std::int32_t>(0x800A1399u), "the engine's own words");
  EXPECT_STREQ(known.what(), "Syntax error in regular expression");
  EXPECT_EQ(known.ErrorCode, static_cast<std::int32_t>(0x800A1399u));

  // The low bits 0x1234 select no row, so the text given to the constructor is kept.
  ERegexException other(static_cast<std::int32_t>(0x80041234u), "the engine's own words");
  EXPECT_STREQ(other.what(), "the engine's own words");
  EXPECT_EQ(other.ErrorCode, static_cast<std::int32_t>(0x80041234u));

  // Only the low 16 bits select the row, whatever the facility.
  ERegexException foreign(static_cast<std::int32_t>(0x80071399u), "x");
  EXPECT_STREQ(foreign.what(), "Syntax error in regular expression");
}

// The static Replace changes the first match only ("banana" becomes "bonana"), while ReplaceAll on
// a compiled expression changes every match ("bonono"). A pattern that finds nothing returns the
// input unchanged.
TEST(RegexReplace, FirstMatchOnlyVersusEveryMatch) {
  // The anchored pattern removes "file:" and any run of slashes after it, and leaves a plain path
  // untouched.
  EXPECT_EQ(Regex::Replace("^file:/*", "file:///C:/x.xls", ""), "C:/x.xls");
  EXPECT_EQ(Regex::Replace("^file:/*", "C:/x.xls", ""), "C:/x.xls");
  EXPECT_EQ(Regex::Replace("a", "banana", "o"), "bonana");
  EXPECT_EQ(Regex::Compile("a", kNone)->ReplaceAll("banana", "o"), "bonono");
  EXPECT_EQ(Regex::Compile("a", kNone)->Replace("banana", "o"), "bonana");
  EXPECT_EQ(Regex::Replace("x", "banana", "o"), "banana");
  // Case is respected without the flag.
  EXPECT_EQ(Regex::Replace("^file:/*", "FILE:///x", ""), "FILE:///x");
}

// One row holds a pattern, an input, a replacement template and the expected ReplaceAll result.
struct ReplacementCase {
  const char* Pattern;
  const char* Input;
  const char* Replacement;
  const char* Expected;
};

class RegexReplacementPatterns : public ::testing::TestWithParam<ReplacementCase> {};

TEST_P(RegexReplacementPatterns, FollowTheDialect) {
  const auto& c = GetParam();
  // Every row is compiled without options, so case and the line anchors keep their defaults.
  EXPECT_EQ(Regex::Compile(c.Pattern, kNone)->ReplaceAll(c.Input, c.Replacement), c.Expected);
}

// With one group, "$10" is read as "$1" followed by "0", giving "b0" and so "ab0c". "x*" on "ab"
// matches empty at bytes 0, 1 and 2, giving "-a-b-". Without Multiline, "^" matches only at the
// start of "a\nb".
INSTANTIATE_TEST_SUITE_P(
    Cases, RegexReplacementPatterns,
    ::testing::Values(ReplacementCase{"(\\w+)@(\\w+)", "ann@host", "$2 at $1", "host at ann"},
                      ReplacementCase{"b", "abc", "[$&]", "a[b]c"},
                      ReplacementCase{"b", "abc", "[$`]", "a[a]c"},
                      ReplacementCase{"b", "abc", "[$']", "a[c]c"},
                      ReplacementCase{"b", "abc", "$$", "a$c"},
                      ReplacementCase{"b", "abc", "$0$9$", "a$0$9$c"},        // no such groups: literal
                      ReplacementCase{"(b)", "abc", "$10", "ab0c"},            // $1 then "0"
                      ReplacementCase{"(a)|(z)", "ab", "[$2]", "[]b"},         // a group that took no part
                      ReplacementCase{"x*", "ab", "-", "-a-b-"},               // empty matches
                      ReplacementCase{"é", "café", "e", "cafe"},
                      ReplacementCase{"^", "a\nb", "> ", "> a\nb"}));

TEST(RegexIsMatch, IgnoreCaseFlagAndUnanchoredStart) {
  // IsMatch searches anywhere unless anchored, and IgnoreCase lets ".xls" match ".XLS", with ".?"
  // taking the final "X".
  EXPECT_TRUE(Regex::IsMatch(".*\\.xls.?$", kIgnoreCase, "C:\\D\\A.XLSX"));
  EXPECT_FALSE(Regex::IsMatch(".*\\.xls.?$", kNone, "C:\\D\\A.XLSX"));
  EXPECT_TRUE(Regex::IsMatch("2020", kNone, "/data/2020/book.xls"));
  EXPECT_FALSE(Regex::IsMatch("^2020", kNone, "/data/2020/book.xls"));
}

// Case pairs are found beyond ASCII, inside a character set as well, and only when the flag is
// given.
TEST(RegexIsMatch, IgnoreCasePairsLettersBeyondAscii) {
  EXPECT_TRUE(Regex::IsMatch("état", kIgnoreCase, "/data/ÉTAT.xls"));
  EXPECT_TRUE(Regex::IsMatch("ÄÖÜ", kIgnoreCase, "äöü"));
  EXPECT_TRUE(Regex::IsMatch("[é]", kIgnoreCase, "É"));
  EXPECT_FALSE(Regex::IsMatch("état", kNone, "ÉTAT"));
}

// "." takes a whole code point: "€" is three bytes but one character, so "^.$" matches it and
// "^..$" does not.
TEST(RegexIsMatch, DotIsOneCodePointNotOneByte) {
  EXPECT_TRUE(Regex::IsMatch("^caf.$", kNone, "café"));
  EXPECT_TRUE(Regex::IsMatch("^.$", kNone, "€"));
  EXPECT_FALSE(Regex::IsMatch("^..$", kNone, "€"));
}

TEST(RegexIsMatch, MultilineMovesTheAnchorsToLineEnds) {
  const std::string text = "one\ntwo";
  EXPECT_FALSE(Regex::IsMatch("^two$", kNone, text));
  EXPECT_TRUE(Regex::IsMatch("^two$", TRegexOptions::Multiline, text));
  EXPECT_TRUE(Regex::IsMatch("^one$", TRegexOptions::Multiline, text));
  // The accessors report the options and the pattern text given at Compile.
  auto r = Regex::Compile("x", kIgnoreCase | TRegexOptions::Multiline);
  EXPECT_TRUE(r->IgnoreCase());
  EXPECT_TRUE(r->Multiline());
  EXPECT_EQ(r->Pattern(), "x");
  EXPECT_FALSE(Regex::Compile("x", kNone)->IgnoreCase());
}

TEST(RegexMatches, FirstAndAllWithPositions) {
  auto r = Regex::Compile("an", kNone);
  // MatchFirst returns a collection of at most one match, and on no match it returns an empty
  // collection, not a null one.
  auto first = r->MatchFirst("banana");
  ASSERT_EQ(first->Count(), 1);
  EXPECT_EQ(first->Item(0)->FirstIndex(), 1);
  EXPECT_EQ(first->Item(0)->Length(), 2);
  EXPECT_EQ(first->Item(0)->Value(), "an");

  // MatchAll finds non-overlapping matches, so "an" is found at byte 1 and then at byte 3 of
  // "banana".
  auto all = r->MatchAll("banana");
  ASSERT_EQ(all->Count(), 2);
  EXPECT_EQ(all->Item(1)->FirstIndex(), 3);

  EXPECT_EQ(r->MatchFirst("xyz")->Count(), 0);
  EXPECT_EQ(r->MatchAll("xyz")->Count(), 0);
}

TEST(RegexMatches, PositionsAreUtf8BytesOfTheInput) {
  // Traced in bytes, "ä" takes 0–1, "b" is 2, "€" takes 3–5, "x" is 6, "b" is 7 and "é" takes 8–9,
  // so the second match starts at 7.
  auto all = Regex::Compile("b.", kNone)->MatchAll("äb€xbé");
  ASSERT_EQ(all->Count(), 2);
  EXPECT_EQ(all->Item(0)->FirstIndex(), 2);  // "ä" is two bytes
  EXPECT_EQ(all->Item(0)->Length(), 4);      // "b€": 1 + 3 bytes
  EXPECT_EQ(all->Item(0)->Value(), "b€");
  EXPECT_EQ(all->Item(1)->FirstIndex(), 7);
  EXPECT_EQ(all->Item(1)->Value(), "bé");
}

TEST(RegexMatches, InvalidUtf8BytesAreKeptAndCountOneEach) {
  // The byte \xff is matched by "." as one character, and the lone \xc3 at the end passes through
  // ReplaceAll unchanged.
  const std::string input = "a\xff" "b\xc3";
  auto any = Regex::Compile("a.b", kNone)->MatchFirst(input);
  ASSERT_EQ(any->Count(), 1);
  EXPECT_EQ(any->Item(0)->Value(), "a\xff" "b");
  EXPECT_EQ(Regex::Compile("b", kNone)->ReplaceAll(input, "B"), "a\xff" "B\xc3");
}

TEST(RegexMatches, SubMatchesAndBadIndexes) {
  // SubMatches has one entry per group. On "12- " the optional group takes no part, so it reads ""
  // with Matched false, and on "7-x" it reads "x".
  auto all = Regex::Compile("(\\d+)-(x)?", kNone)->MatchAll("12- 7-x");
  ASSERT_EQ(all->Count(), 2);
  auto g0 = all->Item(0)->SubMatches();
  ASSERT_EQ(g0->Count(), 2);
  EXPECT_EQ(g0->Item(0), "12");
  EXPECT_TRUE(g0->Matched(0));
  EXPECT_EQ(g0->Item(1), "");
  EXPECT_FALSE(g0->Matched(1));
  EXPECT_EQ(all->Item(1)->SubMatches()->Item(1), "x");

  // Match indexes start at 0, so Item(2) of a two-match collection raises number 9.
  try {
    all->Item(2);
    FAIL() << "no error for a bad match index";
  } catch (const ERegexException& e) {
    EXPECT_EQ(e.ErrorCode, kVBScriptFacility + 9);
    EXPECT_STREQ(e.what(), "Subscript out of range");
  }
  // Both a negative index and an index equal to Count raise.
  EXPECT_THROW(g0->Item(-1), ERegexException);
  EXPECT_THROW(g0->Item(2), ERegexException);
}

// The match is taken from a temporary input string and from an expression that is destroyed at the
// end of the block, and it must still answer afterwards.
TEST(RegexMatches, ResultsOutliveTheExpression) {
  std::shared_ptr<IRegexMatch> m;
  {
    auto r = Regex::Compile("n(a)", kNone);
    m = r->MatchAll(std::string("banana"))->Item(1);
  }
  EXPECT_EQ(m->Value(), "na");
  EXPECT_EQ(m->FirstIndex(), 4);
  EXPECT_EQ(m->SubMatches()->Item(0), "a");
}

// One row holds a bad pattern with the number and the text that each use must raise.
struct BadPattern {
  const char* Pattern;
  std::int32_t Number;
  const char* Text;
};

class RegexBadPatterns : public ::testing::TestWithParam<BadPattern> {};

TEST_P(RegexBadPatterns, FailWhenUsedWithTheTableNumberAndText) {
  const auto& c = GetParam();
  // Compiling a bad pattern does not fail; every use does.
  auto r = Regex::Compile(c.Pattern, kNone);
  EXPECT_EQ(r->Pattern(), c.Pattern);
  // The test reaches ADD_FAILURE only when the call returns without raising.
  auto expect = [&](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no error for " << c.Pattern;
    } catch (const ERegexException& e) {
      EXPECT_EQ(e.ErrorCode, kVBScriptFacility + c.Number) << c.Pattern;
      EXPECT_STREQ(e.what(), c.Text) << c.Pattern;
    }
  };
  expect([&] { r->IsMatch("abc"); });
  expect([&] { r->MatchFirst("abc"); });
  expect([&] { r->MatchAll("abc"); });
  expect([&] { r->Replace("abc", "x"); });
  expect([&] { r->ReplaceAll("abc", "x"); });
  // The static helper raises the same error with IgnoreCase set, so the options do not change the
  // outcome.
  expect([&] { Regex::IsMatch(c.Pattern, kIgnoreCase, "abc"); });
  expect([&] { Regex::Replace(c.Pattern, "abc", "x"); });
}

// "(?a)" and "a{2}{3}" are read as quantifiers with nothing to repeat. In "[a\\]" the escaped
// bracket leaves the set open. A lone backslash is a plain syntax error, 5017.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegexBadPatterns,
    ::testing::Values(BadPattern{"(", 5020, "Expected ')' in regular expression"},
                      BadPattern{"(a(b)", 5020, "Expected ')' in regular expression"},
                      BadPattern{"[abc", 5019, "Expected ']' in regular expression"},
                      BadPattern{"[z-a]", 5021, "Invalid range in character set"},
                      BadPattern{"a)", 5020, "Expected ')' in regular expression"},
                      BadPattern{"*a", 5018, "Unexpected quantifier"},
                      BadPattern{"+", 5018, "Unexpected quantifier"},
                      BadPattern{"a**", 5018, "Unexpected quantifier"},
                      BadPattern{"a|?", 5018, "Unexpected quantifier"},
                      BadPattern{"(?a)", 5018, "Unexpected quantifier"},
                      BadPattern{"^*", 5018, "Unexpected quantifier"},
                      BadPattern{"a{2}{3}", 5018, "Unexpected quantifier"},
                      BadPattern{"[a\\]", 5019, "Expected ']' in regular expression"},
                      BadPattern{"\\", 5017, "Syntax error in regular expression"}));

// Braces that do not form {n} or {n,m} are literal, such as "{", "{x}" and "{,2}". Lazy
// quantifiers, non-capturing groups and look-ahead are accepted.
TEST(RegexIsMatch, BracesThatAreNoQuantifierAreLiteral) {
  EXPECT_TRUE(Regex::IsMatch("^a{$", kNone, "a{"));
  EXPECT_TRUE(Regex::IsMatch("^{x}$", kNone, "{x}"));
  EXPECT_TRUE(Regex::IsMatch("^a{,2}$", kNone, "a{,2}"));
  EXPECT_TRUE(Regex::IsMatch("^a{2}$", kNone, "aa"));
  EXPECT_TRUE(Regex::IsMatch("^a{1,2}?b$", kNone, "ab"));
  EXPECT_TRUE(Regex::IsMatch("^(?:ab)+(?=c)", kNone, "ababc"));
  EXPECT_TRUE(Regex::IsMatch("^[\\]]+$", kNone, "]]"));
  EXPECT_TRUE(Regex::IsMatch("^a*?b+?c??$", kNone, "abc"));
}

struct DialectCase {
  const char* Pattern;
  const char* Input;
  bool Matches;
};

class RegexDialect : public ::testing::TestWithParam<DialectCase> {};

TEST_P(RegexDialect, MatchesAsTheScriptingDialect) {
  const auto& c = GetParam();
  EXPECT_EQ(Regex::IsMatch(c.Pattern, kNone, c.Input), c.Matches) << c.Pattern << " on " << c.Input;
}

// "$" does not match before a final "\n" or "\r\n". A back-reference to a group that took no part
// matches "", so "^(x)?\\1b$" matches "b". "\\w" is ASCII only, while a negated set takes "é" as
// one code point.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegexDialect,
    ::testing::Values(DialectCase{"^\\u0041\\x42$", "AB", true},       // fixed-width hex escapes
                      DialectCase{"^\\u{e9}$", "é", true},              // braced code point
                      DialectCase{"^\\U$", "U", true},                  // no such escape: the letter
                      DialectCase{"a$", "a\n", false},                 // "$" only at the very end
                      DialectCase{"a$", "a\r\n", false},
                      DialectCase{"^(x)?\\1b$", "b", true},             // unset group matches ""
                      DialectCase{"^\\d+\\s\\w+$", "42 file_1", true},
                      DialectCase{"^\\w$", "é", false},                 // \w is ASCII
                      DialectCase{"^[^a]$", "é", true},
                      DialectCase{"a(?=b)", "ab", true},
                      DialectCase{"a(?!b)", "ab", false}));

TEST(RegexDialectErrors, ConstructsOfTheEngineThatTheDialectLacksAreRefused) {
  // Named groups, look-behind, inline options, verbs, possessive and atomic forms:
  // the dialect reads "(?" and a second quantifier as a quantifier with nothing
  // to repeat.
  for (const char* pattern : {"(?<n>a)", "(?<=a)b", "(?i)a", "(*FAIL)", "a*+", "a++", "(?>a)"}) {
    try {
      Regex::IsMatch(pattern, kNone, "ab");
      ADD_FAILURE() << "no error for " << pattern;
    } catch (const ERegexException& e) {
      // Each construct must raise 5018 on its first use.
      EXPECT_EQ(e.ErrorCode, kVBScriptFacility + 5018) << pattern;
    }
  }
}

TEST(RegexErrorCode, IsTheScriptingFacilityPlusTheNumber) {
  try {
    Regex::IsMatch("(", kNone, "x");
    FAIL();
  } catch (const ERegexException& e) {
    // 0x800A139C is the facility value plus 5020, the number raised for a missing ")".
    EXPECT_EQ(static_cast<std::uint32_t>(e.ErrorCode), 0x800A139Cu);
  }
}

TEST(RegexLimits, InputsBeyondTheLimitFailInsteadOfCrashing) {
  // An input of exactly kRegexMaxInputLength bytes is accepted, and one byte more raises number
  // 14.
  const std::string longest(kRegexMaxInputLength, 'a');
  const std::string tooLong(kRegexMaxInputLength + 1, 'a');
  // The longest allowed input is handled (on the deep stack) with the patterns
  // that recurse most per character.
  EXPECT_TRUE(Regex::IsMatch("(a|b)*$", kNone, longest));
  // The path-like worst case of the matcher stays within the step limit.
  EXPECT_TRUE(Regex::IsMatch(".*\\.xls.?$", kIgnoreCase, std::string(kRegexMaxInputLength - 5, 'a') + ".XLSX"));
  // On an input of only "a" the filter does not match, and it reaches that answer without raising
  // the step-limit error.
  EXPECT_FALSE(Regex::IsMatch(".*\\.xls.?$", kIgnoreCase, longest));
  // Searching for "a" in a run of "a" gives one match per byte.
  EXPECT_EQ(Regex::Compile("a", kNone)->MatchAll(longest)->Count(), static_cast<std::int32_t>(longest.size()));
  try {
    Regex::IsMatch("a", kNone, tooLong);
    FAIL();
  } catch (const ERegexException& e) {
    EXPECT_EQ(e.ErrorCode, kVBScriptFacility + 14);
    EXPECT_STREQ(e.what(), "Out of string space");
  }
  // Replace and an over-long pattern hit the same limits.
  EXPECT_THROW(Regex::Replace("a", tooLong, ""), ERegexException);
  EXPECT_THROW(Regex::IsMatch(std::string(kRegexMaxPatternLength + 1, 'a'), kNone, "a"), ERegexException);
}

TEST(RegexLimits, DeeplyNestedPatternFailsOrMatchesWithoutCrashing) {
  // 2000 nested groups must either match the "a" in "xa" or raise ERegexException. Any other
  // exception, or a crash, fails the test.
  const std::string nested = std::string(2000, '(') + "a" + std::string(2000, ')');
  try {
    EXPECT_TRUE(Regex::IsMatch(nested, kNone, "xa"));
  } catch (const ERegexException& e) {
    SUCCEED() << e.what();
  }
}

TEST(RegexLimits, BacktrackingWithoutEndFailsInsteadOfHanging) {
  // Exponential in the length of the text: far beyond the step limit. The text
  // holds the "b" that the pattern needs, so that the engine cannot tell the
  // answer before it searches; the second case is a long path with a run of "a".
  const std::pair<const char*, std::string> runaway[] = {
      {"^(a*)*b$", std::string(40, 'a') + "bx"},
      {"(a+)+$", "/srv/exchange/" + std::string(64, 'a') + "/quarterly report.xlsx"},
  };
  for (const auto& [pattern, text] : runaway) {
    try {
      Regex::IsMatch(pattern, kIgnoreCase, text);
      ADD_FAILURE() << "the search did not stop: " << pattern;
    } catch (const ERegexException& e) {
      // A search that exceeds the step limit raises number 17.
      EXPECT_EQ(e.ErrorCode, kVBScriptFacility + 17) << pattern;
      EXPECT_STREQ(e.what(), "Can't perform requested operation") << pattern;
    }
  }
  // Without any "b" the answer is known at once; on a text that it matches at
  // once the pattern is fine.
  EXPECT_FALSE(Regex::IsMatch("^(a*)*b$", kNone, std::string(40, 'a')));
  EXPECT_TRUE(Regex::IsMatch("^(a*)*b$", kNone, "aab"));
}

TEST(RegexLimits, ADemandingFilterThatEndsGetsItsAnswer) {
  // Four groups over a path of 41 folders backtrack a great deal before they find
  // that the path does not end in ".xls"; the answer is still an answer, not an
  // error that would fail the file.
  std::string path = "/srv";
  for (int i = 0; i < 40; ++i) path += "/folder" + std::to_string(i);
  path += "/book.xlsx";
  auto filter = Regex::Compile("^(.*)/(.*)/(.*)/(.*)\\.xls$", kIgnoreCase);
  // The same compiled filter is used three times, so the test shows that no result or count
  // carries over from one call to the next.
  for (int use = 0; use < 3; ++use) EXPECT_FALSE(filter->IsMatch(path)) << "use " << use;
  // Dropping the final "x" leaves a path ending in ".xls", which the filter then accepts.
  EXPECT_TRUE(filter->IsMatch(path.substr(0, path.size() - 1)));
}

// Four threads each test 50 names that all end in ".XLSX", so all 200 must match. The shared
// counter is atomic.
TEST(RegexThreads, IndependentExpressionsOnSeveralThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string name = "/d/book" + std::to_string(t * 100 + i) + ".XLSX";
        if (Regex::IsMatch(".*\\.xls.?$", kIgnoreCase, name)) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 200);
}

}  // namespace
