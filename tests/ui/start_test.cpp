// The windowed start through the program's own start-up: the window opens with
// the default project, and a "PureConsole" project with an "http" source runs in
// an invisible window that converts at once and closes after the run.
#include <QApplication>
#include <QScreen>
#include <QLineEdit>
#include <QTimer>

#include <filesystem>

#include "convert/scripted_excel.h"
#include "core/voStartup.h"
#include "platform/path.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "ui/ui_env.h"
#include "ui/voFormMain.h"
#include "ui/voWindow.h"

namespace {
TvoFrmMain* MainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<TvoFrmMain*>(w)) return m;
  return nullptr;
}
}  // namespace

class StartTest : public QObject {
  Q_OBJECT
  std::string dir;
  std::shared_ptr<tabrix_test::ScriptedExcel> excel;
  std::vector<std::string> links;
  int argc = 0;
  std::vector<std::string> args;
  std::vector<char*> argv;

  int Run(const std::vector<std::string>& arguments) {
    args = arguments;
    args.insert(args.begin(), dir + "prog/tabrix");
    argv.clear();
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    argc = static_cast<int>(args.size());
    voInstallWindow(argc, argv.data());
    const int status = voRun(argc, argv.data());
    voSetWindowRunner(nullptr);
    voSetWindowTearDown(nullptr);
    return status;
  }

 private slots:
  void init() {
    std::string templ = (std::filesystem::temp_directory_path() / "tabrix-start-XXXXXX").string();
    QVERIFY(mkdtemp(templ.data()));
    dir = templ + "/";
    platform::path::make_dirs(dir + "prog");
    platform::path::set_program_file_for_testing(dir + "prog/tabrix");
    excel = tabrix_test::ScriptedExcel::Install();
    links.clear();
    platform::shell::set_opener([this](const std::string& a) { links.push_back(a); });
  }

  void cleanup() {
    platform::shell::set_opener(nullptr);
    excel.reset();
    platform::path::set_program_file_for_testing("");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void windowOpensWithTheDefaultProject() {
    QString title;
    bool visible = false;
    QRect frame, screen;
    QTimer::singleShot(50, [&] {
      TvoFrmMain* w = MainWindow();
      QVERIFY(w);
      title = w->windowTitle();
      visible = w->isVisible() && w->windowOpacity() > 0.0;
      frame = w->frameGeometry();
      screen = w->screen()->availableGeometry();
      w->close();
    });
    QCOMPARE(Run({}), 0);
    QCOMPARE(title, QString::fromStdString("Tabrix Converter - " + dir + "prog/tabrix.batch-tabrix"));
    QVERIFY(visible);
    // The test screen is narrower than the window's 1200 pixels: the window is
    // made narrower and stands wholly on the screen, frame included.
    QVERIFY2(screen.contains(frame), qPrintable(QStringLiteral("frame %1,%2 %3x%4 on %5x%6")
                                                   .arg(frame.x()).arg(frame.y()).arg(frame.width())
                                                   .arg(frame.height()).arg(screen.width()).arg(screen.height())));
    QVERIFY(MainWindow() == nullptr);
    // The store counted the start and was written at the end.
    QVERIFY(platform::path::file_exists(dir + "prog/tabrix.ext"));
  }

  // The window shows the workbook named on the command line, not the default
  // project (here one that would convert another folder at once and close).
  void aWorkbookArgumentIsWhatTheWindowOpens() {
    const std::string book = dir + "in/book.xlsx";
    uitest::WriteFile(book);
    uitest::WriteFile(dir + "prog/tabrix.batch-tabrix", "RunAndClose=1\r\nSource=" + dir + "in/*.xlsx\r\nTarget=" + dir +
                                                             "out/\r\nLogFile=" + dir + "run.log\r\n");
    QString source, title;
    QTimer::singleShot(50, [&] {
      if (TvoFrmMain* w = MainWindow()) {
        source = w->eSource->text();
        title = w->windowTitle();
        w->close();
      }
    });
    QCOMPARE(Run({book}), 0);
    QCOMPARE(source, QString::fromStdString(book));
    QCOMPARE(title, QStringLiteral("Tabrix Converter - None"));
    QVERIFY(!platform::path::file_exists(dir + "run.log"));
  }

  void pureConsoleWithAnAddressRunsInAnInvisibleWindow() {
    const std::string log = dir + "run.log";
    double opacity = -1;
    QTimer::singleShot(0, [&] {
      if (TvoFrmMain* w = MainWindow()) opacity = w->windowOpacity();
    });
    const int status = Run({"-P:Source=http://host/dir/book.xlsx;Target=" + dir + "out/;PureConsole=1;LogFile=" + log});
    QCOMPARE(status, 0);
    QCOMPARE(opacity, 0.0);
    // The one entry, without a search (the scripted application finds no such
    // address, so it fails), and its error report.
    const auto lines = platform::text::split_lines(uitest::ReadFile(log));
    QCOMPARE(lines.size(), std::size_t(1));
    QVERIFY(lines[0].starts_with("[Failure] => http://host/dir/book.xlsx => "));
    QCOMPARE(links.size(), std::size_t(1));
    QVERIFY(links[0].find("a=err&e=") != std::string::npos);
  }
};

UI_TEST_CLASS(StartTest);
#include "start_test.moc"
