// Run control and the result list of the main window: Search, Convert, Start,
// Pause, Stop, the end of a run with its counters, error report, log file and
// repeat, the list's reports from other threads, export, and the list's commands.
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QMenu>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

#include "batch/voBatch.h"
#include "convert/voConvertor.h"
#include "core/voFileUtils.h"
#include "core/voInfo.h"
#include "core/voMain.h"
#include "core/voProject.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "ui/voFormMain.h"
#include "ui/voQtSupport.h"

namespace path = platform::path;

void TvoListSink::Report(const std::shared_ptr<TvoListSink>& Sink, std::uint64_t Serial, TvoListUpdate Update) {
  // Any thread. The first report of an empty queue asks the main thread to empty it.
  bool first;
  {
    std::lock_guard lock(Sink->Lock);
    first = Sink->Queue.empty();
    Sink->Queue.emplace_back(Serial, std::move(Update));
  }
  if (first) {
    std::weak_ptr<TvoListSink> sink = Sink;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [sink] {
          if (auto s = sink.lock())
            if (s->Window) s->Window->FlushReports();
        },
        Qt::QueuedConnection);
  }
}

void TvoFrmMain::FlushReports() {
  std::vector<std::pair<std::uint64_t, TvoListUpdate>> queue;
  {
    std::lock_guard lock(FSink->Lock);
    queue.swap(FSink->Queue);
  }
  std::vector<TvoListUpdate> updates;
  updates.reserve(queue.size());
  // Reports of a batch that is no longer the list's batch are dropped.
  for (auto& [serial, update] : queue)
    if (serial == FBatchSerial) updates.push_back(std::move(update));
  Model->Apply(updates);
  UpdateProgress();
}

void TvoFrmMain::UpdateProgress() { lblProgress->setText(ProgressText()); }

QString TvoFrmMain::ProgressText() const {
  const int total = Model->Count();
  if (total == 0) return {};
  const int done = Model->SuccessCount() + Model->FailureCount();
  return QStringLiteral("%1 of %2 files done, %3 converted, %4 failed")
      .arg(done)
      .arg(total)
      .arg(Model->SuccessCount())
      .arg(Model->FailureCount());
}

std::vector<std::string> TvoFrmMain::ListLines() const {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(Model->Count()));
  for (int i = 0; i < Model->Count(); ++i) lines.push_back(TvoResultModel::ExportLine(Model->At(i)));
  return lines;
}

void TvoFrmMain::NewBatch() {
  DetachRun();
  if (auto old = std::exchange(FBatch, nullptr)) {
    try {
      old->Destroy();
    } catch (...) {
    }
  }
  FBatch = std::make_shared<TvoBatch>();
  const std::uint64_t serial = ++FBatchSerial;
  Model->Clear();
  UpdateProgress();
  std::weak_ptr<TvoListSink> weak = FSink;
  FBatch->OnNodeAdded = [weak, serial](TvoBatch*, TvoNode* Node) {
    // On the adding thread: the search thread, or the main thread for files by hand.
    if (auto sink = weak.lock()) TvoListSink::Report(sink, serial, {Node->Index, 0, Node->SourceFile, {}, false});
  };
}

void TvoFrmMain::DetachRun() {
  if (!FRun) return;
  // The list gets a new batch while a run goes on: that run is stopped and left to
  // end on its own; it keeps its batch until its last worker has ended.
  FRun->Batch->terminate();
  FRun->First->StopChain();
  FRun.reset();
  FConvertor.reset();
  FRunning = 0;
  aStop->setData(0);
  SetIdleButtons();
}

void TvoFrmMain::ShowNode(const std::string& FileName) {
  SetDefaultTarget(path::folder_part(FileName));
  FBatch->AddFile(FileName);
  FlushReports();
}

void TvoFrmMain::aSearchExecute() {
  const std::string source = voS(eSource->text());
  if (source.empty()) {
    eSource->setFocus();
    AfterRun();
    return;
  }
  NewBatch();
  if (source.starts_with("http")) {
    ShowNode(source);
    return;
  }
  try {
    FBatch->Start(source, voS(eTarget->text()), cSubdir->isChecked());
  } catch (const platform::Exception& e) {
    // A "RegExt" that does not compile, an empty target field or a source that
    // cannot be searched stops here, before anything is listed or converted: the
    // batch is dropped, so that Convert starts nothing, the message stays where the
    // progress shows, and the failure is counted and reported like any failed
    // command. A run-and-close window still ends.
    if (auto failed = std::exchange(FBatch, nullptr)) {
      try {
        failed->Destroy();
      } catch (...) {
      }
    }
    lblProgress->setText(QString::fromStdString(e.what()));
    voHandleException(e.what());
    AfterRun();
  }
}

std::string TvoFrmMain::CutBackTarget(std::string Target) {
  // On this platform ":" is an ordinary character of a path; only the wildcards and
  // an existing file make the text no folder.
  for (;;) {
    const std::string bare = path::exclude_trailing_delim(Target);
    const bool wild = Target.find_first_of("?*") != std::string::npos;
    if (!wild && !(!bare.empty() && path::file_exists(bare))) return Target;
    std::string next = path::folder_part(bare);
    if (next == Target) return Target;
    Target = std::move(next);
  }
}

void TvoFrmMain::aConvertExecute() {
  if (eTarget->text().isEmpty()) {
    eTarget->setFocus();
    AfterRun();
    return;
  }
  std::string target = CutBackTarget(voS(eTarget->text()));
  if (target.empty()) {
    // Nothing of the text named a folder: the field is left empty and nothing runs.
    eTarget->clear();
    eTarget->setFocus();
    AfterRun();
    return;
  }
  if (voProject->FPathDelim == path::kDelim && !path::dir_exists(target)) {
    try {
      path::make_dirs(target);
    } catch (...) {
    }
  }
  if (target.back() != voProject->FPathDelim) target += voProject->FPathDelim;
  eTarget->setText(voQ(target));
  voProject->Commit(false);

  if (!FBatch) aSearchExecute();
  try {
    if (!FBatch) throw platform::Exception("No batch");
    if (FBatch->IsExhausted()) aSearchExecute();
    if (!FBatch) throw platform::Exception("No batch");
  } catch (...) {
    AfterRun();
    return;
  }

  aConvert->setEnabled(false);
  aSearchConvert->setEnabled(false);
  aSearch->setEnabled(false);

  auto run = std::make_shared<TvoRun>();
  run->Batch = FBatch;
  const std::uint64_t serial = FBatchSerial;
  std::weak_ptr<TvoListSink> weak = FSink;
  run->First = TvoConvertor::CreateWorkers(FBatch, target, [weak, serial](TvoBatch*, TvoNode* Node) {
    // NodeConverted, on the worker's thread: the entry's file and result.
    if (auto sink = weak.lock())
      TvoListSink::Report(sink, serial, {Node->Index, Node->Status, Node->SourceFile, Node->ResultText, true});
  });
  run->Running = run->First->ChainLength();
  std::erase_if(FWorkers, [](const auto& w) { return w.expired(); });
  for (TvoConvertor* c = run->First.get(); c; c = c->NextWorker().get()) FWorkers.push_back(c->weak_from_this());
  FConvertor = run->First;
  FRunning = run->Running;
  FRun = run;
  FRuns.push_back(run);
  std::weak_ptr<TvoRun> weak_run = run;
  run->First->SetOnFinish([weak, weak_run] {
    // On the main thread, while the ending worker waits.
    auto sink = weak.lock();
    auto r = weak_run.lock();
    if (sink && r && sink->Window) sink->Window->OnFinish(r);
  });

  aStop->setEnabled(true);
  bCreate->SetAction(aPause);
  aPause->setEnabled(true);
  bSearchConvert->SetAction(aStop);
  run->First->StartChain();
  voInfo->UpdateCounter("C", 0, 1);
  FStopped = false;
  // A run started by hand during a repeat's pause replaces the pending repeat.
  FRepeatTimer->stop();
}

bool TvoFrmMain::WorkersGone() {
  std::erase_if(FWorkers, [](const auto& w) { return w.expired(); });
  return FWorkers.empty() && FRuns.empty();
}

void TvoFrmMain::aSearchConvertExecute() {
  aSearchExecute();
  aConvertExecute();
}

void TvoFrmMain::aPauseExecute() {
  aPause->setEnabled(false);
  aStop->setEnabled(false);
  if (FConvertor) FConvertor->StopChain();
  aStop->setData(0);
}

void TvoFrmMain::aStopExecute() {
  FStopped = true;
  FRepeatTimer->stop();
  aPause->setEnabled(false);
  aStop->setEnabled(false);
  if (FBatch) FBatch->terminate();
  if (FConvertor) FConvertor->StopChain();
  aStop->setData(1);
}

void TvoFrmMain::SetIdleButtons() {
  aConvert->setEnabled(true);
  bCreate->SetAction(aConvert);
  aSearchConvert->setEnabled(true);
  bSearchConvert->SetAction(aSearchConvert);
  aSearch->setEnabled(true);
}

void TvoFrmMain::OnFinish(const std::shared_ptr<TvoRun>& Run) {
  --Run->Running;
  if (Run->Running > 0) {
    if (Run == FRun) FRunning = Run->Running;
    return;
  }
  std::erase(FRuns, Run);
  const bool current = Run == FRun;
  if (current) {
    FRun.reset();
    FConvertor.reset();
    FRunning = 0;
    // Every report of the run came before its workers' ends.
    FlushReports();
    voGuard([&] {
      SetIdleButtons();
      TvoBatch& batch = *Run->Batch;
      voInfo->UpdateCounter("A", 0, batch.Count());
      voInfo->UpdateCounter("S", 0, batch.SuccessCount.load());
      voInfo->UpdateCounter("F", 0, batch.FailureCount.load());
      if (batch.FailureCount.load() > 0) voInfo->ReportFailures(batch.FailureTexts());
      if (aStop->data().toInt() == 1) {
        // Forgotten, not freed: its workers may still hold it.
        if (FBatch == Run->Batch) FBatch.reset();
        aStop->setData(0);
      }
      AfterRun();
    });
  }
  if (FClosePending && FRuns.empty()) close();
}

void TvoFrmMain::AfterRun() {
  if (!voProject->RunAndClose()) return;
  const std::string log = voProject->GetValue("LogFile");
  if (!log.empty()) {
    // A log that cannot be written is reported like any failed command; the
    // window still closes or repeats.
    voGuard([&] { SaveList(log); });
  }
  if (voProject->Daemon() <= 0) {
    close();
    return;
  }
  // The next run starts from the event loop after the pause, never inside this
  // run's end; one pending repeat at most.
  if (!FStopped) FRepeatTimer->start(voProject->Daemon());
}

bool TvoFrmMain::RepeatPending() const { return FRepeatTimer->isActive(); }

void TvoFrmMain::AutoConvert() {
  // A run started by hand during the pause takes the repeat's place.
  if (voProject->RunAndClose() && !FRun && !FStopped) aConvertExecute();
}

void TvoFrmMain::SaveList(const std::string& Path) {
  FlushReports();
  // A missing folder is made first (a failure there shows in the write).
  const std::string folder = path::folder_part(Path);
  if (!folder.empty() && !path::dir_exists(folder)) {
    try {
      path::make_dirs(folder);
    } catch (...) {
    }
  }
  platform::file::write_all_atomic(Path, platform::text::join_lines(ListLines()));
}

void TvoFrmMain::ExportList1Click() {
  std::string name;
  if (SaveFileDialog("Log File|*.log", ".log", name)) SaveList(name);
}

void TvoFrmMain::aViewExecute() {
  if (eTarget->text().isEmpty()) {
    eTarget->setFocus();
    return;
  }
  platform::shell::open(voS(eTarget->text()));
}

void TvoFrmMain::OpenSelectedSource(bool FolderOnly) {
  const QModelIndexList rows = lViewer->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  int first = rows.front().row();
  for (const auto& r : rows) first = std::min(first, r.row());
  std::string file = voS(Model->At(first).File);
  if (FolderOnly) file = path::folder_part(file);
  platform::shell::open(file);
}

void TvoFrmMain::pm1Popup() {
  const bool selected = lViewer->selectionModel()->hasSelection();
  OpenSource1->setEnabled(selected);
  ViewSource1->setEnabled(OpenSource1->isEnabled());
}
