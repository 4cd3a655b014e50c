/*
 * Implements a regular-expression object for a script dialect on top of PCRE2. TRegex's
 * constructor makes the pattern valid UTF-8 with Prepare, checks and rewrites it with
 * CheckPattern, then compiles it; any failure is stored and raised as ERegexException by Guarded
 * at the first search or replacement. Searches run through ForEachMatch. Search keeps the byte
 * offsets of every match and group in a shared TSearchResult that TMatchCollection, TMatch and
 * TSubMatches read, and DoReplace expands the dialect's $ tokens. Raised numbers carry
 * kVBScriptFacility and take their text from VBScriptErrors.
 */
#include "batch/VBScriptRegex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

// Error numbers with their messages. FindErrorMessage scans the table linearly, so the order of
// entries does not matter.
const std::array<TVBScriptErrRec, 43> VBScriptErrors = {{
    {429, "ActiveX component can't create object"},
    {507, "An exception occurred"},
    {449, "Argument not optional"},
    {17, "Can't perform requested operation"},
    {430, "Class doesn't support Automation"},
    {506, "Class not defined"},
    {11, "Division by zero"},
    {48, "Error in loading DLL"},
    {5020, "Expected ')' in regular expression"},
    {5019, "Expected ']' in regular expression"},
    {432, "File name or class name not found during Automation operation"},
    {92, "For loop not initialized"},
    {5008, "Illegal assignment"},
    {51, "Internal error"},
    {505, "Invalid or unqualified reference"},
    {481, "Invalid picture"},
    {5, "Invalid procedure call or argument"},
    {5021, "Invalid range in character set"},
    {94, "Invalid use of Null"},
    {448, "Named argument not found"},
    {447, "Object doesn't support current locale setting"},
    {445, "Object doesn't support this action"},
    {438, "Object doesn't support this property or method"},
    {451, "Object not a collection"},
    {504, "Object not safe for creating"},
    {503, "Object not safe for initializing"},
    {502, "Object not safe for scripting"},
    {424, "Object required"},
    {91, "Object variable not set"},
    {7, "Out of Memory"},
    {28, "Out of stack space"},
    {14, "Out of string space"},
    {6, "Overflow"},
    {35, "Sub or function not defined"},
    {9, "Subscript out of range"},
    {5017, "Syntax error in regular expression"},
    {462, "The remote server machine does not exist or is unavailable"},
    {10, "This array is fixed or temporarily locked"},
    {13, "Type mismatch"},
    {5018, "Unexpected quantifier"},
    {500, "Variable is undefined"},
    {458, "Variable uses an Automation type not supported in VBScript"},
    {450, "Wrong number of arguments or invalid property assignment"},
}};

// Linear scan; a number not in the table gives an empty string.
std::string FindErrorMessage(std::int32_t Code) {
  for (const auto& rec : VBScriptErrors) {
    if (rec.Code == Code) return std::string(rec.Message);
  }
  return {};
}

std::string ERegexException::MessageFor(std::int32_t Code, const std::string& OwnMessage) {
  // Only the low 16 bits are looked up, so a code with kVBScriptFacility added still finds its
  // number's text. OwnMessage is used only when the table has no entry.
  std::string text = FindErrorMessage(static_cast<std::int32_t>(static_cast<std::uint32_t>(Code) & 0xFFFFu));
  return text.empty() ? OwnMessage : text;
}

ERegexException::ERegexException(std::int32_t Code, const std::string& OwnMessage)
    : platform::Exception(MessageFor(Code, OwnMessage)), ErrorCode(Code) {}

namespace {

[[noreturn]] void Raise(std::int32_t Number, const std::string& OwnMessage = {}) {
  // Every error raised here adds kVBScriptFacility, which MessageFor strips again for the lookup.
  throw ERegexException(kVBScriptFacility + Number, OwnMessage);
}

// The engine's text for one of its error codes.
std::string EngineText(int Code) {
  PCRE2_UCHAR buffer[256];
  // pcre2_get_error_message returns a negative value for an unknown code or a buffer that is too
  // small, and then the numeric fallback text is used.
  const int n = pcre2_get_error_message(Code, buffer, sizeof buffer);
  return n < 0 ? "PCRE2 error " + std::to_string(Code) : std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// The engine's compile errors that have a number of the table; any other one is a
// syntax error (5017).
struct TCompileError {
  int Engine;
  std::int32_t Number;
};
// Engine compile errors with a dialect number. CompileErrorNumber maps any code not listed to
// kRegexErrSyntax.
constexpr TCompileError kCompileErrors[] = {
    {PCRE2_ERROR_END_BACKSLASH, kRegexErrSyntax},
    {PCRE2_ERROR_QUANTIFIER_OUT_OF_ORDER, kRegexErrQuantifier},
    {PCRE2_ERROR_QUANTIFIER_TOO_BIG, kRegexErrQuantifier},
    {PCRE2_ERROR_QUANTIFIER_INVALID, kRegexErrQuantifier},
    {PCRE2_ERROR_INTERNAL_UNEXPECTED_REPEAT, kRegexErrQuantifier},
    {PCRE2_ERROR_INVALID_AFTER_PARENS_QUERY, kRegexErrQuantifier},
    {PCRE2_ERROR_MISSING_SQUARE_BRACKET, kRegexErrBracket},
    {PCRE2_ERROR_CLASS_RANGE_ORDER, kRegexErrRange},
    {PCRE2_ERROR_CLASS_INVALID_RANGE, kRegexErrRange},
    {PCRE2_ERROR_MISSING_CLOSING_PARENTHESIS, kRegexErrParen},
    {PCRE2_ERROR_UNMATCHED_CLOSING_PARENTHESIS, kRegexErrParen},
    {PCRE2_ERROR_PARENTHESES_NEST_TOO_DEEP, kRegexErrOutOfStack},
    {PCRE2_ERROR_PARENTHESES_STACK_CHECK, kRegexErrOutOfStack},
    {PCRE2_ERROR_PATTERN_TOO_COMPLICATED, kRegexErrOutOfStack},
    {PCRE2_ERROR_PATTERN_TOO_LARGE, kRegexErrOutOfString},
    {PCRE2_ERROR_PATTERN_STRING_TOO_LONG, kRegexErrOutOfString},
    {PCRE2_ERROR_HEAP_FAILED, kRegexErrOutOfMemory},
};

std::int32_t CompileErrorNumber(int Code) {
  for (const auto& e : kCompileErrors) {
    if (e.Engine == Code) return e.Number;
  }
  return kRegexErrSyntax;
}

// A failure of the engine while searching.
[[noreturn]] void RaiseSearchError(int Code) {
  // Match limit becomes can't-perform, depth and heap limits become out-of-stack space, no-memory
  // becomes out-of-memory, and anything else is an internal error. Raise never returns, so the
  // cases do not fall through.
  switch (Code) {
    case PCRE2_ERROR_MATCHLIMIT:
      Raise(kRegexErrCantPerform, EngineText(Code));
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
      Raise(kRegexErrOutOfStack, EngineText(Code));
    case PCRE2_ERROR_NOMEMORY:
      Raise(kRegexErrOutOfMemory, EngineText(Code));
    default:
      Raise(kRegexErrInternal, EngineText(Code));
  }
}

// Returns the byte length (1 to 4) of a valid UTF-8 sequence at i, which must be below s.size().
// It returns 0 for a stray continuation or lead byte above 0xF7, a truncated or broken sequence,
// an overlong form, a value above U+10FFFF or a surrogate; for example, C0 80 decodes to 0, below
// the minimum 0x80, and gives 0.
std::size_t SequenceLength(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t n;
  char32_t cp, min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// The text as the engine sees it: valid UTF-8, each byte of an invalid sequence
// replaced by U+FFFD. When something was replaced, Map gives for every byte offset
// of Text the offset in the original (and one past the end); else it is empty and
// offsets are the same.
struct TSubject {
  std::string Text;
  std::vector<std::size_t> Map;
  // Relies on Map holding Text.size() + 1 entries, so the end offset of a match at the very end
  // also maps.
  std::size_t ToInput(std::size_t Offset) const { return Map.empty() ? Offset : Map[Offset]; }
};

TSubject Prepare(std::string_view s, std::size_t Limit) {
  TSubject d;
  // The first pass counts code points, an invalid byte counting as one. Exactly Limit points pass,
  // and one more raises out-of-string space.
  std::size_t points = 0;
  bool valid = true;
  for (std::size_t i = 0; i < s.size(); ++points) {
    if (points >= Limit) Raise(kRegexErrOutOfString);
    const std::size_t n = SequenceLength(s, i);
    valid = valid && n != 0;
    i += n == 0 ? 1 : n;
  }
  // All valid: the text is copied as is and Map stays empty, so ToInput returns offsets unchanged.
  if (valid) {
    d.Text.assign(s);
    return d;
  }
  d.Text.reserve(s.size() + 16);
  d.Map.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = SequenceLength(s, i);
    if (n == 0) {
      // Each bad byte becomes the 3-byte U+FFFD, and all three bytes map back to it. For "a\xFFb",
      // Text is a, EF BF BD, b, and Map is [0,1,1,1,2,3], the final 3 being s.size().
      d.Text += "\xEF\xBF\xBD";
      d.Map.insert(d.Map.end(), 3, i);
      ++i;
      continue;
    }
    d.Text.append(s, i, n);
    for (std::size_t k = 0; k < n; ++k) d.Map.push_back(i + k);
    i += n;
  }
  d.Map.push_back(s.size());
  return d;
}

// Checks the structure of a pattern the way the dialect reports it, before the
// engine sees it: a quantifier with nothing to repeat (5018), an unclosed "[" (5019),
// unbalanced parentheses (5020). A "{" or "}" that does not form a quantifier is a
// literal character, as in the dialect; it is escaped for the engine. "(?" opens a
// group only as "(?:", "(?=" or "(?!"; every other form (the engine's named groups,
// look-behind, inline options, verbs) is a quantifier with nothing to repeat, as
// the dialect reads it, and so is a quantifier after a quantifier (the engine's
// possessive "a*+"). All syntax characters are ASCII, so the pattern is scanned in
// UTF-8 bytes. Returns 0 and the pattern for the engine, or the error number.
bool IsCountBrace(const std::string& p, std::size_t i, std::size_t& end) {
  // Accepts only {n}, {n,} and {n,m} with ASCII digits and sets end to the '}' index. "{,3}" or
  // "{x}" return false, so CheckPattern treats the brace as a literal.
  std::size_t j = i + 1;
  auto digits = [&] {
    const std::size_t from = j;
    while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
    return j > from;
  };
  if (!digits()) return false;
  if (j < p.size() && p[j] == ',') {
    ++j;
    digits();
  }
  if (j >= p.size() || p[j] != '}') return false;
  end = j;
  return true;
}

std::int32_t CheckPattern(const std::string& p, std::string& out) {
  // canRepeat says whether the item just copied may take a quantifier; it is false at the start,
  // after '(', '|', '^', '$' and after a quantifier.
  std::size_t depth = 0;
  bool canRepeat = false;
  out.clear();
  out.reserve(p.size() + 8);
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    switch (c) {
      case '\\': {
        // A trailing lone backslash is a syntax error; otherwise the escape and its next byte are
        // copied together, so an escaped metacharacter is never scanned again.
        if (i + 1 >= p.size()) return kRegexErrSyntax;
        // "\u{h..}" passes whole, its braces being no quantifier.
        std::size_t end = i + 1;
        // When no '}' follows, find gives npos, and the min copies the rest of the pattern.
        if (p[end] == 'u' && end + 1 < p.size() && p[end + 1] == '{') end = std::min(p.find('}', end), p.size() - 1);
        out.append(p, i, end - i + 1);
        i = end;
        canRepeat = true;
        break;
      }
      case '[': {
        std::size_t j = i + 1;
        // A leading '^' and then a ']' right after the '[' count as class content, not as its end;
        // an escape inside skips two bytes, so "[\]]" stays one class.
        if (j < p.size() && p[j] == '^') ++j;
        if (j < p.size() && p[j] == ']') ++j;
        while (j < p.size() && p[j] != ']') j += p[j] == '\\' ? 2 : 1;
        // j stepping past the end, even by two after a final backslash, means the class never
        // closed.
        if (j >= p.size()) return kRegexErrBracket;
        out.append(p, i, j - i + 1);
        i = j;
        canRepeat = true;
        break;
      }
      case '(':
        ++depth;
        out += c;
        // Only "(?:", "(?=" and "(?!" are copied as group openers. In any other "(?", the '?' is
        // read next with canRepeat false, so "(?<n>x)" gives kRegexErrQuantifier.
        if (i + 2 < p.size() && p[i + 1] == '?' && (p[i + 2] == ':' || p[i + 2] == '=' || p[i + 2] == '!')) {
          out.append(p, i + 1, 2);
          i += 2;
        }
        canRepeat = false;
        break;
      case ')':
        if (depth == 0) return kRegexErrParen;
        --depth;
        out += c;
        canRepeat = true;
        break;
      case '|':
      case '^':
      case '$':
        out += c;
        canRepeat = false;
        break;
      case '*':
      case '+':
      case '?':
      case '{': {
        std::size_t end = i;
        // A brace that is not a count is escaped and acts as a literal: "a{x" becomes "a\{x" and
        // may itself be repeated.
        if (c == '{' && !IsCountBrace(p, i, end)) {
          out += "\\{";
          canRepeat = true;
          break;
        }
        // Rejects "*a", "(*", "^+" and a second quantifier, since canRepeat is false after any
        // quantifier; "a*+" is therefore an error, while "a*?" reaches the lazy branch below.
        if (!canRepeat) return kRegexErrQuantifier;
        out.append(p, i, end - i + 1);
        i = end;
        if (i + 1 < p.size() && p[i + 1] == '?') out += p[++i];  // lazy
        canRepeat = false;
        break;
      }
      case '}':
        // A '}' reached here was not the end of a count, since IsCountBrace consumes that one, so
        // it is a literal.
        out += "\\}";
        canRepeat = true;
        break;
      default:
        out += c;
        canRepeat = true;
    }
  }
  // Any group still open at the end is a parenthesis error.
  return depth == 0 ? 0 : kRegexErrParen;
}

// The engine's options for the dialect.
constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_NO_UTF_CHECK | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF |
                                          PCRE2_NEVER_BACKSLASH_C;
constexpr std::uint32_t kExtraOptions = PCRE2_EXTRA_ALT_BSUX;

struct TCodeFree {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct TMatchContextFree {
  void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct TCompileContextFree {
  void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
struct TMatchDataFree {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
using TMatchDataPtr = std::unique_ptr<pcre2_match_data, TMatchDataFree>;

// One match: byte ranges of the whole match (group 0) and of every group.
struct TMatchData {
  // Begin and End are byte offsets into the caller's original input, mapped back through
  // TSubject::ToInput; Matched stays false for a group that took no part.
  struct Group {
    std::size_t Begin = 0;
    std::size_t End = 0;
    bool Matched = false;
  };
  std::vector<Group> Groups;
};

struct TSearchResult {
  // The result's own copy of the input, so Value and Item keep working after the caller's string
  // is gone.
  std::shared_ptr<const std::string> Input;
  std::vector<TMatchData> Matches;
};

class TSubMatches final : public IRegexSubMatches {
 public:
  TSubMatches(std::shared_ptr<const TSearchResult> Result, std::size_t Match)
      : FResult(std::move(Result)), FMatch(Match) {}
  std::int32_t Count() const override {
    // Excludes group 0, the whole match.
    return static_cast<std::int32_t>(FResult->Matches[FMatch].Groups.size() - 1);
  }
  std::string Item(std::int32_t Index) const override {
    const auto& g = Group(Index);
    return g.Matched ? FResult->Input->substr(g.Begin, g.End - g.Begin) : std::string();
  }
  bool Matched(std::int32_t Index) const override { return Group(Index).Matched; }

 private:
  const TMatchData::Group& Group(std::int32_t Index) const {
    if (Index < 0 || Index >= Count()) Raise(kRegexErrSubscript);
    // Sub-match indexes are 0-based here and skip the whole match: Index 0 reads group 1.
    return FResult->Matches[FMatch].Groups[static_cast<std::size_t>(Index) + 1];
  }
  std::shared_ptr<const TSearchResult> FResult;
  std::size_t FMatch;
};

class TMatch final : public IRegexMatch {
 public:
  TMatch(std::shared_ptr<const TSearchResult> Result, std::size_t Match)
      : FResult(std::move(Result)), FMatch(Match) {}
  std::string Value() const override {
    const auto& g = Whole();
    return FResult->Input->substr(g.Begin, g.End - g.Begin);
  }
  // Offsets and lengths are in bytes of the original input, narrowed to int32.
  std::int32_t FirstIndex() const override { return static_cast<std::int32_t>(Whole().Begin); }
  std::int32_t Length() const override { return static_cast<std::int32_t>(Whole().End - Whole().Begin); }
  std::shared_ptr<IRegexSubMatches> SubMatches() const override {
    return std::make_shared<TSubMatches>(FResult, FMatch);
  }

 private:
  const TMatchData::Group& Whole() const { return FResult->Matches[FMatch].Groups[0]; }
  std::shared_ptr<const TSearchResult> FResult;
  std::size_t FMatch;
};

class TMatchCollection final : public IRegexMatchCollection {
 public:
  explicit TMatchCollection(std::shared_ptr<const TSearchResult> Result) : FResult(std::move(Result)) {}
  std::int32_t Count() const override { return static_cast<std::int32_t>(FResult->Matches.size()); }
  std::shared_ptr<IRegexMatch> Item(std::int32_t Index) const override {
    if (Index < 0 || Index >= Count()) Raise(kRegexErrSubscript);
    // Each item is a new TMatch sharing the same result, with no copy of the match data.
    return std::make_shared<TMatch>(FResult, static_cast<std::size_t>(Index));
  }

 private:
  std::shared_ptr<const TSearchResult> FResult;
};

class TRegex final : public IRegex {
 public:
  // Never throws for a bad pattern: the error number and text are stored, and Guarded raises them
  // at the first use.
  TRegex(const std::string& Pattern, TRegexOptions Options) : FPattern(Pattern), FOptions(Options) {
    try {
      std::string p;
      // Prepare checks the pattern length against kRegexMaxPatternLength and replaces invalid
      // bytes; CheckPattern's dialect error, if any, is raised and caught below.
      if (const std::int32_t number = CheckPattern(Prepare(Pattern, kRegexMaxPatternLength).Text, p)) Raise(number);
      std::unique_ptr<pcre2_compile_context, TCompileContextFree> cc(pcre2_compile_context_create(nullptr));
      FContext.reset(pcre2_match_context_create(nullptr));
      if (!cc || !FContext) Raise(kRegexErrOutOfMemory);
      pcre2_set_compile_extra_options(cc.get(), kExtraOptions);
      // Any of CR, LF or CRLF ends a line for ^ and $ in multiline mode.
      pcre2_set_newline(cc.get(), PCRE2_NEWLINE_ANYCRLF);
      pcre2_set_match_limit(FContext.get(), kRegexMatchLimit);
      pcre2_set_depth_limit(FContext.get(), kRegexDepthLimit);
      pcre2_set_heap_limit(FContext.get(), kRegexHeapLimitKiB);
      std::uint32_t options = kCompileOptions;
      options |= HasOption(Options, TRegexOptions::IgnoreCase) ? PCRE2_CASELESS : 0;
      // Without Multiline, $ matches only at the very end and not before a final newline.
      options |= HasOption(Options, TRegexOptions::Multiline) ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;
      int code = 0;
      PCRE2_SIZE offset = 0;
      FCode.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(), options, &code, &offset, cc.get()));
      if (!FCode) Raise(CompileErrorNumber(code), EngineText(code));
      // FGroups sizes every match's group list and bounds $n in replacements.
      pcre2_pattern_info(FCode.get(), PCRE2_INFO_CAPTURECOUNT, &FGroups);
    } catch (const ERegexException& e) {
      FCode.reset();
      FErrorCode = e.ErrorCode;
      FErrorText = e.what();
    } catch (const std::bad_alloc&) {
      FCode.reset();
      // A failed allocation gets the out-of-memory number with facility and an empty text, so
      // ERegexException's message comes from the table.
      FErrorCode = kVBScriptFacility + kRegexErrOutOfMemory;
    }
  }

  std::string Pattern() const override { return FPattern; }
  bool IgnoreCase() const override { return HasOption(FOptions, TRegexOptions::IgnoreCase); }
  bool Multiline() const override { return HasOption(FOptions, TRegexOptions::Multiline); }

  bool IsMatch(const std::string& Input) override {
    return Guarded([&] {
      bool found = false;
      // Searches for the first match only and records that one was found.
      ForEachMatch(Prepare(Input, kRegexMaxInputLength), false, [&](const PCRE2_SIZE*) { found = true; });
      return found;
    });
  }

  std::shared_ptr<IRegexMatchCollection> MatchFirst(const std::string& Input) override {
    // The collection holds zero or one match.
    return std::make_shared<TMatchCollection>(Search(Input, false));
  }
  std::shared_ptr<IRegexMatchCollection> MatchAll(const std::string& Input) override {
    return std::make_shared<TMatchCollection>(Search(Input, true));
  }

  std::string Replace(const std::string& Input, const std::string& Replacement) override {
    return DoReplace(Input, Replacement, false);
  }
  std::string ReplaceAll(const std::string& Input, const std::string& Replacement) override {
    return DoReplace(Input, Replacement, true);
  }

 private:
  // Runs one search or replacement: a bad pattern raises its error now, and an
  // allocation failure becomes ERegexException.
  template <class Fn>
  auto Guarded(Fn&& fn) -> decltype(fn()) {
    // A bad pattern's stored error is thrown at every call, before any input is touched.
    if (!FCode) throw ERegexException(FErrorCode, FErrorText);
    try {
      return fn();
    } catch (const std::bad_alloc&) {
      Raise(kRegexErrOutOfMemory);
    } catch (const std::length_error&) {
      Raise(kRegexErrOutOfString);
    }
  }

  // One attempt from Start. Machine code runs on a small stack of its own; a search
  // that outgrows it runs again in the interpreter, whose state lives on the heap.
  int Exec(const TSubject& s, std::size_t Start, std::uint32_t Options, pcre2_match_data* Data) {
    const auto* text = reinterpret_cast<PCRE2_SPTR>(s.Text.data());
    Options |= PCRE2_NO_UTF_CHECK;
    // Start is a byte offset into the prepared text, and the UTF check is skipped because Prepare
    // made that text valid.
    int rc = pcre2_match(FCode.get(), text, s.Text.size(), Start, Options, Data, FContext.get());
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
      rc = pcre2_match(FCode.get(), text, s.Text.size(), Start, Options | PCRE2_NO_JIT, Data, FContext.get());
    return rc;
  }

  // Calls fn with the offset vector (pairs of engine offsets, PCRE2_UNSET for a
  // group that took no part) of the first match, or of every match. After an empty
  // match the next one may not be empty at the same place; failing that, the
  // search goes on one character further.
  template <class Fn>
  void ForEachMatch(const TSubject& s, bool All, Fn&& fn) {
    // JIT compilation happens once, when the use count reaches kRegexJitAfterUses; if it fails,
    // pcre2_match keeps using the interpreter.
    if (++FUses == kRegexJitAfterUses) pcre2_jit_compile(FCode.get(), PCRE2_JIT_COMPLETE);  // may be unavailable
    TMatchDataPtr data(pcre2_match_data_create_from_pattern(FCode.get(), nullptr));
    if (!data) Raise(kRegexErrOutOfMemory);
    std::size_t start = 0;
    std::uint32_t options = 0;
    // The <= allows one more attempt at the end, so an empty match there is found.
    while (start <= s.Text.size()) {
      const int rc = Exec(s, start, options, data.get());
      if (rc == PCRE2_ERROR_NOMATCH) {
        // A plain attempt that finds nothing ends the search. A failed retry after an empty match
        // moves on one whole UTF-8 character instead. Trace for "a*" on "baa": "" at 0, the retry
        // at 0 fails, then "aa" at 1 and "" at 3, after which the retry fails at the end.
        if (options == 0 || start >= s.Text.size()) break;
        start += SequenceLength(s.Text, start);
        options = 0;
        continue;
      }
      if (rc < 0) RaiseSearchError(rc);
      const PCRE2_SIZE* v = pcre2_get_ovector_pointer(data.get());
      // The engine can report an end before the start when \K is inside a look-ahead.
      if (v[1] < v[0]) Raise(kRegexErrCantPerform);  // \K inside a look-ahead
      fn(v);
      if (!All) break;
      start = v[1];
      // After an empty match, the retry at the same place is anchored and must not be empty, so
      // the search cannot loop on one spot.
      options = v[0] == v[1] ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
    }
  }

  std::shared_ptr<const TSearchResult> Search(const std::string& Input, bool All) {
    return Guarded([&] {
      auto result = std::make_shared<TSearchResult>();
      result->Input = std::make_shared<const std::string>(Input);
      const TSubject s = Prepare(Input, kRegexMaxInputLength);
      ForEachMatch(s, All, [&](const PCRE2_SIZE* v) {
        TMatchData data;
        // Groups the engine left unset keep the default, unmatched entry.
        data.Groups.resize(FGroups + 1);
        for (std::size_t g = 0; g <= FGroups; ++g) {
          if (v[2 * g] == PCRE2_UNSET) continue;
          data.Groups[g] = {s.ToInput(v[2 * g]), s.ToInput(v[2 * g + 1]), true};
        }
        result->Matches.push_back(std::move(data));
      });
      return std::shared_ptr<const TSearchResult>(result);
    });
  }

  std::string DoReplace(const std::string& Input, const std::string& Replacement, bool All) {
    return Guarded([&] {
      // Text between matches is copied from the original Input, not the prepared text, so invalid
      // bytes outside matches come out unchanged rather than as U+FFFD.
      const TSubject s = Prepare(Input, kRegexMaxInputLength);
      std::string out;
      std::size_t last = 0;
      ForEachMatch(s, All, [&](const PCRE2_SIZE* v) {
        const std::size_t begin = s.ToInput(v[0]);
        const std::size_t end = s.ToInput(v[1]);
        out.append(Input, last, begin - last);
        auto group = [&](std::size_t n) {
          if (v[2 * n] != PCRE2_UNSET) {
            const std::size_t from = s.ToInput(v[2 * n]);
            out.append(Input, from, s.ToInput(v[2 * n + 1]) - from);
          }
        };
        AppendReplacement(out, Input, Replacement, begin, end, FGroups, group);
        // Matches come in increasing, non-overlapping order, so begin is never below last.
        last = end;
      });
      out.append(Input, last, std::string::npos);
      return out;
    });
  }

  // The dialect's replacement patterns: $$, $&, $`, $', $n and $nn (a two-digit
  // group number wins when that group exists); anything else is literal.
  template <class Group>
  static void AppendReplacement(std::string& out, const std::string& Input, const std::string& Replacement,
                                std::size_t Begin, std::size_t End, std::size_t groups, Group&& group) {
    // With 3 groups, "$12" is not group 12, so group 1 is used and the 2 is copied; with 12 groups
    // it is group 12. "$0", "$x" and a final "$" stay literal.
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i < Replacement.size(); ++i) {
      const char c = Replacement[i];
      if (c != '$' || i + 1 >= Replacement.size()) {
        out.push_back(c);
        continue;
      }
      const char n = Replacement[i + 1];
      if (n == '$') {
        out.push_back('$');
        ++i;
      } else if (n == '&') {
        out.append(Input, Begin, End - Begin);
        ++i;
      } else if (n == '`') {
        // $` is the input before the match, and $' below is the input after it.
        out.append(Input, 0, Begin);
        ++i;
      } else if (n == '\'') {
        out.append(Input, End, std::string::npos);
        ++i;
      } else if (digit(n)) {
        std::size_t one = static_cast<std::size_t>(n - '0');
        if (i + 2 < Replacement.size() && digit(Replacement[i + 2])) {
          std::size_t two = one * 10 + static_cast<std::size_t>(Replacement[i + 2] - '0');
          if (two >= 1 && two <= groups) {
            group(two);
            i += 2;
            continue;
          }
        }
        if (one >= 1 && one <= groups) {
          group(one);
          ++i;
        } else {
          // Only the '$' is written here; i is not advanced, so the digit is copied on the next
          // pass.
          out.push_back('$');
        }
      } else {
        out.push_back('$');
      }
    }
  }

  std::string FPattern;
  TRegexOptions FOptions;
  std::unique_ptr<pcre2_code, TCodeFree> FCode;  // empty for a bad pattern
  std::unique_ptr<pcre2_match_context, TMatchContextFree> FContext;
  std::uint32_t FGroups = 0;  // capturing groups
  // Counts the searches and replacements of this object, which decides when JIT compilation runs.
  int FUses = 0;
  // Includes kVBScriptFacility; 0 while the pattern compiled.
  std::int32_t FErrorCode = 0;
  std::string FErrorText;
};

}  // namespace

std::shared_ptr<IRegex> Regex::Compile(const std::string& Pattern, TRegexOptions Options) {
  // A bad pattern still yields an object; its error shows up at the first search or replacement.
  return std::make_shared<TRegex>(Pattern, Options);
}

bool Regex::IsMatch(const std::string& Pattern, TRegexOptions Options, const std::string& Input) {
  // Compiles the pattern anew on every call.
  return Compile(Pattern, Options)->IsMatch(Input);
}

std::string Regex::EngineVersion() {
  PCRE2_UCHAR version[64] = {};
  pcre2_config(PCRE2_CONFIG_VERSION, version);
  return std::string("PCRE2 ") + reinterpret_cast<const char*>(version);
}

// Uses no options and replaces the first match only.
std::string Regex::Replace(const std::string& Pattern, const std::string& Input, const std::string& Replacement) {
  return Compile(Pattern, TRegexOptions::None)->Replace(Input, Replacement);
}
