// The record layer of the binary spreadsheet formats (BIFF2 to BIFF8): a stream of
// records (type, length, data) read from any byte stream, the CONTINUE records of a
// record joined to it with their boundaries kept, bounded cursors over record data
// and the text encodings (BIFF8 UTF-16 strings, code pages of BIFF5 and older).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sheets/error.h"

namespace sheets::crypto {
class BiffDecryptor;
}

namespace sheets::xls {

// Most bytes of one record together with its CONTINUE records.
inline constexpr std::size_t kMaxJoinedRecordBytes = 256u << 20;

// A stream of bytes read in order (a compound-file stream, a file, memory).
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Fills up to n bytes; 0 at the end. Throws Error.
  virtual std::size_t read(void* buf, std::size_t n) = 0;
  virtual void seek(std::uint64_t pos) = 0;
  virtual std::uint64_t size() const = 0;
};

// Opens the workbook stream anew for each reader of it (sheets are read one by one).
using StreamOpener = std::function<std::unique_ptr<ByteStream>()>;

std::unique_ptr<ByteStream> memory_stream(std::shared_ptr<const std::string> data);
// The whole file as a stream (bare BIFF2-4 files). Throws Error.
std::unique_ptr<ByteStream> file_stream(const std::string& path);

// Record types met by the reader.
namespace rt {
inline constexpr std::uint16_t kBof2 = 0x0009, kBof3 = 0x0209, kBof4 = 0x0409, kBof = 0x0809;
inline constexpr std::uint16_t kEof = 0x000A;
inline constexpr std::uint16_t kContinue = 0x003C;
inline constexpr std::uint16_t kSst = 0x00FC;
inline constexpr std::uint16_t kFilePass = 0x002F;
inline constexpr std::uint16_t kBoundSheet = 0x0085;
}  // namespace rt

struct Record {
  std::uint16_t type = 0;
  std::uint64_t pos = 0;  // stream offset of the record header
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;  // the record's data with the data of its CONTINUE records
  // Offsets in data where the data of each CONTINUE record begins.
  const std::vector<std::size_t>* bounds = nullptr;
};

class RecordReader {
 public:
  explicit RecordReader(ByteStream& in);
  // Reads the next record (with its CONTINUE records); false at the end of the
  // stream. A record cut by the end of the stream throws Error.
  bool next(Record& r);
  // Records of this type come without their CONTINUE records, which then come as
  // records of their own (kContinue), so that a long one need not be held whole.
  // 0x10000, no record type, joins them all again.
  void set_unjoined(std::uint32_t type) { unjoined_ = type; }
  // Goes to a record header at a stream offset.
  void seek(std::uint64_t pos);
  std::uint64_t stream_size() const { return in_.size(); }
  // Decrypts the data of every record read from now on (nullptr: none).
  void set_decryptor(crypto::BiffDecryptor* d) { decryptor_ = d; }
  // How BOUNDSHEET is decrypted around its stream offset, which stays in the clear:
  // BIFF8 decrypts the bytes after it, BIFF5 the whole record.
  void set_clear_sheet_offsets(bool on) { clear_sheet_offsets_ = on; }

 private:
  // At least n bytes buffered from begin_; false at the end.
  bool ensure(std::size_t n) { return end_ - begin_ >= n || refill(n); }
  bool refill(std::size_t n);
  void decrypt(std::uint16_t type, std::uint64_t data_pos, std::uint8_t* data, std::size_t len);

  ByteStream& in_;
  std::vector<std::uint8_t> buf_;
  std::size_t begin_ = 0, end_ = 0;
  std::uint64_t buf_pos_ = 0;  // stream offset of buf_[0]
  bool eof_ = false;
  std::vector<std::uint8_t> joined_;
  std::vector<std::size_t> bounds_;
  crypto::BiffDecryptor* decryptor_ = nullptr;
  bool clear_sheet_offsets_ = true;
  std::uint32_t unjoined_ = 0x10000;  // no record type
};

// Bounded reading of one record's data; every read past its end throws Error with
// the record's name.
class Cursor {
 public:
  Cursor(const Record& r, const char* name) : p_(r.data), n_(r.size), bounds_(r.bounds), name_(name) {}
  Cursor(const std::uint8_t* p, std::size_t n, const char* name) : p_(p), n_(n), name_(name) {}
  Cursor(const std::uint8_t* p, std::size_t n, const std::vector<std::size_t>* bounds, const char* name)
      : p_(p), n_(n), bounds_(bounds), name_(name) {}

  std::size_t pos() const { return pos_; }
  std::size_t left() const { return n_ - pos_; }
  void need(std::size_t k) const {
    if (n_ - pos_ < k) truncated();
  }
  std::uint8_t u8() {
    need(1);
    return p_[pos_++];
  }
  std::uint16_t u16() {
    need(2);
    std::uint16_t v = static_cast<std::uint16_t>(p_[pos_] | (p_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  std::uint32_t u32() {
    need(4);
    std::uint32_t v;
    std::memcpy(&v, p_ + pos_, 4);
    pos_ += 4;
    return v;
  }
  double f64() {
    need(8);
    double v;
    std::memcpy(&v, p_ + pos_, 8);
    pos_ += 8;
    return v;
  }
  void skip(std::size_t k) {
    need(k);
    pos_ += k;
  }
  const std::uint8_t* bytes(std::size_t k) {
    need(k);
    const std::uint8_t* b = p_ + pos_;
    pos_ += k;
    return b;
  }
  // cch characters of a BIFF8 string whose option byte has just been read: 8-bit
  // characters (the low bytes of UTF-16) unless high is set. Where the characters
  // run into a CONTINUE record, that record starts with a new option byte.
  void chars(std::size_t cch, bool high, std::string& utf8);
  // A BIFF8 string with a 16-bit (XLUnicodeString) or 8-bit (ShortXLUnicodeString)
  // character count; rich-text runs and phonetic data are skipped.
  void unicode_string(bool short_count, std::string& utf8);
  [[noreturn]] void truncated() const;

 private:
  std::size_t next_bound() const;

  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
  const std::vector<std::size_t>* bounds_ = nullptr;
  const char* name_;
};

// Text of BIFF5 and older records: bytes in the workbook's code page.
class CodePage {
 public:
  CodePage() { set(1252); }
  // Windows code page number as the CODEPAGE record gives it; throws Error for an
  // unknown one.
  void set(unsigned codepage);
  unsigned number() const { return number_; }
  void append(const std::uint8_t* p, std::size_t n, std::string& utf8) const;

 private:
  unsigned number_ = 0;
  bool single_byte_ = true;
  std::string iconv_name_;
  std::vector<std::string> table_;  // single-byte pages: UTF-8 of each byte
};

// UTF-16LE code units (n of them at p) appended as UTF-8.
void append_utf16le(const std::uint8_t* p, std::size_t n, std::string& utf8);

}  // namespace sheets::xls
