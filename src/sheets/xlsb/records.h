// The record stream of a binary workbook part (MS-XLSB 2.1.4): every record is a
// type of one or two bytes and a size of one to four bytes, each byte carrying
// seven bits and a continuation bit, followed by that many bytes of data. The
// reader streams a part in blocks and hands out one whole record at a time; every
// length is checked against the part, and Fields checks every field against its
// record.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sheets/error.h"
#include "sheets/prefetch.h"

namespace sheets::zip {
class EntryReader;
}

namespace sheets::xlsb {

// The largest record body the reader holds; larger records (none of those the
// engine interprets is near it) are skipped without being read whole.
inline constexpr std::uint32_t kMaxRecordSize = 8u << 20;
// The largest size a record header can state (four bytes of seven bits).
inline constexpr std::uint32_t kMaxEncodedSize = (1u << 28) - 1;
// How much of a part is inflated at a time.
inline constexpr std::size_t kReadBlock = 1u << 20;

// Where the bytes of a part come from.
class ByteInput {
 public:
  virtual ~ByteInput() = default;
  // Fills up to n bytes; 0 at the end. Throws Error.
  virtual std::size_t read(char* buf, std::size_t n) = 0;
};

class EntryInput : public ByteInput {
 public:
  explicit EntryInput(zip::EntryReader& in) : in_(in) {}
  std::size_t read(char* buf, std::size_t n) override;

 private:
  zip::EntryReader& in_;
};

// A large part read ahead on a second thread, so that inflating it overlaps with
// reading its records.
class PrefetchInput : public ByteInput {
 public:
  explicit PrefetchInput(ByteInput& in) : reader_([&in](char* b, std::size_t n) { return in.read(b, n); }) {}
  std::size_t read(char* buf, std::size_t n) override { return reader_.read(buf, n); }

 private:
  PrefetchReader reader_;
};

// Calls f(input) with in, read ahead when the part is large enough to be worth it.
template <class F>
void with_prefetch(ByteInput& in, std::uint64_t size, F&& f) {
  if (size < kPrefetchFrom) return f(in);
  PrefetchInput ahead(in);
  f(ahead);
}

struct Record {
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  // The body; nullptr for a record larger than kMaxRecordSize (skipped).
  const unsigned char* data = nullptr;
};

class RecordReader {
 public:
  // size_hint: the part's size when known (the first block is no larger).
  RecordReader(ByteInput& in, std::string part, std::uint64_t size_hint = kReadBlock);
  // The next record; false at the end of the part. A record cut short by the end
  // of the part is an error.
  bool next(Record& r) {
    // Fast path: the whole header (at most six bytes) and body are in the buffer.
    if (end_ - pos_ >= 6) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(buf_.data()) + pos_;
      std::size_t i = 1;
      std::uint32_t type = p[0];
      if (type & 0x80) type = (type & 0x7F) | (static_cast<std::uint32_t>(p[i++] & 0x7F) << 7);
      std::uint32_t size = 0;
      for (int k = 0; k < 4; ++k) {
        const unsigned char b = p[i++];
        size |= static_cast<std::uint32_t>(b & 0x7F) << (7 * k);
        if (b & 0x80) continue;
        if (size > end_ - pos_ - i) break;
        r.type = type;
        r.size = size;
        r.data = p + i;
        pos_ += i + size;
        return true;
      }
    }
    return next_slow(r);
  }
  const std::string& part() const { return part_; }

 private:
  bool next_slow(Record& r);
  bool fill(std::size_t need);  // false when the part ends first
  ByteInput& in_;
  std::string part_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, end_ = 0;
  std::size_t block_;
  bool eof_ = false;
};

// Fixed-size fields of one record, read in order; reading past the record's end
// is an error that names the part.
class Fields {
 public:
  Fields(const Record& r, const std::string& part) : p_(r.data), e_(r.data + r.size), part_(part), type_(r.type) {
    if (!r.data) too_large();
  }
  std::size_t left() const { return static_cast<std::size_t>(e_ - p_); }
  void need(std::size_t n) const {
    if (left() < n) short_record();
  }
  void skip(std::size_t n) {
    need(n);
    p_ += n;
  }
  std::uint8_t u8() {
    need(1);
    return *p_++;
  }
  std::uint16_t u16() {
    need(2);
    std::uint16_t v = static_cast<std::uint16_t>(p_[0] | (p_[1] << 8));
    p_ += 2;
    return v;
  }
  std::uint32_t u32() {
    need(4);
    std::uint32_t v;
    std::memcpy(&v, p_, 4);  // little-endian host
    p_ += 4;
    return v;
  }
  double f64() {
    need(8);
    double v;
    std::memcpy(&v, p_, 8);
    p_ += 8;
    return v;
  }
  // XLWideString (MS-XLSB 2.5.166): a character count, then UTF-16LE; appended as UTF-8.
  void wide_string(std::string& out);
  // XLNullableWideString (MS-XLSB 2.5.165): false (nothing appended) for the null string.
  bool nullable_wide_string(std::string& out);
  // RichStr (MS-XLSB 2.5.121): the text only; formatting and phonetic runs are skipped.
  void rich_string(std::string& out);

 private:
  [[noreturn]] void short_record() const;
  [[noreturn]] void too_large() const;
  const unsigned char* p_;
  const unsigned char* e_;
  const std::string& part_;
  std::uint32_t type_;
};

// Appends count UTF-16LE code units from p as UTF-8 (a lone surrogate as U+FFFD).
void append_utf16le(std::string& out, const unsigned char* p, std::size_t count);

// Record types (MS-XLSB 2.3.2, the record enumeration).
namespace rt {
inline constexpr std::uint32_t RowHdr = 0, CellBlank = 1, CellRk = 2, CellError = 3, CellBool = 4, CellReal = 5,
                               CellSt = 6, CellIsst = 7, FmlaString = 8, FmlaNum = 9, FmlaBool = 10,
                               FmlaError = 11, SSTItem = 19, FRTBegin = 35, FRTEnd = 36, Fmt = 44, XF = 47, ColInfo = 60, CellRString = 62,
                               BeginSheetData = 145, EndSheetData = 146, WbProp = 153, BundleSh = 156,
                               BookView = 158, BeginSst = 159, MergeCell = 176, BeginCellXFs = 617,
                               EndCellXFs = 618, BeginComment = 635;
}  // namespace rt

}  // namespace sheets::xlsb
