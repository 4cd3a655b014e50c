/*
 * Reads the BIFF record stream of an xls workbook from memory or a file, decrypting records in
 * place when a decryptor is set, joining a record with its CONTINUE records, and converting the
 * workbook's strings to UTF-8. RecordReader keeps a window of the stream in buf_: buf_pos_ is the
 * stream offset of byte 0, and begin_ to end_ are the unread bytes. next() gets buffered bytes
 * through ensure and returns pointers into buf_ or joined_, which later reads can overwrite.
 * Cursor walks a record's data and uses the piece bounds to find where a string crosses into a
 * CONTINUE record. CodePage turns 8-bit text into UTF-8 through iconv, using a 256-entry table for
 * single-byte pages.
 */
#include "sheets/xls/biff.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"
#include "sheets/crypto/biff_crypt.h"

namespace sheets::xls {
namespace {

// Bytes read from the stream at a time.
constexpr std::size_t kReadBlock = 64u << 10;
// A record header and the largest record data.
constexpr std::size_t kMaxPhysicalRecord = 4 + 0xFFFF;

class MemoryStream : public ByteStream {
 public:
  // The bytes are shared through shared_ptr, so several streams can read the same data. A seek
  // past the end makes read return 0.
  explicit MemoryStream(std::shared_ptr<const std::string> data) : data_(std::move(data)) {}
  std::size_t read(void* buf, std::size_t n) override {
    if (pos_ >= data_->size()) return 0;
    n = std::min<std::size_t>(n, data_->size() - pos_);
    std::memcpy(buf, data_->data() + pos_, n);
    pos_ += n;
    return n;
  }
  void seek(std::uint64_t pos) override { pos_ = pos; }
  std::uint64_t size() const override { return data_->size(); }

 private:
  std::shared_ptr<const std::string> data_;
  std::uint64_t pos_ = 0;
};

class FileStream : public ByteStream {
 public:
  // pread at pos_ leaves the descriptor's own offset alone, and the size is taken once, at open.
  explicit FileStream(const std::string& path) {
    try {
      fd_ = platform::file::open_for_reading(path);  // a regular file only
    } catch (const platform::FileError& e) {
      throw Error(e.what());
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      int e = errno;
      ::close(fd_);
      throw Error(platform::system_error_text(e));
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~FileStream() override { ::close(fd_); }
  std::size_t read(void* buf, std::size_t n) override {
    while (true) {
      ssize_t k = ::pread(fd_, buf, n, static_cast<off_t>(pos_));
      // Interrupted reads are retried; at end of file, 0 passes through as the end.
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) throw Error("cannot read the file: " + platform::system_error_text(errno));
      pos_ += static_cast<std::uint64_t>(k);
      return static_cast<std::size_t>(k);
    }
  }
  void seek(std::uint64_t pos) override { pos_ = pos; }
  std::uint64_t size() const override { return size_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
};

// Reads a little-endian 16-bit value the same way on any host byte order.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Records whose data stays in the clear in an encrypted stream (MS-XLS 2.2.10).
bool never_encrypted(std::uint16_t type) {
  switch (type) {
    case rt::kBof2: case rt::kBof3: case rt::kBof4: case rt::kBof:
    case rt::kFilePass:
    case 0x0194:  // USREXCL
    case 0x0195:  // FILELOCK
    case 0x00E1:  // INTERFACEHDR
    case 0x0196:  // RRDINFO
    case 0x0138:  // RRDHEAD
      return true;
    default:
      return false;
  }
}

}  // namespace

std::unique_ptr<ByteStream> memory_stream(std::shared_ptr<const std::string> data) {
  return std::make_unique<MemoryStream>(std::move(data));
}

std::unique_ptr<ByteStream> file_stream(const std::string& path) { return std::make_unique<FileStream>(path); }

// The buffer holds two read blocks beyond one largest record with its header, so any request from
// next() fits after refill moves the unread bytes to the front.
RecordReader::RecordReader(ByteStream& in) : in_(in) { buf_.resize(2 * kReadBlock + kMaxPhysicalRecord); }

// Moves the unread bytes to the front, advancing buf_pos_ so offsets stay right, then reads at
// least kReadBlock at a time until n bytes are buffered. Once the stream returns 0, eof_ makes
// every later call fail until seek clears it. For example, with begin_ 100, end_ 150 and n 60, the
// 50 bytes move to 0, end_ becomes 50, and one read of up to 64 KiB follows.
bool RecordReader::refill(std::size_t n) {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    buf_pos_ += begin_;
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ < n) {
    std::size_t want = std::min(buf_.size() - end_, std::max(kReadBlock, n - end_));
    std::size_t got = in_.read(buf_.data() + end_, want);
    if (got == 0) {
      eof_ = true;
      return false;
    }
    end_ += got;
  }
  return true;
}

void RecordReader::seek(std::uint64_t pos) {
  // A target inside the unread window only moves begin_ and keeps the buffer; otherwise the window
  // is dropped and the stream is repositioned. For example, with buf_pos_ 1000, begin_ 10 and end_
  // 500, seeking to 1200 sets begin_ to 200 without reading.
  if (pos >= buf_pos_ + begin_ && pos <= buf_pos_ + end_) {
    begin_ = static_cast<std::size_t>(pos - buf_pos_);
    return;
  }
  in_.seek(pos);
  buf_pos_ = pos;
  begin_ = end_ = 0;
  eof_ = false;
}

// data_pos is the stream offset of the record's data; it is passed to the decryptor along with the
// type.
void RecordReader::decrypt(std::uint16_t type, std::uint64_t data_pos, std::uint8_t* data, std::size_t len) {
  if (never_encrypted(type)) return;
  if (type == rt::kBoundSheet && len >= 4) {
    // The sheet's stream position stays in the clear (BIFF8: the rest is decrypted
    // on its own; BIFF5: the whole record is, and the position put back).
    if (clear_sheet_offsets_) {
      decryptor_->decrypt(type, data_pos + 4, data + 4, len - 4);
    } else {
      std::uint8_t pos[4];
      std::memcpy(pos, data, 4);
      decryptor_->decrypt(type, data_pos, data, len);
      std::memcpy(data, pos, 4);
    }
    return;
  }
  decryptor_->decrypt(type, data_pos, data, len);
}

bool RecordReader::next(Record& r) {
  // The stream ends cleanly only when no header bytes remain; a partial header or a partial record
  // throws.
  if (!ensure(4)) {
    if (end_ != begin_) throw Error("the workbook stream ends inside a record header");
    return false;
  }
  r.type = le16(buf_.data() + begin_);
  const std::size_t len = le16(buf_.data() + begin_ + 2);
  r.pos = buf_pos_ + begin_;
  if (!ensure(4 + len)) throw Error("the workbook stream ends inside a record (type " + std::to_string(r.type) + ")");
  // Decrypted in place in buf_, before the next header is checked below.
  if (decryptor_) decrypt(r.type, r.pos + 4, buf_.data() + begin_ + 4, len);
  // Look at the next header while this record is still buffered.
  // (The CONTINUE records of a record that comes without them come one by one.)
  const bool piecewise = r.type == unjoined_ || (r.type == rt::kContinue && unjoined_ <= 0xFFFF);
  // The next header must be buffered; at the end of the stream ensure fails and the record stands
  // alone.
  const bool continued = !piecewise && ensure(4 + len + 4) && le16(buf_.data() + begin_ + 4 + len) == rt::kContinue;
  const std::uint8_t* data = buf_.data() + begin_ + 4;
  begin_ += 4 + len;
  if (!continued) {
    r.data = data;
    r.size = len;
    r.bounds = nullptr;
    return true;
  }
  // data was taken after the last ensure, so it is copied into joined_ before the ensure calls in
  // the loop can move the buffer.
  joined_.assign(data, data + len);
  bounds_.clear();
  // Each piece is decrypted with its own type and position, and bounds_ records where each piece
  // starts in joined_. For example, a 100-byte record with pieces of 50 and 20 bytes gives size
  // 170 and bounds {100, 150}.
  while (ensure(4) && le16(buf_.data() + begin_) == rt::kContinue) {
    const std::size_t clen = le16(buf_.data() + begin_ + 2);
    const std::uint64_t cpos = buf_pos_ + begin_;
    if (!ensure(4 + clen)) throw Error("the workbook stream ends inside a CONTINUE record");
    std::uint8_t* c = buf_.data() + begin_ + 4;
    if (decryptor_) decrypt(rt::kContinue, cpos + 4, c, clen);
    if (joined_.size() + clen > kMaxJoinedRecordBytes) throw Error("a record with its CONTINUE records is larger than allowed");
    bounds_.push_back(joined_.size());
    joined_.insert(joined_.end(), c, c + clen);
    begin_ += 4 + clen;
  }
  r.data = joined_.data();
  r.size = joined_.size();
  r.bounds = &bounds_;
  return true;
}

void Cursor::truncated() const {
  throw Error(std::string("the record ") + name_ + " is shorter than its contents");
}

// Returns the end of the piece that holds pos_: the first bound after it, or the record's end.
// With bounds {100, 150}, pos_ 100 gives 150.
std::size_t Cursor::next_bound() const {
  if (!bounds_) return n_;
  auto it = std::upper_bound(bounds_->begin(), bounds_->end(), pos_);
  return it == bounds_->end() ? n_ : *it;
}

// Reads as many characters as fit before the next piece bound at the current width, two bytes each
// when high. If characters remain, the string must break exactly at that bound, where a new option
// byte sets the width for the rest. For example, with 10 compressed characters and 6 bytes left in
// the piece, 6 are read; if the next byte has bit 0 set, the remaining 4 take 8 bytes.
void Cursor::chars(std::size_t cch, bool high, std::string& utf8) {
  while (cch > 0) {
    std::size_t end = next_bound();
    std::size_t room = (end - pos_) / (high ? 2 : 1);
    std::size_t k = std::min(cch, room);
    if (k > 0) {
      const std::uint8_t* p = bytes(k * (high ? 2 : 1));
      if (high) {
        append_utf16le(p, k, utf8);
      } else {
        // Runs of ASCII go over as they are.
        for (std::size_t i = 0; i < k;) {
          std::size_t j = i;
          while (j < k && p[j] < 0x80) ++j;
          utf8.append(reinterpret_cast<const char*>(p + i), j - i);
          // A byte of 0x80 or more is taken as the code point of the same value.
          if (j < k) platform::text::append_utf8(utf8, p[j++]);
          i = j;
        }
      }
      cch -= k;
    }
    if (cch == 0) break;
    // The characters go on in the next CONTINUE record, after its option byte.
    if (end >= n_ || pos_ != end) truncated();
    high = (u8() & 0x01) != 0;
  }
}

// The layout is: a count of 8 or 16 bits, flags, a 16-bit run count if bit 3 is set, a 32-bit
// extension size if bit 2 is set, then the characters, then 4 bytes per run and the extension,
// both skipped.
void Cursor::unicode_string(bool short_count, std::string& utf8) {
  std::size_t cch = short_count ? u8() : u16();
  std::uint8_t flags = u8();
  std::size_t runs = 0, ext = 0;
  if (flags & 0x08) runs = u16();
  if (flags & 0x04) ext = u32();
  chars(cch, flags & 0x01, utf8);
  skip(runs * 4);
  skip(ext);
}

// n counts 16-bit units. A high surrogate followed by a low one joins into one code point: D83D
// DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone or reversed surrogate becomes
// U+FFFD.
void append_utf16le(const std::uint8_t* p, std::size_t n, std::string& utf8) {
  utf8.reserve(utf8.size() + n);
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = le16(p + 2 * i);
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
      char32_t lo = le16(p + 2 * i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    platform::text::append_utf8(utf8, c);
  }
}

namespace {

// iconv's name of a Windows code page number; empty when unknown.
std::string iconv_name(unsigned cp) {
  switch (cp) {
    case 367: return "ASCII";
    case 1200: return "UTF-16LE";
    case 10000: case 32768: return "MACINTOSH";
    case 32769: return "CP1252";
    case 437: case 720: case 737: case 775: case 850: case 852: case 855: case 857: case 858: case 860:
    case 861: case 862: case 863: case 864: case 865: case 866: case 869: case 874: case 932: case 936:
    case 949: case 950: case 1250: case 1251: case 1252: case 1253: case 1254: case 1255: case 1256:
    case 1257: case 1258: case 1361:
      // These pages are spelled CP followed by the number, so 1252 becomes CP1252.
      return "CP" + std::to_string(cp);
    case 10006: return "MAC-GREEK";  // not in every iconv; failure below says so
    case 10007: return "MAC-CYRILLIC";
    case 10029: return "MAC-CENTRALEUROPE";
    case 10079: return "MAC-IS";
    case 10081: return "MAC-TURKISH";
    default: return {};
  }
}

// These pages get no per-byte table; CodePage::set leaves them to iconv for each call.
bool double_byte(unsigned cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950 || cp == 1361; }

// Converts bytes with iconv; undecodable bytes become U+FFFD.
void convert(const std::string& from, const std::uint8_t* p, std::size_t n, std::string& utf8) {
  // Opens a new iconv descriptor on each call.
  iconv_t cd = ::iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) throw Error("the code page " + from + " is not available");
  char* in = const_cast<char*>(reinterpret_cast<const char*>(p));
  std::size_t in_left = n;
  char out[1024];
  while (in_left > 0) {
    char* o = out;
    std::size_t out_left = sizeof out;
    std::size_t rc = ::iconv(cd, &in, &in_left, &o, &out_left);
    // The output made before a stop is appended first, keeping the text in order. E2BIG only means
    // the 1 KiB buffer filled, so the loop goes on.
    utf8.append(out, static_cast<std::size_t>(o - out));
    if (rc == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // An invalid or incomplete sequence: one replacement character, one byte on.
      utf8 += "\xEF\xBF\xBD";
      ++in;
      --in_left;
    }
  }
  ::iconv_close(cd);
}

}  // namespace

// Setting the same page again keeps the existing table. Single-byte pages get a 256-entry table of
// each byte's UTF-8. Bytes below 0x80 are copied as they are, except on pages 10000 and 32768,
// whose low half also goes through iconv. Page 1200 and the double-byte pages are converted on
// each call instead.
void CodePage::set(unsigned codepage) {
  if (codepage == number_) return;
  std::string name = iconv_name(codepage);
  // Throwing before number_ changes leaves the previous code page in use.
  if (name.empty()) throw Error("the workbook's code page " + std::to_string(codepage) + " is not supported");
  number_ = codepage;
  iconv_name_ = name;
  single_byte_ = !double_byte(codepage) && codepage != 1200;
  table_.clear();
  if (single_byte_) {
    table_.resize(256);
    for (unsigned b = 0; b < 256; ++b) {
      std::uint8_t byte = static_cast<std::uint8_t>(b);
      if (b < 0x80 && codepage != 10000 && codepage != 32768) {
        table_[b] = std::string(1, static_cast<char>(b));
        continue;
      }
      convert(name, &byte, 1, table_[b]);
    }
  }
}

// On a single-byte page, each non-ASCII byte is looked up in the table, so iconv is not called per
// string. Page 1200 takes n / 2 UTF-16 units, so an odd last byte is dropped. Other pages go
// through iconv whole.
void CodePage::append(const std::uint8_t* p, std::size_t n, std::string& utf8) const {
  if (single_byte_) {
    // Runs of ASCII go over as they are.
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i;
      while (j < n && p[j] < 0x80) ++j;
      utf8.append(reinterpret_cast<const char*>(p + i), j - i);
      if (j < n) utf8 += table_[p[j++]];
      i = j;
    }
    return;
  }
  if (number_ == 1200) {
    append_utf16le(p, n / 2, utf8);
    return;
  }
  convert(iconv_name_, p, n, utf8);
}

}  // namespace sheets::xls
