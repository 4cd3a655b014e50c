/*
 * Starts and ends the windowed program. voInstallWindow hands voRunWindow and voTearDownWindow to
 * start-up, and the two share the objects kept in the file-local g_windows, so tear-down has to
 * follow a run. The run swaps in the Qt dialogs while keeping the previous ones, shows both
 * windows, and after the loop returns keeps pumping events until the main window's workers are
 * gone. voMakeWindowObjects and voFreeWindowObjects are a separate pair for the globals the
 * windows use.
 */
#include "ui/voWindow.h"

#include <exception>
#include <memory>

#include "batch/voMatch.h"
#include "convert/voTabrix.h"
#include "core/voFileUtils.h"
#include "core/voInfo.h"
#include "core/voProject.h"
#include "core/voStartup.h"
#include "platform/thread.h"
#include "ui/voFormMain.h"
#include "ui/voIcons.h"
#include "ui/voQtSupport.h"
#include "ui/voTabrixAbout.h"

TvoApplication::TvoApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

bool TvoApplication::notify(QObject* Receiver, QEvent* Event) {
  try {
    return QApplication::notify(Receiver, Event);
  } catch (const std::exception& e) {
    voHandleException(e.what());
  } catch (...) {
    voHandleException("Unknown error");
  }
  // Reached only after the error handler ran; false reports the event as not handled.
  return false;
}

namespace {

struct TvoWindows {
  std::unique_ptr<QApplication> App;  // only when the runner made it
  std::unique_ptr<TvoQtDialogs> Dialogs;
  TvoDialogs* OldDialogs = nullptr;
  TvoFrmMain* Main = nullptr;
  TvoFrmTabrixAbout* About = nullptr;
};
TvoWindows g_windows;

}  // namespace

int voRunWindow(int& Argc, char** Argv) {
  TvoWindows& w = g_windows;
  if (!QApplication::instance()) w.App = std::make_unique<TvoApplication>(Argc, Argv);
  QApplication::setApplicationName(QStringLiteral("tabrix"));
  QApplication::setDesktopFileName(QStringLiteral("tabrix"));
  QApplication::setWindowIcon(voProductIcon());
  // The loop then ends only through the main window's Closed signal connected below, not when some
  // other window is the last one closed.
  QApplication::setQuitOnLastWindowClosed(false);
  w.Dialogs = std::make_unique<TvoQtDialogs>();
  w.OldDialogs = voSetDialogs(w.Dialogs.get());
  voInstallMainThreadHook();

  w.Main = new TvoFrmMain;
  w.About = new TvoFrmTabrixAbout(w.Main);
  w.About->ShowAbout();
  // Queued, so quit is run by the event loop after the Closed emission has returned rather than
  // inside it.
  QObject::connect(w.Main, &TvoFrmMain::Closed, QApplication::instance(), &QCoreApplication::quit,
                   Qt::QueuedConnection);
  w.Main->CenterOnScreen();
  w.Main->show();
  QApplication::exec();
  // The window closes only once its workers have reported their end; their
  // threads may still be finishing their last steps.
  while (!w.Main->WorkersGone()) {
    // Pumping events for at most 10 ms, then sleeping 1 ms, lets the workers' last reports arrive
    // without a busy spin.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    platform::sleep_ms(1);
  }
  return 0;
}

void voTearDownWindow() {
  TvoWindows& w = g_windows;
  // The about window goes before the main window it was made with, and each pointer is cleared so
  // that a second call deletes nothing.
  delete w.About;
  w.About = nullptr;
  delete w.Main;
  w.Main = nullptr;
  voRemoveMainThreadHook();
  if (w.Dialogs) {
    voSetDialogs(w.OldDialogs);
    w.Dialogs.reset();
  }
  w.App.reset();
}

void voInstallWindow(int& Argc, char** Argv) {
  voSetWindowRunner([&Argc, Argv] { return voRunWindow(Argc, Argv); });
  voSetWindowTearDown([] { voTearDownWindow(); });
}

void voMakeWindowObjects() {
  voInfo = new TvoInfo;
  voProject = new TvoProject;
  voTabrixStartup(*voProject);
  Matcher = new TvoMatch;
  voInstallMainThreadHook();
}

void voFreeWindowObjects() {
  voRemoveMainThreadHook();
  delete Matcher;
  Matcher = nullptr;
  delete voProject;
  voProject = nullptr;
  delete voInfo;
  voInfo = nullptr;
}
