// The main window: the tool bar with the project and help commands, the source and
// target rows, and the result list; run control (Search, Convert, Start, Pause,
// Stop), the end of a run, and the list's own commands.
//
// Threads: every widget is touched on the main thread only. The batch's search
// thread and the workers report entries and results into a queue that the main
// thread empties into the list, in report order; the workers' end (OnFinish)
// arrives on the main thread through the thread object's main-thread hook.
#pragma once

#include <QAction>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/voTypes.h"
#include "platform/thread.h"
#include "ui/voFormBase.h"
#include "ui/voResultModel.h"

class QCheckBox;
class QPushButton;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeView;
class TvoActionButton;
class TvoFrmCfg;
class TvoFrmMain;
class TvoQtControl;

// Where the reporters of a batch send their reports: shared by the window and the
// handlers given to the batch and the workers, so that a report arriving after the
// window has gone finds nobody and is dropped.
struct TvoListSink {
  std::mutex Lock;
  std::vector<std::pair<std::uint64_t, TvoListUpdate>> Queue;  // (batch serial, report)
  QPointer<TvoFrmMain> Window;  // read on the main thread only

  // Queues a report of the batch Serial; the main thread takes it into the list.
  static void Report(const std::shared_ptr<TvoListSink>& Sink, std::uint64_t Serial, TvoListUpdate Update);
};

// One chain of workers and its batch, from its start until its last worker ended.
struct TvoRun {
  std::shared_ptr<TvoBatch> Batch;
  std::shared_ptr<TvoConvertor> First;
  int Running = 0;  // workers that have not reported their end
};

class TvoFrmMain : public TvoFrmBase {
  Q_OBJECT
 public:
  explicit TvoFrmMain(QWidget* Parent = nullptr);
  ~TvoFrmMain() override;

  // --- main window: title, source and target, project and link commands
  virtual void RegisterOptionControls();
  void UpdateTitle();
  void SetDefaultTarget(const std::string& Folder);
  void bSourceClick();
  void bSourceFileClick();
  void bTargetClick();
  // A drop of paths at Pos (client coordinates): on the source field, the target
  // field or the result list; anywhere else it is ignored.
  void DropFiles(const QPoint& Pos, const QStringList& Paths);
  void pm2Popup();
  void RecentProjectClick(const QString& FileName);

  // --- run control and result list
  void aSearchExecute();
  void aConvertExecute();
  void aSearchConvertExecute();
  void aPauseExecute();
  void aStopExecute();
  void AfterRun();
  void AutoConvert();
  // A repeated run waits for its pause to end.
  bool RepeatPending() const;
  void NewBatch();
  // Adds a file or address to the batch by hand and lists it.
  void ShowNode(const std::string& FileName);
  void SaveList(const std::string& Path);
  void ExportList1Click();
  void aViewExecute();
  void OpenSelectedSource(bool FolderOnly);
  void pm1Popup();
  // Empties the report queue into the list now.
  void FlushReports();

  // True while any chain of workers started by this window has not reported its
  // end.
  bool HasRunningWorkers() const { return !FRuns.empty(); }
  // True once every worker this window started has also finished its last steps
  // after its end report and freed itself.
  bool WorkersGone();
  // The lines of the list in the export format.
  std::vector<std::string> ListLines() const;
  QString ProgressText() const;

  // The target cut back to a folder: while it holds "?" or "*", or names an
  // existing file (without a trailing delimiter), it becomes the folder part of
  // itself without its trailing delimiter. Ends when the text stops changing.
  static std::string CutBackTarget(std::string Target);

  // Components.
  QToolBar* ToolBar = nullptr;
  QFrame *pAction = nullptr, *pSource = nullptr, *pTarget = nullptr, *pOthers = nullptr, *pSpacer = nullptr,
         *pViewer = nullptr;
  QLineEdit *eSource = nullptr, *eTarget = nullptr;
  QLabel *lblSource = nullptr, *lblTarget = nullptr, *lblProgress = nullptr;
  QCheckBox* cSubdir = nullptr;
  QPushButton *bSource = nullptr, *bSourceFile = nullptr, *bTarget = nullptr;
  TvoActionButton *bSearch = nullptr, *bSearchConvert = nullptr, *bCreate = nullptr, *bView = nullptr;
  QTreeView* lViewer = nullptr;
  TvoResultModel* Model = nullptr;
  QAction *aConvert, *aStop, *aPause, *aSearch, *aSearchConvert, *aView, *aOpen, *aNew, *aConfig, *aSave, *aSaveAs,
      *aUpdate, *aHelp, *aHomePage, *aSupports, *aAbout;
  QMenu *pm1 = nullptr, *pm2 = nullptr;
  QAction *BrowseFiles1, *ViewSource1, *OpenSource1, *ViewOutput1, *ExportList1;
  QToolButton* tbOpen = nullptr;
  TvoFrmCfg* voFrmCfg = nullptr;

  // Run state.
  std::shared_ptr<TvoBatch> FBatch;
  std::shared_ptr<TvoConvertor> FConvertor;
  int FRunning = 0;
  bool FStopped = false;
  bool FShown = false;

 signals:
  // The window has closed for good (every worker it started has ended).
  void Closed();

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void CreateActions();
  void CreateLayout();
  QAction* MakeAction(const char* Name, const char* Caption, const char* Hint, int Icon,
                      void (TvoFrmMain::*Handler)());
  void OnFinish(const std::shared_ptr<TvoRun>& Run);
  void SetIdleButtons();
  // Stops the current chain (if any) and lets it end on its own, detached from the
  // list; its batch lives until its last worker has ended.
  void DetachRun();
  void UpdateProgress();

  std::vector<std::unique_ptr<TvoQtControl>> FControls;
  std::shared_ptr<TvoListSink> FSink;
  std::uint64_t FBatchSerial = 0;
  std::shared_ptr<TvoRun> FRun;                // the chain of the list's batch
  std::vector<std::shared_ptr<TvoRun>> FRuns;  // every chain not yet ended
  std::vector<std::weak_ptr<platform::Thread>> FWorkers;  // every worker started
  QTimer* FRepeatTimer = nullptr;
  bool FClosePending = false;
};

// The strip of the tool bar's tool button of an action.
QToolButton* voToolButtonOf(QToolBar* Bar, QAction* Action);
