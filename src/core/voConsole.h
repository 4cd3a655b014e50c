// What the program says on a terminal: the usage (--help, -h), the versions
// (--version), and the progress line and one-line summary of an unattended run.
// Answering --help or --version creates nothing, counts no start and writes no
// file. The progress goes to standard error only when that is a terminal, so that
// cron jobs and pipes see no output at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

enum class TvoConsoleRequest { None, Help, Version };

// The request of the first argument: "--help", "-h" or "-H" the usage, "--version"
// the versions; anything else none.
TvoConsoleRequest voConsoleRequest(std::string_view Param1);
// The usage: argument forms, the options in short, exit statuses, an example.
std::string voUsageText();
// The program's version, the spreadsheet engine's (as the application object it
// registers reports it) and the regular-expression engine's.
std::string voVersionText();

// The figures of a run as the progress line and the summary show them.
struct TvoRunFigures {
  std::int32_t Found = 0;      // entries the search has found so far
  std::int32_t Converted = 0;  // successes that wrote their CSV
  std::int32_t Failed = 0;
  std::int32_t Skipped = 0;    // existing targets kept ("IsOverwrite" skip)
  std::uint64_t Rows = 0;      // CSV rows written
  double Seconds = 0;          // since the run started
  std::string CurrentFile;     // the entry handed out last
};

// "7.3s" below a minute, then "2:05" and "1:02:05".
std::string voElapsedText(double Seconds);
// 1234567 as "1,234,567".
std::string voGroupedNumber(std::uint64_t Value);
// The progress line without any control character, at most Width - 1 columns (one
// column per code point); the current file is shortened from its start to fit, and
// each control character of its name (below 0x20, 0x7F to 0x9F) is shown as "?".
std::string voProgressLine(const TvoRunFigures& Figures, std::size_t Width);
// Text for the terminal (a message naming files): each control character shown as "?".
std::string voTerminalText(std::string_view Text);
// The summary: converted, failed, skipped, time, rows and rows per second.
std::string voSummaryLine(const TvoRunFigures& Figures);

// Seconds between two redraws of the progress line at the least (ten a second).
inline constexpr double kProgressInterval = 0.1;
// Columns assumed when the terminal does not say.
inline constexpr std::size_t kDefaultTerminalWidth = 80;

class TvoProgress {
 public:
  using TClock = std::function<double()>;  // seconds on a steady clock

  // Terminal false: nothing is ever written. Now defaults to the steady clock.
  TvoProgress(std::FILE* Out, bool Terminal, std::size_t Width, TClock Now = nullptr);
  // Standard error, shown only when it is a terminal, as wide as the terminal.
  static TvoProgress ForStandardError();

  bool Active() const { return FTerminal; }
  // Seconds since the object was made.
  double Elapsed() const;
  // Redraws the line in place ("\r", the text, blanks over the rest of the last
  // one) unless the last redraw is less than kProgressInterval ago.
  void Update(const TvoRunFigures& Figures);
  // Replaces the line with the summary and ends it.
  void Finish(const TvoRunFigures& Figures);

 private:
  void Draw(const std::string& Text, bool End);

  std::FILE* FOut;
  bool FTerminal;
  std::size_t FWidth;
  TClock FNow;
  double FStart;
  double FLastDraw = -1;
  std::size_t FLastColumns = 0;
};
