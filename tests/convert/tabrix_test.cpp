// Workbook to CSV: the save calls of every "AllSheets"/"Sheet" combination, the
// per-sheet names, and the outcomes recorded in the entry and the batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "convert/convert_env.h"
#include "convert/voTabrix.h"
#include "core/voProject.h"

namespace tabrix_test {
namespace {

// Fixture that narrows the scripted application's journal to what one conversion did to its open
// workbook, so expectations can ignore application start-up and shutdown calls.
class TabrixTest : public ConvertEnv {
 protected:
  // The calls between the workbook's Open and its Close.
  std::vector<std::string> SaveCalls() const {
    // Collection starts after the first call that begins with "workbooks.Open(" and stops at the
    // first "book.Close(false)". With no Open the result is empty, and with no Close it runs to
    // the end of the journal. Example: [workbooks.Open(..), book.SaveAs(..), book.Close(false)]
    // gives [book.SaveAs(..)]. Texts() already shows staged temporary names under their targets'
    // names.
    std::vector<std::string> out;
    bool in = false;
    for (const auto& t : excel_->Texts()) {
      // rfind from position 0 can only match at the start, so this is a prefix test.
      if (t.rfind("workbooks.Open(", 0) == 0) {
        in = true;
        continue;
      }
      if (t == "book.Close(false)") break;
      if (in) out.push_back(t);
    }
    return out;
  }
};

// Each row gives the AllSheets and Sheet option texts, the expected save calls, the files left in
// out_ and the entry's result text.
TEST_F(TabrixTest, SaveCallsOfEveryRow) {
  struct Case {
    const char* all_sheets;  // "" = absent (on)
    const char* sheet;       // "" = absent (0)
    std::vector<std::string> calls;
    std::vector<std::string> files;  // written below out_
    std::string result = "a.csv";    // below out_
  };
  // The argument tail shared by every single-file save: the quoted target out_/a.csv followed by
  // the script's numeric argument.
  const std::string t = "\"" + out_ + "a.csv\",6)";
  // With the script's default of three sheets, the "1"/"-1" row saves each sheet under its own
  // Sheet<n>_ name, and its result names the first file plus a count of the others.
  const std::vector<Case> cases = {
      {"", "", {"book.SaveAs(" + t}, {"a.csv"}},
      {"True", "0", {"book.SaveAs(" + t}, {"a.csv"}},
      {"1", "-1",
       {"book.Sheets()", "sheets.Count()", "book.Sheets[get](1)", "sheet1.Type[get]()",
        "sheet1.SaveAs(\"" + out_ + "Sheet1_a.csv\",6)", "book.Sheets[get](2)", "sheet2.Type[get]()",
        "sheet2.SaveAs(\"" + out_ + "Sheet2_a.csv\",6)", "book.Sheets[get](3)", "sheet3.Type[get]()",
        "sheet3.SaveAs(\"" + out_ + "Sheet3_a.csv\",6)"},
       // The old a.csv is no file of this mode: it is left alone.
       {"Sheet1_a.csv", "Sheet2_a.csv", "Sheet3_a.csv", "a.csv"},
       "Sheet1_a.csv (+2)"},
      // Every sheet asked for, with any other number: that sheet, or the active one.
      {"", "2", {"book.Sheets[get](2)", "sheet2.SaveAs(" + t}, {"a.csv"}},
      {"", "-2", {"book.ActiveSheet()", "active.SaveAs(" + t}, {"a.csv"}},
      {"False", "0", {"book.ActiveSheet()", "active.SaveAs(" + t}, {"a.csv"}},
      {"0", "-3", {"book.ActiveSheet()", "active.SaveAs(" + t}, {"a.csv"}},
      {"0", "-1", {"book.ActiveSheet()", "active.SaveAs(" + t}, {"a.csv"}},
      {"0", "not a number", {"book.ActiveSheet()", "active.SaveAs(" + t}, {"a.csv"}},
      {"0", "2", {"book.Sheets[get](2)", "sheet2.SaveAs(" + t}, {"a.csv"}},
      {"0", "$3", {"book.Sheets[get](3)", "sheet3.SaveAs(" + t}, {"a.csv"}},
  };
  WriteFile(in_ + "a.xls");
  for (const auto& c : cases) {
    // Every row starts from an out_ holding only an old a.csv, so the file list and the old-target
    // check see just this row's output.
    std::filesystem::remove_all(out_);
    WriteFile(out_ + "a.csv", "old target");
    Options({std::string("AllSheets=") + c.all_sheets, std::string("Sheet=") + c.sheet});
    // The old script is dropped before a new one is installed, so each row's journal and
    // application count start empty.
    excel_.reset();
    excel_ = ScriptedExcel::Install();
    const TvoNode node = ConvertOne(in_ + "a.xls", in_);
    // Identifies the failing row in the output, e.g. "0/$3".
    const std::string label = std::string(c.all_sheets) + "/" + c.sheet;
    EXPECT_EQ(SaveCalls(), c.calls) << label;
    EXPECT_EQ(node.Status, TvoNode::Success) << label;
    EXPECT_EQ(node.ResultText, out_ + c.result) << label;
    std::vector<std::string> files;
    // directory_iterator gives no fixed order, so the names are sorted before the comparison.
    for (const auto& e : std::filesystem::directory_iterator(out_)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files) << label;
    // The old target was replaced, except in every-sheet mode.
    EXPECT_EQ(ReadFile(out_ + "a.csv") == "old target", c.result != "a.csv") << label;
  }
}

// Zero sheets in every-sheet mode: only the count is asked for and the entry fails, so
// DeleteSource must leave the source in place.
TEST_F(TabrixTest, EverySheetOfAnEmptyWorkbookSavesNothingAndIsNoSuccess) {
  Options({"Sheet=-1", "DeleteSource=1"});
  // Script settings are changed before ConvertOne starts any worker.
  excel_->sheet_count = 0;
  WriteFile(in_ + "a.xls");
  const TvoNode node = ConvertOne(in_ + "a.xls", in_);
  EXPECT_EQ(SaveCalls(), (std::vector<std::string>{"book.Sheets()", "sheets.Count()"}));
  EXPECT_EQ(node.Status, TvoNode::Failure);
  EXPECT_EQ(node.ResultText, "The workbook has no sheet to save");
  EXPECT_TRUE(Exists(in_ + "a.xls"));
}

// Chart and dialog sheets get no file; the others keep their places' numbers and the
// entry succeeds. A workbook of such sheets alone fails.
TEST_F(TabrixTest, EverySheetSkipsSheetsWithoutCells) {
  // The Type values fed through sheet_types, one per sheet in application order.
  constexpr std::int32_t kWorksheet = -4167, kChart = -4109, kDialog = -4116;
  Options({"Sheet=-1"});
  WriteFile(in_ + "a.xls");
  excel_->sheet_count = 4;
  excel_->sheet_types = {kWorksheet, kChart, kDialog, kWorksheet};
  TvoNode node = ConvertOne(in_ + "a.xls", in_);
  EXPECT_EQ(node.Status, TvoNode::Success);
  // Two worksheets are saved: the first file is named, plus one more.
  EXPECT_EQ(node.ResultText, out_ + "Sheet1_a.csv (+1)");
  EXPECT_TRUE(Exists(out_ + "Sheet1_a.csv"));
  EXPECT_FALSE(Exists(out_ + "Sheet2_a.csv"));
  EXPECT_FALSE(Exists(out_ + "Sheet3_a.csv"));
  EXPECT_TRUE(Exists(out_ + "Sheet4_a.csv"));
  // The chart sheet is never even asked to save.
  EXPECT_EQ(excel_->CountOf("sheet2.SaveAs("), 0);

  // This reuses the same script, so its journal keeps the first conversion's calls. out_ is
  // cleared so the failure cannot rely on files from the first half.
  excel_->sheet_count = 2;
  excel_->sheet_types = {kChart, kDialog};
  std::filesystem::remove_all(out_);
  node = ConvertOne(in_ + "a.xls", in_);
  EXPECT_EQ(node.Status, TvoNode::Failure);
  EXPECT_EQ(node.ResultText, "The workbook has no sheet with cells to save (only chart or dialog sheets)");
}

TEST_F(TabrixTest, PerSheetFileNames) {
  // "Sheet<n>_" goes before the file name; the folder and every dot of the name are kept, and a
  // bare name stays bare.
  EXPECT_EQ(TvoTabrix::SheetFileName("/out/a.csv", 2), "/out/Sheet2_a.csv");
  EXPECT_EQ(TvoTabrix::SheetFileName("/out/sub/a.b.csv", 10), "/out/sub/Sheet10_a.b.csv");
  EXPECT_EQ(TvoTabrix::SheetFileName("a.csv", 1), "Sheet1_a.csv");
}

TEST_F(TabrixTest, OpenFailureLeavesTheOldTargetAndTheSource) {
  Options({"DeleteSource=1"});
  WriteFile(in_ + "a.xls", "source");
  WriteFile(out_ + "a.csv", "old target");
  // The failure matches "workbooks" Open when the first argument contains "a.xls". The report
  // expects the text without its trailing full stop and spaces.
  excel_->failures.push_back({"workbooks", "Open", "a.xls", {au::kException, "The file is corrupt.  "}});
  auto batch = BatchOf({in_ + "a.xls"}, in_);
  RunChain(batch);
  // Reports read "status|source|text"; here 2 is a failure, and in the other tests 1 is a success.
  EXPECT_EQ(reports_, std::vector<std::string>{"2|" + in_ + "a.xls|The file is corrupt"});
  EXPECT_EQ(ReadFile(out_ + "a.csv"), "old target");
  EXPECT_EQ(ReadFile(in_ + "a.xls"), "source");
  EXPECT_EQ(batch->FailureCount.load(), 1);
  EXPECT_EQ(batch->SuccessCount.load(), 0);
  EXPECT_EQ(batch->FailureTexts(), std::vector<std::string>{"The file is corrupt"});
  // A workbook that never opened is never closed.
  EXPECT_EQ(excel_->CountOf("book.Close(false)"), 0);
}

TEST_F(TabrixTest, SaveFailureKeepsTheOldTargetAndClosesTheWorkbook) {
  // Sheet 9 lies beyond the three scripted sheets; the script's "Invalid index" becomes the
  // entry's failure.
  Options({"AllSheets=0", "Sheet=9"});
  WriteFile(in_ + "a.xls");
  WriteFile(out_ + "a.csv", "old target");
  auto batch = BatchOf({in_ + "a.xls"}, in_);
  RunChain(batch);
  EXPECT_EQ(reports_, std::vector<std::string>{"2|" + in_ + "a.xls|Invalid index"});
  // A failed workbook changes nothing in the target folder.
  EXPECT_EQ(ReadFile(out_ + "a.csv"), "old target");
  EXPECT_EQ(excel_->CountOf("book.Close(false)"), 1);
  EXPECT_EQ(batch->FailureCount.load(), 1);
}

// Skip keeps the existing target: status 1 with an empty third field, no application started, and
// neither counter moved.
TEST_F(TabrixTest, SkippedEntryOpensNothingAndCountsNothing) {
  Options({"IsOverwrite=Skip"});
  WriteFile(in_ + "a.xls");
  WriteFile(out_ + "a.csv", "old target");
  auto batch = BatchOf({in_ + "a.xls"}, in_);
  RunChain(batch);
  EXPECT_EQ(reports_, std::vector<std::string>{"1|" + in_ + "a.xls|"});
  EXPECT_EQ(excel_->AppsCreated(), 0);
  EXPECT_EQ(ReadFile(out_ + "a.csv"), "old target");
  EXPECT_EQ(batch->FailureCount.load(), 0);
  EXPECT_EQ(batch->SuccessCount.load(), 0);
}

// Candidates go from "-tabrix-" to "-tabrix-2-" to "-tabrix-3-", and the first one with no
// existing file is used.
TEST_F(TabrixTest, AnotherNameWhenOverwriteIsOffIsTheFirstFreeOne) {
  Options({"IsOverwrite=false"});
  WriteFile(in_ + "a.xls");
  WriteFile(out_ + "a.csv", "old target");
  WriteFile(out_ + "-tabrix-a.csv", "older");
  WriteFile(out_ + "-tabrix-2-a.csv", "oldest");
  const TvoNode node = ConvertOne(in_ + "a.xls", in_);
  EXPECT_EQ(node.ResultText, out_ + "-tabrix-3-a.csv");
  EXPECT_EQ(ReadFile(out_ + "a.csv"), "old target");
  EXPECT_EQ(ReadFile(out_ + "-tabrix-a.csv"), "older");
  EXPECT_EQ(ReadFile(out_ + "-tabrix-2-a.csv"), "oldest");
  EXPECT_TRUE(Exists(out_ + "-tabrix-3-a.csv"));
}

TEST_F(TabrixTest, ReplacedWhenOverwriteIsOn) {
  WriteFile(in_ + "a.xls");
  WriteFile(out_ + "a.csv", "old target");
  const TvoNode node = ConvertOne(in_ + "a.xls", in_);
  EXPECT_EQ(node.ResultText, out_ + "a.csv");
  // The new content comes from the script's CSV, so only the change is checked.
  EXPECT_NE(ReadFile(out_ + "a.csv"), "old target");
}

// missing.xls is never written, and b's save fails with an empty text, which is reported as
// "Exception occurred".
TEST_F(TabrixTest, FailedEntriesDoNotStopTheWorker) {
  for (const char* n : {"a", "b", "c"}) WriteFile(in_ + n + ".xls");
  auto batch = BatchOf({in_ + "a.xls", in_ + "missing.xls", in_ + "b.xls", in_ + "c.xls"}, in_);
  excel_->failures.push_back({"book", "SaveAs", "b.csv", {au::kException, ""}});
  RunChain(batch);
  ASSERT_EQ(reports_.size(), 4u);
  EXPECT_EQ(reports_[0], "1|" + in_ + "a.xls|" + out_ + "a.csv");
  EXPECT_EQ(reports_[1], "2|" + in_ + "missing.xls|Sorry, we couldn't find " + in_ +
                             "missing.xls. Is it possible it was moved, renamed or deleted?");
  EXPECT_EQ(reports_[2], "2|" + in_ + "b.xls|Exception occurred");
  EXPECT_EQ(reports_[3], "1|" + in_ + "c.xls|" + out_ + "c.csv");
  EXPECT_EQ(batch->SuccessCount.load(), 2);
  EXPECT_EQ(batch->FailureCount.load(), 2);
  // The application was started once and every opened workbook closed once.
  EXPECT_EQ(excel_->AppsCreated(), 1);
  EXPECT_EQ(excel_->CountOf("book.Close(false)"), 3);
}

}  // namespace
}  // namespace tabrix_test
