// The batch: folder search on its own thread (order, hidden files and folders,
// lock files, links back up the tree, stopping), direct additions, the hand-out of
// entries to several workers, result counters and path normalisation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "batch/voBatch.h"
#include "batch/voMatch.h"
#include "core/voProject.h"
#include "platform/error.h"
#include "platform/path.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder per test, the regular-expression matcher, lock files skipped
// (as in the running program) and a project of our own whose options the test sets.
class BatchTest : public ::testing::Test {
 protected:
  // Makes a fresh scratch folder and swaps the project, the matcher and the lock-file switch for
  // the test's own, saving each first so that TearDown can put them back.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tabrix-batch-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, null-terminated
    // buffer rather than the string's own data.
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    Root = buf.data();
    fs::create_directories(Root + "/bin");
    platform::path::set_program_file_for_testing(Root + "/bin/tabrix");
    SavedProject = voProject;
    Project = std::make_unique<TvoProject>();
    voProject = Project.get();
    SavedMatcher = Matcher;
    Matcher = &RegexMatcher;
    SavedSkipLock = voSkipLockFiles.load();
    voSkipLockFiles = true;
  }
  // Restores in the reverse order of SetUp; voProject is put back before the test's project is
  // freed, so the global never points at a freed object.
  void TearDown() override {
    voSkipLockFiles = SavedSkipLock;
    Matcher = SavedMatcher;
    voProject = SavedProject;
    Project.reset();
    platform::path::set_program_file_for_testing("");
    // The error_code form of remove_all does not throw, so a failed clean-up cannot fail the test.
    std::error_code ec;
    fs::remove_all(Root, ec);
  }

  // Creates a file (and its folders) below the source folder "src".
  void Touch(const std::string& rel) {
    const fs::path p = fs::path(Src()) / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream is flushed and closed at the end of the statement, so the one-byte file
    // exists before the next call.
    std::ofstream(p) << "x";
  }
  void MakeDir(const std::string& rel) { fs::create_directories(fs::path(Src()) / rel); }
  std::string Src() const { return Root + "/src/"; }
  std::string Out() const { return Root + "/out"; }

  // Runs a whole search and returns the source paths, relative to "src", in entry order.
  std::vector<std::string> Run(const std::string& mask, bool subdir) {
    auto batch = std::make_shared<TvoBatch>();
    batch->Start(Src() + mask, Out(), subdir);
    // wait blocks until the search thread ends, so the list read below is complete.
    batch->wait();
    EXPECT_TRUE(batch->IsSearchDone());
    return Entries(*batch);
  }
  std::vector<std::string> Entries(TvoBatch& batch) {
    std::vector<std::string> r;
    // An EXPECT failure inside the loop does not return early, so the matching UnlockList is
    // always reached.
    TvoNodeList& nodes = batch.LockList();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // Every entry fresh from a search sits at its own index, is still Running and has no result
      // text.
      EXPECT_EQ(nodes[i]->Index, static_cast<std::int32_t>(i));
      EXPECT_EQ(nodes[i]->Status, TvoNode::Running);
      EXPECT_EQ(nodes[i]->ResultText, "");
      const std::string& s = nodes[i]->SourceFile;
      // Paths below the source folder are shortened to their relative part; any other path is kept
      // whole.
      r.push_back(s.starts_with(Src()) ? s.substr(Src().size()) : s);
    }
    batch.UnlockList();
    return r;
  }

  // The usual source tree: own files in mixed case, a lock file, a hidden file,
  // a folder named like a workbook, nested and hidden folders.
  void MakeTree() {
    // Against *.xls? the tree holds one non-match (note.txt), a lock file, hidden files at two
    // levels, a hidden folder (.git) and a folder, Old.xls, whose own name matches the mask.
    for (const char* f : {"b.xls", "A.xls", "c.XLSX", "note.txt", "~$A.xls", ".hidden.xls", "Old.xls/inner.xls",
                          "beta/y.xls", "Alpha/x.xlsm", "Alpha/deep/z.xls", "Alpha/a.xls", ".git/h.xls",
                          "beta/.h2.xls"})
      Touch(f);
  }

  std::string Root;
  std::unique_ptr<TvoProject> Project;
  TvoProject* SavedProject = nullptr;
  TvoMatch RegexMatcher;
  TvoMatchBase* SavedMatcher = nullptr;
  bool SavedSkipLock = false;
};

using Paths = std::vector<std::string>;

TEST_F(BatchTest, OwnFilesFirstThenSubfoldersDepthFirstInCaseInsensitiveOrder) {
  MakeTree();
  EXPECT_EQ(Run("*.xls?", true), (Paths{".hidden.xls", "A.xls", "b.xls", "c.XLSX", "Alpha/a.xls", "Alpha/x.xlsm",
                                        "Alpha/deep/z.xls", "beta/.h2.xls", "beta/y.xls", "Old.xls/inner.xls"}));
}

// Old.xls also matches the mask but is a folder, so it never appears as an entry.
TEST_F(BatchTest, WithoutSubdirOnlyTheFolderItselfAndNeverAFolderEntry) {
  MakeTree();
  EXPECT_EQ(Run("*.xls?", false), (Paths{".hidden.xls", "A.xls", "b.xls", "c.XLSX"}));
}

// Compared with the first test, only .hidden.xls and beta/.h2.xls drop out; .git/h.xls is missing
// from both runs.
TEST_F(BatchTest, SkipHiddenLeavesOutHiddenFilesHiddenFoldersAreNeverEntered) {
  MakeTree();
  Project->SetValue("SkipHidden", "True");
  EXPECT_EQ(Run("*.xls?", true), (Paths{"A.xls", "b.xls", "c.XLSX", "Alpha/a.xls", "Alpha/x.xlsm",
                                        "Alpha/deep/z.xls", "beta/y.xls", "Old.xls/inner.xls"}));
}

// With the switch off, the lock file follows A.xls because ~ sorts after letters; TearDown
// restores the switch.
TEST_F(BatchTest, LockFilesOnlyWhileTheSwitchIsOff) {
  Touch("~$A.xls");
  Touch("A.xls");
  EXPECT_EQ(Run("*.xls", false), (Paths{"A.xls"}));
  voSkipLockFiles = false;
  EXPECT_EQ(Run("*.xls", false), (Paths{"A.xls", "~$A.xls"}));
}

// RegExt is tested against the whole path, so 2020/a.xls passes through its folder name, while
// b2021.xlsx fails RegExt and c2020.csv fails the mask.
TEST_F(BatchTest, RegExtFromTheProjectNarrowsTheMask) {
  Touch("2020/a.xls");
  Touch("b2020.xlsx");
  Touch("b2021.xlsx");
  Touch("c2020.csv");
  Project->SetValue("RegExt", "2020");
  EXPECT_EQ(Run("*.xls?", true), (Paths{"b2020.xlsx", "2020/a.xls"}));
}

TEST_F(BatchTest, InvalidRegExtStopsTheRunBeforeAnySearch) {
  Touch("b2020.xlsx");
  Project->SetValue("RegExt", "only_this(");
  auto batch = std::make_shared<TvoBatch>();
  try {
    batch->Start(Src() + "*.xls?", Out(), true);
    FAIL() << "an invalid filter was accepted";
  } catch (const platform::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("RegExt=only_this("), std::string::npos) << e.what();
  }
  EXPECT_FALSE(batch->started());
  EXPECT_EQ(batch->Count(), 0);
  // The error comes from Start itself before any thread starts: nothing is listed, and Next
  // returns nullptr at once instead of waiting.
  EXPECT_EQ(batch->Next(), nullptr);  // workers started on it end
}

TEST_F(BatchTest, AFilterThatFailsOnAFileLeavesItOutAsAFailure) {
  // An expression that backtracks without end on one name fails at run time
  // (the engine's bound); that file is listed as failed, with the reason, and is
  // never converted.
  Touch(std::string(40, 'a') + ".xls");
  Touch("short.xls");
  Project->SetValue("RegExt", "(a+)+$|short");
  auto batch = std::make_shared<TvoBatch>();
  batch->Start(Src() + "*.xls", Out(), true);
  batch->wait();
  TvoNodeList& nodes = batch->LockList();
  ASSERT_EQ(nodes.size(), 2u);
  // The long name sorts first, so the failed entry is index 0; it keeps its index and adds one to
  // FailureCount, while short.xls stays Running for the workers.
  EXPECT_EQ(nodes[0]->Status, TvoNode::Failure);
  EXPECT_NE(nodes[0]->ResultText.find("filter could not be tested"), std::string::npos) << nodes[0]->ResultText;
  EXPECT_EQ(nodes[1]->SourceFile, Src() + "short.xls");
  EXPECT_EQ(nodes[1]->Status, TvoNode::Running);
  batch->UnlockList();
  EXPECT_EQ(batch->FailureCount.load(), 1);
}

TEST_F(BatchTest, ListingMaskAppliesToNamesWithTheWildcardMeaning) {
  for (const char* f : {"a.xls", "ab.xls", "abc.xls", "xa.xls", "data"}) Touch(f);
  EXPECT_EQ(Run("a?.xls", false), (Paths{"a.xls", "ab.xls"}));
}

// Without a trailing slash, src/data is split into the folder src/ and the mask data.
TEST_F(BatchTest, SourceWithoutTrailingDelimiterMakesTheLastNameTheMask) {
  Touch("data/book.xls");
  Touch("data2");
  auto batch = std::make_shared<TvoBatch>();
  batch->Start(Root + "/src/data", Out(), true);
  batch->wait();
  EXPECT_EQ(batch->SourceDir, Src());
  EXPECT_EQ(batch->Mask, "data");
  // Files named "data" only; the folder "data" is searched (Subdir) but holds none.
  EXPECT_EQ(batch->Count(), 0);
}

TEST_F(BatchTest, FileAddressSourceIsNormalised) {
  Touch("a.xls");
  auto batch = std::make_shared<TvoBatch>();
  batch->Start("file://" + Src() + "*.xls?", "file://" + Out(), false);
  batch->wait();
  EXPECT_EQ(batch->SourceDir, Src());
  EXPECT_EQ(batch->Mask, "*.xls?");
  EXPECT_EQ(batch->TargetDir, Out());
  EXPECT_TRUE(platform::path::dir_exists(Out()));
  EXPECT_EQ(Entries(*batch), (Paths{"a.xls"}));
}

// Neither x nor y exists before Start; the test expects both to be made in one call.
TEST_F(BatchTest, StartCreatesTheTargetFolderWithItsParents) {
  auto batch = std::make_shared<TvoBatch>();
  batch->Start(Src() + "*.xls", Out() + "/x/y", false);
  batch->wait();
  EXPECT_TRUE(platform::path::dir_exists(Out() + "/x/y"));
}

// IsExhausted turns true only once Next has returned nullptr, not as soon as the search ends with
// nothing.
TEST_F(BatchTest, MissingSourceFolderGivesNoEntriesAndWorkersEnd) {
  auto batch = std::make_shared<TvoBatch>();
  batch->Start(Root + "/nowhere/*.xls", Out(), true);
  batch->wait();
  EXPECT_TRUE(batch->IsSearchDone());
  EXPECT_EQ(batch->Count(), 0);
  EXPECT_FALSE(batch->IsExhausted());
  EXPECT_EQ(batch->Next(), nullptr);
  EXPECT_TRUE(batch->IsExhausted());
  EXPECT_EQ(batch->Next(), nullptr);
}

// An empty target fails in Start with a fixed message before the mask is split off, yet the batch
// still counts as searched.
TEST_F(BatchTest, EmptyTargetFailsAndTheBatchCountsAsSearched) {
  Touch("a.xls");
  auto batch = std::make_shared<TvoBatch>();
  try {
    batch->Start(Src() + "*.xls", "", false);
    FAIL() << "no error for an empty target";
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "Unable to create directory");
  }
  EXPECT_FALSE(batch->started());
  EXPECT_EQ(batch->Mask, "");  // not split off
  EXPECT_TRUE(batch->IsSearchDone());
  // A worker started on it ends at once instead of waiting for ever.
  EXPECT_EQ(batch->Next(), nullptr);
  EXPECT_TRUE(batch->IsExhausted());
}

TEST_F(BatchTest, LinksBackUpTheTreeAreNotFollowedAgain) {
  Touch("a.xls");
  Touch("sub/b.xls");
  // sub/up points back to src and twin is a second name for sub; following either would list
  // sub/b.xls again, and up would lead back into sub without end.
  fs::create_directory_symlink(Src(), fs::path(Src()) / "sub" / "up");
  fs::create_directory_symlink(fs::path(Src()) / "sub", fs::path(Src()) / "twin");
  // c.xls is made after the links, so it is also reachable through twin, and it must still appear
  // only once.
  Touch("sub/c.xls");
  EXPECT_EQ(Run("*.xls", true), (Paths{"a.xls", "sub/b.xls", "sub/c.xls"}));
}

TEST_F(BatchTest, LinksToFoldersAreNeverEntered) {
  // A folder elsewhere, and the root itself: with Subdir the search must not walk
  // out of the source tree (with DeleteSource that deleted the originals).
  const std::string elsewhere = Root + "/elsewhere/";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere + "original.xls") << "x";
  Touch("own.xls");
  Touch("sub/inner.xls");
  fs::create_directory_symlink(elsewhere, fs::path(Src()) / "away");
  // A link to / would otherwise take the search over the whole file system.
  fs::create_directory_symlink("/", fs::path(Src()) / "root");
  EXPECT_EQ(Run("*.xls", true), (Paths{"own.xls", "sub/inner.xls"}));
}

// Without Subdir the folder real is not searched, so the only entry is the link, listed under its
// own name b.xls.
TEST_F(BatchTest, LinkToAFileIsAFile) {
  Touch("real/a.xls");
  fs::create_symlink(fs::path(Src()) / "real" / "a.xls", fs::path(Src()) / "b.xls");
  EXPECT_EQ(Run("*.xls", false), (Paths{"b.xls"}));
}

TEST_F(BatchTest, TerminateRequestStopsAfterTheEntryInHand) {
  for (const char* f : {"a.xls", "b.xls", "c.xls", "d/e.xls"}) Touch(f);
  auto batch = std::make_shared<TvoBatch>();
  batch->OnNodeAdded = [](TvoBatch* sender, TvoNode* node) {
    // The handler runs as each entry is added; asking for termination at index 1 lets b.xls in but
    // stops the search before c.xls and the subfolder d.
    if (node->Index == 1) sender->terminate();
  };
  batch->Start(Src() + "*.xls", Out(), true);
  batch->wait();
  EXPECT_TRUE(batch->IsSearchDone());
  EXPECT_EQ(Entries(*batch), (Paths{"a.xls", "b.xls"}));
  // Entries already added are still handed out.
  ASSERT_NE(batch->Next(), nullptr);
  ASSERT_NE(batch->Next(), nullptr);
  EXPECT_EQ(batch->Next(), nullptr);
}

TEST_F(BatchTest, ErrorEscapingTheSearchStillEndsIt) {
  Touch("a.xls");
  Touch("b.xls");
  auto batch = std::make_shared<TvoBatch>();
  // The handler throws on the first entry: the search ends with that single entry, is still marked
  // done, and the entry is handed out once.
  batch->OnNodeAdded = [](TvoBatch*, TvoNode*) { throw std::runtime_error("handler failed"); };
  batch->Start(Src() + "*.xls", Out(), false);
  batch->wait();
  EXPECT_TRUE(batch->IsSearchDone());
  EXPECT_EQ(batch->Count(), 1);
  EXPECT_NE(batch->Next(), nullptr);
  EXPECT_EQ(batch->Next(), nullptr);
}

TEST_F(BatchTest, NodeAddedRunsOnTheSearchThreadWithoutTheLock) {
  Touch("a.xls");
  Touch("b.xls");
  auto batch = std::make_shared<TvoBatch>();
  std::vector<std::string> seen;
  std::thread::id caller = std::this_thread::get_id();
  bool otherThread = true;
  batch->OnNodeAdded = [&](TvoBatch* sender, TvoNode* node) {
    // The flag stays true only if every call ran on a thread other than the test's.
    otherThread = otherThread && std::this_thread::get_id() != caller;
    // The receiver may take the lock itself.
    sender->LockList();
    seen.push_back(node->SourceFile);
    sender->UnlockList();
  };
  batch->Start(Src() + "*.xls", Out(), false);
  batch->wait();
  EXPECT_TRUE(otherThread);
  // Entries are notified in the order they were added.
  EXPECT_EQ(seen, (Paths{Src() + "a.xls", Src() + "b.xls"}));
}

// A search that runs until it is asked to stop.
class EndlessBatch : public TvoBatch {
 public:
  // Fulfilled once the first entry is in, so the test knows the search thread has reached its
  // loop.
  std::promise<void> Running;
  ~EndlessBatch() override { Destroy(); }  // the body ends before this part goes

 protected:
  // Adds one entry, then spins until asked to terminate; the search never ends on its own.
  void Execute() override {
    Add("/first.xls");
    Running.set_value();
    while (!terminated()) platform::yield_thread();
  }
};

TEST(BatchStop, DestroyStopsARunningSearchAndKeepsItsEntries) {
  TvoMatchBase* saved = Matcher;
  // The process-wide matcher is cleared while the search runs and put back before the checks, so
  // no other test sees the change.
  Matcher = nullptr;
  auto batch = std::make_shared<EndlessBatch>();
  batch->start();
  batch->Running.get_future().wait();
  EXPECT_FALSE(batch->IsSearchDone());
  // Destroy is called while Execute spins; afterwards the thread has finished, the batch counts as
  // searched and its single entry is handed out once.
  batch->Destroy();
  Matcher = saved;
  EXPECT_TRUE(batch->finished());
  EXPECT_TRUE(batch->IsSearchDone());
  ASSERT_NE(batch->Next(), nullptr);
  EXPECT_EQ(batch->Next(), nullptr);
}

// Leaving the scope frees the batch while its thread spins; the test completes only if the
// destructor's Destroy stops that thread.
TEST(BatchStop, FreeingARunningBatchStopsItsSearch) {
  {
    auto batch = std::make_shared<EndlessBatch>();
    batch->start();
    batch->Running.get_future().wait();
  }
  SUCCEED();
}

// A batch whose search adds a scripted list of entries once the workers are
// already waiting, so that the hand-out overlaps the search.
class ScriptedBatch : public TvoBatch {
 public:
  // Files is how many entries to add, and Workers is how many increments of *Waiting to wait for;
  // all three are set before start().
  int Files = 0;
  std::atomic<int>* Waiting = nullptr;
  int Workers = 0;
  ~ScriptedBatch() override { Destroy(); }

 protected:
  // Waits until every worker has announced itself, then adds /f/0.xls upwards, stopping early if
  // terminated.
  void Execute() override {
    while (Waiting->load() < Workers) platform::yield_thread();
    for (int i = 0; i < Files && !terminated(); ++i) Add("/f/" + std::to_string(i) + ".xls");
  }
};

// Four threads take 2000 entries while they are still being added; the checks after the join prove
// that each index went out exactly once, in rising order within each worker, and that AddSuccess
// from four threads lost no count.
TEST(BatchHandOut, EveryEntryExactlyOnceInOrderWhileTheSearchAdds) {
  constexpr int kFiles = 2000;
  constexpr int kWorkers = 4;
  TvoMatchBase* saved = Matcher;
  Matcher = nullptr;
  auto batch = std::make_shared<ScriptedBatch>();
  std::atomic<int> waiting{0};
  batch->Files = kFiles;
  batch->Waiting = &waiting;
  batch->Workers = kWorkers;
  batch->start();

  std::vector<std::vector<std::int32_t>> got(kWorkers);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      // Counted before the first Next, so the search starts adding only once all four workers have
      // reached their loop.
      ++waiting;
      while (TvoNode* node = batch->Next()) {
        got[w].push_back(node->Index);
        node->Status = TvoNode::Success;
        batch->AddSuccess();
      }
      // The end is reported only once the search is over and nothing is left.
      EXPECT_TRUE(batch->IsSearchDone());
      // NextIndex equal to Count shows the hand-out had passed every entry before Next returned
      // nullptr.
      EXPECT_EQ(batch->NextIndex.load(), batch->Count());
      EXPECT_EQ(batch->Next(), nullptr);
    });
  }
  for (auto& t : workers) t.join();
  batch->wait();
  Matcher = saved;

  std::vector<std::int32_t> all;
  for (const auto& g : got) {
    EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));  // each worker gets them in order
    all.insert(all.end(), g.begin(), g.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kFiles));
  // After sorting, all[i] must equal i: no index is missing or repeated.
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(all[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(batch->SuccessCount.load(), kFiles);
  EXPECT_TRUE(batch->IsExhausted());
}

// AddFile takes an address and a .csv name even with the regex matcher in place, since no mask is
// set; each addition is notified straight away, and the batch counts as searched.
TEST(BatchHandOut, DirectAdditionsAreAcceptedAndMarkTheBatchSearched) {
  auto batch = std::make_shared<TvoBatch>();
  std::vector<TvoNode*> notified;
  batch->OnNodeAdded = [&](TvoBatch* sender, TvoNode* node) {
    EXPECT_EQ(sender, batch.get());
    notified.push_back(node);
  };
  TvoMatch matcher;
  TvoMatchBase* saved = Matcher;
  Matcher = &matcher;
  batch->AddFile("http://host/book.xls?x=1");
  batch->AddFile("/d/any.csv");
  Matcher = saved;
  EXPECT_TRUE(batch->IsSearchDone());
  ASSERT_EQ(notified.size(), 2u);
  EXPECT_EQ(notified[0]->SourceFile, "http://host/book.xls?x=1");
  EXPECT_EQ(notified[1]->Index, 1);
  EXPECT_EQ(batch->Next(), notified[0]);
  EXPECT_EQ(batch->Next(), notified[1]);
  EXPECT_EQ(batch->Next(), nullptr);
  EXPECT_TRUE(batch->IsExhausted());
  // A batch filled by hand is never started.
  batch->Start("/d/*.xls", "/tmp", false);
  EXPECT_FALSE(batch->started());
}

// Five failures are counted, but only one text is kept per spelling when case is ignored, accented
// capitals included, and it keeps the spelling seen first.
TEST(BatchCounters, FailuresCountedEachTimeTextsKeptOnceInFirstCase) {
  auto batch = std::make_shared<TvoBatch>();
  batch->AddFailure("File is Locked");
  batch->AddFailure("File is Locked");
  batch->AddFailure("FILE IS LOCKED");
  batch->AddFailure("Écrit");
  batch->AddFailure("écrit");
  batch->AddSuccess();
  EXPECT_EQ(batch->FailureCount.load(), 5);
  EXPECT_EQ(batch->SuccessCount.load(), 1);
  EXPECT_EQ(batch->FailureTexts(), (std::vector<std::string>{"File is Locked", "Écrit"}));
}

// The second Next finds nothing left; Clear then resets the list, the hand-out index, the counters
// and the searched and exhausted flags, but the failure texts stay.
TEST(BatchCounters, ClearEmptiesTheListAndResetsButKeepsTheTexts) {
  auto batch = std::make_shared<TvoBatch>();
  batch->AddFile("/a.xls");
  batch->Next();
  batch->Next();
  batch->AddFailure("x");
  batch->AddSuccess();
  batch->Clear();
  EXPECT_EQ(batch->Count(), 0);
  EXPECT_EQ(batch->NextIndex.load(), 0);
  EXPECT_EQ(batch->FailureCount.load(), 0);
  EXPECT_EQ(batch->SuccessCount.load(), 0);
  EXPECT_FALSE(batch->IsSearchDone());
  EXPECT_FALSE(batch->IsExhausted());
  EXPECT_EQ(batch->FailureTexts().size(), 1u);
}

// A file address and the path NormalizePath should turn it into.
struct NormalizeCase {
  const char* Input;
  const char* Expected;
};

class NormalizePathCases : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizePathCases, FileAddressesBecomePaths) {
  EXPECT_EQ(TvoBatch::NormalizePath(GetParam().Input), GetParam().Expected);
}

// Per these cases the file: prefix is stripped with three, two, one or no slashes, while
// upper-case FILE: is left alone; a host other than localhost, in any case, stays as the first
// folder; valid percent escapes are decoded, UTF-8 bytes included, while %zz and a trailing %4 are
// kept; empty, plain and other-scheme inputs pass through unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, NormalizePathCases,
                         ::testing::Values(NormalizeCase{"file:///home/a/b.xls", "/home/a/b.xls"},
                                           NormalizeCase{"file:/home/x.xls", "/home/x.xls"},
                                           NormalizeCase{"file:home/x.xls", "/home/x.xls"},
                                           NormalizeCase{"file://server/share/a.xls", "/server/share/a.xls"},
                                           NormalizeCase{"file://192.168.0.5/s/a.xls", "/192.168.0.5/s/a.xls"},
                                           NormalizeCase{"file:///", "/"},
                                           NormalizeCase{"file:", "/"},
                                           NormalizeCase{"file:///a%20b/c:d.xls", "/a b/c:d.xls"},
                                           NormalizeCase{"file:///%C3%A9t%C3%A9/%zz%4", "/été/%zz%4"},
                                           NormalizeCase{"file://localhost/home/a.xls", "/home/a.xls"},
                                           NormalizeCase{"file://LocalHost/", "/"},
                                           NormalizeCase{"/x/y.xls", "/x/y.xls"},
                                           NormalizeCase{"FILE:///x.xls", "FILE:///x.xls"},
                                           NormalizeCase{"", ""},
                                           NormalizeCase{"http://host/a.xls", "http://host/a.xls"}));

}  // namespace
