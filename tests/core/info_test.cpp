// The settings store, run statistics, links and the handler of unhandled errors.
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/voFileUtils.h"
#include "core/voInfo.h"
#include "core_support.h"
#include "platform/file.h"

namespace {

using coretest::ReadFile;
using coretest::WriteFile;

// Fixture that points the global voProject at a project carrying the product constants, so every
// TvoInfo built in a test sees a known program name and version in its links.
class InfoTest : public coretest::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    coretest::SetProductConstants(Project);
    // TvoInfo reads the global project when it builds addresses, so the pointer is set before any
    // test constructs one.
    voProject = &Project;
  }
  void TearDown() override {
    // Cleared before the base teardown so the global never outlives the Project member it points
    // at.
    voProject = nullptr;
    ScratchTest::TearDown();
  }
  // The store sits beside the program in BinDir; the first test pins this exact name.
  std::string Store() const { return BinDir + "tabrix.ext"; }

  TvoProject Project;
};

// With no store file the constructor starts a fresh one holding the form version v=2 and the start
// counter R=1, and writes it at once instead of waiting for destruction.
TEST_F(InfoTest, FirstStartWritesVersionAndStartCounter) {
  TvoInfo info;
  EXPECT_EQ(info.StoreFileName(), Store());
  EXPECT_EQ(info.FStore.GetText(), "v=2\r\nR=1\r\n");
  EXPECT_EQ(ReadFile(Store()), "v=2\r\nR=1\r\n") << "written at once";
}

// The first object writes R=1 and the second reads it back and counts R=2. Z is set straight on
// FStore with no save, so only the destructor can put it in the file.
TEST_F(InfoTest, EveryStartCountsAndTheDestructorWritesTheStore) {
  { TvoInfo first; }
  {
    TvoInfo second;
    EXPECT_EQ(second.GetValue("R"), "2");
    second.FStore.SetValue("Z", "9");  // an in-memory change the destructor must keep
  }
  EXPECT_EQ(ReadFile(Store()), "v=2\r\nR=2\r\nZ=9\r\n");
}

// Content without R is dropped whole: C and A do not survive, so the later C counter starts from
// nothing and reaches 1.
TEST_F(InfoTest, AStoreWithoutStartCounterIsDiscarded) {
  WriteFile(Store(), "C=5\r\nA=40\r\n");
  TvoInfo info;
  EXPECT_EQ(info.FStore.GetText(), "v=2\r\nR=1\r\n");
  info.UpdateCounter("C", 0, 1);
  EXPECT_EQ(info.GetValue("C"), "1");
}

// An existing store keeps its line order: R goes from 12 to 13 in place, and v is rewritten to 2
// where it stood, before C.
TEST_F(InfoTest, AnExistingStoreKeepsItsOrderAndGetsTheFormWritten) {
  WriteFile(Store(), "R=12\r\nv=1\r\nC=3\r\n");
  TvoInfo info;
  EXPECT_EQ(info.FStore.GetText(), "R=13\r\nv=2\r\nC=3\r\n");
}

// A folder at the store's path makes every write fail. Construction, counting and the error
// handler still run and keep their values in memory, and SaveStore reports the failure by
// returning false.
TEST_F(InfoTest, AStoreThatCannotBeWrittenNeverStopsTheProgram) {
  std::filesystem::create_directories(Store());  // a folder where the file should be
  TvoInfo info;
  EXPECT_EQ(info.GetValue("R"), "1");
  EXPECT_FALSE(info.SaveStore());
  info.UpdateCounter("C", 0, 1);
  info.UpdateCounter("C", 0, 1);
  EXPECT_EQ(info.GetValue("C"), "2") << "counts stay in memory";
  info.AppException("boom");
  EXPECT_EQ(info.GetValue("E"), "1");
}

TEST_F(InfoTest, AFifoInPlaceOfTheStoreNeitherBlocksNorStopsTheProgram) {
  // mkfifo puts a named pipe where the store file belongs, with no process on its other end.
  ASSERT_EQ(mkfifo(Store().c_str(), 0600), 0);
  TvoInfo info;  // would hang here if the FIFO were opened for reading
  info.UpdateCounter("C", 0, 1);  // or here, if it were opened for writing
  EXPECT_EQ(info.GetValue("R"), "1");
  EXPECT_EQ(info.GetValue("C"), "1");
  EXPECT_FALSE(info.SaveStore());
}

// plain is an ordinary file, so the program folder under it cannot be made. The store cannot be
// written and the install id falls back to -1, yet destruction does not throw.
TEST_F(InfoTest, AProgramFolderThatCannotBeMadeNeverStopsTheProgram) {
  WriteFile(Dir + "/plain", "x");
  platform::path::set_program_file_for_testing(Dir + "/plain/bin/tabrix");
  auto info = std::make_unique<TvoInfo>();
  EXPECT_EQ(info->GetValue("R"), "1");
  EXPECT_EQ(info->FInstallId, -1) << "the folder does not exist";
  EXPECT_NO_THROW(info.reset());
}

// The store is marked read-only after it exists; SaveStore must take the attribute off before
// writing, and the file is left writable afterwards.
TEST_F(InfoTest, SaveStoreClearsTheReadOnlyAttribute) {
  TvoInfo info;
  ASSERT_TRUE(platform::file::set_read_only(Store(), true));
  info.FStore.SetValue("C", "4");
  EXPECT_TRUE(info.SaveStore());
  EXPECT_FALSE(platform::file::is_read_only(Store()));
  EXPECT_EQ(ReadFile(Store()), "v=2\r\nR=1\r\nC=4\r\n");
}

// With only four bytes allowed the save stops part way. The old file must survive untouched, with
// no temporary file left beside it.
TEST_F(InfoTest, AStoreWriteThatCannotCompleteLeavesTheStoredCountsWhole) {
  const std::string stored = "R=41\r\nv=2\r\nC=7\r\nA=300\r\nS=290\r\nF=10\r\n";
  WriteFile(Store(), stored);
  {
    // The disk fills up a few bytes into the write.
    coretest::FileSizeLimit limit(4);
    TvoInfo info;
    EXPECT_EQ(info.GetValue("R"), "42") << "counted in memory";
    EXPECT_EQ(ReadFile(Store()), stored);
    EXPECT_EQ(coretest::NamesIn(BinDir), std::vector<std::string>{"tabrix.ext"}) << "no temporary file left";
  }
  // The next start still finds every count.
  TvoInfo next;
  EXPECT_EQ(next.GetValue("R"), "42");
  EXPECT_EQ(next.GetValue("A"), "300");
}

// A positive Value sets the key to that value, 16 here. Overwriting the file with a marker shows
// that a repeat call with the same value saves nothing, while a real change saves the whole store
// and the marker is gone.
TEST_F(InfoTest, UpdateCounterWritesOnlyOnChange) {
  TvoInfo info;
  info.UpdateCounter("W", 16, 1);
  EXPECT_EQ(info.GetValue("W"), "16");
  WriteFile(Store(), "marker");
  info.UpdateCounter("W", 16, 1);
  EXPECT_EQ(ReadFile(Store()), "marker") << "same value: nothing written";
  info.UpdateCounter("Z", 0, 0);
  EXPECT_EQ(info.GetValue("Z"), "0") << "a missing key becomes 0 and is written";
  EXPECT_EQ(ReadFile(Store()), "v=2\r\nR=1\r\nW=16\r\nZ=0\r\n");
}

// The increment is added to the number the key holds, and text that is no whole number counts as
// 0. So abc plus 5 gives 5, then 5 plus 7 gives 12, and a Value of -3 falls back to adding, 12
// plus 1 giving 13.
TEST_F(InfoTest, UpdateCounterAddsToWhatTheKeyHolds) {
  TvoInfo info;
  info.FStore.SetValue("A", "abc");
  info.UpdateCounter("A", 0, 5);
  EXPECT_EQ(info.GetValue("A"), "5") << "no whole number counts from 0";
  info.UpdateCounter("A", 0, 7);
  EXPECT_EQ(info.GetValue("A"), "12");
  info.UpdateCounter("A", -3, 1);
  EXPECT_EQ(info.GetValue("A"), "13") << "a Value of 0 or less adds the increment";
  info.UpdateCounter("F", 0, 0);
  EXPECT_EQ(info.GetValue("F"), "0");
}

// Four threads each add 1 to S 25 times, so all 100 counts must survive both in memory and in the
// file. The W calls set differing values in between, so saves interleave with the counting.
TEST_F(InfoTest, UpdateCounterFromSeveralThreadsLosesNoCount) {
  TvoInfo info;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&info, t] {
      for (int i = 0; i < 25; ++i) {
        info.UpdateCounter("S", 0, 1);
        info.UpdateCounter("W", 16 + t, 1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(info.GetValue("S"), "100");
  TvoOptionList onDisk(ReadFile(Store()));
  EXPECT_EQ(onDisk.GetValue("S"), "100");
}

// Only keys that start with a capital letter are taken, lower-cased and joined with their values:
// R=12 gives r12. v=2 and the line without = are skipped, giving r12c3a40s38f2.
TEST_F(InfoTest, StatisticsTextTakesCapitalNamesInStoreOrder) {
  TvoInfo info;
  info.FStore.SetText("R=12\r\nv=2\r\nC=3\r\nA=40\r\nS=38\r\nF=2\r\nnote\r\n");
  EXPECT_EQ(info.StatisticsText(), "r12c3a40s38f2");
}

// When the program folder exists, the id is its creation time packed by FileDosTime, so it is
// never the -1 used for a missing folder.
TEST_F(InfoTest, InstallIdIsThePackedCreationTimeOfTheProgramFolder) {
  TvoInfo info;
  EXPECT_NE(info.FInstallId, -1);
  EXPECT_EQ(info.FInstallId, TvoFileUtils::FileDosTime(Dir + "/bin", true, true));
}

// One row of the link table: a test name, the three OpenLink arguments, and the address expected
// after voHomeUrl().
struct LinkCase {
  const char* name;
  const char* kind;
  const char* page;
  const char* extra;
  const char* expected;  // after the home address
};

class LinkTest : public InfoTest, public ::testing::WithParamInterface<LinkCase> {};

// The store and the install id are fixed so the c= and i= parts of every expected address are
// known: c is the statistics text r12c3a40s38f2 and i is 123.
TEST_P(LinkTest, BuildsWebAddresses) {
  TvoInfo info;
  info.FInstallId = 123;
  info.FStore.SetText("R=12\r\nv=2\r\nC=3\r\nA=40\r\nS=38\r\nF=2\r\n");
  const auto& c = GetParam();
  info.OpenLink(c.kind, c.page, c.extra);
  ASSERT_EQ(Opened.size(), 1u);
  EXPECT_EQ(Opened[0], voHomeUrl() + c.expected);
}

// The kind download selects the download page path. A page goes in as a=page under /net/ unless a
// kind has already given a path, and extra is appended last after &. Quotes inside the page text
// are dropped, as the error_report row shows.
INSTANTIATE_TEST_SUITE_P(
    Addresses, LinkTest,
    ::testing::Values(
        LinkCase{"home", "", "", "", "?p=tabrix&v=2020.12.1118.2541&c=r12c3a40s38f2&i=123"},
        LinkCase{"download", "download", "", "",
                 "/en/tabrix/download.htm?p=tabrix&v=2020.12.1118.2541&c=r12c3a40s38f2&i=123"},
        LinkCase{"install", "", "ins", "src=setup",
                 "/net/?a=ins&p=tabrix&v=2020.12.1118.2541&c=r12c3a40s38f2&i=123&src=setup"},
        LinkCase{"error_report", "", "err&e=\"Cannot open\" file x.xls", "",
                 "/net/?a=err&e=Cannot open file x.xls&p=tabrix&v=2020.12.1118.2541&c=r12c3a40s38f2&i=123"},
        LinkCase{"kind_and_page", "download", "ins", "",
                 "/en/tabrix/download.htm?a=ins&p=tabrix&v=2020.12.1118.2541&c=r12c3a40s38f2&i=123"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty version and a store with no capital keys leave v= and c= out, while p= and i= stay even
// when the id is -1.
TEST_F(InfoTest, EmptyQueryPartsAreLeftOut) {
  TvoInfo info;
  info.FInstallId = -1;
  info.FStore.SetText("v=2\r\n");
  Project.FVersion.clear();
  EXPECT_EQ(info.LinkAddress("", "", ""), voHomeUrl() + "?p=tabrix&i=-1");
}

// Only the first & of the title becomes And; the second stays as typed. The page and extra
// arguments play no part in the mail address.
TEST_F(InfoTest, SupportMailReplacesOnlyTheFirstAmpersandOfTheTitle) {
  TvoInfo info;
  info.FInstallId = 42;
  Project.FTitle = "Tom & Jerry & Co";
  info.OpenLink("supports", "ignored", "ignored");
  ASSERT_EQ(Opened.size(), 1u);
  EXPECT_EQ(Opened[0], "mailto:" + voSupportMail() +
                           "?subject=Support required for Tom And Jerry & Co 2020.12.1118.2541 - 42");
}

// Without tabrix.chm the pdf name goes to the opener even though no pdf exists; once the chm file
// is written it is chosen instead.
TEST_F(InfoTest, HelpOpensTheChmFileWhenPresentElseThePdf) {
  TvoInfo info;
  info.OpenLink("h", "", "");
  WriteFile(BinDir + "tabrix.chm", "help");
  info.OpenLink("h", "", "");
  ASSERT_EQ(Opened.size(), 2u);
  EXPECT_EQ(Opened[0], BinDir + "tabrix.pdf") << "the pdf is asked for even when missing";
  EXPECT_EQ(Opened[1], BinDir + "tabrix.chm");
}

// Shell characters in the page must reach the opener verbatim as one argument, neither split,
// quoted nor encoded.
TEST_F(InfoTest, TheAddressReachesTheOpenerAsOneArgumentUnchanged) {
  TvoInfo info;
  info.FStore.SetText("R=1\r\n");
  info.FInstallId = 1;
  info.OpenLink("", "err&e=a b;$(rm -rf x)`id`|y", "");
  ASSERT_EQ(Opened.size(), 1u);
  EXPECT_EQ(Opened[0], voHomeUrl() + "/net/?a=err&e=a b;$(rm -rf x)`id`|y&p=tabrix&v=2020.12.1118.2541&c=r1&i=1");
}

// AppException raises E to 1 and opens an err report, so c= already holds e1. The report text is
// percent-encoded: blanks become %20 and parentheses become %28 and %29.
TEST_F(InfoTest, AppExceptionCountsAndReportsWithoutThrowing) {
  TvoInfo info;
  info.FInstallId = 5;
  info.AppException("List index out of bounds (3)");
  EXPECT_EQ(info.GetValue("E"), "1");
  ASSERT_EQ(Opened.size(), 1u);
  EXPECT_EQ(Opened[0], voHomeUrl() + "/net/?a=err&e=List%20index%20out%20of%20bounds%20%283%29&p=tabrix&v=2020.12.1118.2541&c=r1e1&i=5");
}

// The texts are joined as a comma list, and a text with blanks or quotes is wrapped in quotes with
// its inner quotes doubled, before the whole list is percent-encoded.
TEST_F(InfoTest, FailureReportEncodesEveryReservedCharacter) {
  TvoInfo info;
  info.FStore.SetText("R=1\r\n");
  info.FInstallId = 1;
  const std::string tail = "&p=tabrix&v=2020.12.1118.2541&c=r1&i=1";
  struct Case {
    std::vector<std::string> texts;
    std::string e;
  };
  const std::vector<Case> cases = {
      // "#" and "&" no longer cut the address; the list's quoting stays.
      {{"Cannot read a#1.xlsx", "x&y=z?"}, "%22Cannot%20read%20a%231.xlsx%22%2Cx%26y%3Dz%3F"},
      {{"été.xlsx", "plain-text_1.2~"}, "%C3%A9t%C3%A9.xlsx%2Cplain-text_1.2~"},
      {{"say \"hi\""}, "%22say%20%22%22hi%22%22%22"},
  };
  // Each case checks the full address, so tail pins p, v, c and i after the encoded e.
  for (const auto& c : cases) {
    EXPECT_EQ(info.FailureReportAddress(c.texts), voHomeUrl() + "/net/?a=err&e=" + c.e + tail);
  }
  // ReportFailures opens the same address that FailureReportAddress builds.
  info.ReportFailures({"a#b"});
  ASSERT_EQ(Opened.size(), 1u);
  EXPECT_EQ(Opened[0], voHomeUrl() + "/net/?a=err&e=a%23b" + tail);
}

// Three hundred texts of about 30 bytes each cannot all fit under kMaxReportAddressLength. The
// address keeps whole texts from the front and ends with a quoted count of the rest.
TEST_F(InfoTest, FailureReportKeepsWholeTextsWithinTheLimitAndCountsTheRest) {
  TvoInfo info;
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back("failure-" + std::to_string(i) + "-" + std::string(20, 'x'));
  const std::string address = info.FailureReportAddress(texts);
  EXPECT_LE(address.size(), kMaxReportAddressLength);
  const std::string head = "?a=err&e=";
  // Cuts the e value out of the address, from just after ?a=err&e= up to the &p= that follows it.
  const std::string e = address.substr(address.find(head) + head.size(), address.find("&p=") - address.find(head) - head.size());
  // Whole texts in their order, then the count of those left out.
  std::vector<std::string> parts;
  // Splits e at each encoded comma, %2C, which is three characters long, so the list's items come
  // back in their order.
  for (std::size_t at = 0;;) {
    const std::size_t comma = e.find("%2C", at);
    parts.push_back(e.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 3;
  }
  ASSERT_GT(parts.size(), 10u);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) EXPECT_EQ(parts[i], texts[i]);
  // If, say, 50 texts were kept, parts holds 51 items and the last reads "(250 more)" once
  // decoded.
  EXPECT_EQ(parts.back(), "%22%28" + std::to_string(texts.size() - (parts.size() - 1)) + "%20more%29%22");
  // The room left is smaller than the next text would need.
  EXPECT_GT(address.size() + texts[parts.size() - 1].size() + 3, kMaxReportAddressLength);

  // A text longer than the whole address: only the count goes.
  EXPECT_NE(info.FailureReportAddress({std::string(3000, 'y')}).find("?a=err&e=%22%281%20more%29%22&"), std::string::npos);
  // One unhandled error: the message cut after its last whole character that fits.
  info.AppException(std::string(1990, 'z') + "\xC3\xA9\xC3\xA9\xC3\xA9");
  ASSERT_EQ(Opened.size(), 1u);
  EXPECT_LE(Opened[0].size(), kMaxReportAddressLength);
  // An encoded character cut in half would leave a lone %C3 just before the next &, so the message
  // must end on a whole character.
  EXPECT_EQ(Opened[0].find("%C3&") == std::string::npos, true) << Opened[0];
}

// Without voProject there is no program name or version, so p= and v= are left out while c= and i=
// remain.
TEST_F(InfoTest, LinksWorkWithoutAProject) {
  voProject = nullptr;
  TvoInfo info;
  info.FInstallId = 3;
  EXPECT_EQ(info.LinkAddress("", "uni", ""), voHomeUrl() + "/net/?a=uni&c=r1&i=3");
}

}  // namespace
