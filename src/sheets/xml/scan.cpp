/*
 * Holds the helpers the tag scanners share: decoding of character data, number parsing that
 * tolerates blanks, and pump, which moves a stream into a scanner's feed in pieces. pump keeps the
 * bytes the scanner has not consumed at the front of its buffer, appends each new piece behind
 * them, and moves the remainder forward after every feed. Large streams are read through a
 * Prefetcher; small ones go straight into a buffer sized from the stream.
 */
#include "sheets/xml/scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "platform/text.h"
#include "sheets/error.h"
#include "sheets/prefetch.h"

namespace sheets::xml {

// Appends XML character data with its references decoded and its line ends
// normalised.
void decode_xml(const char* b, const char* e, std::string& out) {
  while (b < e) {
    const char* amp = b;
    while (amp < e && *amp != '&' && *amp != '\r') ++amp;
    out.append(b, static_cast<std::size_t>(amp - b));
    if (amp >= e) return;
    // A lone CR and a CR LF pair both become a single LF: "a\r\nb" gives "a\nb".
    if (*amp == '\r') {
      out += '\n';
      b = amp + 1;
      if (b < e && *b == '\n') ++b;
      continue;
    }
    // The ';' is looked for only within 12 bytes of the '&'. Without one, the '&' is kept as it is
    // and scanning goes on after it.
    const char* semi = static_cast<const char*>(std::memchr(amp, ';', static_cast<std::size_t>(std::min<std::ptrdiff_t>(e - amp, 12))));
    if (!semi) {
      out += '&';
      b = amp + 1;
      continue;
    }
    std::string_view ent(amp + 1, static_cast<std::size_t>(semi - amp - 1));
    if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "amp") out += '&';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else if (ent.size() > 1 && ent[0] == '#') {
      unsigned long code = 0;
      std::from_chars_result r{};
      if (ent[1] == 'x' || ent[1] == 'X') r = std::from_chars(ent.data() + 2, ent.data() + ent.size(), code, 16);
      else r = std::from_chars(ent.data() + 1, ent.data() + ent.size(), code, 10);
      // A malformed character reference, or one out of range or a surrogate, becomes U+FFFD:
      // "&#xD800;" gives U+FFFD.
      if (r.ec != std::errc() || r.ptr != ent.data() + ent.size() || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
      platform::text::append_utf8(out, static_cast<char32_t>(code));
    } else {
      // An unknown named reference is copied unchanged, for example "&nbsp;".
      out.append(amp, static_cast<std::size_t>(semi - amp + 1));
    }
    b = semi + 1;
  }
}

bool parse_uint(std::string_view s, std::uint64_t& v) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  // std::from_chars takes no sign for unsigned values, so "-1" and "+1" both fail.
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parse_double(std::string_view s, double& v) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  // A leading '+' is dropped by hand, because std::from_chars does not accept it.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // std::from_chars reads "inf" and "nan", so the isfinite test is what rejects them.
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

void pump(const ReadFn& read, std::uint64_t size, const FeedFn& feed, std::size_t max_pending, const char* too_large) {
  std::vector<char> buf;
  std::size_t have = 0;
  // False when the scanner asked to stop.
  auto consume = [&](bool final) {
    std::size_t used = feed(buf.data(), have, final);
    if (used == kStop) return false;
    // Moves the unconsumed tail to the front, so that the next piece is appended right after it.
    if (used < have) std::memmove(buf.data(), buf.data() + used, have - used);
    have -= used;
    // A single element larger than max_pending never completes, so the leftover grows past the
    // limit and throws.
    if (have > max_pending) throw Error(too_large);
    return true;
  };
  if (size >= kPrefetchFrom) {
    Prefetcher pre(read);
    std::vector<char> chunk;
    while (true) {
      chunk = pre.next(std::move(chunk));
      if (chunk.empty()) break;
      // The buffer grows only enough to hold the leftover plus the new chunk.
      if (buf.size() < have + chunk.size()) buf.resize(have + chunk.size());
      std::memcpy(buf.data() + have, chunk.data(), chunk.size());
      have += chunk.size();
      if (!consume(false)) return;
    }
    consume(true);
    return;
  }
  // Small streams get a buffer of their own size: fresh memory is costly to touch.
  const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(kPrefetchChunk, size + 1));
  while (true) {
    // The buffer grows by first once its free space is smaller than first / 4 + 1. With first at
    // 1001 and 300 bytes left over, 701 bytes are still free, so it does not grow.
    if (buf.size() - have < first / 4 + 1) buf.resize(std::max<std::size_t>(first, have + first));
    std::size_t n = read(buf.data() + have, buf.size() - have);
    if (n == 0) break;
    have += n;
    if (!consume(false)) return;
  }
  // The final feed gets whatever the scanner left over, so an unfinished element can be reported
  // as an error.
  consume(true);
}

}  // namespace sheets::xml
