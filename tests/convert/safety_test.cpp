// What a user can rely on with DeleteSource and RenameSource on: no target of a
// run is replaced by another source of the same run, other names are claimed and
// never replace anything, every sheet follows "IsOverwrite", a workbook is
// written whole or not at all, links are treated as links, an interrupted run
// stops cleanly with its log on disk, and a broken filter or source never widens
// the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>

#include "convert/convert_env.h"
#include "convert/voTabrix.h"
#include "core/voInfo.h"
#include "core/voMain.h"
#include "core/voProject.h"
#include "platform/error.h"
#include "platform/text.h"

namespace tabrix_test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (!e.is_directory()) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

class SafetyTest : public ConvertEnv {
 protected:
  std::vector<std::string> SortedReports() {
    std::vector<std::string> r = reports_;
    std::sort(r.begin(), r.end());
    return r;
  }
};

TEST_F(SafetyTest, TwoSourcesOfOneTargetBothKeepTheirData) {
  struct Case {
    const char* label;
    std::vector<std::string> sources;  // below in_
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"two extensions", {"a.xlsx", "a.xlsm"}, {}},
      {"two folders, flat target", {"x.xlsx", "sub/x.xlsx"}, {"KeepTargetSubdirs=0"}},
      {"overwrite off", {"a.xlsx", "a.xlsm"}, {"IsOverwrite=False"}},
      {"skip", {"a.xlsx", "a.xlsm"}, {"IsOverwrite=skip"}},
      {"two workers", {"a.xlsx", "a.xlsm", "a.xls"}, {"ThreadsCount=3"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(in_);
    fs::remove_all(out_);
    reports_.clear();
    Options({"DeleteSource=1", "KeepTargetSubdirs=", "IsOverwrite=", "ThreadsCount="});
    Options(c.options);
    std::vector<std::string> paths;
    for (const auto& s : c.sources) {
      WriteFile(in_ + s, "source " + s);
      paths.push_back(in_ + s);
    }
    auto batch = BatchOf(paths, in_);
    RunChain(batch);
    // Every source converted to a file of its own that holds its data.
    ASSERT_EQ(reports_.size(), c.sources.size()) << c.label;
    std::set<std::string> results;
    for (const auto& r : reports_) {
      ASSERT_EQ(r.substr(0, 2), "1|") << c.label << ": " << r;
      const std::string source = r.substr(2, r.find('|', 2) - 2);
      const std::string result = r.substr(r.find('|', 2) + 1);
      EXPECT_TRUE(results.insert(result).second) << c.label << ": " << result << " written twice";
      EXPECT_NE(ReadFile(result).find(source), std::string::npos) << c.label << ": " << result;
    }
    EXPECT_EQ(FilesBelow(out_).size(), c.sources.size()) << c.label;
  }
}

TEST_F(SafetyTest, OtherNameIsClaimedWhenTheFileIsPutInPlace) {
  // Another program takes -tabrix-a.csv while the workbook is being converted:
  // nothing of it is replaced, the next free name is used.
  Options({"IsOverwrite=False"});
  WriteFile(in_ + "a.xls");
  WriteFile(out_ + "a.csv", "old target");
  excel_->on_open = [this](const std::string&) { WriteFile(out_ + "-tabrix-a.csv", "someone else's"); };
  const TvoNode node = ConvertOne(in_ + "a.xls", in_);
  EXPECT_EQ(node.Status, TvoNode::Success);
  EXPECT_EQ(node.ResultText, out_ + "-tabrix-2-a.csv");
  EXPECT_EQ(ReadFile(out_ + "a.csv"), "old target");
  EXPECT_EQ(ReadFile(out_ + "-tabrix-a.csv"), "someone else's");
  EXPECT_EQ(FilesBelow(out_), (std::vector<std::string>{"-tabrix-2-a.csv", "-tabrix-a.csv", "a.csv"}));
}

TEST_F(SafetyTest, EverySheetFollowsIsOverwriteAndNamesWhatItWrote) {
  struct Case {
    const char* overwrite;
    std::vector<std::string> existing;  // sheet files there before
    std::string result;                 // below out_; "" = skipped
    std::vector<std::string> files;     // below out_ afterwards
    bool source_kept;
  };
  const std::vector<Case> cases = {
      {"", {}, "Sheet1_a.csv (+2)", {"Sheet1_a.csv", "Sheet2_a.csv", "Sheet3_a.csv"}, false},
      {"True", {"Sheet2_a.csv"}, "Sheet1_a.csv (+2)", {"Sheet1_a.csv", "Sheet2_a.csv", "Sheet3_a.csv"}, false},
      // Skipped sheets keep their old file; the source stays, since those files
      // may hold another workbook's data.
      {"skip", {"Sheet2_a.csv"}, "Sheet1_a.csv (+1)", {"Sheet1_a.csv", "Sheet2_a.csv", "Sheet3_a.csv"}, true},
      {"skip", {"Sheet1_a.csv", "Sheet2_a.csv", "Sheet3_a.csv"}, "", {"Sheet1_a.csv", "Sheet2_a.csv", "Sheet3_a.csv"}, true},
      // One sheet file is there: the whole new set takes other names of one form,
      // so that it does not mix with the old file.
      {"False",
       {"Sheet1_a.csv"},
       "-tabrix-Sheet1_a.csv (+2)",
       {"-tabrix-Sheet1_a.csv", "-tabrix-Sheet2_a.csv", "-tabrix-Sheet3_a.csv", "Sheet1_a.csv"},
       false},
  };
  for (const auto& c : cases) {
    fs::remove_all(out_);
    reports_.clear();
    WriteFile(in_ + "a.xls", "source");
    Options({"Sheet=-1", "DeleteSource=1", "IsOverwrite=" + std::string(c.overwrite)});
    for (const auto& e : c.existing) WriteFile(out_ + e, "old");
    auto batch = BatchOf({in_ + "a.xls"}, in_);
    RunChain(batch);
    const std::string label = std::string(c.overwrite) + " " + std::to_string(c.existing.size());
    EXPECT_EQ(reports_, std::vector<std::string>{"1|" + in_ + "a.xls|" + (c.result.empty() ? "" : out_ + c.result)})
        << label;
    EXPECT_EQ(FilesBelow(out_), c.files) << label;
    for (const auto& e : c.existing) {
      const bool replaced = std::string(c.overwrite).empty() || std::string(c.overwrite) == "True";
      EXPECT_EQ(ReadFile(out_ + e) == "old", !replaced) << label << " " << e;
    }
    EXPECT_EQ(Exists(in_ + "a.xls"), c.source_kept) << label;
    EXPECT_EQ(batch->SuccessCount.load(), c.result.empty() ? 0 : 1) << label;
  }
}

// Two workbooks of one name and different sheet counts in one run: the second set
// takes other names throughout, never the free name of its third sheet beside the
// first set's files.
TEST_F(SafetyTest, SheetSetsOfOneNameNeverMix) {
  Options({"Sheet=-1", "KeepTargetSubdirs=False"});
  WriteFile(in_ + "a.xls", "source a");
  WriteFile(in_ + "sub/a.xls", "source sub a");
  // sub/a.xls has two sheets, a.xls three (one worker: set and read on its thread).
  excel_->on_open = [this](const std::string& file) {
    excel_->sheet_count = file.find("sub/") != std::string::npos ? 2 : 3;
  };
  auto batch = BatchOf({in_ + "sub/a.xls", in_ + "a.xls"}, in_);
  RunChain(batch);
  EXPECT_EQ(FilesBelow(out_), (std::vector<std::string>{"-tabrix-Sheet1_a.csv", "-tabrix-Sheet2_a.csv",
                                                        "-tabrix-Sheet3_a.csv", "Sheet1_a.csv", "Sheet2_a.csv"}));

  // The same with an older Sheet3_a.csv there: the second set does not take its
  // name, so it stays as it was.
  fs::remove_all(out_);
  WriteFile(out_ + "Sheet3_a.csv", "older");
  RunChain(BatchOf({in_ + "sub/a.xls", in_ + "a.xls"}, in_));
  EXPECT_EQ(ReadFile(out_ + "Sheet3_a.csv"), "older");
  EXPECT_TRUE(Exists(out_ + "-tabrix-Sheet3_a.csv"));
}

TEST_F(SafetyTest, AFailedWorkbookLeavesNothingAndItsSourceAlone) {
  // Sheet 3 is damaged: sheets 1 and 2 were written under temporary names and
  // are taken back; a second workbook of the same worker is converted normally.
  Options({"Sheet=-1", "DeleteSource=1"});
  WriteFile(in_ + "a.xls", "source a");
  WriteFile(in_ + "b.xls", "source b");
  WriteFile(out_ + "Sheet1_a.csv", "an older result");
  excel_->failures.push_back({"sheet3", "SaveAs", "a.csv", {au::kException, "The sheet is damaged."}});
  auto batch = BatchOf({in_ + "a.xls", in_ + "b.xls"}, in_);
  RunChain(batch);
  EXPECT_EQ(reports_[0], "2|" + in_ + "a.xls|The sheet is damaged");
  EXPECT_EQ(reports_[1], "1|" + in_ + "b.xls|" + out_ + "Sheet1_b.csv (+2)");
  EXPECT_EQ(ReadFile(in_ + "a.xls"), "source a");
  EXPECT_FALSE(Exists(in_ + "b.xls"));
  EXPECT_EQ(ReadFile(out_ + "Sheet1_a.csv"), "an older result");
  EXPECT_EQ(FilesBelow(out_), (std::vector<std::string>{"Sheet1_a.csv", "Sheet1_b.csv", "Sheet2_b.csv", "Sheet3_b.csv"}));
}

// Replacing a set of sheet files: when a later file cannot be put in place (here a
// folder stands at its name), the files replaced before it come back as they were.
TEST_F(SafetyTest, AFailedReplacementOfASheetSetPutsTheOldFilesBack) {
  Options({"Sheet=-1", "IsOverwrite=True", "DeleteSource=1"});
  WriteFile(in_ + "a.xls", "source a");
  WriteFile(out_ + "Sheet1_a.csv", "old 1");
  WriteFile(out_ + "Sheet2_a.csv", "old 2");
  WriteFile(out_ + "Sheet3_a.csv/keep", "a folder where the third file goes");
  auto batch = BatchOf({in_ + "a.xls"}, in_);
  RunChain(batch);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].rfind("2|" + in_ + "a.xls|", 0), 0u) << reports_[0];
  EXPECT_EQ(ReadFile(out_ + "Sheet1_a.csv"), "old 1");
  EXPECT_EQ(ReadFile(out_ + "Sheet2_a.csv"), "old 2");
  EXPECT_EQ(FilesBelow(out_), (std::vector<std::string>{"Sheet1_a.csv", "Sheet2_a.csv", "Sheet3_a.csv/keep"}));
  EXPECT_EQ(ReadFile(in_ + "a.xls"), "source a");

  // Once the way is clear the new set replaces the old one and nothing else is left.
  fs::remove_all(out_ + "Sheet3_a.csv");
  reports_.clear();
  RunChain(BatchOf({in_ + "a.xls"}, in_));
  EXPECT_EQ(reports_, std::vector<std::string>{"1|" + in_ + "a.xls|" + out_ + "Sheet1_a.csv (+2)"});
  EXPECT_NE(ReadFile(out_ + "Sheet1_a.csv"), "old 1");
  EXPECT_EQ(FilesBelow(out_), (std::vector<std::string>{"Sheet1_a.csv", "Sheet2_a.csv", "Sheet3_a.csv"}));
}

TEST_F(SafetyTest, ALinkedSourceIsTreatedAsTheLinkNeverItsTarget) {
  const std::string elsewhere = dir_ + "elsewhere/";
  WriteFile(elsewhere + "real.xlsx", "the original");
  fs::create_directories(in_);
  fs::create_symlink(elsewhere + "real.xlsx", in_ + "deleted.xlsx");
  fs::create_symlink(elsewhere + "real.xlsx", in_ + "renamed.xlsx");
  Options({"DeleteSource=1"});
  ConvertOne(in_ + "deleted.xlsx", in_);
  Options({"DeleteSource=0", "RenameSource=.done"});
  ConvertOne(in_ + "renamed.xlsx", in_);
  EXPECT_EQ(ReadFile(elsewhere + "real.xlsx"), "the original");
  EXPECT_FALSE(fs::exists(fs::symlink_status(in_ + "deleted.xlsx")));
  EXPECT_TRUE(fs::is_symlink(in_ + "renamed.xlsx.done"));
  EXPECT_EQ(FilesBelow(elsewhere), std::vector<std::string>{"real.xlsx"});
  EXPECT_TRUE(Exists(out_ + "deleted.csv"));
}

TEST_F(SafetyTest, AnEntryThatFailedBeforeItsConversionIsOnlyReported) {
  WriteFile(in_ + "a.xls");
  Options({"DeleteSource=1"});
  auto batch = BatchOf({in_ + "a.xls"}, in_);
  {
    TvoNodeList& list = batch->LockList();
    list[0]->Status = TvoNode::Failure;
    list[0]->ResultText = "left out";
    batch->UnlockList();
  }
  RunChain(batch);
  EXPECT_EQ(reports_, std::vector<std::string>{"2|" + in_ + "a.xls|left out"});
  EXPECT_EQ(excel_->AppsCreated(), 0);
  EXPECT_TRUE(Exists(in_ + "a.xls"));
}

// The unattended run: refusals before anything is converted, the log as the run
// goes, and the stop on a signal.
class SafeRunTest : public ConvertEnv {
 protected:
  void SetUp() override {
    ConvertEnv::SetUp();
    voMain = new TvoMain;
    log_ = dir_ + "run.log";
    Options({"Source=" + in_ + "*.xlsx", "Target=" + dir_ + "out", "PureConsole=1", "LogFile=" + log_,
             "DeleteSource=1"});
  }
  void TearDown() override {
    delete voMain;
    voMain = nullptr;
    ConvertEnv::TearDown();
  }
  std::string log_;
};

TEST_F(SafeRunTest, RefusedBeforeAnythingIsConverted) {
  struct Case {
    std::vector<std::string> options;
    std::string message;  // a part of the error
  };
  const std::vector<Case> cases = {
      {{"RegExt=only_this("}, "RegExt=only_this("},
      {{"Source=" + dir_ + "nowhere/*.xlsx"}, "The source folder " + dir_ + "nowhere/ does not exist"},
      {{"Source=http://host/a.xlsx"}, "Web addresses are not a source of unattended runs"},
      {{"Source=https://host/a.xlsx"}, "Web addresses are not a source of unattended runs"},
  };
  WriteFile(in_ + "a.xlsx", "source");
  WriteFile(log_, "the last run's log");
  for (const auto& c : cases) {
    Options({"Source=" + in_ + "*.xlsx", "RegExt="});
    Options(c.options);
    try {
      voMain->Run();
      ADD_FAILURE() << c.message << ": no error";
    } catch (const platform::Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(excel_->AppsCreated(), 0) << c.message;
    EXPECT_EQ(ReadFile(in_ + "a.xlsx"), "source") << c.message;
    EXPECT_EQ(ReadFile(log_), "the last run's log") << c.message;
  }
}

TEST_F(SafeRunTest, AFileSourceAddressIsAPath) {
  WriteFile(in_ + "a b.xlsx");
  Options({"Source=file://localhost" + platform::text::replace_all(in_, " ", "%20") + "*.xlsx"});
  voMain->Run();
  EXPECT_EQ(voMain->Log(), std::vector<std::string>{"Success => " + in_ + "a b.xlsx => " + out_ + "a b.csv"});
}

TEST_F(SafeRunTest, EveryResultLineIsOnDiskWhenItIsReported) {
  for (const char* n : {"a", "b", "c"}) WriteFile(in_ + n + ".xlsx");
  std::vector<std::string> seen;  // the log as each workbook is opened
  excel_->on_open = [&](const std::string&) { seen.push_back(ReadFile(log_)); };
  voMain->Run();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "");
  EXPECT_EQ(seen[1], "Success => " + in_ + "a.xlsx => " + out_ + "a.csv\r\n");
  EXPECT_EQ(platform::text::split_lines(seen[2]).size(), 2u);
  EXPECT_EQ(ReadFile(log_), platform::text::join_lines(voMain->Log()));
}

TEST_F(SafeRunTest, ASignalStopsTheHandOutAndTheLogIsWritten) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    fs::remove_all(in_);
    fs::remove_all(out_);
    for (const char* n : {"a", "b", "c", "d"}) WriteFile(in_ + std::string(n) + ".xlsx", "source");
    Options({"ThreadsCount=1"});
    int opened = 0;
    // The signal arrives while the second workbook is being converted.
    excel_->on_open = [&](const std::string&) {
      if (++opened == 2) std::raise(sig);
    };
    voMain->Run();
    excel_->on_open = nullptr;
    EXPECT_EQ(voMain->InterruptSignal(), sig);
    EXPECT_EQ(opened, 2) << sig;
    // The workbook in hand was finished; nothing more was handed out.
    const std::vector<std::string> expected = {"Success => " + in_ + "a.xlsx => " + out_ + "a.csv",
                                               "Success => " + in_ + "b.xlsx => " + out_ + "b.csv"};
    EXPECT_EQ(voMain->Log(), expected) << sig;
    EXPECT_EQ(ReadFile(log_), platform::text::join_lines(expected)) << sig;
    EXPECT_FALSE(Exists(in_ + "a.xlsx"));
    EXPECT_TRUE(Exists(in_ + "c.xlsx"));
    EXPECT_TRUE(Exists(in_ + "d.xlsx"));
    EXPECT_EQ(FilesBelow(out_), (std::vector<std::string>{"a.csv", "b.csv"})) << sig;
  }
  // The handlers are given back after the run.
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(SafeRunTest, ASignalBetweenTwoSheetsAbandonsTheWorkbook) {
  WriteFile(in_ + "a.xlsx", "source");
  WriteFile(in_ + "b.xlsx", "source");
  Options({"Sheet=-1", "ThreadsCount=1"});
  excel_->on_open = [&](const std::string&) { std::raise(SIGTERM); };
  voMain->Run();
  excel_->on_open = nullptr;
  EXPECT_EQ(voMain->InterruptSignal(), SIGTERM);
  ASSERT_EQ(voMain->Log().size(), 1u);
  EXPECT_EQ(voMain->Log()[0].rfind("Failure => " + in_ + "a.xlsx => The run was interrupted", 0), 0u)
      << voMain->Log()[0];
  EXPECT_EQ(ReadFile(in_ + "a.xlsx"), "source");
  EXPECT_TRUE(FilesBelow(out_).empty());
}

}  // namespace
}  // namespace tabrix_test
