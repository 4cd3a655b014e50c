// The environment of the window tests: a scratch folder with the program file,
// the process-wide project, store and matcher, the scripted spreadsheet
// application, a recorder in place of the shell opener, the Qt dialogs answering
// from a queue, the main-thread hook, and the windows themselves.
#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "convert/scripted_excel.h"

class TvoFrmMain;
class TvoFrmTabrixAbout;
class TvoQtDialogs;
class TvoDialogs;

namespace uitest {

// A gate the scripted application's Open waits at while it is closed.
class Gate {
 public:
  void Close();
  void Open();
  void Pass();  // waits while closed
  int Waiting() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable cv_;
  bool closed_ = false;
  int waiting_ = 0;
};

// What a file dialog was asked to show.
struct DialogSeen {
  QFileDialog::FileMode Mode;
  QFileDialog::AcceptMode Accept;
  QStringList Filters;
  QString Directory;
  QString DefaultSuffix;
};

class UiEnv {
 public:
  UiEnv();
  ~UiEnv();

  // Sets project options (name=value).
  void Options(const std::vector<std::string>& Lines);
  // Creates the main window and the about window (start-up call made); Show also
  // shows the main window, which starts a run in run-and-close mode.
  TvoFrmMain* Create();
  TvoFrmMain* Show();
  // Triggers the action with this object name on the main window.
  void Trigger(const char* Name);
  // Drops local paths on a child of the main window at its centre.
  void Drop(QWidget* On, const QStringList& Paths);
  // Waits until the window is idle again (no workers, Convert enabled).
  bool WaitIdle(int Ms = 60000);
  std::vector<std::string> LinksSeen();

  std::string dir;  // scratch folder, ending with "/"
  std::string in;   // dir + "in/"
  std::string out;  // dir + "out/"
  std::shared_ptr<tabrix_test::ScriptedExcel> excel;
  Gate gate;
  // The gate stops only the workbooks whose path contains this text (all when empty).
  std::string gate_only;
  // Answers of the next dialogs: the chosen paths, or nothing for a cancel. With
  // an empty queue every dialog is cancelled.
  std::deque<std::optional<QStringList>> answers;
  std::vector<DialogSeen> dialogs;
  TvoFrmMain* main = nullptr;
  TvoFrmTabrixAbout* about = nullptr;

 private:
  std::mutex links_lock_;
  std::vector<std::string> links_;
  std::unique_ptr<TvoQtDialogs> qt_dialogs_;
  TvoDialogs* old_dialogs_ = nullptr;
};

void WriteFile(const std::string& Path, const std::string& Content = "workbook");
std::string ReadFile(const std::string& Path);

// The test classes register themselves; the test program runs one class by name
// or all of them.
using Factory = std::function<QObject*()>;
int Register(const char* Name, Factory Make);

}  // namespace uitest

#define UI_TEST_CLASS(Class) \
  static const int Class##_registered = uitest::Register(#Class, [] { return static_cast<QObject*>(new Class); })
