// The program's entry point: the spreadsheet engine answers as the automation
// runtime's spreadsheet application, the window (when built) is installed as the
// windowed start, then start-up, the unattended run or the window, and tear-down.
#include "core/voStartup.h"
#include "sheets/excel_application.h"
#ifdef TABRIX_WITH_UI
#include "ui/voWindow.h"
#endif

int main(int argc, char** argv) {
  sheets::register_excel_application();
#ifdef TABRIX_WITH_UI
  voInstallWindow(argc, argv);
#endif
  return voRun(argc, argv);
}
