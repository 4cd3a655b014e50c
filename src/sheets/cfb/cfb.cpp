/*
 * Reads a compound file from a ByteSource. The constructor reads the header, then the FAT through
 * the header's DIFAT slots and any chained DIFAT sectors, then the directory together with the
 * mini FAT and the root entry's mini stream chain, and finally links the directory trees into
 * per-storage child lists. Lookups go through children_ by name. StreamReader turns an entry's
 * sector chain into sequential reads through a read-ahead buffer, and read_sector_bytes maps
 * stream offsets to file offsets. Every malformed table, chain or reference raises CfbError.
 */
#include "sheets/cfb/cfb.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"
#include "sheets/little_endian.h"

namespace sheets::cfb {
namespace {


// The header fills 512 bytes and carries 109 FAT sector numbers itself; each directory entry is
// 128 bytes.
constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kDirEntrySize = 128;
constexpr std::uint32_t kMiniSectorSize = 64;

const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};


// This is passed to the byte source so that a short read raises CfbError like any other damage.
[[noreturn]] void cfb_failure(const std::string& what) { throw CfbError(what); }

// Simple upper-casing of one UTF-16 code unit for the scripts that appear in
// practice in stream names (Latin, Greek, Cyrillic).
char16_t upper(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c < 0xE0) return c;
  if (c <= 0xFE) return c == 0xF7 ? c : static_cast<char16_t>(c - 32);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs: upper case at the even code (odd in 0x139-0x148, 0x179-0x17E).
    bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    // For example, 0x13A, which is even inside 0x139-0x148, maps to 0x139.
    if (odd_upper) return (c % 2 == 0) ? static_cast<char16_t>(c - 1) : c;
    // For example, 0x101 maps to 0x100.
    return (c % 2 == 1) ? static_cast<char16_t>(c - 1) : c;
  }
  // The Greek and Cyrillic lower-case ranges map by fixed offsets of 32 or 80.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 32);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  return c;
}

}  // namespace

bool is_compound_file(std::string_view head) {
  return head.size() >= 8 && std::memcmp(head.data(), kSignature, 8) == 0;
}

int compare_names(std::u16string_view a, std::u16string_view b) {
  // Length decides first, so a shorter name always sorts before a longer one whatever its letters.
  // Names of equal length compare unit by unit after upper-casing.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = upper(a[i]), y = upper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::unique_ptr<File> File::open_file(const std::string& path) {
  return std::make_unique<File>(file_source(path, cfb_failure));
}

std::unique_ptr<File> File::open_memory(std::string data) {
  return std::make_unique<File>(memory_source(std::move(data), cfb_failure));
}

// Each step needs the tables of the one before: the FAT needs the header's sizes, the directory
// follows FAT chains, and linking needs the entries.
File::File(std::unique_ptr<Source> source) : source_(std::move(source)) {
  read_header();
  read_fat();
  read_directory();
  link_tree();
}

// Compound file header (MS-CFB 2.2).
void File::read_header() {
  if (source_->size() < kHeaderSize) throw CfbError("the file is too short to be a compound file");
  unsigned char h[kHeaderSize];
  source_->read_at(0, h, sizeof h);
  if (std::memcmp(h, kSignature, 8) != 0) throw CfbError("the file is not a compound file");
  major_version_ = le16(h + 0x1A);
  if (major_version_ != 3 && major_version_ != 4)
    throw CfbError("the compound file has an unknown version (" + std::to_string(major_version_) + ")");
  if (le16(h + 0x1C) != 0xFFFE) throw CfbError("the compound file header has a wrong byte order mark");
  const std::uint16_t shift = le16(h + 0x1E);
  // Version 3 uses 512-byte sectors and version 4 4096-byte ones; some writers put the
  // other size with either version, which reads just as well.
  if (shift != 9 && shift != 12)
    throw CfbError("the compound file has an unsupported sector size (2^" + std::to_string(shift) + ")");
  sector_size_ = 1u << shift;
  // The value 6 means 2^6 = 64-byte mini sectors, the one size kMiniSectorSize handles.
  if (le16(h + 0x20) != 6) throw CfbError("the compound file has an unsupported mini sector size");
  fat_sector_count_ = le32(h + 0x2C);
  first_dir_ = le32(h + 0x30);
  mini_cutoff_ = le32(h + 0x38);
  if (mini_cutoff_ != 4096) throw CfbError("the compound file has an unsupported mini stream cutoff");
  first_minifat_ = le32(h + 0x3C);
  minifat_count_ = le32(h + 0x40);
  first_difat_ = le32(h + 0x44);
  difat_count_ = le32(h + 0x48);
  difat_head_.resize(kHeaderDifatEntries);
  for (std::size_t i = 0; i < kHeaderDifatEntries; ++i) difat_head_[i] = le32(h + 0x4C + 4 * i);

  const std::uint64_t size = source_->size();
  // The header occupies the first sector; a last sector cut short still counts (some
  // writers do not pad it), its missing bytes fail when they are read.
  sector_count_ = size > sector_size_ ? (size - sector_size_ + sector_size_ - 1) / sector_size_ : 0;
  // The clamp keeps every sector index at or below kMaxRegSect.
  sector_count_ = std::min<std::uint64_t>(sector_count_, kMaxRegSect + 1ull);
}

// The FAT, its sectors listed by the header's DIFAT and the DIFAT sectors (MS-CFB 2.3, 2.5).
void File::read_fat() {
  if (fat_sector_count_ == 0) throw CfbError("the compound file has no allocation table");
  // The count is checked before the reservation, so a huge claimed count allocates nothing.
  if (fat_sector_count_ > sector_count_ || fat_sector_count_ > kMaxFatSectors)
    throw CfbError("the compound file claims more allocation table sectors (" +
                   std::to_string(fat_sector_count_) + ") than the file holds");
  std::vector<std::uint32_t> fat_sectors;
  fat_sectors.reserve(fat_sector_count_);
  for (std::size_t i = 0; i < kHeaderDifatEntries && fat_sectors.size() < fat_sector_count_; ++i)
    fat_sectors.push_back(difat_head_[i]);

  const std::size_t per_sector = sector_size_ / 4;
  std::vector<unsigned char> buf(sector_size_);
  std::uint32_t difat = first_difat_;
  std::vector<bool> seen_difat;
  while (fat_sectors.size() < fat_sector_count_) {
    if (difat == kEndOfChain || difat == kFreeSect)
      throw CfbError("the compound file's sector list ends before all allocation table sectors");
    if (difat >= sector_count_) throw CfbError("the compound file's sector list points past the end of the file");
    // The seen table is built only once a DIFAT sector is actually needed.
    if (seen_difat.empty()) seen_difat.resize(static_cast<std::size_t>(sector_count_));
    if (seen_difat[difat])
      throw CfbError("the compound file's sector list runs in a cycle");
    seen_difat[difat] = true;
    // Sector s starts at (s + 1) * sector_size_, because the header takes the place before sector
    // 0.
    source_->read_at((static_cast<std::uint64_t>(difat) + 1) * sector_size_, buf.data(), sector_size_);
    // Each DIFAT sector holds per_sector - 1 FAT sector numbers, with the next DIFAT sector in its
    // last slot: 127 numbers for 512-byte sectors.
    for (std::size_t i = 0; i + 1 < per_sector && fat_sectors.size() < fat_sector_count_; ++i)
      fat_sectors.push_back(le32(buf.data() + 4 * i));
    difat = le32(buf.data() + 4 * (per_sector - 1));
  }

  fat_.resize(static_cast<std::size_t>(fat_sector_count_) * per_sector);
  std::vector<bool> seen(static_cast<std::size_t>(sector_count_));
  for (std::size_t i = 0; i < fat_sectors.size(); ++i) {
    std::uint32_t s = fat_sectors[i];
    if (s >= sector_count_)
      throw CfbError("an allocation table sector of the compound file lies past the end of the file");
    if (seen[s]) throw CfbError("the compound file lists an allocation table sector twice");
    seen[s] = true;
    source_->read_at((static_cast<std::uint64_t>(s) + 1) * sector_size_, buf.data(), sector_size_);
    // FAT sector i describes sectors i * per_sector through (i + 1) * per_sector - 1.
    for (std::size_t j = 0; j < per_sector; ++j) fat_[i * per_sector + j] = le32(buf.data() + 4 * j);
  }
  // Sector numbers the FAT could describe but the file does not hold are never valid.
  if (fat_.size() > sector_count_) fat_.resize(static_cast<std::size_t>(sector_count_));
}

std::vector<std::uint32_t> File::chain(std::uint32_t start, std::uint64_t need, bool mini,
                                       const char* what) const {
  const std::vector<std::uint32_t>& table = mini ? minifat_ : fat_;
  std::vector<std::uint32_t> out;
  if (need == 0) return out;
  // A chain without repeats cannot be longer than its table, so a larger need fails before the
  // walk, and the reservation stays bounded.
  if (need > table.size())
    throw CfbError(std::string("the ") + what + " of the compound file is larger than the file");
  out.reserve(static_cast<std::size_t>(need));
  std::vector<bool> seen(table.size());
  std::uint32_t s = start;
  while (out.size() < need) {
    // The chain must hold exactly need sectors; an early end or a free mark means the declared
    // size exceeds the chain.
    if (s == kEndOfChain || s == kFreeSect)
      throw CfbError(std::string("the ") + what + " of the compound file ends before its declared size");
    if (s >= table.size())
      throw CfbError(std::string("the ") + what + " of the compound file points to a sector past the end of the file");
    if (seen[s]) throw CfbError(std::string("the ") + what + " of the compound file runs in a cycle");
    seen[s] = true;
    out.push_back(s);
    s = table[s];
  }
  return out;
}

// Reads n bytes at stream offset pos of a stream laid out along chain; for a mini
// stream chain the bytes come from the mini stream (MS-CFB 2.4).
void File::read_sector_bytes(const std::vector<std::uint32_t>& chain, bool mini, std::uint64_t pos,
                             unsigned char* out, std::size_t n) const {
  const std::uint32_t unit = mini ? kMiniSectorSize : sector_size_;
  while (n > 0) {
    const std::uint64_t idx = pos / unit;
    // With 512-byte sectors, pos 700 lies in chain sector 1 at offset 188.
    const std::uint32_t off = static_cast<std::uint32_t>(pos % unit);
    if (idx >= chain.size()) throw CfbError("a stream of the compound file is truncated");
    // Extend over sectors that follow each other in the file.
    std::size_t run = unit - off;
    std::uint64_t next = idx + 1;
    // Consecutive file sectors merge into one read: if chain[2] is chain[1] + 1, the run from pos
    // 700 grows from 324 to 836 bytes.
    while (run < n && next < chain.size() && chain[next] == chain[next - 1] + 1) {
      run += unit;
      ++next;
    }
    const std::size_t take = std::min(run, n);
    if (!mini) {
      source_->read_at((static_cast<std::uint64_t>(chain[idx]) + 1) * sector_size_ + off, out, take);
    } else {
      const std::uint64_t mpos = static_cast<std::uint64_t>(chain[idx]) * kMiniSectorSize + off;
      // Mini sector m lies at byte m * 64 of the mini stream. That stream is read through its
      // ordinary sector chain, so the recursion goes one level deep.
      read_sector_bytes(ministream_chain_, false, mpos, out, take);
    }
    out += take;
    n -= take;
    pos += take;
  }
}

// Directory sectors (MS-CFB 2.6) and the mini FAT and mini stream the root entry holds.
void File::read_directory() {
  std::vector<std::uint32_t> dir_chain;
  {
    // The directory has no size of its own: follow the chain to its end.
    std::vector<bool> seen(fat_.size());
    std::uint32_t s = first_dir_;
    while (s != kEndOfChain) {
      if (s >= fat_.size()) throw CfbError("the directory of the compound file points past the end of the file");
      if (seen[s]) throw CfbError("the directory chain of the compound file runs in a cycle");
      seen[s] = true;
      dir_chain.push_back(s);
      // This limit bounds memory before any entry is read.
      if (dir_chain.size() * (sector_size_ / kDirEntrySize) > kMaxDirectoryEntries)
        throw CfbError("the compound file has too many directory entries");
      s = fat_[s];
    }
  }
  if (dir_chain.empty()) throw CfbError("the compound file has no directory");
  const std::size_t per_sector = sector_size_ / kDirEntrySize;
  entries_.resize(dir_chain.size() * per_sector);
  std::vector<unsigned char> buf(sector_size_);
  for (std::size_t i = 0; i < dir_chain.size(); ++i) {
    source_->read_at((static_cast<std::uint64_t>(dir_chain[i]) + 1) * sector_size_, buf.data(), sector_size_);
    for (std::size_t j = 0; j < per_sector; ++j) {
      const unsigned char* d = buf.data() + j * kDirEntrySize;
      Entry& e = entries_[i * per_sector + j];
      e.id = static_cast<std::uint32_t>(i * per_sector + j);
      std::uint16_t name_bytes = le16(d + 0x40);
      // The stored length counts bytes including the terminating zero, so 10 bytes give 4 code
      // units. An out-of-range length reads up to 32 units and stops at the first zero.
      std::size_t units = name_bytes >= 2 && name_bytes <= 64 ? name_bytes / 2 - 1 : 32;
      for (std::size_t k = 0; k < units; ++k) {
        char16_t c = static_cast<char16_t>(le16(d + 2 * k));
        if (c == 0) break;
        e.name16 += c;
      }
      const std::uint8_t type = d[0x42];
      // Only type codes 1, 2 and 5 are kept; any other code marks the entry unused.
      e.type = (type == 1 || type == 2 || type == 5) ? static_cast<EntryType>(type) : EntryType::Empty;
      e.left = le32(d + 0x44);
      e.right = le32(d + 0x48);
      e.child = le32(d + 0x4C);
      e.start = le32(d + 0x74);
      e.size = le32(d + 0x78);
      // Version 3 files may leave garbage in the high half of the size.
      if (major_version_ >= 4) e.size |= static_cast<std::uint64_t>(le32(d + 0x7C)) << 32;
    }
  }
  Entry& root = entries_[0];
  // Entry 0 must be the root. Any other entry typed as root is made unused below, so only one root
  // remains.
  if (root.type != EntryType::Root) throw CfbError("the compound file's directory has no root entry");
  for (Entry& e : entries_) {
    if (e.type == EntryType::Root && e.id != 0) e.type = EntryType::Empty;
    // Stream sizes are bounded here, before any chain is built for them.
    if (e.type == EntryType::Stream && e.size > kMaxStreamSize)
      throw CfbError("a stream of the compound file is larger than " + std::to_string(kMaxStreamSize >> 30) + " GB");
  }

  // Mini FAT and the mini stream (the root entry's stream).
  if (minifat_count_ > 0 && first_minifat_ != kEndOfChain) {
    if (minifat_count_ > sector_count_)
      throw CfbError("the compound file claims more mini allocation table sectors than the file holds");
    std::vector<std::uint32_t> c = chain(first_minifat_, minifat_count_, false, "mini allocation table");
    // Each mini FAT sector holds sector_size_ / 4 entries, one for each 64-byte mini sector.
    minifat_.resize(c.size() * (sector_size_ / 4));
    for (std::size_t i = 0; i < c.size(); ++i) {
      source_->read_at((static_cast<std::uint64_t>(c[i]) + 1) * sector_size_, buf.data(), sector_size_);
      for (std::size_t j = 0; j < sector_size_ / 4; ++j)
        minifat_[i * (sector_size_ / 4) + j] = le32(buf.data() + 4 * j);
    }
  }
  if (root.size > 0 && root.start != kEndOfChain) {
    // The mini stream occupies whole sectors: a root size of 4160 needs 9 sectors of 512 bytes.
    const std::uint64_t need = (root.size + sector_size_ - 1) / sector_size_;
    ministream_chain_ = chain(root.start, need, false, "mini stream");
    // Mini sectors past the mini stream's end are never valid.
    const std::uint64_t mini_sectors = root.size / kMiniSectorSize + (root.size % kMiniSectorSize ? 1 : 0);
    if (minifat_.size() > mini_sectors) minifat_.resize(static_cast<std::size_t>(mini_sectors));
  } else {
    // Without a mini stream the mini FAT is empty, so chain() fails for any non-empty stream below
    // the cutoff.
    minifat_.clear();
  }
}

// Walks the red-black trees of the directory (MS-CFB 2.6.4) from the root, without
// recursion, refusing ids out of range and entries reached twice (a loop).
void File::link_tree() {
  // For each storage's id, children_ holds its children in the tree's in-order sequence.
  children_.assign(entries_.size(), {});
  std::vector<bool> seen(entries_.size());
  // The root is marked seen, so a tree that points back to it fails as a loop.
  seen[0] = true;
  // Storages whose trees are still to walk.
  std::vector<std::uint32_t> storages{0};
  while (!storages.empty()) {
    const std::uint32_t parent = storages.back();
    storages.pop_back();
    // In-order walk of the siblings' tree under this storage.
    std::vector<std::uint32_t> stack;
    std::uint32_t cur = entries_[parent].child;
    auto descend = [&](std::uint32_t id) {
      while (id != kNoStream) {
        if (id >= entries_.size())
          throw CfbError("the directory of the compound file refers to an entry that does not exist");
        if (seen[id]) throw CfbError("the directory of the compound file has a loop");
        seen[id] = true;
        // Only stream and storage entries may be reached from a tree.
        if (entries_[id].type == EntryType::Empty || entries_[id].type == EntryType::Root)
          throw CfbError("the directory of the compound file refers to an unused entry");
        stack.push_back(id);
        // This pushes the left spine, so the in-order walk pops the leftmost entry first.
        id = entries_[id].left;
      }
    };
    descend(cur);
    while (!stack.empty()) {
      const std::uint32_t id = stack.back();
      stack.pop_back();
      Entry& e = entries_[id];
      e.parent = parent;
      children_[parent].push_back(id);
      // Storages go onto the storages stack to be walked later, which avoids recursion however
      // deep the nesting.
      if (e.type == EntryType::Storage) storages.push_back(id);
      // The entry's right subtree follows it, giving left, node, right order.
      descend(e.right);
    }
  }
  for (Entry& e : entries_) {
    // Entries that no tree reaches are made unused, so they are never found or read.
    if (!seen[e.id]) e.type = EntryType::Empty;
    e.name = platform::text::utf16_to_utf8(e.name16);
  }
}

std::vector<const Entry*> File::children(const Entry& storage) const {
  std::vector<const Entry*> out;
  // An entry whose id lies outside this file's table has no children.
  if (storage.id >= children_.size()) return out;
  for (std::uint32_t id : children_[storage.id]) out.push_back(&entries_[id]);
  return out;
}

const Entry* File::find(const Entry& storage, std::string_view name) const {
  if (storage.id >= children_.size()) return nullptr;
  const std::u16string wanted = platform::text::utf8_to_utf16(name);
  for (std::uint32_t id : children_[storage.id]) {
    // This is a linear scan with compare_names; the tree order is not used.
    if (compare_names(entries_[id].name16, wanted) == 0) return &entries_[id];
  }
  return nullptr;
}

const Entry* File::find_path(std::string_view path) const {
  const Entry* cur = &root();
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // Empty parts are skipped, so leading, trailing or doubled slashes change nothing, and an
    // empty path gives the root.
    if (!part.empty()) {
      // Only storages have children, so a part after a stream finds nothing.
      if (cur->type == EntryType::Stream) return nullptr;
      cur = find(*cur, part);
      if (!cur) return nullptr;
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return cur;
}

std::string File::read(const Entry& entry, std::uint64_t max_size) const {
  StreamReader in(*this, entry);
  // The size is checked before the buffer is allocated, so max_size bounds the memory one stream
  // can take.
  if (in.size() > max_size)
    throw CfbError("the stream \"" + entry.name + "\" is larger than " + std::to_string(max_size) + " bytes");
  std::string out(static_cast<std::size_t>(in.size()), '\0');
  in.read_exact(out.data(), out.size());
  return out;
}

StreamReader::StreamReader(const File& file, const Entry& entry) : file_(file) {
  if (entry.type != EntryType::Stream) throw CfbError("\"" + entry.name + "\" is not a stream");
  size_ = entry.size;
  // Streams smaller than the cutoff, 4096, live in the mini stream in 64-byte units.
  mini_ = size_ < file.mini_cutoff_;
  const std::uint32_t unit = mini_ ? kMiniSectorSize : file.sector_size_;
  // This is the sector count, rounded up; a size of 0 needs none and gives an empty chain.
  const std::uint64_t need = (size_ + unit - 1) / unit;
  chain_ = file.chain(entry.start, need, mini_, mini_ ? "mini stream chain" : "sector chain");
}

void StreamReader::fill() {
  // Reads ahead at most kReadAhead bytes from pos_, fewer near the end of the stream.
  const std::uint64_t want = std::min<std::uint64_t>(kReadAhead, size_ - pos_);
  buf_.resize(static_cast<std::size_t>(want));
  buf_pos_ = pos_;
  file_.read_sector_bytes(chain_, mini_, pos_, buf_.data(), buf_.size());
}

std::size_t StreamReader::read(void* buf, std::size_t n) {
  auto* out = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n && pos_ < size_) {
    // The buffer is refilled only when pos_ has left the buffered window, so a seek back into that
    // window costs no read.
    if (pos_ < buf_pos_ || pos_ >= buf_pos_ + buf_.size()) fill();
    const std::size_t off = static_cast<std::size_t>(pos_ - buf_pos_);
    const std::size_t take = std::min(n - done, buf_.size() - off);
    std::memcpy(out + done, buf_.data() + off, take);
    done += take;
    pos_ += take;
  }
  // The result falls short of n only at the end of the stream.
  return done;
}

void StreamReader::read_exact(void* buf, std::size_t n) {
  if (read(buf, n) != n) throw CfbError("a stream of the compound file ends too early");
}

// A seek past the end stops at the end, where read returns 0.
void StreamReader::seek(std::uint64_t pos) { pos_ = std::min(pos, size_); }

}  // namespace sheets::cfb
