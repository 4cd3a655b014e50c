// Target naming, existing targets, folder creation and the treatment of the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "convert/convert_env.h"
#include "convert/voTabrix.h"
#include "core/voProject.h"
#include "platform/file.h"
#include "platform/path.h"

namespace tabrix_test {
namespace {

// Tests how TvoTabrix::TargetFileName derives target names, how IsOverwrite treats a target that
// already exists, how target folders are created, how CopyFileTime behaves, and what happens to
// the source after a conversion through KeepFileTime, DeleteSource and RenameSource.
// NamingTest::Name builds a one-entry batch, calls TargetFileName directly on the test thread and
// copies back the node and the batch's failure state. SourceTreatment prepares a source with known
// file times and converts it through ConvertOne. Options are set through voProject->SetValue or
// Options before each call.
class NamingTest : public ConvertEnv {
 protected:
  // TargetFileName of one entry, on this thread (no application involved).
  std::string Name(const std::string& source, const std::string& source_dir, TvoNode* out_node = nullptr) {
    auto batch = BatchOf({source}, source_dir);
    batch->TargetDir = out_;
    auto worker = std::make_shared<TvoTabrix>(batch, 1, nullptr);
    TvoNodeList& list = batch->LockList();
    TvoNode* node = list.at(0).get();
    batch->UnlockList();
    std::string name = worker->TargetFileName(batch.get(), node);
    if (out_node) *out_node = *node;
    failures_ = batch->FailureTexts();
    failure_count_ = batch->FailureCount.load();
    return name;
  }
  std::vector<std::string> failures_;
  int failure_count_ = 0;
};

TEST_F(NamingTest, NamesFromTheSource) {
  struct Case {
    const char* keep_subdirs;
    std::string source;
    std::string source_dir;
    std::string expected;
  };
  // KeepTargetSubdirs empty or "True" keeps the relative folder, while "0" drops it. Only the last
  // extension is replaced, so "a.b.xls" becomes "a.b.csv". A name without an extension gets ".csv"
  // added, and a dot in a folder name is not taken as an extension.
  const std::vector<Case> cases = {
      {"", in_ + "sub/a.xlsx", in_, out_ + "sub/a.csv"},
      {"True", in_ + "sub/deeper/a.xlsx", in_, out_ + "sub/deeper/a.csv"},
      {"0", in_ + "sub/a.xlsx", in_, out_ + "a.csv"},
      {"", in_ + "a.b.xls", in_, out_ + "a.b.csv"},
      {"", in_ + "noext", in_, out_ + "noext.csv"},
      {"", in_ + "a:b.xls", in_, out_ + "a:b.csv"},
      {"", in_ + "sub.d/book", in_, out_ + "sub.d/book.csv"},
      // Added by hand: no source folder, the file name alone.
      {"", in_ + "sub/a.xlsx", "", out_ + "a.csv"},
      // An address: the text after the scheme's ":" with "/" and ":" turned into "_".
      {"", "http://h/dir/book.xls", "", out_ + "__h_dir_book.csv"},
      {"0", "https://h:8080/x/y.xlsx", "", out_ + "__h_8080_x_y.csv"},
  };
  for (const auto& c : cases) {
    voProject->SetValue("KeepTargetSubdirs", c.keep_subdirs);
    EXPECT_EQ(Name(c.source, c.source_dir), c.expected) << c.source << " keep=" << c.keep_subdirs;
  }
  // TargetFileName creates the target folders as it works, including the deeper one.
  EXPECT_TRUE(platform::path::dir_exists(out_ + "sub/deeper/"));
  EXPECT_TRUE(failures_.empty());
}

TEST_F(NamingTest, AddressRule) {
  // The text after the scheme's ":" is "//h/dir/book.xls", and each "/" becomes "_". The extension
  // is kept here, and TargetFileName replaces it later.
  EXPECT_EQ(voAddressFileName("http://h/dir/book.xls"), "__h_dir_book.xls");
  EXPECT_EQ(voAddressFileName("ftp://x/a"), "__x_a");
  // A plain path, a "name:rest" with no "//", and a scheme starting with a digit are all not
  // addresses and give "".
  EXPECT_EQ(voAddressFileName("/home/u/a:b.xls"), "");
  EXPECT_EQ(voAddressFileName("a:b.xls"), "");
  EXPECT_EQ(voAddressFileName("1http://x"), "");
}

TEST_F(NamingTest, ExistingTargetByIsOverwrite) {
  struct Case {
    const char* value;
    std::string expected;  // "" = skipped
  };
  const std::vector<Case> cases = {
      {"", out_ + "a.csv"},       {"True", out_ + "a.csv"},          {"yes?", out_ + "a.csv"},
      {"skip", ""},               {"SKIP", ""},                      {"Skip", ""},
      {"False", out_ + "-tabrix-2-a.csv"}, {"0", out_ + "-tabrix-2-a.csv"},
  };
  WriteFile(out_ + "a.csv", "old");
  // Both "a.csv" and "-tabrix-a.csv" exist, so the next free name is "-tabrix-2-a.csv".
  WriteFile(out_ + "-tabrix-a.csv", "older");  // taken too: the next free name
  for (const auto& c : cases) {
    voProject->SetValue("IsOverwrite", c.value);
    TvoNode node;
    EXPECT_EQ(Name(in_ + "a.xls", in_, &node), c.expected) << c.value;
    // A skipped entry is marked Success at once. The others stay Running, and ResultText stays
    // empty in every case.
    EXPECT_EQ(node.Status, c.expected.empty() ? TvoNode::Success : TvoNode::Running) << c.value;
    EXPECT_EQ(node.ResultText, "");
  }
}

TEST_F(NamingTest, FolderThatCannotBeCreatedRaisesWithTheFolderAndTheReason) {
  WriteFile(dir_ + "plain", "a file, not a folder");
  const std::string blocked = dir_ + "plain/sub/";
  auto batch = BatchOf({in_ + "a.xls", in_ + "b.xls"}, in_);
  batch->TargetDir = blocked;
  auto worker = std::make_shared<TvoTabrix>(batch, 1, nullptr);
  TvoNodeList& list = batch->LockList();
  TvoNode* a = list.at(0).get();
  batch->UnlockList();
  try {
    worker->TargetFileName(batch.get(), a);
    FAIL() << "no error for a folder below a file";
  } catch (const platform::Exception& e) {
    // The message holds the folder that could not be created.
    EXPECT_EQ(std::string(e.what()), "CreateDir Failed: " + blocked);
  }
  // TargetFileName only raises, and counting the failure is left to its caller.
  EXPECT_EQ(batch->FailureCount.load(), 0) << "the caller counts the entry's failure";
}

TEST_F(NamingTest, AFolderThatCannotBeCreatedFailsEachEntryOnceWithItsReason) {
  WriteFile(dir_ + "plain", "x");
  WriteFile(in_ + "a.xls");
  WriteFile(in_ + "b.xls");
  voProject->SetValue("Target", "");
  auto batch = BatchOf({in_ + "a.xls", in_ + "b.xls"}, in_);
  // out_ is pointed below a plain file before RunChain.
  out_ = dir_ + "plain/sub/";
  RunChain(batch);
  const std::string text = "CreateDir Failed: " + out_;
  // Both entries fail with the same text, which FailureTexts lists once while FailureCount counts
  // it twice.
  EXPECT_EQ(batch->FailureTexts(), std::vector<std::string>{text});
  EXPECT_EQ(batch->FailureCount.load(), 2);  // one per entry
  EXPECT_EQ(batch->SuccessCount.load(), 0);
  TvoNodeList& list = batch->LockList();
  for (const auto& node : list) {
    EXPECT_EQ(node->Status, TvoNode::Failure);
    EXPECT_EQ(node->ResultText, text);
  }
  batch->UnlockList();
}

TEST_F(NamingTest, CopyFileTimeCopiesAccessAndModificationTimes) {
  WriteFile(in_ + "src", "s");
  WriteFile(out_ + "dst", "d");
  platform::file::Times t{};
  t.access.tv_sec = 1000000000;
  t.modification.tv_sec = 1200000000;
  ASSERT_TRUE(platform::file::set_times(in_ + "src", t));
  // CopyFileTime copies both the access and the modification time. It returns false when either
  // file is missing, and it creates no target.
  EXPECT_TRUE(TvoConvertor::CopyFileTime(in_ + "src", out_ + "dst"));
  const auto got = platform::file::get_times(out_ + "dst");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->modification.tv_sec, 1200000000);
  EXPECT_EQ(got->access.tv_sec, 1000000000);
  EXPECT_FALSE(TvoConvertor::CopyFileTime(in_ + "missing", out_ + "dst"));
  EXPECT_FALSE(TvoConvertor::CopyFileTime(in_ + "src", out_ + "missing"));
  EXPECT_FALSE(Exists(out_ + "missing"));
}

// The source is treated only after a complete success.
class SourceTreatment : public ConvertEnv {
 protected:
  void SetUp() override {
    ConvertEnv::SetUp();
    WriteFile(in_ + "a.xls", "source");
    // The times are chosen so that HasSourceTimes can tell copied times from fresh ones, though it
    // checks only the modification time.
    platform::file::Times t{};
    t.access.tv_sec = 1100000000;
    t.modification.tv_sec = 1300000000;
    platform::file::set_times(in_ + "a.xls", t);
  }
  bool HasSourceTimes(const std::string& path) {
    const auto got = platform::file::get_times(path);
    return got && got->modification.tv_sec == 1300000000;
  }
};

TEST_F(SourceTreatment, KeepFileTimeAfterSuccess) {
  Options({"KeepFileTime=1"});
  const TvoNode node = ConvertOne(in_ + "a.xls", in_);
  EXPECT_EQ(node.Status, TvoNode::Success);
  EXPECT_TRUE(HasSourceTimes(out_ + "a.csv"));
  EXPECT_TRUE(Exists(in_ + "a.xls"));
}

// Every sheet with one sheet's file kept ("skip"): the source stays, and the files
// written still take its times.
TEST_F(SourceTreatment, KeepFileTimeWhenSomeSheetFilesAreSkipped) {
  // Because one sheet file is kept, DeleteSource leaves the source in place, and the kept file
  // keeps both its content and its own times.
  Options({"KeepFileTime=1", "DeleteSource=1", "Sheet=-1", "IsOverwrite=skip"});
  WriteFile(out_ + "Sheet2_a.csv", "kept");
  const TvoNode node = ConvertOne(in_ + "a.xls", in_);
  EXPECT_EQ(node.Status, TvoNode::Success);
  EXPECT_TRUE(HasSourceTimes(out_ + "Sheet1_a.csv"));
  EXPECT_TRUE(HasSourceTimes(out_ + "Sheet3_a.csv"));
  EXPECT_FALSE(HasSourceTimes(out_ + "Sheet2_a.csv"));
  EXPECT_EQ(ReadFile(out_ + "Sheet2_a.csv"), "kept");
  EXPECT_TRUE(Exists(in_ + "a.xls"));
}

TEST_F(SourceTreatment, DeleteSourceAfterSuccess) {
  Options({"DeleteSource=True"});
  EXPECT_EQ(ConvertOne(in_ + "a.xls", in_).Status, TvoNode::Success);
  EXPECT_FALSE(Exists(in_ + "a.xls"));
  EXPECT_TRUE(Exists(out_ + "a.csv"));
}

TEST_F(SourceTreatment, RenameSourceAfterSuccess) {
  Options({"RenameSource=.done"});
  EXPECT_EQ(ConvertOne(in_ + "a.xls", in_).Status, TvoNode::Success);
  EXPECT_FALSE(Exists(in_ + "a.xls"));
  EXPECT_EQ(ReadFile(in_ + "a.xls.done"), "source");
}

TEST_F(SourceTreatment, DeleteAndRenameTogetherLeaveNothing) {
  Options({"RenameSource=.done", "DeleteSource=1"});
  EXPECT_EQ(ConvertOne(in_ + "a.xls", in_).Status, TvoNode::Success);
  EXPECT_FALSE(Exists(in_ + "a.xls"));
  EXPECT_FALSE(Exists(in_ + "a.xls.done"));
}

TEST_F(SourceTreatment, NothingHappensToTheSourceAfterAFailedSave) {
  Options({"KeepFileTime=1", "DeleteSource=1", "RenameSource=.done"});
  // The rule makes the workbook's SaveAs raise "Disk full.", and the ResultText drops the final
  // ".".
  excel_->failures.push_back({"book", "SaveAs", "", {au::kException, "Disk full."}});
  const TvoNode node = ConvertOne(in_ + "a.xls", in_);
  EXPECT_EQ(node.Status, TvoNode::Failure);
  EXPECT_EQ(node.ResultText, "Disk full");
  EXPECT_EQ(ReadFile(in_ + "a.xls"), "source");
  EXPECT_TRUE(HasSourceTimes(in_ + "a.xls"));
  EXPECT_FALSE(Exists(in_ + "a.xls.done"));
}

TEST_F(SourceTreatment, NothingHappensToTheSourceAfterAFailedSheetSave) {
  Options({"DeleteSource=1", "Sheet=-1"});
  // The failure hits the third sheet, after two sheets have already been saved.
  excel_->failures.push_back({"sheet3", "SaveAs", "", {au::kException, "No room"}});
  const TvoNode node = ConvertOne(in_ + "a.xls", in_);
  EXPECT_EQ(node.Status, TvoNode::Failure);
  EXPECT_TRUE(Exists(in_ + "a.xls"));
  // All or nothing: the sheets saved before the failure are taken back, and no
  // temporary file is left.
  EXPECT_TRUE(std::filesystem::is_empty(out_));
}

TEST_F(SourceTreatment, FailuresOfTheTreatmentLeaveASuccess) {
  // The renamed name is taken already: the move replaces nothing and fails.
  WriteFile(in_ + "a.xls.done", "taken");
  Options({"RenameSource=.done"});
  const TvoNode node = ConvertOne(in_ + "a.xls", in_);
  EXPECT_EQ(node.Status, TvoNode::Success);
  EXPECT_EQ(node.ResultText, out_ + "a.csv");
  EXPECT_EQ(ReadFile(in_ + "a.xls"), "source");
  EXPECT_EQ(ReadFile(in_ + "a.xls.done"), "taken");
}

// A source that is to go is deleted or renamed only once its CSV files are on the
// disk: each file is flushed under its temporary name before it is put in place,
// then the folders of the names it got (up to the target folder), and only then is
// the source touched. A source that stays costs no flush.
TEST_F(SourceTreatment, FilesAndTheirFoldersAreFlushedBeforeTheSourceGoes) {
  WriteFile(in_ + "sub/b.xls", "source");
  // Each entry in syncs records what existed when the flush happened. A file is flushed before its
  // target name exists, folders follow from the innermost up to out_, and the source still exists
  // at every flush.
  struct Case {
    std::vector<std::string> options;
    std::string source;
    std::string target;              // the (first) file written
    std::vector<std::string> syncs;  // what was flushed, with what existed at that moment
  } cases[] = {
      {{"DeleteSource=1"}, "a.xls", "a.csv",
       {"file out/<staged a.csv> target:no source:yes", "folder out/ target:yes source:yes"}},
      {{"RenameSource=.done"}, "sub/b.xls", "sub/b.csv",
       {"file out/sub/<staged b.csv> target:no source:yes", "folder out/sub/ target:yes source:yes",
        "folder out/ target:yes source:yes"}},
      {{"DeleteSource=1", "Sheet=-1"}, "a.xls", "Sheet1_a.csv",
       {"file out/<staged Sheet1_a.csv> target:no source:yes", "file out/<staged Sheet2_a.csv> target:no source:yes",
        "file out/<staged Sheet3_a.csv> target:no source:yes", "folder out/ target:yes source:yes"}},
      // The source stays: nothing to wait for.
      {{"KeepFileTime=1"}, "a.xls", "a.csv", {}},
      {{"DeleteSource=1", "Sheet=-1", "IsOverwrite=skip"}, "a.xls", "Sheet1_a.csv", {}},  // Sheet2_a.csv is kept
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh out_ that again holds the kept Sheet2_a.csv.
    std::filesystem::remove_all(out_);
    WriteFile(out_ + "Sheet2_a.csv", "kept");
    WriteFile(in_ + c.source, "source");
    // The empty values first clear the options of the previous case, and the case's own values
    // then override them.
    std::vector<std::string> options = {"DeleteSource=", "RenameSource=", "KeepFileTime=", "Sheet=", "IsOverwrite="};
    options.insert(options.end(), c.options.begin(), c.options.end());
    Options(options);
    const std::string source = in_ + c.source;
    const std::string target = out_ + c.target;
    std::mutex lock;
    std::vector<std::string> syncs;
    // The observer receives every flushed path with a flag for folders, and it appends to the list
    // under a mutex.
    platform::file::set_sync_observer_for_testing([&](const std::string& path, bool folder) {
      auto yes = [](const std::string& p) { return Exists(p) ? std::string("yes") : std::string("no"); };
      std::string what = path.substr(dir_.size());
      if (!folder) {
        // The temporary name ends with the name of the target it stands for.
        const std::string name = platform::path::file_name_part(path);
        // A staged name starts with ".~tbx", and what follows its last "~" is the name of the
        // target it stands for.
        const std::size_t tilde = name.rfind('~');
        EXPECT_EQ(name.rfind(".~tbx", 0), 0u) << name;
        what = platform::path::folder_part(what) + "<staged " + name.substr(tilde + 1) + ">";
      }
      std::lock_guard guard(lock);
      syncs.push_back((folder ? "folder " : "file ") + what + " target:" + yes(target) + " source:" + yes(source));
    });
    const TvoNode node = ConvertOne(source, in_);
    // The observer is removed before the checks so that nothing later is recorded.
    platform::file::set_sync_observer_for_testing(nullptr);
    EXPECT_EQ(node.Status, TvoNode::Success) << c.options.back();
    EXPECT_EQ(syncs, c.syncs) << c.options.back();
    // The source is gone exactly in the cases that flushed, since those are the cases that delete
    // or rename it.
    EXPECT_EQ(Exists(source), c.syncs.empty()) << c.options.back();
  }
}

}  // namespace
}  // namespace tabrix_test
