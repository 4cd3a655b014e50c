// Takes pictures of the main window on the offscreen platform: the window with the
// sample workbooks listed by a search, and after converting them.
// Usage: tabrix_screenshot <examples folder> <after-run.png> [<idle.png>]
// Everything the run writes goes to a temporary folder that is removed at the end.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>

#include "core/voProject.h"
#include "platform/path.h"
#include "platform/shell.h"
#include "sheets/excel_application.h"
#include "ui/voFormMain.h"
#include "ui/voQtSupport.h"
#include "ui/voWindow.h"

namespace {

bool Copy(const QString& From, const QString& To) {
  QDir().mkpath(To);
  QDir from(From);
  for (const QFileInfo& f : from.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QString target = To + "/" + f.fileName();
    if (f.isDir() ? !Copy(f.filePath(), target) : !QFile::copy(f.filePath(), target)) return false;
  }
  return true;
}

void Settle(int Ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < Ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fputs("usage: tabrix_screenshot <examples folder> <after-run.png> [<idle.png>]\n", stderr);
    return 2;
  }
  QTemporaryDir temp(QDir::tempPath() + "/tabrix-demo-XXXXXX");
  const QString root = temp.path();
  if (!Copy(QString::fromLocal8Bit(argv[1]), root + "/workbooks")) {
    std::fputs("tabrix_screenshot: cannot copy the examples\n", stderr);
    return 1;
  }
  sheets::register_excel_application();
  platform::path::set_program_file_for_testing(voS(root) + "/prog/tabrix");
  platform::shell::set_opener([](const std::string&) {});  // no browser for error reports
  voMakeWindowObjects();
  for (const std::string& line : {"Source=" + voS(root) + "/workbooks/*.xls?", "Target=" + voS(root) + "/csv/",
                                 std::string("Subdir=True"), std::string("ThreadsCount=2")}) {
    const auto eq = line.find('=');
    voProject->SetValue(line.substr(0, eq), line.substr(eq + 1));
  }

  int status = 0;
  {
    TvoFrmMain window;
    // Wide enough for the whole tool bar and the run's progress beside it.
    window.resize(1200, 440);
    window.show();
    Settle(200);
    if (argc > 3) {
      window.aSearch->trigger();
      Settle(500);
      if (!window.grab().save(QString::fromLocal8Bit(argv[3]))) status = 1;
    }
    window.aConvert->trigger();
    QElapsedTimer t;
    t.start();
    while ((window.HasRunningWorkers() || !window.aConvert->isEnabled()) && t.elapsed() < 60000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    Settle(300);
    window.lViewer->clearSelection();
    if (!window.grab().save(QString::fromLocal8Bit(argv[2]))) status = 1;
    std::printf("%s\n", qPrintable(window.ProgressText()));
  }
  voFreeWindowObjects();
  return status;
}
