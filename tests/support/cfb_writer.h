// A small writer of compound files (the container of .xls workbooks and of
// encrypted OOXML packages) for tests, fuzz seeds and benchmarks.
//
//   testkit::CfbWriter w;                      // version 3, 512-byte sectors
//   w.add("Workbook", biff_bytes);             // streams under 4096 bytes go to the mini stream
//   w.add("\x06" "DataSpaces/Version", v);     // storages are made as the path needs them
//   std::string file = w.finish();
//
// The layout is plain and predictable (allocation table sectors first, then the
// DIFAT, the mini allocation table, the directory, the mini stream and the streams)
// and finish() can report where things are, so that tests can damage a file on
// purpose with the put32 helper.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sheets/cfb/cfb.h"

namespace testkit {

struct CfbOptions {
  // 3: 512-byte sectors; 4: 4096-byte sectors.
  int version = 3;
  // Lays each regular stream's sectors out in reverse order, so that its chain
  // jumps backwards through the file instead of running straight.
  bool fragment = false;
};

// Where finish() put things.
struct CfbLayout {
  std::uint32_t sector_size = 512;
  std::vector<std::uint32_t> fat_sectors;
  std::vector<std::uint32_t> difat_sectors;
  std::vector<std::uint32_t> minifat_sectors;
  std::vector<std::uint32_t> dir_sectors;
  std::vector<std::uint32_t> ministream_sectors;
  std::map<std::string, std::uint32_t> ids;  // directory id of each path ("" is the root)
  // Byte offset of a sector, and of a directory entry, in the file.
  std::uint64_t sector_offset(std::uint32_t sector) const {
    return (static_cast<std::uint64_t>(sector) + 1) * sector_size;
  }
  std::uint64_t entry_offset(std::uint32_t id) const;
  // Byte offset of the FAT entry of a sector.
  std::uint64_t fat_entry_offset(std::uint32_t sector) const;
};

// Offsets of the header fields and of the fields inside a directory entry.
namespace cfb_field {
inline constexpr std::size_t kFatSectorCount = 0x2C;
inline constexpr std::size_t kFirstDirSector = 0x30;
inline constexpr std::size_t kFirstMiniFatSector = 0x3C;
inline constexpr std::size_t kMiniFatSectorCount = 0x40;
inline constexpr std::size_t kFirstDifatSector = 0x44;
inline constexpr std::size_t kDifatSectorCount = 0x48;
inline constexpr std::size_t kDifat = 0x4C;
inline constexpr std::size_t kEntryLeft = 0x44;
inline constexpr std::size_t kEntryRight = 0x48;
inline constexpr std::size_t kEntryChild = 0x4C;
inline constexpr std::size_t kEntryStart = 0x74;
inline constexpr std::size_t kEntrySize = 0x78;
}  // namespace cfb_field

inline constexpr std::uint32_t kCfbEndOfChain = sheets::cfb::kEndOfChain;
inline constexpr std::uint32_t kCfbNoStream = sheets::cfb::kNoStream;

// Writes a little-endian 32-bit value into bytes at offset (grows nothing).
void put32(std::string& bytes, std::uint64_t offset, std::uint32_t value);
std::uint32_t get32(const std::string& bytes, std::uint64_t offset);

class CfbWriter {
 public:
  explicit CfbWriter(CfbOptions options = {});
  // Adds a stream at a path of names separated by '/' (UTF-8); storages on the way
  // are created. Adding the same path twice replaces the data.
  CfbWriter& add(const std::string& path, std::string data);
  // Adds an empty storage.
  CfbWriter& add_storage(const std::string& path);
  std::string finish(CfbLayout* layout = nullptr) const;
  // finish() into a file; throws std::runtime_error on failure.
  void save(const std::string& path) const;

 private:
  struct Node {
    std::string name;
    bool storage = false;
    std::string data;
    std::map<std::string, std::size_t> children;  // by name -> index in nodes_
  };
  std::size_t node_at(const std::string& path, bool storage);

  CfbOptions options_;
  std::vector<Node> nodes_;  // nodes_[0] is the root
};

}  // namespace testkit
