// End to end with the real spreadsheet engine registered as the application: an
// unattended run over real workbooks, one of them damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "convert/convert_env.h"
#include "convert/voExcelOle.h"
#include "core/voInfo.h"
#include "core/voMain.h"
#include "core/voProject.h"
#include "platform/path.h"
#include "platform/text.h"
#include "sheets/excel_application.h"
#include "support/cfb_writer.h"
#include "support/crypto_kit.h"
#include "support/ods_builder.h"
#include "support/pipe_guard.h"
#include "support/xls_writer.h"
#include "support/xlsb_builder.h"
#include "support/xlsx_builder.h"

namespace tabrix_test {
namespace {

// Runs the whole batch through TvoMain with the real spreadsheet engine registered under the
// automation class "Excel.Application". Each test writes workbooks into in_ with the testkit
// builders, sets options through Options, calls voMain->Run() and then reads the log, whose lines
// take the form "Success => source => target" or "Failure => source => text". SetUp calls the base
// setup first, then resets excel_, registers the engine and creates the global voMain. TearDown
// deletes voMain and unregisters the class before the base teardown, which is the reverse order.
class EngineEndToEnd : public ConvertEnv {
 protected:
  void SetUp() override {
    ConvertEnv::SetUp();
    excel_.reset();
    sheets::register_excel_application();
    voMain = new TvoMain;
  }
  void TearDown() override {
    delete voMain;
    voMain = nullptr;
    platform::automation::unregister_class("Excel.Application");
    ConvertEnv::TearDown();
  }
};

TEST_F(EngineEndToEnd, UnattendedRunWritesEverySheet) {
  {
    testkit::XlsxBuilder b;
    b.add_sheet("First").text(1, 1, "Name").number(1, 2, 3.5, "0.00");
    b.add_sheet("Second").text(1, 1, "x").text(2, 1, "y");
    b.save(in_ + "two.xlsx");
  }
  {
    testkit::XlsxBuilder b;
    b.add_sheet("Only").number(1, 1, 42);
    platform::path::make_dirs(in_ + "sub");
    b.save(in_ + "sub/one.xlsx");
  }
  // The third source has the right extension but is not a zip package, so its conversion must
  // fail.
  WriteFile(in_ + "broken.xlsx", "this is not a zip package");
  const std::string log = dir_ + "run.log";
  // Subdir keeps "sub" below the target, Sheet=-1 writes every sheet, two threads share the three
  // entries, and RenameSource applies to successes only.
  Options({"Source=" + in_ + "*.xlsx", "Target=" + dir_ + "out", "Subdir=True", "Sheet=-1", "ThreadsCount=2",
           "LogFile=" + log, "RenameSource=.done"});

  voMain->Run();

  const auto lines = platform::text::split_lines(ReadFile(log));
  // The log holds exactly one line per source.
  ASSERT_EQ(lines.size(), 3u) << ReadFile(log);
  int failures = 0;
  for (const auto& l : lines) {
    // rfind at position 0 is a prefix test, since the failure text after the last "=> " is not
    // fixed here.
    if (l.rfind("Failure => " + in_ + "broken.xlsx => ", 0) == 0) ++failures;
  }
  EXPECT_EQ(failures, 1) << ReadFile(log);
  // The line names the first sheet's file, and "(+1)" counts the one further file that the same
  // workbook produced.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Success => " + in_ + "two.xlsx => " + out_ + "Sheet1_two.csv (+1)"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Success => " + in_ + "sub/one.xlsx => " + out_ + "sub/Sheet1_one.csv"),
            lines.end());

  EXPECT_NE(ReadFile(out_ + "Sheet1_two.csv").find("Name"), std::string::npos);
  EXPECT_NE(ReadFile(out_ + "Sheet1_two.csv").find("3.50"), std::string::npos);
  EXPECT_NE(ReadFile(out_ + "Sheet2_two.csv").find("y"), std::string::npos);
  EXPECT_NE(ReadFile(out_ + "sub/Sheet1_one.csv").find("42"), std::string::npos);
  // When every sheet is written there is no file named after the workbook alone.
  EXPECT_FALSE(Exists(out_ + "two.csv"));
  // Sources renamed after success only.
  EXPECT_TRUE(Exists(in_ + "two.xlsx.done"));
  EXPECT_TRUE(Exists(in_ + "sub/one.xlsx.done"));
  EXPECT_TRUE(Exists(in_ + "broken.xlsx"));

  // These values match this run's two successes and one failure.
  EXPECT_EQ(voInfo->GetValue("S"), "2");
  EXPECT_EQ(voInfo->GetValue("F"), "1");
  EXPECT_EQ(links_.size(), 1u);
  EXPECT_NE(voInfo->GetValue("W"), "");
}

TEST_F(EngineEndToEnd, ATargetNameAsLongAsAllowedIsWrittenAndNothingElseIsLeft) {
  // The source name is one byte longer than the target name, and the older target must be replaced
  // without leaving any other file in out_.
  const std::string name(245, 'n');  // 249 bytes with ".csv", 250 with ".xlsx"
  {
    testkit::XlsxBuilder b;
    b.add_sheet("Only").number(1, 1, 7);
    b.save(in_ + name + ".xlsx");
  }
  WriteFile(out_ + name + ".csv", "an older result");
  const TvoNode node = ConvertOne(in_ + name + ".xlsx", in_);
  EXPECT_EQ(node.ResultText, out_ + name + ".csv");
  EXPECT_EQ(ReadFile(out_ + name + ".csv"), "7\r\n");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(out_)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{name + ".csv"});
}

TEST_F(EngineEndToEnd, EncryptedWorkbooksOpenWithTheDefaultOrTheSuppliedPassword) {
  testkit::XlsxBuilder b;
  b.add_sheet("Only").text(1, 1, "secret data");
  const std::string plain = b.to_string();
  // Three sources: one encrypted with the default password, one with the password "secret", and
  // one with the text of kDummyPassword.
  WriteFile(in_ + "default.xlsx", testkit::encrypt_agile(plain, "VelvetSweatshop", "SHA512", 256, 1000));
  WriteFile(in_ + "locked.xlsx", testkit::encrypt_standard(plain, "secret"));
  // Encrypted with the text of the dummy password that SkipPassword passes.
  WriteFile(in_ + "dummy.xlsx", testkit::encrypt_agile(plain, std::to_string(kDummyPassword), "SHA1", 128, 1000));
  struct Case {
    const char* skip_password;
    std::string locked_text;
  } cases[] = {
      // The application's text, its final "." trimmed as every error description is.
      {"True",
       "The password you supplied is not correct. Verify that the CAPS LOCK key is off and be sure to use the "
       "correct capitalization"},
      {"False", "The workbook \"" + in_ + "locked.xlsx\" is protected by a password and cannot be opened"},
  };
  // The default workbook opens in both passes. The locked workbook fails in both passes, with a
  // different text for each. The dummy workbook opens only when SkipPassword is True.
  for (const Case& c : cases) {
    const std::string log = dir_ + "run-" + c.skip_password + ".log";
    // IsOverwrite=1 lets the second pass write over the files that the first pass wrote.
    Options({"Source=" + in_ + "*.xlsx", "Target=" + dir_ + "out", "LogFile=" + log, "IsOverwrite=1",
             std::string("SkipPassword=") + c.skip_password});
    voMain->Run();
    const auto lines = platform::text::split_lines(ReadFile(log));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Success => " + in_ + "default.xlsx => " + out_ + "default.csv"),
              lines.end())
        << ReadFile(log);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Failure => " + in_ + "locked.xlsx => " + c.locked_text), lines.end())
        << ReadFile(log);
    const std::string dummy = std::string(c.skip_password) == "True"
                                  ? "Success => " + in_ + "dummy.xlsx => " + out_ + "dummy.csv"
                                  : "Failure => " + in_ + "dummy.xlsx => The workbook \"" + in_ +
                                        "dummy.xlsx\" is protected by a password and cannot be opened";
    EXPECT_NE(std::find(lines.begin(), lines.end(), dummy), lines.end()) << ReadFile(log);
    // The text in the file comes from the decrypted workbook, so the check also shows that the
    // content was read correctly.
    EXPECT_EQ(ReadFile(out_ + "default.csv"), "secret data\r\n");
  }
}

// One run over the same two rows in every format the engine reads, each file named
// for its format: every one converts through the same automation calls to the same
// text, the bare BIFF5 stream and the flat OpenDocument file included.
TEST_F(EngineEndToEnd, EveryFormatConvertsThroughTheSameCalls) {
  // Lines end in CRLF, and the price takes two decimals from the "0.00" format.
  const std::string expected = "Item,Price\r\nTea,2.50\r\n";
  {
    testkit::XlsxBuilder b;
    b.add_sheet("S").text(1, 1, "Item").text(1, 2, "Price").text(2, 1, "Tea").number(2, 2, 2.5, "0.00");
    b.save(in_ + "book.xlsx");
  }
  {
    testkit::XlsbBuilder b;
    b.add_sheet("S").text(1, 1, "Item").text(1, 2, "Price").text(2, 1, "Tea").number(2, 2, 2.5, "0.00");
    b.save(in_ + "book.xlsb");
  }
  // BIFF8 is wrapped in a compound file under the stream name "Workbook", while BIFF5 is written
  // as the bare stream.
  for (auto version : {testkit::XlsWriter::Version::Biff8, testkit::XlsWriter::Version::Biff5}) {
    testkit::XlsWriter w(version);
    // The number format is added first, then a cell format that uses it, and the returned index is
    // given to the price cell.
    const uint16_t price = w.add_xf(w.add_format("0.00"));
    w.add_sheet("S").text(0, 0, "Item").text(0, 1, "Price").text(1, 0, "Tea").number(1, 1, 2.5, price);
    if (version == testkit::XlsWriter::Version::Biff8) {
      testkit::CfbWriter c;
      c.add("Workbook", w.stream());
      WriteFile(in_ + "book.xls", c.finish());
    } else {
      WriteFile(in_ + "book95.xls", w.stream());  // a bare stream, as old files can be
    }
  }
  // The same table is written once as a packaged ODS file and once as a flat XML file, using a
  // number style with two fixed decimals.
  for (bool flat : {false, true}) {
    testkit::OdsOptions o;
    o.flat = flat;
    testkit::OdsBuilder b(o);
    b.automatic_styles(
        "<number:number-style style:name=\"N2\"><number:number number:decimal-places=\"2\" "
        "number:min-decimal-places=\"2\" number:min-integer-digits=\"1\"/></number:number-style>" +
        testkit::ods::cell_style("ce1", "N2"));
    b.add_table("S")
        .row(testkit::ods::text("Item") + testkit::ods::text("Price"))
        .row(testkit::ods::text("Tea") + testkit::ods::number(2.5, "ce1"));
    WriteFile(in_ + (flat ? "book.fods" : "book.ods"), b.to_string());
  }
  const std::string log = dir_ + "run.log";
  // The mask "book*.*" picks up all six files.
  Options({"Source=" + in_ + "book*.*", "Target=" + dir_ + "out", "LogFile=" + log});
  voMain->Run();
  const auto lines = platform::text::split_lines(ReadFile(log));
  EXPECT_EQ(lines.size(), 6u) << ReadFile(log);
  // Five files share the name "book": the first keeps book.csv, the others get names
  // of their own beside it; each line says which.
  for (const char* name : {"book.xlsx", "book.xlsb", "book.xls", "book95.xls", "book.ods", "book.fods"}) {
    const std::string head = "Success => " + in_ + name + " => ";
    // The target path is read from the log line itself, because files after the first one that
    // share the name "book" get names of their own.
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; });
    ASSERT_NE(line, lines.end()) << name << "\n" << ReadFile(log);
    // Reading that path shows that every format produced the same CSV text.
    EXPECT_EQ(ReadFile(line->substr(head.size())), expected) << *line;
  }
}

// Every sheet of a workbook with a chart sheet in the middle: the chart sheet gets
// no file, the third sheet keeps its number; the chart sheet asked for alone fails.
TEST_F(EngineEndToEnd, EverySheetSkipsAChartSheet) {
  testkit::XlsxBuilder b;
  b.add_sheet("First").text(1, 1, "one");
  b.add_chart_sheet("Chart");
  b.add_sheet("Third").text(1, 1, "three");
  b.save(in_ + "charted.xlsx");
  const std::string log = dir_ + "run.log";
  // The workbook order is first sheet, chart sheet, third sheet.
  Options({"Source=" + in_ + "charted.xlsx", "Target=" + dir_ + "out", "Sheet=-1", "LogFile=" + log});
  voMain->Run();
  EXPECT_EQ(ReadFile(log).rfind("Success => ", 0), 0u) << ReadFile(log);
  EXPECT_EQ(ReadFile(out_ + "Sheet1_charted.csv"), "one\r\n");
  // The chart sheet gets no file, and the third sheet keeps the number 3 instead of moving up to
  // 2.
  EXPECT_FALSE(Exists(out_ + "Sheet2_charted.csv"));
  EXPECT_EQ(ReadFile(out_ + "Sheet3_charted.csv"), "three\r\n");

  // AllSheets=0 with Sheet=2 asks for the chart sheet alone, into a folder of its own.
  Options({"Source=" + in_ + "charted.xlsx", "Target=" + dir_ + "alone", "AllSheets=0", "Sheet=2", "LogFile=" + log});
  voMain->Run();
  EXPECT_NE(ReadFile(log).find("Failure => " + in_ + "charted.xlsx => The sheet \"Chart\" is a chart sheet and cannot be saved as CSV"),
            std::string::npos)
      << ReadFile(log);
}

// A named pipe (or a link to one) that matches the mask fails its entry at once,
// naming the file, and the run goes on with the others; nothing waits for a
// writer that never comes.
TEST_F(EngineEndToEnd, ANamedPipeFailsItsEntryWithoutWaitingAndTheRunGoesOn) {
  {
    testkit::XlsxBuilder b;
    b.add_sheet("Only").number(1, 1, 5);
    b.save(in_ + "good.xlsx");
  }
  // PipeGuard creates a named pipe whose name matches the mask, and a symbolic link to it is added
  // as a second matching entry.
  testkit::PipeGuard pipe(in_ + "pipe.xlsx");
  std::filesystem::create_symlink(in_ + "pipe.xlsx", in_ + "to-pipe.xlsx");
  const std::string log = dir_ + "run.log";
  // The mask "*.xls?" matches good.xlsx, pipe.xlsx and to-pipe.xlsx.
  Options({"Source=" + in_ + "*.xls?", "Target=" + dir_ + "out", "ThreadsCount=2", "LogFile=" + log, "DeleteSource=1"});
  voMain->Run();
  pipe.done();
  // released() must stay false, which the test reads as the run not having waited on the pipe.
  EXPECT_FALSE(pipe.released()) << "the run waited on the pipe";

  std::vector<std::string> lines = platform::text::split_lines(ReadFile(log));
  // The lines are sorted because two threads write them in no fixed order.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Failure => " + in_ + "pipe.xlsx => Cannot open file \"" + in_ + "pipe.xlsx\". It is a named pipe, not a file",
                       "Failure => " + in_ + "to-pipe.xlsx => Cannot open file \"" + in_ + "to-pipe.xlsx\". It is a named pipe, not a file",
                       "Success => " + in_ + "good.xlsx => " + out_ + "good.csv",
                   }));
  EXPECT_EQ(ReadFile(out_ + "good.csv"), "5\r\n");
  EXPECT_FALSE(Exists(out_ + "pipe.csv"));
  // DeleteSource applies only to successes, so the pipe stays in place.
  EXPECT_TRUE(std::filesystem::is_fifo(in_ + "pipe.xlsx")) << "a failed entry's source stays";
}

}  // namespace
}  // namespace tabrix_test
