/*
 * Sets up and tears down the environment of the window tests and runs the test classes registered
 * with UI_TEST_CLASS. The UiEnv constructor makes a scratch folder and points the program file
 * into it, then creates the window objects. It also swaps the shell opener for a recorder,
 * installs the scripted spreadsheet application whose open waits at a Gate, and routes file
 * dialogs through a hook answering from a queue. The destructor first waits for workers to end,
 * then undoes these steps in reverse order. Tests call Create or Show, then Trigger, Drop and
 * WaitIdle.
 */
#include "ui/ui_env.h"

#include <QApplication>
#include <QMimeData>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/voFileUtils.h"
#include "core/voProject.h"
#include "platform/path.h"
#include "platform/shell.h"
#include "ui/voFormMain.h"
#include "ui/voQtSupport.h"
#include "ui/voTabrixAbout.h"
#include "ui/voWindow.h"

namespace uitest {

void Gate::Close() {
  std::lock_guard l(lock_);
  closed_ = true;
}

void Gate::Open() {
  std::lock_guard l(lock_);
  closed_ = false;
  cv_.notify_all();
}

void Gate::Pass() {
  std::unique_lock l(lock_);
  // The count rises before the wait, so Waiting lets a test see that an open has reached the
  // closed gate.
  ++waiting_;
  cv_.wait(l, [this] { return !closed_; });
  --waiting_;
}

int Gate::Waiting() const {
  std::lock_guard l(lock_);
  return waiting_;
}

void WriteFile(const std::string& Path, const std::string& Content) {
  platform::path::make_dirs(platform::path::folder_part(Path));
  std::ofstream f(Path, std::ios::binary | std::ios::trunc);
  f << Content;
}

std::string ReadFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

UiEnv::UiEnv() {
  std::string templ = (std::filesystem::temp_directory_path() / "tabrix-ui-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so templ then names the created folder.
  if (!mkdtemp(templ.data())) std::abort();
  dir = templ + "/";
  in = dir + "in/";
  out = dir + "out/";
  platform::path::make_dirs(in);
  platform::path::make_dirs(dir + "prog");
  platform::path::set_program_file_for_testing(dir + "prog/tabrix");

  voMakeWindowObjects();
  // Links are collected under links_lock_, the same lock LinksSeen copies them under.
  platform::shell::set_opener([this](const std::string& a) {
    std::lock_guard l(links_lock_);
    links_.push_back(a);
  });
  excel = tabrix_test::ScriptedExcel::Install();
  excel->on_open = [this](const std::string& file) {
    // With gate_only "b.xlsx", an open of dir/in/b.xlsx waits at the gate while dir/in/a.xlsx
    // passes; with it empty, every open waits.
    if (gate_only.empty() || file.find(gate_only) != std::string::npos) gate.Pass();
  };

  qt_dialogs_ = std::make_unique<TvoQtDialogs>();
  old_dialogs_ = voSetDialogs(qt_dialogs_.get());
  TvoQtDialogs::SetAnswerHook([this](QFileDialog& d) -> std::optional<QStringList> {
    // Each dialog is recorded, cancelled ones too; answers are used front first, and nullopt
    // cancels.
    dialogs.push_back({d.fileMode(), d.acceptMode(), d.nameFilters(), d.directory().absolutePath(), d.defaultSuffix()});
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  });
}

UiEnv::~UiEnv() {
  // Opening the gate first lets any blocked open finish, otherwise workers could not end and the
  // waits below would time out.
  gate.Open();
  if (main) {
    // Let every worker end before the window goes.
    if (main->HasRunningWorkers()) {
      main->aStopExecute();
      QTRY_VERIFY_WITH_TIMEOUT(!main->HasRunningWorkers(), 10000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(main->WorkersGone(), 10000);
  }
  // about goes before main, which was given as its parent at creation.
  delete about;
  delete main;
  QCoreApplication::processEvents();
  TvoQtDialogs::SetAnswerHook(nullptr);
  voSetDialogs(old_dialogs_);
  excel.reset();
  platform::shell::set_opener(nullptr);
  voFreeWindowObjects();
  platform::path::set_program_file_for_testing("");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void UiEnv::Options(const std::vector<std::string>& Lines) {
  for (const auto& l : Lines) {
    const auto eq = l.find('=');
    // The text before the first '=' is the name and the rest is the value: "a=b=c" sets a to
    // "b=c". A line without '=' gives the whole line as both name and value, since npos + 1 wraps
    // to 0.
    voProject->SetValue(l.substr(0, eq), l.substr(eq + 1));
  }
}

TvoFrmMain* UiEnv::Create() {
  main = new TvoFrmMain;
  about = new TvoFrmTabrixAbout(main);
  about->ShowAbout();
  return main;
}

TvoFrmMain* UiEnv::Show() {
  if (!main) Create();
  main->show();
  return main;
}

void UiEnv::Trigger(const char* Name) {
  auto* a = main->findChild<QAction*>(QString::fromLatin1(Name));
  // On failure QVERIFY2 returns from this function, so nothing is triggered.
  QVERIFY2(a, Name);
  a->trigger();
}

void UiEnv::Drop(QWidget* On, const QStringList& Paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& p : Paths) urls << QUrl::fromLocalFile(p);
  data.setUrls(urls);
  // Both events go to main, so the centre of On is mapped into main's coordinates.
  const QPoint pos = On->mapTo(main, On->rect().center());
  QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(main, &enter);
  QDropEvent drop(QPointF(pos), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(main, &drop);
}

bool UiEnv::WaitIdle(int Ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < Ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Once idle, one more processEvents delivers what the finishing workers posted; false means Ms
    // passed without reaching idle.
    if (!main->HasRunningWorkers() && main->aConvert->isEnabled()) {
      QCoreApplication::processEvents();
      return true;
    }
    QTest::qWait(2);
  }
  return false;
}

std::vector<std::string> UiEnv::LinksSeen() {
  std::lock_guard l(links_lock_);
  return links_;
}

namespace {
std::vector<std::pair<std::string, Factory>>& Registry() {
  // A function-local static exists before any registration made from another file's static
  // initialiser.
  static std::vector<std::pair<std::string, Factory>> r;
  return r;
}
}  // namespace

int Register(const char* Name, Factory Make) {
  Registry().emplace_back(Name, std::move(Make));
  // The value only lets UI_TEST_CLASS make the call in a static initialiser.
  return 0;
}

}  // namespace uitest

// Runs the class named by the first argument (all classes without one); further
// arguments go to QTest.
int main(int argc, char** argv) {
  TvoApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  std::string only;
  QStringList args;
  args << QString::fromLocal8Bit(argv[0]);
  for (int i = 1; i < argc; ++i) {
    // Only a first argument not starting with '-' names a class: "prog Foo -v2" runs Foo with -v2,
    // "prog -v2" runs all.
    if (i == 1 && argv[i][0] != '-') {
      only = argv[i];
      continue;
    }
    args << QString::fromLocal8Bit(argv[i]);
  }
  int status = 0;
  bool found = false;
  for (auto& [name, make] : uitest::Registry()) {
    if (!only.empty() && name != only) continue;
    found = true;
    std::unique_ptr<QObject> test(make());
    status |= QTest::qExec(test.get(), args);
  }
  // Statuses are ORed together; 99 means no class matched the name.
  return found ? status : 99;
}
