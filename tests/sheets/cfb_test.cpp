// The compound file reader: the layouts it must read, and the damaged and hostile
// files it must refuse with a message instead of looping or reading out of bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "sheets/cfb/cfb.h"
#include "support/cfb_writer.h"
#include "support/error_of.h"

namespace {

using sheets::cfb::File;
using testkit::CfbLayout;
using testkit::CfbOptions;
using testkit::CfbWriter;
namespace field = testkit::cfb_field;

// Runs f and returns the message of the sheets::Error it throws, or "(no error)" when f returns
// normally, as the "intact" case below relies on.
std::string error_of(const std::function<void()>& f) { return testkit::error_of<sheets::Error>(f); }

// Fills n bytes deterministically: the seed is scrambled once, then a linear congruential step
// runs per byte and its top 8 bits are kept. Different seeds give different contents, so a stream
// read from the wrong sectors does not compare equal.
std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// A path that is not found yields "<missing>", so it can be told apart from an empty stream.
std::string read_path(const File& f, const std::string& path) {
  const auto* e = f.find_path(path);
  if (!e) return "<missing>";
  return f.read(*e, sheets::cfb::kMaxStreamSize);
}

// Reads a stream through the reader in pieces of an awkward size.
std::string read_in_pieces(const File& f, const sheets::cfb::Entry& e, std::size_t piece) {
  auto in = f.stream(e);
  std::string out, buf(piece, '\0');
  // Appends each chunk until read returns 0, which marks the end of the stream.
  for (std::size_t n; (n = in->read(buf.data(), piece)) > 0;) out.append(buf, 0, n);
  return out;
}

TEST(CfbReader, ReadsStreamsOfEveryLayout) {
  // 4095 bytes is the largest stream kept in the mini stream and 4096 the smallest regular one, so
  // the two sit on either side of the boundary. big spans many sectors.
  const std::string tiny = "abc", mini = pattern(4095, 1), edge = pattern(4096, 2), big = pattern(300001, 3);
  struct Case {
    const char* name;
    CfbOptions options;
  } cases[] = {
      {"512-byte sectors", {3, false}},
      {"512-byte sectors, fragmented chains", {3, true}},
      {"4096-byte sectors", {4, false}},
      {"4096-byte sectors, fragmented chains", {4, true}},
  };
  for (const Case& c : cases) {
    CfbWriter w(c.options);
    w.add("Workbook", big).add("Empty", "").add("Tiny", tiny).add("Mini", mini).add("Edge", edge);
    // A "/" in a name makes nested storages, so "\x06" "DataSpaces" becomes a storage holding
    // "Version" and "Sub".
    w.add("\x06" "DataSpaces/Version", tiny).add("\x06" "DataSpaces/Sub/Deep", mini);
    auto f = File::open_memory(w.finish());
    EXPECT_EQ(f->sector_size(), c.options.version == 4 ? 4096u : 512u) << c.name;
    EXPECT_TRUE(read_path(*f, "Workbook") == big) << c.name;
    EXPECT_EQ(read_path(*f, "Empty"), "") << c.name;
    EXPECT_EQ(read_path(*f, "Tiny"), tiny) << c.name;
    EXPECT_TRUE(read_path(*f, "Mini") == mini) << c.name << ": largest stream of the mini stream";
    EXPECT_TRUE(read_path(*f, "Edge") == edge) << c.name << ": smallest regular stream";
    EXPECT_EQ(read_path(*f, "\x06" "DataSpaces/Version"), tiny) << c.name;
    EXPECT_TRUE(read_path(*f, "\x06" "DataSpaces/Sub/Deep") == mini) << c.name;
    EXPECT_EQ(read_path(*f, "Missing"), "<missing>") << c.name;
    EXPECT_EQ(read_path(*f, "Tiny/Below"), "<missing>") << c.name << ": a stream holds nothing";
    // Pieces that straddle sector and read-ahead boundaries.
    EXPECT_TRUE(read_in_pieces(*f, *f->find("Workbook"), 4099) == big) << c.name;
    EXPECT_TRUE(read_in_pieces(*f, *f->find("Mini"), 63) == mini) << c.name;

    std::vector<std::string> names;
    for (const auto* e : f->children(f->root())) names.push_back(e->name);
    // Names of the same length sort case-insensitively: "Edge", "Mini" and "Tiny" (4 characters)
    // come before "Empty" (5), "Workbook" (8) and the 11-character "\x06" "DataSpaces".
    EXPECT_EQ(names, (std::vector<std::string>{"Edge", "Mini", "Tiny", "Empty", "Workbook", "\x06" "DataSpaces"}))
        << c.name << ": children in directory order (shorter names first)";
  }
}

TEST(CfbReader, SeeksAndReadsExactly) {
  const std::string big = pattern(200000, 4);
  CfbWriter w({3, true});
  w.add("S", big);
  auto f = File::open_memory(w.finish());
  auto in = f->stream(*f->find("S"));
  EXPECT_EQ(in->size(), big.size());
  char buf[1000];
  // 511 sits one byte before a sector boundary, and the list goes backwards to test seeking back.
  // At 199500 only 500 bytes remain, so want = min(1000, 500) = 500 and read returns a short count
  // without failing.
  for (std::uint64_t pos : {150000ull, 511ull, 0ull, 199500ull, 65535ull}) {
    in->seek(pos);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, big.size() - pos));
    ASSERT_EQ(in->read(buf, sizeof buf), want) << pos;
    EXPECT_EQ(std::string(buf, want), big.substr(pos, want)) << pos;
  }
  // Ten bytes remain, so read_exact of 11 must fail instead of returning short.
  in->seek(big.size() - 10);
  EXPECT_NE(error_of([&] { in->read_exact(buf, 11); }), "(no error)");
}

// The >109 assertion shows the default layout uses 512-byte sectors. 7,500,000 bytes need 14,649
// such sectors, and at 128 entries per FAT sector that takes at least 115 FAT sectors, beyond the
// 109 the header lists.
TEST(CfbReader, ReadsAllocationTablesBeyondTheHeaderList) {
  // More than 109 FAT sectors: the rest are listed in DIFAT sectors.
  const std::string big = pattern(7500000, 5);
  CfbWriter w;
  w.add("Big", big).add("Small", "xyz");
  CfbLayout layout;
  auto f = File::open_memory(w.finish(&layout));
  ASSERT_GT(layout.fat_sectors.size(), 109u);
  ASSERT_FALSE(layout.difat_sectors.empty());
  EXPECT_TRUE(read_path(*f, "Big") == big);
  EXPECT_EQ(read_path(*f, "Small"), "xyz");
}

// Folding covers Cyrillic and accented Latin, while a prefix of a name does not match.
// compare_names orders by length first, so "Zz" sorts before "aaa".
TEST(CfbReader, ComparesNamesWithoutRegardToCase) {
  CfbWriter w;
  w.add("Workbook", "w").add("\x05SummaryInformation", "s").add("Данные", "d").add("Élan", "e");
  auto f = File::open_memory(w.finish());
  EXPECT_EQ(read_path(*f, "WORKBOOK"), "w");
  EXPECT_EQ(read_path(*f, "workbook"), "w");
  EXPECT_EQ(read_path(*f, "\x05summaryinformation"), "s");
  EXPECT_EQ(read_path(*f, "ДАННЫЕ"), "d");
  EXPECT_EQ(read_path(*f, "élan"), "e");
  EXPECT_EQ(read_path(*f, "Workboo"), "<missing>");
  EXPECT_EQ(sheets::cfb::compare_names(u"Zz", u"aaa"), -1) << "shorter names sort first";
  EXPECT_EQ(sheets::cfb::compare_names(u"abc", u"ABD"), -1);
  EXPECT_EQ(sheets::cfb::compare_names(u"abc", u"ABC"), 0);
}

// The limit is inclusive: a 5000-byte stream passes with 5000 and fails with 4999. A storage such
// as the root cannot be opened as a stream.
TEST(CfbReader, ReadsWithALimit) {
  CfbWriter w;
  w.add("S", pattern(5000, 6));
  auto f = File::open_memory(w.finish());
  EXPECT_EQ(f->read(*f->find("S"), 5000).size(), 5000u);
  EXPECT_EQ(error_of([&] { f->read(*f->find("S"), 4999); }), "the stream \"S\" is larger than 4999 bytes");
  EXPECT_EQ(error_of([&] { f->stream(f->root()); }), "\"Root Entry\" is not a stream");
}

// A source that counts the bytes read from it.
class CountingSource : public sheets::cfb::Source {
 public:
  explicit CountingSource(std::string data) : data_(std::move(data)) {}
  std::uint64_t size() const override { return data_.size(); }
  // The bounds test first checks offset <= size, then compares n with size - offset, so offset + n
  // is never formed and cannot overflow.
  void read_at(std::uint64_t offset, void* buf, std::size_t n) const override {
    if (offset > data_.size() || n > data_.size() - offset) throw sheets::cfb::CfbError("the file is truncated");
    std::memcpy(buf, data_.data() + offset, n);
    read += n;
  }
  // Mutable so that the const read_at can add to it.
  mutable std::atomic<std::uint64_t> read{0};

 private:
  std::string data_;
};

TEST(CfbReader, ReadsALargeStreamOnDemand) {
  CfbWriter w;
  w.add("Big", pattern(4u << 20, 7));
  auto src = std::make_unique<CountingSource>(w.finish());
  auto* counter = src.get();
  File f(std::move(src));
  // Takes the count after construction, so the later difference covers only the stream read.
  const std::uint64_t opened = counter->read;
  auto in = f.stream(*f.find("Big"));
  char buf[100];
  in->read_exact(buf, sizeof buf);
  // The first limit bounds the whole open; the second requires that a 100-byte read of a 4 MiB
  // stream fetches at most one read-ahead.
  EXPECT_LT(opened, 64u << 10) << "opening reads the header, allocation table and directory";
  EXPECT_LE(counter->read - opened, sheets::cfb::kReadAhead) << "one read-ahead, not the whole stream";
}

// Builds a small valid file, lets mutate damage it, and returns the failure of
// opening it and reading every stream.
std::string damage(const std::function<void(std::string&, const CfbLayout&)>& mutate, CfbOptions o = {}) {
  CfbWriter w(o);
  // The three streams cover a regular chain (Big), the mini stream (Small, 300 bytes) and a nested
  // storage (Store/Inner). layout tells mutate where each structure lies.
  w.add("Big", pattern(20000, 8)).add("Small", pattern(300, 9)).add("Store/Inner", pattern(5000, 10));
  CfbLayout layout;
  std::string bytes = w.finish(&layout);
  mutate(bytes, layout);
  // Reads every stream as well as opening, because chain damage only shows when a chain is
  // followed.
  return error_of([&] {
    auto f = File::open_memory(bytes);
    for (const auto& e : f->entries())
      if (e.type == sheets::cfb::EntryType::Stream) f->read(e, sheets::cfb::kMaxStreamSize);
  });
}

// The expectations show that a last sector shorter than the sector size is accepted while the data
// it must hold is present. Cutting 200 bytes reaches that data; cutting 3000 drops whole sectors a
// chain still names.
TEST(CfbReader, RefusesDamagedAndHostileFiles) {
  using L = const CfbLayout&;
  struct Case {
    const char* name;
    std::function<void(std::string&, L)> mutate;
    const char* error;
  } cases[] = {
      {"intact", [](std::string&, L) {}, "(no error)"},
      {"zip bytes", [](std::string& b, L) { b = "PK\x03\x04" + std::string(600, '\0'); },
       "the file is not a compound file"},
      {"header only", [](std::string& b, L) { b.resize(100); }, "the file is too short to be a compound file"},
      {"unknown version", [](std::string& b, L) { b[0x1A] = 5; }, "the compound file has an unknown version (5)"},
      {"odd sector size", [](std::string& b, L) { b[0x1E] = 10; },
       "the compound file has an unsupported sector size (2^10)"},
      {"FAT claims the whole disk", [](std::string& b, L) { testkit::put32(b, field::kFatSectorCount, 0xFFFFFFF0); },
       "the compound file claims more allocation table sectors (4294967280) than the file holds"},
      {"FAT sector past the end", [](std::string& b, L) { testkit::put32(b, field::kDifat, 0x00FFFFFF); },
       "an allocation table sector of the compound file lies past the end of the file"},
      {"stream chain in a cycle",
       [](std::string& b, L l) {
         const std::uint32_t s = testkit::get32(b, l.entry_offset(l.ids.at("Big")) + field::kEntryStart);
         // Links the fourth sector of Big's chain back to the second.
         testkit::put32(b, l.fat_entry_offset(s + 3), s + 1);
       },
       "the sector chain of the compound file runs in a cycle"},
      {"stream chain leaves the file",
       [](std::string& b, L l) {
         const std::uint32_t s = testkit::get32(b, l.entry_offset(l.ids.at("Big")) + field::kEntryStart);
         // Sends the first link of Big's chain to a sector far past the end.
         testkit::put32(b, l.fat_entry_offset(s), 0x7FFFFFFF);
       },
       "the sector chain of the compound file points to a sector past the end of the file"},
      {"stream chain ends early",
       [](std::string& b, L l) {
         const std::uint32_t s = testkit::get32(b, l.entry_offset(l.ids.at("Big")) + field::kEntryStart);
         // Ends Big's chain at its third sector, short of its declared 20000 bytes.
         testkit::put32(b, l.fat_entry_offset(s + 2), testkit::kCfbEndOfChain);
       },
       "the sector chain of the compound file ends before its declared size"},
      {"stream larger than the file",
       [](std::string& b, L l) { testkit::put32(b, l.entry_offset(l.ids.at("Big")) + field::kEntrySize, 0xFFFFFF00); },
       "the sector chain of the compound file is larger than the file"},
      {"mini stream chain in a cycle",
       [](std::string& b, L l) {
         const std::uint32_t s = testkit::get32(b, l.entry_offset(l.ids.at("Small")) + field::kEntryStart);
         // Each MiniFAT entry is 4 bytes; this links mini sector s+2 back to s.
         testkit::put32(b, l.sector_offset(l.minifat_sectors[0]) + 4 * (s + 2), s);
       },
       "the mini stream chain of the compound file runs in a cycle"},
      {"mini sector past the mini stream",
       [](std::string& b, L l) { testkit::put32(b, l.entry_offset(l.ids.at("Small")) + field::kEntryStart, 5000); },
       "the mini stream chain of the compound file points to a sector past the end of the file"},
      {"directory chain in a cycle",
       [](std::string& b, L l) { testkit::put32(b, l.fat_entry_offset(l.dir_sectors.back()), l.dir_sectors.front()); },
       "the directory chain of the compound file runs in a cycle"},
      {"directory past the end", [](std::string& b, L) { testkit::put32(b, field::kFirstDirSector, 0x00FFFFFF); },
       "the directory of the compound file points past the end of the file"},
      {"no root entry", [](std::string& b, L l) { b[l.entry_offset(0) + 0x42] = 1; },
       "the compound file's directory has no root entry"},
      {"directory loop",
       [](std::string& b, L l) {
         const std::uint32_t inner = l.ids.at("Store/Inner");
         // Gives Inner the root's child, so walking the tree from the root reaches Inner again.
         testkit::put32(b, l.entry_offset(inner) + field::kEntryChild, testkit::get32(b, l.entry_offset(0) + field::kEntryChild));
         b[l.entry_offset(inner) + 0x42] = 1;  // a storage, so that its child is followed
       },
       "the directory of the compound file has a loop"},
      {"sibling out of range",
       [](std::string& b, L l) { testkit::put32(b, l.entry_offset(l.ids.at("Small")) + field::kEntryLeft, 1000); },
       "the directory of the compound file refers to an entry that does not exist"},
      {"padding of the last sector missing", [](std::string& b, L) { b.resize(b.size() - 100); }, "(no error)"},
      {"last sector cut short", [](std::string& b, L) { b.resize(b.size() - 200); }, "the file is truncated"},
      {"last sectors missing", [](std::string& b, L) { b.resize(b.size() - 3000); },
       "the sector chain of the compound file points to a sector past the end of the file"},
  };
  // damage builds a fresh file for each case, so no mutation carries over to the next.
  for (const Case& c : cases) {
    EXPECT_EQ(damage(c.mutate), c.error) << c.name;
  }
}

// The last 4 bytes of a 512-byte DIFAT sector (offset 508) name the next DIFAT sector; pointing
// them at the sector itself forms a cycle. Raising the FAT count by 300 makes the reader need more
// entries than one DIFAT sector lists, so it must follow that link.
TEST(CfbReader, RefusesACycleInTheDifat) {
  CfbWriter w;
  w.add("Big", pattern(7500000, 11));
  CfbLayout l;
  std::string b = w.finish(&l);
  ASSERT_EQ(l.difat_sectors.size(), 1u);
  const std::uint32_t d = l.difat_sectors[0];
  testkit::put32(b, l.sector_offset(d) + 508, d);
  testkit::put32(b, field::kFatSectorCount, static_cast<std::uint32_t>(l.fat_sectors.size() + 300));
  EXPECT_EQ(error_of([&] { File::open_memory(b); }), "the compound file's sector list runs in a cycle");
}

}  // namespace
