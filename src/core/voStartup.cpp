#include "core/voStartup.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include "batch/voMatch.h"
#include "convert/voTabrix.h"
#include "core/voApp.h"
#include "core/voConsole.h"
#include "core/voFileUtils.h"
#include "core/voInfo.h"
#include "core/voMain.h"
#include "core/voProject.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/text.h"

namespace {

std::mutex g_runner_mutex;
TvoWindowRunner g_window_runner;
TvoWindowTearDown g_window_teardown;

// Frees whatever start-up created, in the reverse order of creation; runs on
// every way out of voRun.
struct TvoTearDown {
  ~TvoTearDown() {
    // An unattended run that an error ended has stopped its threads already; they
    // must not outlive the objects they use.
    if (voMain) voMain->Halt();
    delete Matcher;
    Matcher = nullptr;
    delete voMain;
    voMain = nullptr;
    delete voProject;  // writes the recent list
    voProject = nullptr;
    delete voInfo;  // writes the store
    voInfo = nullptr;
    voReleaseDialogs();
    delete voApp;
    voApp = nullptr;
    TvoWindowTearDown windows;
    {
      std::lock_guard lock(g_runner_mutex);
      windows = g_window_teardown;
    }
    if (windows) {
      try {
        windows();
      } catch (...) {
      }
    }
  }
};

bool HasWindow() {
  std::lock_guard lock(g_runner_mutex);
  return static_cast<bool>(g_window_runner);
}

// What is wrong with the project file that the command line names: "" when it is
// usable, or when the command line names none (the default project may be missing).
std::string ProjectFileProblem() {
  const std::string& name = voProject->FFileName;
  if (voApp->FParam1.empty() || name != voApp->FParam1 || !voProject->IsProjectFile(name)) return {};
  const std::string file = "the project file " + name;
  if (!platform::path::exists(name)) return file + " does not exist";
  if (!TvoFileUtils::IsRegularFile(name)) return file + " is not a file";
  std::string text;
  try {
    text = platform::text::decode_text_file(platform::file::read_all(name));
  } catch (const std::exception& e) {
    return file + " cannot be read: " + e.what();
  }
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return file + " is empty";
  bool option = false;
  for (const std::string& line : platform::text::split_lines(text)) {
    const std::size_t eq = line.find('=');
    option = option || (eq != std::string::npos && eq > 0);
  }
  if (!option || text.find('\0') != std::string::npos) return file + " is not a project (it holds no NAME=VALUE line)";
  return {};
}

int RunWindow() {
  TvoWindowRunner runner;
  {
    std::lock_guard lock(g_runner_mutex);
    runner = g_window_runner;
  }
  if (runner) return runner();
  std::fputs("tabrix: the window is not available in this build; use a project with PureConsole=1\n", stderr);
  return kNoWindowStatus;
}

}  // namespace

TvoWindowRunner voSetWindowRunner(TvoWindowRunner Runner) {
  std::lock_guard lock(g_runner_mutex);
  return std::exchange(g_window_runner, std::move(Runner));
}

TvoWindowTearDown voSetWindowTearDown(TvoWindowTearDown TearDown) {
  std::lock_guard lock(g_runner_mutex);
  return std::exchange(g_window_teardown, std::move(TearDown));
}

int voRun(int argc, char** argv) {
  // --help and --version are answered before anything is made: no start is
  // counted, no file is read or written.
  if (argc >= 2 && argv[1]) {
    const TvoConsoleRequest request = voConsoleRequest(argv[1]);
    if (request != TvoConsoleRequest::None) {
      const std::string text = request == TvoConsoleRequest::Help ? voUsageText() : voVersionText();
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
      return 0;
    }
  }
  TvoTearDown teardown;
  try {
    voApp = new TvoApp(argc, argv);
    voInfo = new TvoInfo;
    voProject = new TvoProject;
    voMain = new TvoMain;
    voTabrixStartup(*voProject);
    // The notification switches end the process here, before any window.
    if (!voProject->ReadCommandLine()) return 0;
    // A project file named on the command line that cannot be used says so; the
    // window, where there is one, still opens (with the empty project).
    if (const std::string problem = ProjectFileProblem(); !problem.empty()) {
      std::fprintf(stderr, "tabrix: %s\n", voTerminalText(problem).c_str());
      if (!HasWindow()) return kFailureStatus;
    }
    Matcher = new TvoMatch;
    if (voProject->PureConsole()) {
      // A web address can only be converted from the window; an "http" elsewhere
      // in a path (/srv/httpdocs/) is an ordinary folder.
      if (!voIsWebAddress(voProject->Source()) || !HasWindow()) {
        voMain->Run();
        // Interrupted by a signal: the shell's convention, 128 + its number.
        if (const int signal = voMain->InterruptSignal()) return kSignalStatusBase + signal;
        return 0;
      }
    }
    return RunWindow();
  } catch (const std::exception& e) {
    // The last resort: the error goes to standard error, the tear-down still runs.
    std::fprintf(stderr, "tabrix: %s\n", voTerminalText(e.what()).c_str());
    return kFailureStatus;
  } catch (...) {
    std::fputs("tabrix: unexpected error\n", stderr);
    return kFailureStatus;
  }
}
