/*
 * Reads the record streams of xlsb parts. RecordReader pulls each variable-length header and body
 * from a ByteInput into a buffer that can grow, and Fields walks one record's body, turning
 * length-prefixed UTF-16LE text into UTF-8 through append_utf16le. A record's data points into the
 * reader's buffer, so it holds only until the next record is read, when fill may move or grow that
 * buffer.
 */
#include "sheets/xlsb/records.h"

#include <algorithm>

#include "platform/text.h"
#include "sheets/zip/zip.h"

namespace sheets::xlsb {

std::size_t EntryInput::read(char* buf, std::size_t n) { return in_.read(buf, n); }

// The first block is at most the part's size plus 16 bytes, so a small part never gets a full
// kReadBlock buffer.
RecordReader::RecordReader(ByteInput& in, std::string part, std::uint64_t size_hint)
    : in_(in), part_(std::move(part)), block_(static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, size_hint + 16))) {
  buf_.resize(block_);
}

// Makes need unread bytes available at pos_ and returns false only when the input ends first;
// unread bytes are moved to the front, so pointers taken into the buffer earlier go stale.
bool RecordReader::fill(std::size_t need) {
  if (end_ - pos_ >= need) return true;
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  // Doubling keeps a run of ever larger records from resizing the buffer each time.
  if (buf_.size() < need) buf_.resize(std::max(need, buf_.size() * 2));
  while (end_ < need && !eof_) {
    std::size_t n = in_.read(buf_.data() + end_, buf_.size() - end_);
    if (n == 0) eof_ = true;
    else end_ += n;
  }
  return end_ >= need;
}

bool RecordReader::next_slow(Record& r) {
  if (!fill(1)) return false;  // the clean end of the part
  auto truncated = [&]() -> void { throw Error("the part " + part_ + " ends inside a record"); };
  auto byte = [&](std::size_t k) {
    if (!fill(k + 1)) truncated();
    return static_cast<unsigned char>(buf_[pos_ + k]);
  };
  std::size_t i = 1;
  std::uint32_t type = byte(0);
  // The type is one or two bytes of seven bits each, low bits first; e.g. 0x9C 0x01 gives 0x1C | 1
  // << 7 = 156.
  if (type & 0x80) type = (type & 0x7F) | (static_cast<std::uint32_t>(byte(i++) & 0x7F) << 7);
  std::uint32_t size = 0;
  bool ended = false;
  // The size takes up to four seven-bit bytes, low first; if the fourth still sets its high bit
  // the size is rejected.
  for (int k = 0; k < 4 && !ended; ++k) {
    const unsigned char b = byte(i++);
    size |= static_cast<std::uint32_t>(b & 0x7F) << (7 * k);
    ended = !(b & 0x80);
  }
  if (!ended) throw Error("the part " + part_ + " holds a record whose size is not valid");
  pos_ += i;
  r.type = type;
  r.size = size;
  if (size > kMaxRecordSize) {
    // Too large to hold: step over it.
    std::uint32_t left = size;
    while (left > 0) {
      if (end_ == pos_) {
        // Nothing unread is left, so the buffer restarts at its front rather than growing to hold
        // the skipped bytes.
        pos_ = end_ = 0;
        if (!fill(1)) truncated();
      }
      std::size_t k = std::min<std::size_t>(left, end_ - pos_);
      pos_ += k;
      left -= static_cast<std::uint32_t>(k);
    }
    r.data = nullptr;
    return true;
  }
  if (!fill(size)) truncated();
  r.data = reinterpret_cast<const unsigned char*>(buf_.data()) + pos_;
  pos_ += size;
  return true;
}

void Fields::short_record() const {
  throw Error("a record (type " + std::to_string(type_) + ") of the part " + part_ + " is shorter than its fields");
}

void Fields::too_large() const {
  throw Error("a record (type " + std::to_string(type_) + ") of the part " + part_ + " is larger than allowed");
}

void Fields::wide_string(std::string& out) {
  const std::uint32_t count = u32();
  // Comparing with half the bytes left avoids overflowing count * 2.
  if (count > left() / 2) short_record();
  append_utf16le(out, p_, count);
  p_ += static_cast<std::size_t>(count) * 2;
}

bool Fields::nullable_wide_string(std::string& out) {
  need(4);
  std::uint32_t count;
  // The count is peeked, not consumed, so wide_string can read it again.
  std::memcpy(&count, p_, 4);
  if (count == 0xFFFFFFFFu) {
    p_ += 4;
    return false;
  }
  wide_string(out);
  return true;
}

void Fields::rich_string(std::string& out) {
  u8();  // fRichStr, fExtStr: the runs that follow the text are not needed
  wide_string(out);
}

void append_utf16le(std::string& out, const unsigned char* p, std::size_t count) {
  // One byte per unit is the least the UTF-8 output can take.
  out.reserve(out.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    // A run of ASCII, the common case, goes in at once.
    std::size_t j = i;
    while (j < count && p[2 * j + 1] == 0 && p[2 * j] < 0x80) ++j;
    if (j > i) {
      const std::size_t at = out.size();
      out.resize(at + (j - i));
      char* d = out.data() + at;
      for (std::size_t k = i; k < j; ++k) *d++ = static_cast<char>(p[2 * k]);
      i = j;
      if (i == count) break;
    }
    char32_t c = static_cast<char32_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count) {
      const char32_t low = static_cast<char32_t>(p[2 * i + 2] | (p[2 * i + 3] << 8));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // e.g. 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    platform::text::append_utf8(out, c);  // a lone surrogate becomes U+FFFD
  }
}

}  // namespace sheets::xlsb
