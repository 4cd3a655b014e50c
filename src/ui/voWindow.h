// The windowed start: the Qt application with the application-wide error handler,
// the main window, the about window and the message loop.
#pragma once

#include <QApplication>

// The application object: an error that escapes the handling of an event is
// counted and reported by the settings store's handler, no message box, and the
// message loop goes on.
class TvoApplication : public QApplication {
  Q_OBJECT
 public:
  TvoApplication(int& Argc, char** Argv);
  bool notify(QObject* Receiver, QEvent* Event) override;
};

// Installs the window runner and the window tear-down of start-up. Argc and Argv
// must live as long as the process (those of main).
void voInstallWindow(int& Argc, char** Argv);

// The window runner itself: makes the application object unless one exists, the
// dialogs, the main-thread hook, the main window and the about window; calls the
// about window's start-up ShowAbout, shows the main window and runs the message
// loop until the main window has closed and every worker it started has ended.
// Returns the exit status (0).
int voRunWindow(int& Argc, char** Argv);
// Frees what voRunWindow made (the windows, then the application object it made).
void voTearDownWindow();

// For programs that build the windows themselves (the screenshot tool, the window
// tests): the process-wide objects the windows use, made as start-up makes them but
// without a command line or a start-up project: the settings store, the project
// with the product's constants, the file-name matcher, and the main-thread hook.
// voFreeWindowObjects undoes it in the reverse order and leaves the globals empty.
void voMakeWindowObjects();
void voFreeWindowObjects();
