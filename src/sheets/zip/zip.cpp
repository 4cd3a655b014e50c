/*
 * Reads a zip package through a byte source: the constructor calls read_directory, which finds the
 * end record in the file's tail, follows the ZIP64 locator when a field is saturated, and parses
 * every central header into entries_. check_apart then refuses entries whose local spans overlap.
 * EntryReader streams one entry's stored or raw deflate data, checking each step against the
 * recorded size, the compression ratio and the archive-wide total kept by account, and verifies
 * the CRC at the end. Archive::read drives an EntryReader to fill a string.
 */
#include "sheets/zip/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/error.h"

namespace sheets::zip {
namespace {

constexpr std::uint32_t kEocdSig = 0x06054b50;
constexpr std::uint32_t kEocd64Sig = 0x06064b50;
constexpr std::uint32_t kEocd64LocSig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
// The fixed end record is 22 bytes and its comment length is 16 bits, so the record starts at most
// kEocdSize + kMaxComment bytes before the end of the file.
constexpr std::size_t kEocdSize = 22;
constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::size_t kInputChunk = 1 << 16;

// Little-endian field readers; p must have 2, 4 or 8 readable bytes.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Given to the sources built by open_file and open_memory.
[[noreturn]] void zip_failure(const std::string& what) { throw ZipError(what); }

// Only A-Z are folded, so "XL/Workbook.xml" matches "xl/workbook.xml", while bytes above 127 must
// match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Fewer than 8 bytes of head is never a match.
bool is_compound_file(std::string_view head) {
  static const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  return head.size() >= 8 && std::memcmp(head.data(), sig, 8) == 0;
}

std::unique_ptr<Archive> Archive::open_file(const std::string& path) {
  return std::make_unique<Archive>(file_source(path, zip_failure));
}

std::unique_ptr<Archive> Archive::open_memory(std::string data) {
  return std::make_unique<Archive>(memory_source(std::move(data), zip_failure));
}

Archive::Archive(std::unique_ptr<Source> source) : source_(std::move(source)) { read_directory(); }

void Archive::read_directory() {
  const std::uint64_t file_size = source_->size();
  if (file_size < kEocdSize) throw ZipError("the file is too short to be a zip package");
  // A 1000-byte file is read whole; a 1 MB file gives only its last 22 + 65535 = 65557 bytes.
  const std::size_t tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEocdSize + kMaxComment));
  const std::uint64_t tail_off = file_size - tail_len;
  std::vector<unsigned char> tail(tail_len);
  source_->read_at(tail_off, tail.data(), tail_len);

  std::size_t eocd = std::string::npos;
  // Scans backwards from tail_len - 22, the last place a whole record fits, so the signature
  // nearest the end wins; with tail_len 22 only i = 0 is tried.
  for (std::size_t i = tail_len - kEocdSize + 1; i-- > 0;) {
    if (le32(&tail[i]) == kEocdSig) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string::npos) throw ZipError("the end of its zip directory is missing (not a zip package, or truncated)");
  const unsigned char* e = &tail[eocd];
  // Total entry count, directory size and directory offset sit at offsets 10, 12 and 16 of the end
  // record.
  std::uint64_t count = le16(e + 10);
  std::uint64_t cd_size = le32(e + 12);
  std::uint64_t cd_off = le32(e + 16);
  const std::uint64_t eocd_pos = tail_off + eocd;

  if (count == 0xFFFF || cd_size == 0xFFFFFFFFu || cd_off == 0xFFFFFFFFu) {
    // ZIP64: the locator stands right before the end record.
    if (eocd_pos < 20) throw ZipError("the ZIP64 directory locator is missing");
    unsigned char loc[20];
    source_->read_at(eocd_pos - 20, loc, 20);
    if (le32(loc) != kEocd64LocSig) throw ZipError("the ZIP64 directory locator is missing");
    // The locator holds the ZIP64 record's offset at byte 8; that record gives count, size and
    // offset as 64-bit values at 32, 40 and 48.
    std::uint64_t rec_off = le64(loc + 8);
    unsigned char rec[56];
    source_->read_at(rec_off, rec, 56);
    if (le32(rec) != kEocd64Sig) throw ZipError("the ZIP64 end of directory record is damaged");
    count = le64(rec + 32);
    cd_size = le64(rec + 40);
    cd_off = le64(rec + 48);
  }
  // Bounding count first keeps count * 46 below from overflowing and the reserve small.
  if (count > kMaxEntryCount) throw ZipError("the zip directory lists too many entries");
  // cd_off is checked against file_size first, so the subtraction cannot wrap.
  if (cd_off > file_size || cd_size > file_size - cd_off) throw ZipError("the zip directory lies outside the file (truncated?)");
  // Every central header takes at least 46 bytes, so fewer bytes than count * 46 cannot hold count
  // entries.
  if (cd_size < count * 46) throw ZipError("the zip directory is damaged");

  std::vector<unsigned char> cd(static_cast<std::size_t>(cd_size));
  if (cd_size > 0) source_->read_at(cd_off, cd.data(), cd.size());
  entries_.reserve(static_cast<std::size_t>(count));
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (cd.size() - pos < 46 || le32(&cd[pos]) != kCentralSig) throw ZipError("the zip directory is damaged");
    const unsigned char* h = &cd[pos];
    Entry en;
    en.flags = le16(h + 8);
    en.method = le16(h + 10);
    en.crc = le32(h + 16);
    en.compressed_size = le32(h + 20);
    en.size = le32(h + 24);
    std::size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    en.local_offset = le32(h + 42);
    // For name 10, extra 20 and comment 0, at least 76 bytes must remain from pos.
    if (cd.size() - pos - 46 < name_len + extra_len + comment_len) throw ZipError("the zip directory is damaged");
    en.name.assign(reinterpret_cast<const char*>(h + 46), name_len);
    // ZIP64 extra field: the 64-bit values, in order, for each field that is saturated.
    const unsigned char* x = h + 46 + name_len;
    std::size_t xp = 0;
    // Each extra block is a 2-byte id and a 2-byte length; a block running past the extra area
    // ends the walk without failing.
    while (xp + 4 <= extra_len) {
      std::uint16_t id = le16(x + xp), len = le16(x + xp + 2);
      if (xp + 4 + len > extra_len) break;
      if (id == 0x0001) {
        const unsigned char* d = x + xp + 4;
        std::size_t dp = 0;
        // Only a field equal to 0xFFFFFFFF takes the next 8 bytes, in the order size, compressed
        // size, offset; with only the offset saturated, the first 8 bytes are the offset.
        auto take = [&](std::uint64_t& v) {
          if (v != 0xFFFFFFFFu) return;
          if (dp + 8 > len) throw ZipError("the ZIP64 fields of an entry are damaged");
          v = le64(d + dp);
          dp += 8;
        };
        take(en.size);
        take(en.compressed_size);
        take(en.local_offset);
      }
      xp += 4 + static_cast<std::size_t>(len);
    }
    pos += 46 + name_len + extra_len + comment_len;
    for (char& c : en.name)
      if (c == '\\') c = '/';
    entries_.push_back(std::move(en));
  }
  check_apart();
}

void Archive::check_apart() const {
  // Every entry's local header and data must lie apart from every other's: entries
  // sharing their bytes would make a small file inflate the same data many times over.
  // The span counted is the fixed part of the local header and the compressed data
  // (the name and extra field only lengthen it).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  spans.reserve(entries_.size());
  for (const Entry& en : entries_) {
    // Capping the compressed size at half the range keeps len from overflowing, and the end
    // saturates at UINT64_MAX.
    const std::uint64_t len = kLocalHeaderSize + std::min<std::uint64_t>(en.compressed_size, UINT64_MAX / 2);
    spans.emplace_back(en.local_offset, en.local_offset > UINT64_MAX - len ? UINT64_MAX : en.local_offset + len);
  }
  // After sorting by start, comparing each start with the previous end finds any overlap; spans
  // that merely touch are allowed.
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second)
      throw ZipError("entries of the zip directory share their data (a zip bomb?)");
}

const Entry* Archive::find(std::string_view name) const {
  // One leading slash is dropped; entries are searched in directory order, so the first of
  // duplicate names wins.
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  for (const Entry& e : entries_)
    if (ascii_iequal(e.name, name)) return &e;
  return nullptr;
}

void Archive::account(std::uint64_t n) const {
  // The atomic add lets several readers share one total; bytes stay counted even when this throws.
  std::uint64_t t = total_.fetch_add(n) + n;
  if (t > kMaxTotalSize) throw ZipError("the package expands to more data than allowed (a zip bomb?)");
}

std::string Archive::read(const Entry& entry, std::uint64_t max_size) const {
  if (entry.size > max_size) throw ZipError("the part " + entry.name + " is larger than allowed");
  // The reader's constructor refuses sizes above kMaxEntrySize, so the resize below never
  // allocates more than that.
  EntryReader r(*this, entry);
  std::string out;
  out.resize(static_cast<std::size_t>(entry.size));
  std::size_t got = 0;
  while (got < out.size()) {
    std::size_t n = r.read(out.data() + got, out.size() - got);
    // A zero read means the reader reached the end, and it has already thrown if the data was
    // shorter than recorded.
    if (n == 0) break;
    got += n;
  }
  char probe;
  // If a deflate stream has not ended yet, this extra read produces a byte past entry.size and the
  // reader throws.
  if (r.read(&probe, 1) != 0) throw ZipError("the part " + entry.name + " is damaged (longer than recorded)");
  out.resize(got);
  return out;
}

// live is set only after inflateInit2 succeeds, so inflateEnd runs only on a stream that was
// started.
struct EntryReader::Inflater {
  z_stream s{};
  bool live = false;
  ~Inflater() {
    if (live) inflateEnd(&s);
  }
};

EntryReader::EntryReader(const Archive& archive, const Entry& entry) : archive_(archive), entry_(entry) {
  // Bit 0 of the general flags marks an encrypted entry.
  if (entry_.flags & 0x0001) throw ZipError("the part " + entry_.name + " is encrypted");
  if (entry_.method != 0 && entry_.method != 8)
    throw ZipError("the part " + entry_.name + " uses an unsupported compression method (" + std::to_string(entry_.method) + ")");
  if (entry_.size > kMaxEntrySize) throw ZipError("the part " + entry_.name + " is larger than allowed (a zip bomb?)");
  unsigned char lh[kLocalHeaderSize];
  archive_.source().read_at(entry_.local_offset, lh, kLocalHeaderSize);
  if (le32(lh) != kLocalSig) throw ZipError("the local header of " + entry_.name + " is damaged");
  // The local header's own name and extra lengths (offsets 26 and 28) can differ from the central
  // ones, so the data offset is taken from them.
  data_offset_ = entry_.local_offset + kLocalHeaderSize + le16(lh + 26) + le16(lh + 28);
  const std::uint64_t fsize = archive_.source().size();
  if (data_offset_ > fsize || entry_.compressed_size > fsize - data_offset_)
    throw ZipError("the part " + entry_.name + " is truncated");
  if (entry_.method == 0 && entry_.compressed_size != entry_.size)
    throw ZipError("the part " + entry_.name + " is damaged (stored sizes differ)");
  if (entry_.method == 8) {
    z_ = std::make_unique<Inflater>();
    // Negative window bits make zlib read raw deflate with no zlib header or trailer.
    if (inflateInit2(&z_->s, -MAX_WBITS) != Z_OK) throw ZipError("the decompressor cannot start");
    z_->live = true;
    in_.resize(kInputChunk);
  }
  crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
}

EntryReader::~EntryReader() = default;

void EntryReader::fill_input() {
  // read calls this only while in_pos_ is below compressed_size, so left never wraps.
  std::uint64_t left = entry_.compressed_size - in_pos_;
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, in_.size()));
  if (n > 0) archive_.source().read_at(data_offset_ + in_pos_, in_.data(), n);
  in_pos_ += n;
  z_->s.next_in = in_.data();
  z_->s.avail_in = static_cast<uInt>(n);
}

std::size_t EntryReader::read(char* buf, std::size_t n) {
  if (done_ || n == 0) return 0;
  std::size_t got = 0;
  if (entry_.method == 0) {
    std::uint64_t left = entry_.size - produced_;
    got = static_cast<std::size_t>(std::min<std::uint64_t>(left, n));
    if (got > 0) archive_.source().read_at(data_offset_ + produced_, buf, got);
  } else {
    // The cap keeps n within zlib's uInt avail_out.
    n = std::min<std::size_t>(n, 1u << 30);
    z_->s.next_out = reinterpret_cast<Bytef*>(buf);
    z_->s.avail_out = static_cast<uInt>(n);
    while (z_->s.avail_out > 0 && !stream_end_) {
      if (z_->s.avail_in == 0) {
        // Input used up with no stream end means the data is cut short.
        if (in_pos_ >= entry_.compressed_size) throw ZipError("the part " + entry_.name + " is truncated or damaged");
        fill_input();
      }
      int rc = inflate(&z_->s, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        stream_end_ = true;
      } else if (rc != Z_OK) {
        throw ZipError("the part " + entry_.name + " is damaged (" + (z_->s.msg ? z_->s.msg : "bad compressed data") + ")");
      }
    }
    got = n - z_->s.avail_out;
  }
  produced_ += got;
  // Stored reads never pass entry.size; a deflate stream that does is refused at once.
  if (produced_ > entry_.size) throw ZipError("the part " + entry_.name + " is damaged (longer than recorded)");
  // 1000 compressed bytes that have produced 2 MiB give 2097152 / 1000 = 2097 > 1000, so the read
  // fails.
  if (produced_ > kRatioGrace && produced_ / kMaxRatio > entry_.compressed_size)
    throw ZipError("the part " + entry_.name + " is compressed beyond the allowed ratio (a zip bomb?)");
  archive_.account(got);
  if (got > 0) crc_ = static_cast<std::uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(got)));
  // A stored entry ends once its recorded size is read; a deflate entry ends only at its stream
  // end, and its size must then match exactly.
  bool at_end = entry_.method == 0 ? produced_ == entry_.size : stream_end_;
  if (at_end) {
    done_ = true;
    if (produced_ != entry_.size) throw ZipError("the part " + entry_.name + " is damaged (shorter than recorded)");
    if (crc_ != entry_.crc) throw ZipError("the part " + entry_.name + " is damaged (checksum mismatch)");
  }
  return got;
}

}  // namespace sheets::zip
