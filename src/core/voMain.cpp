#include "core/voMain.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

#include "platform/error.h"
#include "platform/path.h"

#include "batch/voBatch.h"
#include "convert/voConvertor.h"
#include "core/voConsole.h"
#include "core/voInfo.h"
#include "core/voProject.h"
#include "platform/counters.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/thread.h"

TvoMain* voMain = nullptr;

namespace {
// The main thread's poll while the workers run.
constexpr int kWaitStepMs = 100;
}  // namespace

TvoMain::~TvoMain() { Halt(); }

std::string TvoMain::ResultLine(const TvoNode& Node) {
  const char* word = Node.Status == TvoNode::Success   ? "Success"
                     : Node.Status == TvoNode::Failure ? "Failure"
                                                       : "Running";
  return std::string(word) + " => " + Node.SourceFile + " => " + Node.ResultText;
}

std::string TvoMain::CommaText(const std::vector<std::string>& Texts) {
  if (Texts.size() == 1 && Texts[0].empty()) return "\"\"";
  std::string out;
  for (std::size_t i = 0; i < Texts.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& s = Texts[i];
    bool quote = false;
    for (const char c : s) {
      if (static_cast<unsigned char>(c) <= 32 || c == ',' || c == '"') {
        quote = true;
        break;
      }
    }
    if (!quote) {
      out += s;
      continue;
    }
    out += '"';
    for (const char c : s) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

bool voIsWebAddress(std::string_view Source) {
  return platform::text::starts_with_nocase(Source, "http://") || platform::text::starts_with_nocase(Source, "https://");
}

namespace {

// The signal that asked the running unattended run to stop; 0 while none did.
std::atomic<int> g_stop_signal{0};
// The batch of the running unattended run: the handler stops its hand-out at once,
// so that a worker between two sheets sees the stop without waiting for the
// main thread's next look.
std::atomic<TvoBatch*> g_running_batch{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<TvoBatch*>::is_always_lock_free);

extern "C" void OnStopSignal(int Signal) {
  g_stop_signal.store(Signal);
  if (TvoBatch* batch = g_running_batch.load()) batch->StopHandOutFromSignal();
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Catches the stop signals for the length of a run. The first one is only noted
// (the handler resets itself, so a second one ends the process at once); the
// previous dispositions come back at the end.
class StopSignals {
 public:
  StopSignals() {
    g_stop_signal.store(0);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sa.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &sa, &old_[i]);
  }
  ~StopSignals() {
    g_running_batch.store(nullptr);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &old_[i], nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  static int Received() { return g_stop_signal.load(); }
  static void Watch(TvoBatch* Batch) {
    g_running_batch.store(Batch);
    // A signal that came before the batch existed stops it all the same.
    if (Batch && g_stop_signal.load() != 0) Batch->StopHandOutFromSignal();
  }

 private:
  struct sigaction old_[std::size(kStopSignals)] {};
};

}  // namespace

void TvoMain::Run() {
  {
    std::lock_guard lock(FLogLock);
    FLog.clear();
  }
  FSignal = 0;
  StopSignals signals;
  FSkipped.store(0);
  // The progress line, on standard error only when that is a terminal.
  TvoProgress progress = TvoProgress::ForStandardError();
  const std::uint64_t rows0 = platform::counters::csv_rows();

  const bool subdir = voProject->Subdir();
  const std::string source = voProject->Source();
  if (voIsWebAddress(source))
    throw platform::Exception("Web addresses are not a source of unattended runs: " + source);
  {
    const std::string folder = platform::path::folder_part(TvoBatch::NormalizePath(source));
    if (!platform::path::dir_exists(folder.empty() ? std::string(".") : folder))
      throw platform::Exception("The source folder " + folder + " does not exist");
  }
  const std::string target = voProject->TargetFolder();
  FConvertor.reset();
  FBatch = std::make_shared<TvoBatch>();
  StopSignals::Watch(FBatch.get());
  try {
    FBatch->Start(source, target, subdir);
    OpenLogFile();

    FConvertor = TvoConvertor::CreateWorkers(FBatch, voProject->TargetFolder(),
                                             [this](TvoBatch* Batch, TvoNode* Node) { NodeConverted(Batch, Node); });
    // OnFinish stays empty: this thread serves no synchronisation while it waits.
    // One per worker of the chain: the first worker's FThreadsCount, or 1 when
    // that is below 1.
    LiveWorkers.store(FConvertor->ChainLength());
    // A worker whose thread cannot be created (too many threads for the system's
    // limits) throws here, after the ones before it have started.
    FConvertor->StartChain();
    voInfo->UpdateCounter("C", 0, 1);

    while (LiveWorkers.load() > 0) {
      if (FSignal == 0 && StopSignals::Received() != 0) {
        // No more entries: the search stops and the workers end after the
        // workbook in hand.
        FSignal = StopSignals::Received();
        FBatch->terminate();
        FBatch->StopHandOut();
      }
      platform::sleep_ms(kWaitStepMs);
      progress.Update(Figures(progress, rows0));
    }
  } catch (...) {
    // The search and the workers already started use this object, the project and
    // the matcher, which the caller frees on its way out: they end first.
    Halt();
    throw;
  }
  if (FSignal == 0) FSignal = StopSignals::Received();
  progress.Finish(Figures(progress, rows0));
  Finish();
}

void TvoMain::Halt() noexcept {
  try {
    if (FBatch) {
      FBatch->StopHandOut();
      FBatch->terminate();
    }
    // A worker that was never started (or whose thread could not be created)
    // returns at once.
    for (TvoConvertor* w = FConvertor.get(); w; w = w->NextWorker().get()) w->wait();
    if (FBatch) FBatch->Destroy();
    // The workers that never started will not count themselves out.
    LiveWorkers.store(0);
  } catch (...) {
    // Only the locks can throw here, and they do not in practice.
  }
}

void TvoMain::OpenLogFile() {
  std::lock_guard lock(FLogLock);
  FLogName = voProject->GetValue("LogFile");
  FLogError = 0;
  if (FLogName.empty()) return;
  FLogFile = std::fopen(FLogName.c_str(), "wb");
  if (!FLogFile) platform::throw_file_error("Cannot create file", FLogName, errno);
}

void TvoMain::CloseLogFile() {
  std::lock_guard lock(FLogLock);
  if (FLogFile && std::fclose(FLogFile) != 0 && FLogError == 0) FLogError = errno;
  FLogFile = nullptr;
  if (FLogError != 0) platform::throw_file_error("Cannot write file", FLogName, FLogError);
}

void TvoMain::NodeConverted(TvoBatch*, TvoNode* Node) {
  if (Node->Status == TvoNode::Success && Node->ResultText.empty()) FSkipped.fetch_add(1);
  std::string line = ResultLine(*Node);
  std::lock_guard lock(FLogLock);
  if (FLogFile && FLogError == 0) {
    // Each line is on disk as soon as it is reported.
    const std::string text = line + "\r\n";
    if (std::fwrite(text.data(), 1, text.size(), FLogFile) != text.size() || std::fflush(FLogFile) != 0)
      FLogError = errno ? errno : EIO;
  }
  FLog.push_back(std::move(line));
}

std::vector<std::string> TvoMain::Log() const {
  std::lock_guard lock(FLogLock);
  return FLog;
}

TvoRunFigures TvoMain::Figures(const TvoProgress& Progress, std::uint64_t Rows0) {
  TvoRunFigures f;
  f.Found = FBatch->Count();
  f.Failed = FBatch->FailureCount.load();
  f.Skipped = FSkipped.load();
  f.Converted = FBatch->SuccessCount.load();  // a skipped entry is no success of the batch
  f.Rows = platform::counters::csv_rows() - Rows0;
  f.Seconds = Progress.Elapsed();
  TvoNodeList& list = FBatch->LockList();
  const std::int32_t taken = FBatch->NextIndex.load();
  if (taken > 0 && static_cast<std::size_t>(taken) <= list.size())
    f.CurrentFile = list[static_cast<std::size_t>(taken) - 1]->SourceFile;
  FBatch->UnlockList();
  return f;
}

void TvoMain::Finish() {
  voInfo->UpdateCounter("A", 0, FBatch->Count());
  voInfo->UpdateCounter("S", 0, FBatch->SuccessCount.load());
  voInfo->UpdateCounter("F", 0, FBatch->FailureCount.load());

  if (FBatch->FailureCount.load() > 0) voInfo->ReportFailures(FBatch->FailureTexts());

  CloseLogFile();
}
