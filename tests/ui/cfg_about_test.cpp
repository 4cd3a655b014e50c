// The options dialog (shown modally: each test acts from a timer inside the modal
// show) and the about window.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "core/voInfo.h"
#include "core/voProject.h"
#include "ui/ui_env.h"
#include "ui/voFormCfg.h"
#include "ui/voFormMain.h"
#include "ui/voTabrixAbout.h"

using uitest::UiEnv;

namespace {
// Runs Step as soon as the modal show of the options dialog has begun.
void WhileModal(TvoFrmMain* w, std::function<void(TvoFrmCfg*)> Step) {
  // The zero-delay timer only queues the lambda, and it runs once events are processed inside the
  // dialog's modal show. The step must therefore be queued before the Trigger call, or it would
  // run only after the dialog had already closed.
  QTimer::singleShot(0, w, [w, Step] {
    // QTRY_VERIFY keeps processing events until the dialog exists and is visible. On timeout it
    // fails and returns from this lambda, so Step never runs against a half-built dialog.
    QTRY_VERIFY(w->voFrmCfg && w->voFrmCfg->isVisible());
    Step(w->voFrmCfg);
  });
}
}  // namespace

// Each test queues its dialog step with WhileModal, then triggers aConfig. Results are checked
// only after Trigger returns, once the modal show has ended.
class CfgTest : public QObject {
  Q_OBJECT
  std::unique_ptr<UiEnv> env;

 private slots:
  // A fresh UiEnv per test keeps options, windows and recorded links from leaking between tests.
  void init() { env = std::make_unique<UiEnv>(); }
  void cleanup() { env.reset(); }

  void showsWhatTheWindowShows() {
    TvoFrmMain* w = env->Show();
    env->Options({"ThreadsCount=2"});
    QTest::keyClicks(w->eSource, QStringLiteral("/typed/*.xlsx"));
    QString shown;
    WhileModal(w, [&](TvoFrmCfg* cfg) {
      // The text is captured inside the dialog but checked after the show. It must hold both the
      // option set through Options and the path typed into the source field.
      shown = cfg->txtCfg->toPlainText();
      QTest::mouseClick(cfg->btnCancel, Qt::LeftButton);
    });
    env->Trigger("aConfig");
    QVERIFY(shown.contains(QStringLiteral("ThreadsCount=2\n")));
    QVERIFY(shown.contains(QStringLiteral("Source=/typed/*.xlsx\n")));
    // The dialog object outlives its modal show and stays reachable through voFrmCfg, so its size
    // and visibility can be read afterwards.
    QCOMPARE(w->voFrmCfg->size(), QSize(292, 273));
    QVERIFY(!w->voFrmCfg->isVisible());
  }

  void okAppliesAndDeletedLinesAreGone() {
    TvoFrmMain* w = env->Show();
    env->Options({"Source=/s/*.xlsx", "Target=/t/", "LogFile=/l.log"});
    voProject->ApplyToControls();
    WhileModal(w, [&](TvoFrmCfg* cfg) {
      // The new text leaves out Target and LogFile. The checks below show that OK replaces the
      // options whole, so an omitted line removes that option and the controls follow, leaving
      // eTarget empty.
      cfg->txtCfg->setPlainText(QStringLiteral("Source=/new/*.xls\nSubdir=True\nDaemon=5\n"));
      QTest::mouseClick(cfg->btnOk, Qt::LeftButton);
    });
    env->Trigger("aConfig");
    QCOMPARE(voProject->GetValue("LogFile"), std::string());
    QCOMPARE(voProject->GetValue("Target"), std::string());
    QCOMPARE(voProject->Daemon(), 5);
    QCOMPARE(w->eSource->text(), QStringLiteral("/new/*.xls"));
    QCOMPARE(w->eTarget->text(), QString());
    QVERIFY(w->cSubdir->isChecked());
  }

  void cancelLeavesTheProject() {
    TvoFrmMain* w = env->Show();
    env->Options({"Source=/s/*.xlsx", "LogFile=/l.log"});
    voProject->ApplyToControls();
    voProject->Commit(false);  // as the dialog's show does
    // The snapshot is taken after the commit, so any difference seen later can only come from the
    // cancelled edit.
    const std::string before = voProject->FOptions.GetText();
    WhileModal(w, [&](TvoFrmCfg* cfg) {
      cfg->txtCfg->setPlainText(QStringLiteral("Source=/other/\n"));
      QTest::mouseClick(cfg->btnCancel, Qt::LeftButton);
    });
    env->Trigger("aConfig");
    QCOMPARE(voProject->FOptions.GetText(), before);
    QCOMPARE(w->eSource->text(), QStringLiteral("/s/*.xlsx"));
    // Shown again, the dialog shows the project, not the cancelled edit.
    QString shown;
    WhileModal(w, [&](TvoFrmCfg* cfg) {
      shown = cfg->txtCfg->toPlainText();
      // Enter makes a new line, it does not press a button.
      QTest::keyClick(cfg->txtCfg, Qt::Key_Return);
      QVERIFY(cfg->isVisible());
      QTest::keyClick(cfg->txtCfg, Qt::Key_Escape);
      QVERIFY(cfg->isVisible());
      QTest::mouseClick(cfg->btnCancel, Qt::LeftButton);
    });
    env->Trigger("aConfig");
    QVERIFY(shown.contains(QStringLiteral("LogFile=/l.log")));
    QVERIFY(!shown.contains(QStringLiteral("/other/")));
  }

  // A file name may hold a line feed: in the dialog it stays on its line, so an
  // edit elsewhere cannot make its second part an option; a save is refused.
  void aValueWithALineBreakStaysOneOptionAndIsNotSaved() {
    TvoFrmMain* w = env->Show();
    // The whole string, including its line feed and the text after it, is meant to be one Source
    // value.
    const std::string dropped = env->in + "x\nDeleteSource=1";
    env->Options({"Source=" + dropped, "ThreadsCount=2"});
    voProject->ApplyToControls();
    QString shown;
    WhileModal(w, [&](TvoFrmCfg* cfg) {
      shown = cfg->txtCfg->toPlainText();
      QString edited = shown;
      cfg->txtCfg->setPlainText(edited.replace(QStringLiteral("ThreadsCount=2"), QStringLiteral("ThreadsCount=3")));
      QTest::mouseClick(cfg->btnOk, Qt::LeftButton);
    });
    env->Trigger("aConfig");
    // On failure the dialog text is printed to show where the line broke.
    QVERIFY2(!shown.contains(QStringLiteral("\nDeleteSource")), qPrintable(shown));
    // Source keeps its line feed and DeleteSource never became an option, yet the ThreadsCount
    // edit on another line still applied.
    QCOMPARE(voProject->Source(), dropped);
    QCOMPARE(voProject->GetValue("DeleteSource"), std::string());
    QCOMPARE(voProject->ThreadsCount(), 3);

    // The refused save opens no file dialog and leaves exactly one link. That link names Source
    // and carries "line%20break" percent-encoded.
    env->Trigger("aSave");
    QVERIFY(env->dialogs.empty());
    const auto links = env->LinksSeen();
    QCOMPARE(links.size(), std::size_t(1));
    QVERIFY2(links[0].find("Source") != std::string::npos && links[0].find("line%20break") != std::string::npos,
             links[0].c_str());
  }

  void helpOpensTheHelpFileWithoutCounting() {
    TvoFrmMain* w = env->Show();
    WhileModal(w, [&](TvoFrmCfg* cfg) {
      QTest::mouseClick(cfg->btnHelp, Qt::LeftButton);
      QTest::mouseClick(cfg->btnCancel, Qt::LeftButton);
    });
    env->Trigger("aConfig");
    // Help opens the PDF below env->dir. Unlike the aHelp action checked elsewhere, it leaves the
    // "H" counter empty.
    QCOMPARE(env->LinksSeen(), std::vector<std::string>{env->dir + "prog/tabrix.pdf"});
    QCOMPARE(voInfo->GetValue("H"), std::string());
  }
};

// Each test shows the about window through WhileShown, and every step acts from a zero-delay
// timer.
class AboutTest : public QObject {
  Q_OBJECT
  std::unique_ptr<UiEnv> env;

  // Triggers About; Step runs while the about window is shown.
  void WhileShown(const std::function<void(TvoFrmTabrixAbout*)>& Step) {
    // The window pointer is taken before About is triggered. The closing check afterwards leaves
    // it hidden for the next WhileShown.
    TvoFrmTabrixAbout* about = env->about;
    QTimer::singleShot(0, about, [about, Step] {
      QTRY_VERIFY(about->isVisible());
      Step(about);
      if (about->isVisible()) about->close();
    });
    env->Trigger("aAbout");
  }

 private slots:
  void init() { env = std::make_unique<UiEnv>(); }
  void cleanup() { env.reset(); }

  void firstCommandShowsAndAClickCloses() {
    env->Show();
    // The count is already 1 after Show, before any About command.
    QCOMPARE(env->about->FShowCount, 1);
    bool closed_by_click = false;
    WhileShown([&](TvoFrmTabrixAbout* a) {
      QCOMPARE(a->lblProduct->text(), QStringLiteral("Tabrix Converter"));
      QCOMPARE(a->lblVersion->text(), QStringLiteral("2020.12.1118.2541"));
      QCOMPARE(a->size(), QSize(472, 243));
      QVERIFY(a->windowFlags() & Qt::FramelessWindowHint);
      QVERIFY(!a->img->pixmap().isNull());
      QCOMPARE(a->img->pixmap().size(), QSize(128, 128));
      // A click on the version label closes the window.
      QTest::mouseClick(a->lblVersion, Qt::LeftButton);
      closed_by_click = !a->isVisible();
    });
    QVERIFY(closed_by_click);
    // Shown again with the same texts; a character key closes it, Shift does not.
    bool shift_kept = false, key_closed = false;
    WhileShown([&](TvoFrmTabrixAbout* a) {
      QCOMPARE(a->lblProduct->text(), QStringLiteral("Tabrix Converter"));
      // Shift alone keeps the window open, while a character key closes it.
      QTest::keyClick(a, Qt::Key_Shift);
      shift_kept = a->isVisible();
      QTest::keyClick(a, 'x');
      key_closed = !a->isVisible();
    });
    QVERIFY(shift_kept);
    QVERIFY(key_closed);
    // Backspace types a character too.
    bool backspace_closed = false;
    WhileShown([&](TvoFrmTabrixAbout* a) {
      QTest::keyClick(a, Qt::Key_Backspace);
      backspace_closed = !a->isVisible();
    });
    QVERIFY(backspace_closed);
    // After the three About commands above, the count reads 7.
    QCOMPARE(env->about->FShowCount, 7);
  }

  void ampersandInTheTitleShowsAsItself() {
    // The title is set before Show so the labels take it. Plain text format and no buddy stop "&"
    // from acting as a mnemonic.
    voProject->FTitle = "Tabrix & Co";
    env->Show();
    WhileShown([&](TvoFrmTabrixAbout* a) {
      QCOMPARE(a->lblProduct->text(), QStringLiteral("Tabrix & Co"));
      QCOMPARE(a->lblProduct->textFormat(), Qt::PlainText);
      QVERIFY(a->lblProduct->buddy() == nullptr);
    });
  }

  void startUpCallHidesThePureConsoleWindow() {
    env->Options({"PureConsole=1"});
    env->Create();
    // With PureConsole the main window is made fully transparent, and the about window has still
    // been shown once.
    QCOMPARE(env->main->windowOpacity(), 0.0);
    // Transparency needs a compositor on X11; the window is kept off the screen too.
    QVERIFY(env->main->testAttribute(Qt::WA_DontShowOnScreen));
    QCOMPARE(env->about->FShowCount, 1);
  }

  void startUpCallLeavesTheWindowAlone() {
    env->Create();
    // Without PureConsole the main window keeps full opacity and stays on screen, and the about
    // window is not left open.
    QCOMPARE(env->main->windowOpacity(), 1.0);
    QVERIFY(!env->main->testAttribute(Qt::WA_DontShowOnScreen));
    QVERIFY(!env->about->isVisible());
  }
};

UI_TEST_CLASS(CfgTest);
UI_TEST_CLASS(AboutTest);
#include "cfg_about_test.moc"
