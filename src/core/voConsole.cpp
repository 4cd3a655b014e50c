/*
 * Builds what the program prints on a console: the usage and version texts, and the progress line
 * and summary of an unattended run. voProgressLine turns TvoRunFigures into one line that fits the
 * terminal width. TvoProgress::Update throttles redraws of that line, and Finish replaces it with
 * voSummaryLine. Both go through Draw, which remembers the width of the last line so a shorter one
 * can blank out its leftovers. TerminalSafe is shared by voTerminalText and the progress line, so
 * file names reach the terminal without control characters.
 */
#include "core/voConsole.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "batch/VBScriptRegex.h"
#include "convert/voExcelOle.h"
#include "convert/voTabrix.h"
#include "core/voStartup.h"
#include "platform/automation.h"
#include "platform/text.h"

namespace {

// Counts code points, not display cells, so a wide or combining character counts as one column.
std::size_t Columns(std::string_view Text) { return platform::text::utf8_to_utf32(Text).size(); }

// A file name as the terminal may be given it: every control character (C0, DEL
// and the C1 range, which some terminals obey too) becomes "?", so that a name
// cannot move the cursor, send escape sequences or break the line. Bytes that are
// not UTF-8 have become U+FFFD on the way.
std::u32string TerminalSafe(std::string_view Name) {
  std::u32string text = platform::text::utf8_to_utf32(Name);
  for (char32_t& c : text) {
    // Turns tab, newline, escape, DEL and the C1 range 0x80–0x9F into "?". Printable characters
    // above 0x9F stay unchanged.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U'?';
  }
  return text;
}

}  // namespace

std::string voTerminalText(std::string_view Text) { return platform::text::utf32_to_utf8(TerminalSafe(Text)); }

namespace {

double SteadySeconds() {
  // The epoch of steady_clock has no fixed meaning, so only differences of these values matter.
  // FStart is subtracted from every later reading.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TvoConsoleRequest voConsoleRequest(std::string_view Param1) {
  // Matches are exact and case-sensitive apart from "-H". "-help" and "--HELP" give None.
  if (Param1 == "--help" || Param1 == "-h" || Param1 == "-H") return TvoConsoleRequest::Help;
  if (Param1 == "--version") return TvoConsoleRequest::Version;
  return TvoConsoleRequest::None;
}

std::string voUsageText() {
  // The status numbers come from the constants, so the text follows them. With kSignalStatusBase
  // 128, SIGINT would read 130.
  const std::string failure = std::to_string(kFailureStatus);
  const std::string no_window = std::to_string(kNoWindowStatus);
  return std::string(kTabrixTitle) +
         " converts spreadsheet workbooks to CSV files in batches.\n"
         "\n"
         "Usage: tabrix [ARGUMENT]     (only the first argument is read)\n"
         "  (none)                     open the default project tabrix.batch-tabrix beside the program\n"
         "  PROJECT.batch-tabrix       open that project file\n"
         "  BOOK.xlsx                  that workbook is the source; the target is its folder unless set\n"
         "  -P:NAME=VALUE;NAME=VALUE   the options themselves are the project (\",\" separates too)\n"
         "  -I[EXTRA], -U              install or uninstall notification: open the product page, end\n"
         "  -h, --help                 show this text\n"
         "  --version                  show the versions\n"
         "\n"
         "Options (NAME=VALUE lines of a project file, or after -P):\n"
         "  Source=FOLDER/MASK         what to convert, such as /data/in/*.xls?\n"
         "  Target=FOLDER              where the CSV files go\n"
         "  Subdir=1                   search the subfolders too\n"
         "  ThreadsCount=N             worker threads (1)\n"
         "  IsOverwrite=True|skip|False  an existing CSV: replace it, keep it, or write beside it\n"
         "  KeepTargetSubdirs=0        all CSV files straight into Target\n"
         "  AllSheets=1, Sheet=-1      every sheet to its own file; Sheet=0 the active sheet;\n"
         "                             AllSheets=0 with Sheet=N the N-th sheet\n"
         "  KeepFileTime, DeleteSource, RenameSource=SUFFIX   what happens to the workbook after\n"
         "  ReadOnly, SkipPassword, SkipHidden, RegExt=EXPRESSION\n"
         "  PureConsole=1              run unattended, without a window\n"
         "  LogFile=FILE               one result line per file\n"
         "Booleans are numbers (non-zero is true) or True and False.\n"
         "\n"
         "An unattended run shows a progress line and a summary on standard error when that\n"
         "is a terminal, and prints nothing otherwise.\n"
         "\n"
         "Exit status:\n"
         "  0  normal end (files that failed are in the log)\n"
         "  " + failure + "  an error ended the program; its message is on standard error\n"
         "  " + no_window + "  a windowed start in a build without the window\n"
         "  " + std::to_string(kSignalStatusBase) + "+N  an unattended run stopped by signal N (SIGINT " +
         std::to_string(kSignalStatusBase + 2) + ", SIGTERM " + std::to_string(kSignalStatusBase + 15) + ")\n"
         "\n"
         "Example:\n"
         "  tabrix \"-P:Source=/data/in/*.xls?;Target=/data/out/;Subdir=1;PureConsole=1;LogFile=run.log\"\n";
}

std::string voVersionText() {
  namespace au = platform::automation;
  std::string engine = "not available";
  // Every failure is swallowed, including initialising automation on this thread, so the engine
  // stays "not available". An object is created only when the ProgID is registered.
  try {
    au::initialize_thread();
    if (au::is_registered(kExcelProgId)) engine = au::call(au::create_object(kExcelProgId), "Version").as_string();
  } catch (...) {
  }
  return std::string(kTabrixTitle) + " " + kTabrixVersion + "\n" + "Spreadsheet engine " + engine +
         " (answers as " + kExcelProgId + ")\n" + "Regular expressions: " + Regex::EngineVersion() + "\n";
}

std::string voElapsedText(double Seconds) {
  // A negative time shows as "0.0s".
  if (Seconds < 0) Seconds = 0;
  char buf[32];
  if (Seconds < 60) {
    std::snprintf(buf, sizeof buf, "%.1fs", Seconds);
    return buf;
  }
  // Truncates rather than rounds. 125.7 gives "2:05", and 3725.9 gives whole 3725 and "1:02:05".
  const auto whole = static_cast<std::uint64_t>(Seconds);
  if (whole < 3600) {
    std::snprintf(buf, sizeof buf, "%u:%02u", static_cast<unsigned>(whole / 60), static_cast<unsigned>(whole % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%llu:%02u:%02u", static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned>(whole / 60 % 60), static_cast<unsigned>(whole % 60));
  }
  return buf;
}

std::string voGroupedNumber(std::uint64_t Value) {
  std::string digits = std::to_string(Value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit whose count of remaining digits is a multiple of 3. For
    // "1234567" (size 7), that happens at i=1 (6 left) and i=4 (3 left). 0 gives "0".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string voProgressLine(const TvoRunFigures& F, std::size_t Width) {
  std::string line = std::to_string(F.Found) + " found, " + std::to_string(F.Converted) + " converted, " +
                     std::to_string(F.Failed) + " failed, " + voElapsedText(F.Seconds);
  // Width 0 or 1 leaves no room at all, so the result is empty.
  if (Width < 2) return {};
  // One column is always left free, as the header promises Width - 1 at most.
  const std::size_t room = Width - 1;
  std::size_t used = Columns(line);
  // The figures line is ASCII, so cutting code points here is cutting characters.
  if (used > room) return platform::text::utf32_to_utf8(platform::text::utf8_to_utf32(line).substr(0, room));
  // The file is added only when more than 3 columns would remain after " | ".
  if (F.CurrentFile.empty() || used + 3 >= room) return line;
  // " | " and the file, its start cut off when it is too long.
  const std::u32string file = TerminalSafe(F.CurrentFile);
  const std::size_t left = room - used - 3;
  line += " | ";
  if (file.size() <= left) return line + platform::text::utf32_to_utf8(file);
  if (left <= 3) return line + std::string(left, '.');
  // For example, room 79 and used 40 give left 36. A 50-character name becomes "..." plus its last
  // 33 characters.
  return line + "..." + platform::text::utf32_to_utf8(file.substr(file.size() - (left - 3)));
}

std::string voSummaryLine(const TvoRunFigures& F) {
  // The floor only guards the division. The elapsed text still uses F.Seconds itself. 1000 rows in
  // 0.5s shows 2,000 rows/s, rounded by the +0.5.
  const double seconds = F.Seconds > 0.001 ? F.Seconds : 0.001;
  return std::to_string(F.Converted) + " converted, " + std::to_string(F.Failed) + " failed, " +
         std::to_string(F.Skipped) + " skipped in " + voElapsedText(F.Seconds) + " (" + voGroupedNumber(F.Rows) +
         " rows, " + voGroupedNumber(static_cast<std::uint64_t>(static_cast<double>(F.Rows) / seconds + 0.5)) +
         " rows/s)";
}

// FNow is declared before FStart, so it is set up when FStart reads it. A null Out forces
// FTerminal false, so Draw never writes to a null stream.
TvoProgress::TvoProgress(std::FILE* Out, bool Terminal, std::size_t Width, TClock Now)
    : FOut(Out), FTerminal(Terminal && Out), FWidth(Width), FNow(Now ? std::move(Now) : TClock(SteadySeconds)),
      FStart(FNow()) {}

TvoProgress TvoProgress::ForStandardError() {
  const bool terminal = isatty(STDERR_FILENO) == 1;
  std::size_t width = kDefaultTerminalWidth;
  winsize size{};
  // The width stays kDefaultTerminalWidth when stderr is no terminal, the ioctl fails or it
  // reports 0 columns.
  if (terminal && ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) width = size.ws_col;
  return TvoProgress(stderr, terminal, width);
}

double TvoProgress::Elapsed() const { return FNow() - FStart; }

void TvoProgress::Update(const TvoRunFigures& Figures) {
  if (!FTerminal) return;
  const double now = FNow();
  // The first call always draws, because FLastDraw starts at -1. Figures passed within the
  // interval are dropped, not queued.
  if (FLastDraw >= 0 && now - FLastDraw < kProgressInterval) return;
  FLastDraw = now;
  Draw(voProgressLine(Figures, FWidth), false);
}

void TvoProgress::Finish(const TvoRunFigures& Figures) {
  if (!FTerminal) return;
  // Unlike Update, Finish has no throttle, so the summary is drawn even right after a redraw.
  Draw(voSummaryLine(Figures), true);
}

void TvoProgress::Draw(const std::string& Text, bool End) {
  std::string out = "\r" + Text;
  const std::size_t columns = Columns(Text);
  // Blanks over what is left of the longer line before, then back to its start.
  if (columns < FLastColumns) out += std::string(FLastColumns - columns, ' ');
  out += End ? "\n" : "";
  // After a final line the cursor is on a fresh line, so the next draw must not pad against the
  // old width.
  FLastColumns = End ? 0 : columns;
  std::fwrite(out.data(), 1, out.size(), FOut);
  // Flushes so each redraw shows at once, whatever buffering Out has.
  std::fflush(FOut);
}
