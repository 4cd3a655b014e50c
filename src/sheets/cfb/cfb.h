// Compound file reader (MS-CFB): the container of the binary .xls formats and of
// password-encrypted OOXML packages.
//
// Reads the header, the FAT through the DIFAT, the mini FAT and mini stream and the
// directory tree, for 512- and 4096-byte sectors. Streams are read through their
// sector chains on demand, so that a large stream never has to be held in memory.
// Every chain, the directory tree and every declared size is checked against the
// file and the named limits below before it is used, so that a hostile file fails
// with a message instead of looping, reading out of bounds or exhausting memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sheets/byte_source.h"
#include "sheets/error.h"

namespace sheets::cfb {

// Largest stream the reader accepts (declared size).
inline constexpr std::uint64_t kMaxStreamSize = 4ull << 30;
// Largest number of directory entries (128 bytes each).
inline constexpr std::size_t kMaxDirectoryEntries = 1u << 17;
// Largest number of FAT sectors (each maps 128 or 1024 sectors); also bounded by the
// number of sectors the file really has.
inline constexpr std::size_t kMaxFatSectors = 1u << 22;
// Bytes of a regular stream read from the file in one go by a StreamReader.
inline constexpr std::size_t kReadAhead = 64u << 10;

// Special sector numbers and the empty directory id (MS-CFB 2.1).
inline constexpr std::uint32_t kMaxRegSect = 0xFFFFFFFA;
inline constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
inline constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
inline constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

// A failure of the container; the text says what is wrong (without the file name).
class CfbError : public Error {
 public:
  using Error::Error;
};

enum class EntryType : std::uint8_t { Empty = 0, Storage = 1, Stream = 2, Root = 5 };

struct Entry {
  std::string name;  // UTF-8
  std::u16string name16;
  EntryType type = EntryType::Empty;
  std::uint32_t left = 0, right = 0, child = 0;  // directory ids (0xFFFFFFFF: none)
  std::uint32_t start = 0;                       // first sector (or mini sector)
  std::uint64_t size = 0;
  std::uint32_t id = 0;      // index in the directory
  std::uint32_t parent = 0;  // storage holding the entry (0 for the root)
};

// Random access to the bytes of the file.
using Source = ByteSource;

class File;

// The bytes of one stream, in order, read on demand.
class StreamReader {
 public:
  StreamReader(const File& file, const Entry& entry);
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Fills up to n bytes; returns 0 at the end of the stream. Throws CfbError.
  std::size_t read(void* buf, std::size_t n);
  // Reads exactly n bytes; throws CfbError when the stream ends before.
  void read_exact(void* buf, std::size_t n);
  void seek(std::uint64_t pos);
  std::uint64_t position() const { return pos_; }
  std::uint64_t size() const { return size_; }

 private:
  void fill();

  const File& file_;
  std::vector<std::uint32_t> chain_;
  bool mini_ = false;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
  // Read-ahead buffer holding stream bytes [buf_pos_, buf_pos_ + buf_.size()).
  std::vector<unsigned char> buf_;
  std::uint64_t buf_pos_ = 0;
};

class File {
 public:
  // Opens the file and reads its header, FAT and directory. Throws CfbError when the
  // file is not a compound file or its structure is damaged, platform::FileError when
  // it cannot be read.
  static std::unique_ptr<File> open_file(const std::string& path);
  // The same over bytes in memory (tests, fuzzing, decrypted payloads).
  static std::unique_ptr<File> open_memory(std::string data);

  explicit File(std::unique_ptr<Source> source);

  std::uint32_t sector_size() const { return sector_size_; }
  int major_version() const { return major_version_; }
  // Every directory entry, indexed by its id; entries not reachable from the root's
  // tree have type Empty.
  const std::vector<Entry>& entries() const { return entries_; }
  const Entry& root() const { return entries_[0]; }
  // The storages and streams directly inside a storage, in tree order.
  std::vector<const Entry*> children(const Entry& storage) const;
  // The child of that name (compared without regard to case); nullptr when none.
  const Entry* find(const Entry& storage, std::string_view name) const;
  const Entry* find(std::string_view name) const { return find(root(), name); }
  // A path of names separated by '/' from the root ("Storage/Stream").
  const Entry* find_path(std::string_view path) const;

  // Reads a whole stream; fails when it is larger than max_size.
  std::string read(const Entry& entry, std::uint64_t max_size) const;
  std::unique_ptr<StreamReader> stream(const Entry& entry) const {
    return std::make_unique<StreamReader>(*this, entry);
  }

 private:
  friend class StreamReader;

  void read_header();
  void read_fat();
  void read_directory();
  void link_tree();
  // The sectors of the chain starting at start, checked: every sector in range,
  // none twice, at least `need` of them (only the first `need` are returned).
  std::vector<std::uint32_t> chain(std::uint32_t start, std::uint64_t need, bool mini,
                                   const char* what) const;
  void read_sector_bytes(const std::vector<std::uint32_t>& chain, bool mini, std::uint64_t pos,
                         unsigned char* out, std::size_t n) const;

  std::unique_ptr<Source> source_;
  std::uint32_t sector_size_ = 512;
  int major_version_ = 3;
  std::uint64_t sector_count_ = 0;  // sectors present after the header
  std::uint32_t mini_cutoff_ = 4096;
  std::uint32_t fat_sector_count_ = 0, first_dir_ = 0, first_minifat_ = 0, minifat_count_ = 0;
  std::uint32_t first_difat_ = 0, difat_count_ = 0;
  std::vector<std::uint32_t> difat_head_;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> minifat_;
  std::vector<std::uint32_t> ministream_chain_;
  std::vector<Entry> entries_;
  std::vector<std::vector<std::uint32_t>> children_;
};

// True when the bytes start with the compound file signature.
bool is_compound_file(std::string_view head);

// Compares two entry names the way the directory orders them (MS-CFB 2.6.4): the
// shorter name first, then code unit by code unit after simple upper-casing.
int compare_names(std::u16string_view a, std::u16string_view b);

}  // namespace sheets::cfb
