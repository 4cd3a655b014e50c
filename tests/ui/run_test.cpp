// Run control and the result list against the scripted spreadsheet application:
// a run with its items, icons and result texts; the button states; Pause then
// Convert; Stop then Convert; the target cut-back; the export format; run-and-close
// with its log; "Daemon" repeats; a new batch and closing the window during a run.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTreeView>

#include <cstdlib>

#include "batch/voBatch.h"
#include "core/voInfo.h"
#include "core/voProject.h"
#include "platform/path.h"
#include "platform/text.h"
#include "ui/ui_env.h"
#include "ui/voFormMain.h"
#include "ui/voQtSupport.h"

using uitest::UiEnv;

namespace {
namespace au = platform::automation;

// Splits a log file's text into its lines, so runAndCloseWritesLogAndCloses can compare the log's
// entries as a list of strings.
std::vector<std::string> Lines(const std::string& text) { return platform::text::split_lines(text); }

// How many calls of the scripted application begin with this text.
int CallsStartingWith(const tabrix_test::ScriptedExcel& excel, const std::string& prefix) {
  // Counts the recorded calls whose text starts with the prefix. With the prefix workbooks.Open("
  // followed by a full path, it gives how often one workbook was opened. A count of 1 after Pause
  // and a second Convert shows a.xlsx was not converted twice.
  int n = 0;
  for (const auto& t : excel.Texts())
    if (t.starts_with(prefix)) ++n;
  return n;
}
}  // namespace

// Each test gets a fresh UiEnv from init, destroyed again in cleanup, so no test sees another's
// files, options, scripted failures, gate or recorded links. The gate holds a worker inside a
// workbook so the test can act while the run is still going.
class RunTest : public QObject {
  Q_OBJECT
  std::unique_ptr<UiEnv> env;

  // Source files in the scratch "in" folder, the window showing in/*.xlsx -> out/.
  TvoFrmMain* Prepare(const std::vector<std::string>& names, std::vector<std::string> options = {}) {
    // A name may hold a subfolder, as sub/b.xlsx does in searchListsFoundFiles.
    for (const auto& n : names) uitest::WriteFile(env->in + n);
    // Source and Target are added after the caller's options. The *.xlsx mask is why c.txt is
    // never listed.
    options.push_back("Source=" + env->in + "*.xlsx");
    options.push_back("Target=" + env->out);
    // The options are given before the window is shown, so Show returns a window already carrying
    // this Source and Target.
    env->Options(options);
    return env->Show();
  }

  // -1 for a row the list does not have (a failed comparison, not an abort).
  static int StatusOf(TvoFrmMain* w, int row) { return row < w->Model->Count() ? w->Model->At(row).Status : -1; }

 private slots:
  void init() { env = std::make_unique<UiEnv>(); }
  void cleanup() { env.reset(); }

  // A count of 0 stands for one worker, so the check on AppsCreated bounds it by std::max(threads,
  // 1).
  void convertListsEveryEntryWithItsResult_data() {
    QTest::addColumn<int>("threads");
    QTest::newRow("one worker") << 1;
    QTest::newRow("no count means one") << 0;
    QTest::newRow("four workers") << 4;
  }

  void convertListsEveryEntryWithItsResult() {
    QFETCH(int, threads);
    TvoFrmMain* w = Prepare({"a.xlsx", "b.xlsx", "bad.xlsx", "c.xlsx"}, {"ThreadsCount=" + std::to_string(threads)});
    // Only Open calls on workbooks whose text contains "bad" throw. The message holds spaces and a
    // question mark, so the report link below shows how it is quoted and encoded.
    env->excel->failures.push_back({"workbooks", "Open", "bad", {au::kException, "Cannot open it?"}});
    env->Trigger("aConvert");
    QVERIFY(env->WaitIdle());

    // With any number of workers, the rows stay in search order a, b, bad, c rather than in the
    // order the workers finish.
    QCOMPARE(w->Model->Count(), 4);
    const std::string in = env->in, out = env->out;
    const std::vector<std::string> files = {"a", "b", "bad", "c"};
    for (int i = 0; i < 4; ++i) {
      const auto& row = w->Model->At(i);
      QCOMPARE(row.File.toStdString(), in + files[i] + ".xlsx");
      if (files[i] == "bad") {
        QCOMPARE(row.Status, 2);
        QCOMPARE(row.Result, QStringLiteral("Cannot open it?"));
      } else {
        QCOMPARE(row.Status, 1);
        QCOMPARE(row.Result.toStdString(), out + files[i] + ".csv");
      }
      QVERIFY(!w->Model->data(w->Model->index(i, 0), Qt::DecorationRole).value<QIcon>().isNull());
    }
    // Idle again; counters; one error report, its text quoted and percent-encoded.
    QCOMPARE(w->bCreate->text(), QStringLiteral("&Convert"));
    QVERIFY(w->bSearchConvert->isHidden());
    QVERIFY(w->aSearch->isEnabled());
    // Here C rises by one for each Convert that starts a run. A is the number of entries done, S
    // the number converted and F the number failed: 4 = 3 + 1.
    QCOMPARE(voInfo->GetValue("C"), std::string("1"));
    QCOMPARE(voInfo->GetValue("A"), std::string("4"));
    QCOMPARE(voInfo->GetValue("S"), std::string("3"));
    QCOMPARE(voInfo->GetValue("F"), std::string("1"));
    const auto links = env->LinksSeen();
    QCOMPARE(links.size(), std::size_t(1));
    // The quoted message is percent-encoded: a quote mark becomes %22, a space %20 and the
    // question mark %3F. The trailing & shows more fields follow.
    QVERIFY(links[0].find("a=err&e=%22Cannot%20open%20it%3F%22&") != std::string::npos);
    // No more spreadsheet applications are started than there are workers; some workers may share
    // or need none.
    QVERIFY(env->excel->AppsCreated() <= std::max(threads, 1));
    QCOMPARE(w->ProgressText(), QStringLiteral("4 of 4 files done, 3 converted, 1 failed"));
    // Shown whole in the window of its design width.
    QCOMPARE(w->lblProgress->text(), w->ProgressText());
    QVERIFY(w->lblProgress->isVisible());
    // The label is at least as wide as its text needs, and its right edge lies inside the window,
    // so the progress text is not clipped.
    QVERIFY(w->lblProgress->width() >= w->lblProgress->sizeHint().width());
    QVERIFY(w->lblProgress->mapTo(w, QPoint(w->lblProgress->width(), 0)).x() <= w->width());
  }

  void aRunWithoutFailuresOpensNoReport() {
    TvoFrmMain* w = Prepare({"a.xlsx", "b.xlsx"});
    env->Trigger("aConvert");
    QVERIFY(env->WaitIdle());
    QCOMPARE(StatusOf(w, 0), 1);
    QCOMPARE(StatusOf(w, 1), 1);
    QCOMPARE(voInfo->GetValue("S"), std::string("2"));
    QVERIFY(env->LinksSeen().empty());
  }

  // Only the slow workbook waits at the gate, so the second worker finishes a and b and ends while
  // the first is held.
  void theRunEndsWithItsLastWorker() {
    TvoFrmMain* w = Prepare({"a.xlsx", "b.xlsx", "slow.xlsx"}, {"ThreadsCount=2"});
    env->gate_only = "slow";
    env->gate.Close();
    env->Trigger("aConvert");
    // One worker waits in the slow workbook; the other ends when nothing is left.
    QTRY_COMPARE(env->gate.Waiting(), 1);
    // FRunning counts the workers still alive: one here, the one held in slow.xlsx.
    QTRY_COMPARE(w->FRunning, 1);
    QCOMPARE(w->bCreate->text(), QStringLiteral("Pause"));
    QVERIFY(!w->aConvert->isEnabled());
    // A stays unset until the last worker ends, so the run's end is recorded only once, by that
    // worker.
    QCOMPARE(voInfo->GetValue("A"), std::string());
    env->gate.Open();
    QVERIFY(env->WaitIdle());
    QCOMPARE(w->FRunning, 0);
    QCOMPARE(voInfo->GetValue("A"), std::string("3"));
  }

  void manyEntriesKeepTheirRows() {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
      // The longest name, f299.xlsx, needs 10 bytes with its terminator, so 16 is enough.
      char name[16];
      std::snprintf(name, sizeof name, "f%03d.xlsx", i);
      names.push_back(name);
    }
    TvoFrmMain* w = Prepare(names, {"ThreadsCount=4"});
    env->Trigger("aConvert");
    // A longer wait than the default, for 300 conversions.
    QVERIFY(env->WaitIdle(30000));
    QCOMPARE(w->Model->Count(), 300);
    for (int i = 0; i < 300; ++i) {
      const auto& row = w->Model->At(i);
      QCOMPARE(row.File.toStdString(), env->in + names[static_cast<std::size_t>(i)]);
      QCOMPARE(row.Status, 1);
      // The first four characters are the name without its extension: f007.xlsx gives f007.csv.
      QCOMPARE(row.Result.toStdString(), env->out + names[static_cast<std::size_t>(i)].substr(0, 4) + ".csv");
    }
  }

  void pauseThenConvertContinues() {
    TvoFrmMain* w = Prepare({"a.xlsx", "b.xlsx", "c.xlsx"});
    env->gate.Close();
    env->Trigger("aConvert");
    // The gate holds the single worker inside a.xlsx, so Pause arrives while the first file is in
    // hand.
    QTRY_COMPARE(env->gate.Waiting(), 1);
    // Running: Pause on bCreate, Stop on bSearchConvert, the rest disabled.
    QCOMPARE(w->bCreate->text(), QStringLiteral("Pause"));
    QVERIFY(w->bCreate->isEnabled());
    QCOMPARE(w->bSearchConvert->text(), QStringLiteral("Sto&p"));
    QVERIFY(!w->bSearchConvert->isHidden());
    QVERIFY(!w->aConvert->isEnabled() && !w->aSearch->isEnabled() && !w->aSearchConvert->isEnabled());

    env->Trigger("aPause");
    // After Pause, both buttons stay disabled until the worker finishes the file it holds.
    QVERIFY(!w->bCreate->isEnabled());
    QVERIFY(!w->bSearchConvert->isEnabled());
    env->gate.Open();
    QVERIFY(env->WaitIdle());
    QCOMPARE(w->Model->Count(), 3);
    // a was finished after the pause and b was never started. The line for c ends with an empty
    // result after the last arrow.
    QCOMPARE(StatusOf(w, 0), 1);
    QCOMPARE(StatusOf(w, 1), 0);
    QCOMPARE(w->ListLines()[2], "[Running] => " + env->in + "c.xlsx => ");

    env->Trigger("aConvert");
    QVERIFY(env->WaitIdle());
    QCOMPARE(w->Model->Count(), 3);
    for (int i = 0; i < 3; ++i) QCOMPARE(StatusOf(w, i), 1);
    // The second Convert resumes the same batch: a.xlsx was opened only once across both runs, yet
    // C counts two runs.
    QCOMPARE(CallsStartingWith(*env->excel, "workbooks.Open(\"" + env->in + "a.xlsx\""), 1);
    QCOMPARE(voInfo->GetValue("C"), std::string("2"));
  }

  void stopThenConvertSearchesAnew() {
    TvoFrmMain* w = Prepare({"a.xlsx", "b.xlsx"});
    env->gate.Close();
    env->Trigger("aConvert");
    QTRY_COMPARE(env->gate.Waiting(), 1);
    // The search has listed both before Stop (it runs beside the first worker).
    QTRY_COMPARE(w->Model->Count(), 2);
    env->Trigger("aStop");
    env->gate.Open();
    QVERIFY(env->WaitIdle());
    // Stop drops the batch, which is why the next Convert searches the folder again and finds
    // new.xlsx.
    QVERIFY(!w->FBatch);  // forgotten
    QCOMPARE(w->Model->Count(), 2);
    QCOMPARE(StatusOf(w, 1), 0);

    uitest::WriteFile(env->in + "new.xlsx");
    env->Trigger("aConvert");
    QVERIFY(env->WaitIdle());
    QCOMPARE(w->Model->Count(), 3);
    for (int i = 0; i < 3; ++i) QCOMPARE(StatusOf(w, i), 1);
    // A run that converted everything is searched again by the next Convert.
    env->Trigger("aConvert");
    QVERIFY(env->WaitIdle());
    QCOMPARE(w->Model->Count(), 3);
    QCOMPARE(CallsStartingWith(*env->excel, "workbooks.Open(\"" + env->in + "new.xlsx\""), 2);
  }

  // The typed target is cut back to the folder before its first wildcard part: out/a?/b becomes
  // out/. An existing file is cut to its folder, and a missing folder gains a trailing delimiter
  // and is created. A colon is kept as part of a name.
  void targetIsCutBackToAFolder_data() {
    QTest::addColumn<QString>("typed");     // relative to the scratch folder
    QTest::addColumn<QString>("expected");  // relative to the scratch folder
    QTest::newRow("mask") << "out/*.csv" << "out/";
    QTest::newRow("question mark") << "out/a?/b" << "out/";
    QTest::newRow("existing file") << "out/report.csv" << "out/";
    QTest::newRow("missing folder") << "new/deeper" << "new/deeper/";
    QTest::newRow("colon is a name") << "out/drive:c/folder:x" << "out/drive:c/folder:x/";
    QTest::newRow("trailing delimiter kept") << "out/" << "out/";
  }

  void targetIsCutBackToAFolder() {
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    // Writes the file that the "existing file" row types as its target.
    uitest::WriteFile(env->out + "report.csv", "old");
    TvoFrmMain* w = Prepare({"a.xlsx"});
    const QString dir = QString::fromStdString(env->dir);
    w->eTarget->setText(dir + typed);
    env->Trigger("aConvert");
    QVERIFY(env->WaitIdle());
    QCOMPARE(w->eTarget->text(), dir + expected);
    QVERIFY(platform::path::dir_exists((dir + expected).toStdString()));
    QCOMPARE(w->Model->At(0).Result, dir + expected + "a.csv");
    // The project keeps the cut-back folder, not the text that was typed.
    QCOMPARE(voProject->Target(), (dir + expected).toStdString());
  }

  void cutBackEndsOnEveryText() {
    QCOMPARE(TvoFrmMain::CutBackTarget("*"), std::string());
    QCOMPARE(TvoFrmMain::CutBackTarget("/*"), std::string("/"));
    QCOMPARE(TvoFrmMain::CutBackTarget("?/"), std::string());
    QCOMPARE(TvoFrmMain::CutBackTarget("/a*/b?/c"), std::string("/"));
  }

  // Without a target, Convert starts nothing. The unset C shows no run was counted, and the action
  // stays enabled.
  void emptyFieldsStartNothing() {
    TvoFrmMain* w = Prepare({"a.xlsx"});
    w->eTarget->clear();
    env->Trigger("aConvert");
    QVERIFY(w->aConvert->isEnabled());
    QCOMPARE(voInfo->GetValue("C"), std::string());
    w->eTarget->setText(QString::fromStdString(env->out));
    w->eSource->clear();
    env->Trigger("aConvert");
    QVERIFY(w->aConvert->isEnabled());
    QCOMPARE(w->Model->Count(), 0);
    QCOMPARE(voInfo->GetValue("C"), std::string());
  }

  // An http address is listed as it stands, without looking at the folder, so a.xlsx in the
  // scratch folder does not appear.
  void httpSourceIsOneEntryWithoutSearch() {
    TvoFrmMain* w = Prepare({"a.xlsx"});
    w->eSource->setText(QStringLiteral("http://host/dir/book.xlsx"));
    env->Trigger("aSearch");
    QCOMPARE(w->Model->Count(), 1);
    QCOMPARE(w->Model->At(0).File, QStringLiteral("http://host/dir/book.xlsx"));
  }

  // The unbalanced parenthesis makes the RegExt filter invalid. The run is refused before any
  // workbook is opened, and the progress label names the pattern.
  void invalidFilterShowsItsMessageAndConvertsNothing() {
    TvoFrmMain* w = Prepare({"a.xlsx", "b.xlsx"}, {"RegExt=only_this("});
    env->Trigger("aConvert");
    QVERIFY(env->WaitIdle());
    QCOMPARE(w->Model->Count(), 0);
    QVERIFY(!w->FBatch);
    QVERIFY(w->aConvert->isEnabled());
    QVERIFY(w->lblProgress->text().contains(QStringLiteral("only_this(")));
    QCOMPARE(CallsStartingWith(*env->excel, "workbooks.Open("), 0);
    QCOMPARE(voInfo->GetValue("C"), std::string());
    // Counted as a failed command.
    QCOMPARE(voInfo->GetValue("E"), std::string("1"));
  }

  // Search needs a target as well. Refusing it leaves no batch and counts one failed command under
  // E.
  void searchWithoutTargetListsNothingAndCountsTheFailure() {
    TvoFrmMain* w = Prepare({"a.xlsx"});
    w->eTarget->clear();
    env->Trigger("aSearch");
    QVERIFY(env->WaitIdle());
    QCOMPARE(w->Model->Count(), 0);
    QVERIFY(!w->FBatch);
    QVERIFY(!w->lblProgress->text().isEmpty());
    QCOMPARE(voInfo->GetValue("E"), std::string("1"));
  }

  // With subfolders on, sub/b.xlsx becomes the second row, still only listed (status 0). c.txt is
  // left out by the mask.
  void searchListsFoundFiles() {
    TvoFrmMain* w = Prepare({"a.xlsx", "sub/b.xlsx", "c.txt"});
    w->cSubdir->setChecked(true);
    env->Trigger("aSearch");
    QTRY_COMPARE(w->Model->Count(), 2);
    QCOMPARE(w->Model->At(1).File.toStdString(), env->in + "sub/b.xlsx");
    QCOMPARE(w->Model->At(1).Status, 0);
  }

  void exportWritesTheListLines() {
    TvoFrmMain* w = Prepare({"a.xlsx", "bad.xlsx"});
    env->excel->failures.push_back({"workbooks", "Open", "bad", {au::kException, "Broken"}});
    // An empty list exports an empty file.
    const std::string empty = env->dir + "empty.log";
    // Each queued answer is returned by the next file dialog. The dialogs list records the filters
    // it was opened with.
    env->answers.push_back(QStringList{QString::fromStdString(empty)});
    w->ExportList1->trigger();
    QVERIFY(platform::path::file_exists(empty));
    QCOMPARE(uitest::ReadFile(empty), std::string());
    QCOMPARE(env->dialogs.back().Filters, QStringList{"Log File (*.log)"});

    env->Trigger("aConvert");
    QVERIFY(env->WaitIdle());
    const std::string log = env->dir + "list.log";
    env->answers.push_back(QStringList{QString::fromStdString(log)});
    w->ExportList1->trigger();
    // Each list line is written as status => source => result and ended with \r\n. A failure's
    // result is its message.
    QCOMPARE(uitest::ReadFile(log), "[Success] => " + env->in + "a.xlsx => " + env->out + "a.csv\r\n" +
                                        "[Failure] => " + env->in + "bad.xlsx => Broken\r\n");
  }

  void runAndCloseWritesLogAndCloses() {
    const std::string log = env->dir + "logs/run.log";
    for (const char* n : {"a.xlsx", "b.xlsx"}) uitest::WriteFile(env->in + n);
    env->Options({"Source=" + env->in + "*.xlsx", "Target=" + env->out, "RunAndClose=1", "LogFile=" + log});
    // Create without show, so the spy is connected before showing starts the run and the close
    // that follows it.
    env->Create();
    QSignalSpy closed(env->main, &TvoFrmMain::Closed);
    env->main->show();
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 10000);
    QCOMPARE(Lines(uitest::ReadFile(log)),
             std::vector<std::string>({"[Success] => " + env->in + "a.xlsx => " + env->out + "a.csv",
                                       "[Success] => " + env->in + "b.xlsx => " + env->out + "b.csv"}));
  }

  void unwritableLogStillCloses() {
    // A plain file named file is placed where the log's folder should be, so the log cannot be
    // written. The window must still close, with the failure counted under E.
    uitest::WriteFile(env->dir + "file");
    Prepare({"a.xlsx"});
    env->main->hide();
    env->Options({"RunAndClose=1", "LogFile=" + env->dir + "file/run.log"});
    QSignalSpy closed(env->main, &TvoFrmMain::Closed);
    env->Trigger("aConvert");
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 10000);
    QCOMPARE(voInfo->GetValue("E"), std::string("1"));
  }

  void daemonRepeatsUntilStop() {
    for (const char* n : {"a.xlsx", "b.xlsx"}) uitest::WriteFile(env->in + n);
    env->Options({"Source=" + env->in + "*.xlsx", "Target=" + env->out, "Daemon=30"});
    env->Create();
    QSignalSpy closed(env->main, &TvoFrmMain::Closed);
    env->main->show();
    // At least three runs (a busy machine may see the count pass 3 between looks).
    QTRY_VERIFY_WITH_TIMEOUT(std::atoi(voInfo->GetValue("C").c_str()) >= 3, 10000);
    // Closing the gate catches a run in progress, so that Stop lands during a run rather than
    // between repeats.
    env->gate.Close();
    QTRY_COMPARE_WITH_TIMEOUT(env->gate.Waiting(), 1, 10000);
    env->Trigger("aStop");
    env->gate.Open();
    QVERIFY(env->WaitIdle());
    const std::string runs = voInfo->GetValue("C");
    QTest::qWait(150);
    // No repeat starts in the 150 ms after Stop, and the window stays open with no Closed signal.
    QCOMPARE(voInfo->GetValue("C"), runs);
    QCOMPARE(closed.count(), 0);
    QVERIFY(env->main->isVisible());
  }

  // A run started by hand during the pause between repeats takes the repeat's
  // place; stopping it ends the repeats.
  void daemonPauseGivesWayToAHandRun() {
    uitest::WriteFile(env->in + "a.xlsx");
    // A 600000 ms pause keeps the timed repeat from coming due during the test, so every run after
    // the first is started by the test itself.
    env->Options({"Source=" + env->in + "*.xlsx", "Target=" + env->out, "Daemon=600000"});
    env->Create();
    TvoFrmMain* w = env->main;
    w->show();
    QTRY_VERIFY_WITH_TIMEOUT(voInfo->GetValue("C") == "1", 10000);
    QVERIFY(env->WaitIdle());
    QVERIFY(w->RepeatPending());
    env->gate.Close();
    env->Trigger("aConvert");
    QTRY_COMPARE_WITH_TIMEOUT(env->gate.Waiting(), 1, 10000);
    QCOMPARE(voInfo->GetValue("C"), std::string("2"));
    QVERIFY(!w->RepeatPending());
    // A repeat that came due now would not start a second run beside it.
    w->AutoConvert();
    QCOMPARE(voInfo->GetValue("C"), std::string("2"));
    env->Trigger("aStop");
    env->gate.Open();
    QVERIFY(env->WaitIdle());
    QVERIFY(!w->RepeatPending());
    QCOMPARE(voInfo->GetValue("C"), std::string("2"));
  }

  // Without a source, each 10 ms repeat is refused. After 200 ms no run has been counted, and
  // Convert is still enabled.
  void daemonWithoutSourceDoesNotPileUp() {
    env->Options({"Target=" + env->out, "Daemon=10"});
    TvoFrmMain* w = env->Show();
    QTest::qWait(200);
    QVERIFY(w->aConvert->isEnabled());
    QCOMPARE(voInfo->GetValue("C"), std::string());
  }

  void newBatchDuringRunLeavesTheOldRunToEnd() {
    TvoFrmMain* w = Prepare({"a.xlsx", "b.xlsx"});
    uitest::WriteFile(env->dir + "other/x.xlsx");
    env->gate.Close();
    env->Trigger("aConvert");
    QTRY_COMPARE(env->gate.Waiting(), 1);
    // Dropping a file on the list starts a new batch while the old worker is still held at the
    // gate.
    env->Drop(w->lViewer, {QString::fromStdString(env->dir + "other/x.xlsx")});
    // The list shows the new batch; the buttons are idle.
    QCOMPARE(w->Model->Count(), 1);
    QVERIFY(w->aConvert->isEnabled());
    QVERIFY(w->HasRunningWorkers());
    env->gate.Open();
    QTRY_VERIFY(!w->HasRunningWorkers());
    QCoreApplication::processEvents();
    // The old run's results never reach the new list.
    QCOMPARE(w->Model->Count(), 1);
    // Status 0: the old run's result for its own entry was not written into the new batch's row.
    QCOMPARE(w->Model->At(0).Status, 0);
    env->Trigger("aConvert");
    QVERIFY(env->WaitIdle());
    QCOMPARE(w->Model->At(0).Status, 1);
    QCOMPARE(w->Model->At(0).Result.toStdString(), env->out + "x.csv");
  }

  void closingDuringRunWaitsForTheWorkers() {
    TvoFrmMain* w = Prepare({"a.xlsx", "b.xlsx"});
    QSignalSpy closed(w, &TvoFrmMain::Closed);
    env->gate.Close();
    env->Trigger("aConvert");
    QTRY_COMPARE(env->gate.Waiting(), 1);
    // Closing hides the window at once, but Closed is emitted only after the held worker ends.
    w->close();
    QVERIFY(!w->isVisible());
    QCOMPARE(closed.count(), 0);
    env->gate.Open();
    QTRY_COMPARE(closed.count(), 1);
    QVERIFY(!w->HasRunningWorkers());
    // Stopped after the file in hand.
    QCOMPARE(CallsStartingWith(*env->excel, "workbooks.Open("), 1);
  }

  void viewAndSourceCommandsOpenWithTheShell() {
    TvoFrmMain* w = Prepare({"a.xlsx"});
    env->Trigger("aSearch");
    QTRY_COMPARE(w->Model->Count(), 1);
    // Opening the popup sets the enabled state of its actions, which here depends on whether a row
    // is selected.
    w->pm1Popup();
    QVERIFY(!w->OpenSource1->isEnabled());
    QVERIFY(!w->ViewSource1->isEnabled());
    w->lViewer->selectionModel()->select(w->Model->index(0, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w->pm1Popup();
    QVERIFY(w->OpenSource1->isEnabled());
    QVERIFY(w->ViewSource1->isEnabled());
    w->ViewSource1->trigger();
    w->OpenSource1->trigger();
    env->Trigger("aView");
    const auto links = env->LinksSeen();
    // The links are in the order triggered: ViewSource1 opens the source folder, OpenSource1 the
    // workbook and aView the target folder.
    QCOMPARE(links, std::vector<std::string>({env->in, env->in + "a.xlsx", env->out}));
  }
};

UI_TEST_CLASS(RunTest);
#include "run_test.moc"
