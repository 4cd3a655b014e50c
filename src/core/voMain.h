// The unattended run: searches the project's source, converts every file found on
// the project's number of workers, waits until every worker has ended, adds the run
// to the persistent counters, reports failures through the link builder and writes
// one result line per file to the file named by "LogFile". It shows nothing and
// writes nothing to the console; errors that escape Run are platform::Exception
// for start-up's last-resort handler. Before anything is converted, Run fails on a
// web address as the source, a source folder that does not exist, a "RegExt" that
// is not a valid expression, an empty "Target" and a log file that cannot be
// created; the log is created (or emptied) when the run starts and every result
// line is appended to it as it is reported, so a killed run keeps the record of
// what it did.
//
// SIGINT, SIGTERM and SIGHUP during Run stop the hand-out of entries; the workers
// finish the workbook in hand (or abandon it between two sheets, leaving its
// source alone), the counters, the report and the log are completed, and
// InterruptSignal() tells the caller which signal ended the run. A second signal
// has its default effect.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TvoBatch;
class TvoConvertor;
class TvoProgress;
struct TvoNode;
struct TvoRunFigures;

class TvoMain {
 public:
  TvoMain() = default;
  virtual ~TvoMain();
  TvoMain(const TvoMain&) = delete;
  TvoMain& operator=(const TvoMain&) = delete;

  // The whole unattended run; returns when it is finished.
  void Run();
  // The workers' result handler: appends the entry's result line to FLog. Safe
  // from several workers at once.
  void NodeConverted(TvoBatch* Batch, TvoNode* Node);
  // Counters, error report and log file, once every worker has ended.
  void Finish();
  // Stops what Run has started and waits for it: no entry is handed out any more,
  // the search ends, and every worker already started finishes the workbook in
  // hand and ends. Returns once none of these threads runs; at once when nothing
  // runs. Run does this before an error leaves it, the destructor too, so that no
  // thread goes on using this object, the project or the matcher after them.
  void Halt() noexcept;

  // "Success", "Failure" or "Running", " => ", the source, " => ", the result text.
  static std::string ResultLine(const TvoNode& Node);
  // The texts separated by ","; a text with a character of code 32 or below, a ","
  // or a double quote is enclosed in double quotes with inner quotes doubled; a
  // list holding only one empty text gives "".
  static std::string CommaText(const std::vector<std::string>& Texts);

  // A copy of the result lines, in the order of the reports.
  std::vector<std::string> Log() const;
  // The signal that interrupted the last Run, 0 when none did.
  int InterruptSignal() const { return FSignal; }

  // The figures of the progress line and the summary: counts of the batch, the
  // entries kept by "IsOverwrite" skip, the rows written since Rows0, the entry
  // handed out last.
  TvoRunFigures Figures(const TvoProgress& Progress, std::uint64_t Rows0);

  std::shared_ptr<TvoBatch> FBatch;
  std::shared_ptr<TvoConvertor> FConvertor;

 private:
  void OpenLogFile();
  void CloseLogFile();

  mutable std::mutex FLogLock;
  std::vector<std::string> FLog;  // guarded by FLogLock
  std::string FLogName;           // "LogFile" of the run; empty when none is written
  std::FILE* FLogFile = nullptr;  // guarded by FLogLock
  int FLogError = 0;              // the first failure to write the log (errno)
  int FSignal = 0;
  std::atomic<std::int32_t> FSkipped{0};
};

extern TvoMain* voMain;

// Whether Source is a web address (http:// or https://, letters in any case);
// such a source can only be converted from the window.
bool voIsWebAddress(std::string_view Source);
