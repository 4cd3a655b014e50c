// Building blocks of the hand-written XML scanners (worksheet XML, ODF content):
// they read tags and attributes straight from the bytes, without a general XML
// parser and without allocating. Input arrives in pieces; a helper that runs past
// the end of the data throws the scanner's NeedMore type, and the scanner keeps
// the unconsumed rest for the next piece. Names are compared by their local part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "sheets/xml/sax.h"

namespace sheets::xml {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool name_end(char c) { return is_space(c) || c == '/' || c == '>'; }

// Appends XML character data with its references decoded and its line ends
// normalised.
void decode_xml(const char* b, const char* e, std::string& out);

// Whole numbers and finite doubles, blanks around them allowed.
bool parse_uint(std::string_view s, std::uint64_t& v);
bool parse_double(std::string_view s, double& v);

template <class NeedMoreT>
const char* find(const char* p, const char* e, char c) {
  const void* q = std::memchr(p, c, static_cast<std::size_t>(e - p));
  if (!q) throw NeedMoreT{};
  return static_cast<const char*>(q);
}

template <class NeedMoreT>
const char* find_str(const char* p, const char* e, std::string_view s) {
  while (true) {
    const char* q = find<NeedMoreT>(p, e, s[0]);
    if (static_cast<std::size_t>(e - q) < s.size()) throw NeedMoreT{};
    if (std::memcmp(q, s.data(), s.size()) == 0) return q;
    p = q + 1;
  }
}

// Reads a tag name starting at p (just after '<' or "</"); returns its end. qname
// (when given) receives the name with its prefix.
template <class NeedMoreT>
const char* tag_name(const char* p, const char* e, std::string_view& name, std::string_view* qname = nullptr) {
  const char* q = p;
  while (q < e && !name_end(*q)) ++q;
  if (q >= e) throw NeedMoreT{};
  std::string_view full(p, static_cast<std::size_t>(q - p));
  name = local_name(full);
  if (qname) *qname = full;
  return q;
}

// Walks the attributes from p to the end of the start tag; calls f(qname, value)
// for each (qname with its prefix). Returns the position after '>' and tells
// whether the tag closed itself.
template <class NeedMoreT, class F>
const char* attributes_q(const char* p, const char* e, bool& self_closing, F&& f) {
  while (true) {
    while (p < e && is_space(*p)) ++p;
    if (p >= e) throw NeedMoreT{};
    if (*p == '>') {
      self_closing = false;
      return p + 1;
    }
    if (*p == '/') {
      if (p + 1 >= e) throw NeedMoreT{};
      if (p[1] == '>') {
        self_closing = true;
        return p + 2;
      }
      ++p;
      continue;
    }
    const char* n = p;
    while (p < e && *p != '=' && !is_space(*p) && *p != '>' && *p != '/') ++p;
    if (p >= e) throw NeedMoreT{};
    std::string_view name(n, static_cast<std::size_t>(p - n));
    while (p < e && is_space(*p)) ++p;
    if (p >= e) throw NeedMoreT{};
    if (*p != '=') continue;  // malformed: an attribute without value
    ++p;
    while (p < e && is_space(*p)) ++p;
    if (p >= e) throw NeedMoreT{};
    char q = *p;
    if (q != '"' && q != '\'') continue;
    const char* v = p + 1;
    const char* ve = find<NeedMoreT>(v, e, q);
    f(name, std::string_view(v, static_cast<std::size_t>(ve - v)));
    p = ve + 1;
  }
}

// The same with the attributes' local names.
template <class NeedMoreT, class F>
const char* attributes(const char* p, const char* e, bool& self_closing, F&& f) {
  return attributes_q<NeedMoreT>(p, e, self_closing,
                                 [&](std::string_view name, std::string_view v) { f(local_name(name), v); });
}

template <class NeedMoreT>
const char* skip_attrs(const char* p, const char* e, bool& self_closing) {
  return attributes_q<NeedMoreT>(p, e, self_closing, [](std::string_view, std::string_view) {});
}

// Skips a comment, processing instruction, CDATA or declaration at p ('<' then '!' or '?').
template <class NeedMoreT>
const char* skip_special(const char* p, const char* e) {
  if (e - p < 4) throw NeedMoreT{};
  if (p[1] == '?') return find_str<NeedMoreT>(p + 2, e, "?>") + 2;
  if (std::memcmp(p, "<!--", 4) == 0) return find_str<NeedMoreT>(p + 4, e, "-->") + 3;
  if (e - p >= 9 && std::memcmp(p, "<![CDATA[", 9) == 0) return find_str<NeedMoreT>(p + 9, e, "]]>") + 3;
  return find<NeedMoreT>(p + 2, e, '>') + 1;
}

enum class TagKind { Start, End, Other };

// One step of a tag loop, with p at a '<'. An end tag is read past its '>'; a
// comment, processing instruction, CDATA section or declaration is skipped whole
// (Other); of a start tag only the name is read, and p is left just after it for
// the attributes. Moves p past what was read; sets name for a start or end tag.
template <class NeedMoreT>
inline TagKind next_tag(const char*& p, const char* e, std::string_view& name, std::string_view* qname = nullptr) {
  if (e - p < 2) throw NeedMoreT{};
  if (p[1] == '/') {
    p = find<NeedMoreT>(tag_name<NeedMoreT>(p + 2, e, name, qname), e, '>') + 1;
    return TagKind::End;
  }
  if (p[1] == '!' || p[1] == '?') {
    p = skip_special<NeedMoreT>(p, e);
    return TagKind::Other;
  }
  p = tag_name<NeedMoreT>(p + 1, e, name, qname);
  return TagKind::Start;
}

// Steps to the next child of an element whose end tag is named end: true with p
// just after the child's start-tag name, false with p past that end tag.
template <class NeedMoreT>
inline bool next_child(const char*& p, const char* e, std::string_view end, std::string_view& name) {
  while (true) {
    p = find<NeedMoreT>(p, e, '<');
    const TagKind kind = next_tag<NeedMoreT>(p, e, name);
    if (kind == TagKind::Start) return true;
    if (kind == TagKind::End && name == end) return false;
  }
}

// Reads a stream in pieces and hands them to a scanner. read(buf, n) fills up to n
// bytes and returns 0 at the end; feed(data, len, final) returns how many bytes it
// consumed (whole elements) or kStop to end the reading early. What it leaves is
// offered again with the next piece; more than max_pending such bytes fail with
// too_large. Streams of threaded_from bytes or more are read on a second thread
// while this one scans.
inline constexpr std::size_t kStop = static_cast<std::size_t>(-1);
using ReadFn = std::function<std::size_t(char*, std::size_t)>;
using FeedFn = std::function<std::size_t(const char*, std::size_t, bool)>;
void pump(const ReadFn& read, std::uint64_t size, const FeedFn& feed, std::size_t max_pending,
          const char* too_large);

}  // namespace sheets::xml
