/*
 * Builds compound files in memory for tests. add and add_storage grow a tree of nodes whose root
 * is nodes_[0], and finish lays the whole file out in one pass. It first packs small streams into
 * a mini stream with its own chain table. Then it sizes the FAT and DIFAT so they cover every
 * sector including their own, hands out sector numbers in a fixed order, and writes the header,
 * tables, data and directory into one zero-filled buffer. The optional CfbLayout records where
 * each part landed, so tests can patch bytes with put32 and read them back with get32.
 */
#include "support/cfb_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "platform/text.h"
#include "sheets/cfb/cfb.h"

namespace testkit {
namespace {

using sheets::cfb::kDifSect;
using sheets::cfb::kFatSect;
using sheets::cfb::kFreeSect;
// The same 4096 is written into the header's mini-stream cutoff field, so writer and file agree on
// which streams are mini.
constexpr std::size_t kMiniCutoff = 4096;
constexpr std::size_t kMini = 64;

std::u16string utf16(const std::string& s) { return platform::text::utf8_to_utf16(s); }

std::size_t ceil_div(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

}  // namespace

void put32(std::string& bytes, std::uint64_t offset, std::uint32_t v) {
  // Throws rather than growing the string, so a mistaken patch offset can never silently lengthen
  // the file.
  if (offset + 4 > bytes.size()) throw std::out_of_range("put32 past the end");
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t get32(const std::string& bytes, std::uint64_t offset) {
  if (offset + 4 > bytes.size()) throw std::out_of_range("get32 past the end");
  std::uint32_t v = 0;
  // Walks from the high byte down, shifting left, so bytes[offset] ends up as the low byte.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return v;
}

std::uint64_t CfbLayout::entry_offset(std::uint32_t id) const {
  // Each directory entry is 128 bytes, so a sector holds 4 or 32 of them; with 512-byte sectors,
  // id 5 is byte 128 of the second directory sector, and at() throws past the last one.
  const std::uint32_t per = sector_size / 128;
  return sector_offset(dir_sectors.at(id / per)) + (id % per) * 128ull;
}

std::uint64_t CfbLayout::fat_entry_offset(std::uint32_t sector) const {
  // With 512-byte sectors each FAT sector holds 128 entries, so sector 130 is entry 2 of the
  // second FAT sector, at byte 8.
  const std::uint32_t per = sector_size / 4;
  return sector_offset(fat_sectors.at(sector / per)) + (sector % per) * 4ull;
}

CfbWriter::CfbWriter(CfbOptions options) : options_(options) {
  nodes_.push_back(Node{"Root Entry", true, {}, {}});
}

// Empty parts from leading, doubled or trailing slashes are skipped, and an existing node keeps
// its storage flag. New intermediate nodes are storages; the last part is one only when asked.
// Setting start past the end after the final part ends the loop, and an empty path returns the
// root.
std::size_t CfbWriter::node_at(const std::string& path, bool storage) {
  std::size_t cur = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    const bool last = slash == std::string::npos;
    std::string part = path.substr(start, last ? std::string::npos : slash - start);
    start = last ? path.size() + 1 : slash + 1;
    if (part.empty()) continue;
    auto it = nodes_[cur].children.find(part);
    if (it != nodes_[cur].children.end()) {
      cur = it->second;
      continue;
    }
    nodes_.push_back(Node{part, !last || storage, {}, {}});
    const std::size_t id = nodes_.size() - 1;
    nodes_[cur].children[part] = id;
    cur = id;
  }
  return cur;
}

CfbWriter& CfbWriter::add(const std::string& path, std::string data) {
  nodes_[node_at(path, false)].data = std::move(data);
  return *this;
}

CfbWriter& CfbWriter::add_storage(const std::string& path) {
  node_at(path, true);
  return *this;
}

std::string CfbWriter::finish(CfbLayout* layout_out) const {
  // Any version other than 4 gives 512-byte sectors.
  const std::uint32_t S = options_.version == 4 ? 4096 : 512;
  const std::size_t per_fat = S / 4;
  CfbLayout layout;
  layout.sector_size = S;

  // Mini stream: small streams one after another, each padded to 64 bytes.
  std::string mini;
  // start is each stream's first mini or regular sector; storages and empty streams keep end of
  // chain.
  std::vector<std::uint32_t> start(nodes_.size(), testkit::kCfbEndOfChain);
  std::vector<std::uint32_t> minifat;
  for (std::size_t i = 1; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    if (n.storage || n.data.empty() || n.data.size() >= kMiniCutoff) continue;
    // Positions are counted in 64-byte mini sectors; a 100-byte stream takes two, chained first to
    // first+1 to end, and mini is padded to a multiple of 64.
    const std::uint32_t first = static_cast<std::uint32_t>(mini.size() / kMini);
    const std::size_t count = ceil_div(n.data.size(), kMini);
    for (std::size_t k = 0; k < count; ++k)
      minifat.push_back(k + 1 < count ? first + static_cast<std::uint32_t>(k) + 1 : testkit::kCfbEndOfChain);
    start[i] = first;
    mini += n.data;
    mini.resize(ceil_div(mini.size(), kMini) * kMini, '\0');
  }

  const std::size_t n_dir = ceil_div(nodes_.size() * 128, S);
  const std::size_t n_minifat = ceil_div(minifat.size() * 4, S);
  const std::size_t n_ministream = ceil_div(mini.size(), S);
  std::size_t n_streams = 0;
  for (std::size_t i = 1; i < nodes_.size(); ++i)
    if (!nodes_[i].storage && nodes_[i].data.size() >= kMiniCutoff) n_streams += ceil_div(nodes_[i].data.size(), S);
  const std::size_t data_sectors = n_dir + n_minifat + n_ministream + n_streams;
  // The FAT must also describe its own and the DIFAT's sectors. The header holds 109 FAT sector
  // numbers, and each DIFAT sector holds per_fat - 1 more plus a link. For example, 10 data
  // sectors at 512 bytes need one FAT sector, since 128 >= 11.
  std::size_t n_fat = 1, n_difat = 0;
  for (;;) {
    n_difat = n_fat > 109 ? ceil_div(n_fat - 109, per_fat - 1) : 0;
    if (n_fat * per_fat >= data_sectors + n_fat + n_difat) break;
    ++n_fat;
  }
  const std::size_t total = n_fat + n_difat + data_sectors;
  // Entries past the last used sector stay free.
  std::vector<std::uint32_t> fat(n_fat * per_fat, kFreeSect);
  std::uint32_t next = 0;
  // Sector numbers are handed out consecutively, so the order of the take calls below fixes the
  // layout; reverse makes a chain descend through the file.
  auto take = [&](std::size_t count, std::vector<std::uint32_t>& out, bool reverse) {
    for (std::size_t k = 0; k < count; ++k) out.push_back(next++);
    if (reverse) std::reverse(out.begin(), out.end());
  };
  // Links follow the chain's own order, so a reversed chain's FAT entries point backwards.
  auto link = [&](const std::vector<std::uint32_t>& chain) {
    for (std::size_t k = 0; k < chain.size(); ++k)
      fat[chain[k]] = k + 1 < chain.size() ? chain[k + 1] : testkit::kCfbEndOfChain;
  };
  take(n_fat, layout.fat_sectors, false);
  for (std::uint32_t s : layout.fat_sectors) fat[s] = kFatSect;
  take(n_difat, layout.difat_sectors, false);
  for (std::uint32_t s : layout.difat_sectors) fat[s] = kDifSect;
  // The mini FAT is never fragmented, whatever the options say.
  take(n_minifat, layout.minifat_sectors, false);
  link(layout.minifat_sectors);
  take(n_dir, layout.dir_sectors, options_.fragment);
  link(layout.dir_sectors);
  take(n_ministream, layout.ministream_sectors, options_.fragment);
  link(layout.ministream_sectors);
  std::vector<std::vector<std::uint32_t>> chains(nodes_.size());
  for (std::size_t i = 1; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    if (n.storage || n.data.size() < kMiniCutoff) continue;
    take(ceil_div(n.data.size(), S), chains[i], options_.fragment);
    link(chains[i]);
    start[i] = chains[i].front();
  }

  // One extra sector holds the header, so sector n starts at (n + 1) * S.
  std::string out((total + 1) * S, '\0');
  // The chain must have exactly ceil_div(data.size(), S) sectors, as every caller's does; the last
  // sector gets a partial copy and keeps its zero padding.
  auto put_sector_data = [&](const std::vector<std::uint32_t>& chain, const std::string& data) {
    for (std::size_t k = 0; k < chain.size(); ++k) {
      const std::size_t off = k * S;
      const std::size_t len = std::min<std::size_t>(S, data.size() - off);
      std::memcpy(&out[layout.sector_offset(chain[k])], data.data() + off, len);
    }
  };

  // Header (MS-CFB 2.2).
  static const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(&out[0], sig, 8);
  out[0x18] = 0x3E;
  out[0x1A] = static_cast<char>(options_.version == 4 ? 4 : 3);
  out[0x1C] = static_cast<char>(0xFE);
  out[0x1D] = static_cast<char>(0xFF);
  // Sector shifts: 2^12 = 4096 or 2^9 = 512, and 2^6 = 64 for mini sectors.
  out[0x1E] = static_cast<char>(S == 4096 ? 12 : 9);
  out[0x20] = 6;
  // The directory sector count is written only for 4096-byte sectors; version 3 files leave it
  // zero.
  if (S == 4096) put32(out, 0x28, static_cast<std::uint32_t>(n_dir));
  put32(out, cfb_field::kFatSectorCount, static_cast<std::uint32_t>(n_fat));
  put32(out, cfb_field::kFirstDirSector, layout.dir_sectors.front());
  put32(out, 0x38, kMiniCutoff);
  put32(out, cfb_field::kFirstMiniFatSector, n_minifat ? layout.minifat_sectors.front() : testkit::kCfbEndOfChain);
  put32(out, cfb_field::kMiniFatSectorCount, static_cast<std::uint32_t>(n_minifat));
  put32(out, cfb_field::kFirstDifatSector, n_difat ? layout.difat_sectors.front() : testkit::kCfbEndOfChain);
  put32(out, cfb_field::kDifatSectorCount, static_cast<std::uint32_t>(n_difat));
  // FAT sectors beyond the 109th are listed only in DIFAT sectors.
  for (std::size_t k = 0; k < 109; ++k)
    put32(out, cfb_field::kDifat + 4 * k, k < n_fat ? layout.fat_sectors[k] : kFreeSect);
  // DIFAT sectors: the FAT sectors past the first 109, and the next DIFAT sector last.
  for (std::size_t d = 0; d < n_difat; ++d) {
    const std::uint64_t base = layout.sector_offset(layout.difat_sectors[d]);
    for (std::size_t k = 0; k + 1 < per_fat; ++k) {
      // With 512-byte sectors, DIFAT sector 0 lists FAT sectors 109 to 235.
      const std::size_t f = 109 + d * (per_fat - 1) + k;
      put32(out, base + 4 * k, f < n_fat ? layout.fat_sectors[f] : kFreeSect);
    }
    put32(out, base + 4 * (per_fat - 1),
          d + 1 < n_difat ? layout.difat_sectors[d + 1] : testkit::kCfbEndOfChain);
  }
  // Written entry by entry through fat_entry_offset, because FAT sectors need not be contiguous in
  // every layout.
  for (std::size_t k = 0; k < fat.size(); ++k) put32(out, layout.fat_entry_offset(static_cast<std::uint32_t>(k)), fat[k]);
  {
    // Unused slots are filled with 0xFF bytes, so they read as 0xFFFFFFFF.
    std::string mf(n_minifat * S, '\xFF');
    for (std::size_t k = 0; k < minifat.size(); ++k) put32(mf, 4 * k, minifat[k]);
    put_sector_data(layout.minifat_sectors, mf);
  }
  put_sector_data(layout.ministream_sectors, mini);
  for (std::size_t i = 1; i < nodes_.size(); ++i)
    if (!chains[i].empty()) put_sector_data(chains[i], nodes_[i].data);

  // Directory (MS-CFB 2.6): ids in node order; each storage's children form a
  // balanced binary tree in the directory's name order, every node black.
  std::string dir(n_dir * S, '\0');
  std::vector<std::uint32_t> left(nodes_.size(), testkit::kCfbNoStream), right(left), child(left);
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    std::vector<std::size_t> kids;
    for (const auto& [name, id] : nodes_[i].children) kids.push_back(id);
    // Siblings are sorted with the library's own name order on UTF-16, so the reader's search
    // finds them.
    std::sort(kids.begin(), kids.end(), [&](std::size_t a, std::size_t b) {
      return sheets::cfb::compare_names(utf16(nodes_[a].name), utf16(nodes_[b].name)) < 0;
    });
    // Taking the midpoint as root keeps the tree balanced; five kids 0..4 give root 2, with 1
    // (left 0) on the left and 4 (left 3) on the right.
    std::function<std::uint32_t(std::size_t, std::size_t)> build = [&](std::size_t lo, std::size_t hi) {
      if (lo >= hi) return testkit::kCfbNoStream;
      const std::size_t mid = (lo + hi) / 2;
      left[kids[mid]] = build(lo, mid);
      right[kids[mid]] = build(mid + 1, hi);
      return static_cast<std::uint32_t>(kids[mid]);
    };
    child[i] = build(0, kids.size());
  }
  // Paths join names with '/', and the root is "".
  std::function<void(std::size_t, const std::string&)> name_ids = [&](std::size_t i, const std::string& path) {
    layout.ids[path] = static_cast<std::uint32_t>(i);
    for (const auto& [name, id] : nodes_[i].children) name_ids(id, path.empty() ? name : path + "/" + name);
  };
  name_ids(0, "");
  // Every slot in the directory sectors gets no-stream links; slots past the last node stay
  // otherwise zero.
  for (std::size_t i = 0; i < n_dir * S / 128; ++i) {
    char* e = &dir[i * 128];
    put32(dir, i * 128 + cfb_field::kEntryLeft, testkit::kCfbNoStream);
    put32(dir, i * 128 + cfb_field::kEntryRight, testkit::kCfbNoStream);
    put32(dir, i * 128 + cfb_field::kEntryChild, testkit::kCfbNoStream);
    if (i >= nodes_.size()) continue;
    const Node& n = nodes_[i];
    // At most 31 UTF-16 units plus a terminator fit the 64-byte name field; the length byte counts
    // the terminator, so "Workbook" gives 18.
    std::u16string name = utf16(n.name).substr(0, 31);
    for (std::size_t k = 0; k < name.size(); ++k) {
      e[2 * k] = static_cast<char>(name[k] & 0xFF);
      e[2 * k + 1] = static_cast<char>(name[k] >> 8);
    }
    e[0x40] = static_cast<char>((name.size() + 1) * 2);
    // 5 marks the root, 1 a storage and 2 a stream.
    e[0x42] = static_cast<char>(i == 0 ? 5 : n.storage ? 1 : 2);
    e[0x43] = 1;  // black
    put32(dir, i * 128 + cfb_field::kEntryLeft, left[i]);
    put32(dir, i * 128 + cfb_field::kEntryRight, right[i]);
    put32(dir, i * 128 + cfb_field::kEntryChild, child[i]);
    // The root's start and size describe the mini stream; storages get 0 for both.
    const std::uint32_t first = i == 0 ? (mini.empty() ? testkit::kCfbEndOfChain : layout.ministream_sectors.front())
                                       : n.storage ? 0 : start[i];
    put32(dir, i * 128 + cfb_field::kEntryStart, first);
    put32(dir, i * 128 + cfb_field::kEntrySize,
          static_cast<std::uint32_t>(i == 0 ? mini.size() : n.storage ? 0 : n.data.size()));
  }
  put_sector_data(layout.dir_sectors, dir);
  // The layout is copied out only when the caller asks for it.
  if (layout_out) *layout_out = layout;
  return out;
}

void CfbWriter::save(const std::string& path) const {
  const std::string bytes = finish();
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream state is checked only after the write, which covers both a failed open and a failed
  // write.
  if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace testkit
