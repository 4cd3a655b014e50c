// The terminal side of the program: the usage and version requests, the progress
// line and the summary of an unattended run (text, width, rate of redraws, and
// nothing at all when the output is no terminal).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/voConsole.h"
#include "core/voStartup.h"

namespace {

TEST(ConsoleRequest, HelpAndVersionSwitches) {
  EXPECT_EQ(voConsoleRequest("--help"), TvoConsoleRequest::Help);
  EXPECT_EQ(voConsoleRequest("-h"), TvoConsoleRequest::Help);
  EXPECT_EQ(voConsoleRequest("-H"), TvoConsoleRequest::Help);
  EXPECT_EQ(voConsoleRequest("--version"), TvoConsoleRequest::Version);
  for (const char* other : {"", "-", "--", "-help", "--helpme", "-v", "-Version", "/h", "help.batch-tabrix"})
    EXPECT_EQ(voConsoleRequest(other), TvoConsoleRequest::None) << other;
}

TEST(ConsoleUsage, NamesTheArgumentFormsTheExitStatusesAndAnExample) {
  const std::string usage = voUsageText();
  for (const char* part : {"Usage: tabrix", ".batch-tabrix", "-P:", "-U", "--version", "PureConsole=1", "LogFile=",
                           "Exit status", "Example:"})
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  EXPECT_NE(usage.find("  " + std::to_string(kFailureStatus) + "  an error"), std::string::npos);
  EXPECT_NE(usage.find("  " + std::to_string(kNoWindowStatus) + "  a windowed start"), std::string::npos);
  // Fits a terminal of 100 columns.
  std::size_t start = 0;
  for (std::size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 100u) << usage.substr(start, end - start);
}

TEST(ConsoleVersion, TheProgramTheSpreadsheetEngineAndTheExpressionEngine) {
  const std::string text = voVersionText();
  EXPECT_EQ(text.rfind("Tabrix Converter 2020.12.1118.2541\n", 0), 0u) << text;
  EXPECT_NE(text.find("Spreadsheet engine "), std::string::npos) << text;
  EXPECT_NE(text.find("Regular expressions: PCRE2 10."), std::string::npos) << text;
}

TEST(ConsoleFormat, ElapsedTimesAndGroupedNumbers) {
  EXPECT_EQ(voElapsedText(0), "0.0s");
  EXPECT_EQ(voElapsedText(7.34), "7.3s");
  EXPECT_EQ(voElapsedText(-1), "0.0s");
  EXPECT_EQ(voElapsedText(125.9), "2:05");
  EXPECT_EQ(voElapsedText(3725), "1:02:05");
  EXPECT_EQ(voGroupedNumber(0), "0");
  EXPECT_EQ(voGroupedNumber(999), "999");
  EXPECT_EQ(voGroupedNumber(1000), "1,000");
  EXPECT_EQ(voGroupedNumber(1234567), "1,234,567");
}

TvoRunFigures Sample(std::string File) {
  TvoRunFigures f;
  f.Found = 120;
  f.Converted = 97;
  f.Failed = 2;
  f.Skipped = 1;
  f.Seconds = 14.25;
  f.Rows = 52310;
  f.CurrentFile = std::move(File);
  return f;
}

TEST(ConsoleFormat, ProgressLineFitsTheWidthAndCutsTheFileFromItsStart) {
  const std::string counts = "120 found, 97 converted, 2 failed, 14.2s";
  EXPECT_EQ(voProgressLine(Sample("/in/a.xlsx"), 80), counts + " | /in/a.xlsx");
  EXPECT_EQ(voProgressLine(Sample(""), 80), counts);
  // Room for 50 columns (one less than the width): the file keeps its end.
  const std::string cut = voProgressLine(Sample("/data/in/2026/quarterly/report.xlsx"), 51);
  EXPECT_EQ(cut, counts + " | ...xlsx");
  EXPECT_EQ(cut.size(), 50u);
  // Columns are code points, not bytes.
  const std::string wide = voProgressLine(Sample("/in/ÄÖÜäöü/état.xlsx"), 58);
  EXPECT_EQ(wide, counts + " | ...ü/état.xlsx");
  // Too narrow for the file, or even for the counts.
  EXPECT_EQ(voProgressLine(Sample("/in/a.xlsx"), 43), counts);
  EXPECT_EQ(voProgressLine(Sample("/in/a.xlsx"), 11), "120 found,");
  EXPECT_EQ(voProgressLine(Sample("/in/a.xlsx"), 0), "");
}

TEST(ConsoleFormat, ControlCharactersOfAFileNameNeverReachTheTerminal) {
  const std::string counts = "120 found, 97 converted, 2 failed, 14.2s | ";
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"/in/\x1b]0;owned\x07" "a.xlsx", "/in/?]0;owned?a.xlsx"},  // set the window title
      {"/in/\x1b[2J\x1b[Hb.xlsx", "/in/?[2J?[Hb.xlsx"},        // clear the screen
      {"/in/two\nlines\r.xlsx", "/in/two?lines?.xlsx"},
      {"/in/tab\tdel\x7f.xlsx", "/in/tab?del?.xlsx"},
      {"/in/c1\xc2\x9b" "31m.xlsx", "/in/c1?31m.xlsx"},             // U+009B, the one-character CSI
      {"/in/raw\x9b.xlsx", "/in/raw\xef\xbf\xbd.xlsx"},               // not UTF-8: U+FFFD
      {"/in/ÄÖÜ état.xlsx", "/in/ÄÖÜ état.xlsx"},                    // printable text is kept
  };
  for (const Case& c : cases) EXPECT_EQ(voProgressLine(Sample(c.name), 200), counts + c.shown) << c.shown;
  // The same for the messages written to standard error, which name files too.
  for (const Case& c : cases)
    EXPECT_EQ(voTerminalText("Cannot open file \"" + c.name + "\""), "Cannot open file \"" + c.shown + "\"") << c.shown;
  // The cut keeps the end of the cleaned name; the columns stay one per character.
  const std::string cut = voProgressLine(Sample("/in/\x1b[31mred\x1b[0m.xlsx"), 59);
  EXPECT_EQ(cut, counts + "...red?[0m.xlsx");
  EXPECT_EQ(cut.size(), 58u);
}

TEST(ConsoleFormat, SummaryLine) {
  EXPECT_EQ(voSummaryLine(Sample("x")), "97 converted, 2 failed, 1 skipped in 14.2s (52,310 rows, 3,671 rows/s)");
  TvoRunFigures none;
  EXPECT_EQ(voSummaryLine(none), "0 converted, 0 failed, 0 skipped in 0.0s (0 rows, 0 rows/s)");
}

// What a progress object wrote into a temporary file.
class ProgressOutput : public ::testing::Test {
 protected:
  void SetUp() override { file_ = std::tmpfile(); }
  void TearDown() override { std::fclose(file_); }
  std::string Written() {
    std::fflush(file_);
    std::rewind(file_);
    std::string s;
    for (int c; (c = std::fgetc(file_)) != EOF;) s += static_cast<char>(c);
    return s;
  }
  std::FILE* file_ = nullptr;
  double now_ = 100;
  TvoProgress::TClock Clock() {
    return [this] { return now_; };
  }
};

TEST_F(ProgressOutput, RedrawsInPlaceAtMostTenTimesASecond) {
  TvoProgress p(file_, true, 80, Clock());
  TvoRunFigures f = Sample("/in/long-name.xlsx");
  f.Seconds = 1;
  p.Update(f);  // the first one shows at once
  now_ += 0.05;
  f.CurrentFile = "/in/b.xlsx";
  p.Update(f);  // too soon
  now_ += 0.06;
  p.Update(f);
  EXPECT_NEAR(p.Elapsed(), 0.11, 1e-9);
  const std::string first = "\r120 found, 97 converted, 2 failed, 1.0s | /in/long-name.xlsx";
  // The shorter line blanks out what is left of the longer one.
  const std::string second = "\r120 found, 97 converted, 2 failed, 1.0s | /in/b.xlsx" + std::string(8, ' ');
  EXPECT_EQ(Written(), first + second);
  p.Finish(Sample(""));
  EXPECT_EQ(Written(), first + second + "\r" + voSummaryLine(Sample("")) + "\n");
}

TEST_F(ProgressOutput, NoTerminalMeansNothingAtAll) {
  TvoProgress p(file_, false, 80, Clock());
  EXPECT_FALSE(p.Active());
  for (int i = 0; i < 5; ++i, now_ += 1) p.Update(Sample("/in/a.xlsx"));
  p.Finish(Sample(""));
  EXPECT_EQ(Written(), "");
}

}  // namespace
