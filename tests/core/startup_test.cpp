// Start-up and tear-down: the order of the process-wide objects, the notification
// switches, the unattended branch and the windowed branch.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <csignal>

#include "batch/voMatch.h"
#include "core/voConsole.h"
#include "core/voMain.h"
#include "core/voStartup.h"
#include "platform/error.h"
#include "platform/automation.h"
#include "core_support.h"

namespace {

using coretest::ReadFile;
using coretest::WriteFile;

class StartupTest : public coretest::ScratchTest {
 protected:
  // Run puts the program name in front as argv[0], so a test passes only the real arguments. It
  // then hands voRun a null-terminated argv, as main would get it. The pointers point into args,
  // which lives until voRun returns. Example: Run({"-U"}) gives argc 2 and argv {"tabrix", "-U",
  // nullptr}.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "tabrix");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // argc is taken after the insert but before nothing else is added, so the trailing null is not
    // counted and argv[argc] is null.
    return voRun(static_cast<int>(args.size()), argv.data());
  }
  // After every voRun each of these globals must be null again. One left set would carry state
  // into the next run of the same test or into a later test.
  void ExpectTornDown() {
    EXPECT_EQ(voApp, nullptr);
    EXPECT_EQ(voInfo, nullptr);
    EXPECT_EQ(voProject, nullptr);
    EXPECT_EQ(voMain, nullptr);
    EXPECT_EQ(Matcher, nullptr);
  }
  // Store holds the counters the tests read as R and C and keeps them across runs within one test.
  // Recent is the recent-project list that the end of a counted start writes.
  std::string Store() const { return BinDir + "tabrix.ext"; }
  std::string Recent() const { return BinDir + "tabrix.log"; }
};

TEST_F(StartupTest, UninstallSwitchOpensItsPageCountsTheStartAndEnds) {
  // The uninstall switch opens exactly one page and returns 0. That still counts as a start, so R
  // becomes 1, and the recent list is still written at the end.
  EXPECT_EQ(Run({"-U"}), 0);
  ASSERT_EQ(Opened.size(), 1u);
  // rfind(prefix, 0) can only match at position 0, so comparing its result with 0 is a starts-with
  // test.
  EXPECT_EQ(Opened[0].rfind(voHomeUrl() + "/net/?a=uni&p=tabrix&v=2020.12.1118.2541&c=r1&i=", 0), 0u) << Opened[0];
  EXPECT_EQ(TvoOptionList(ReadFile(Store())).GetValue("R"), "1");
  EXPECT_TRUE(std::filesystem::exists(Recent())) << "the recent list is written on every end";
  ExpectTornDown();
}

TEST_F(StartupTest, InstallSwitchCarriesItsExtraPart) {
  // The slash form with a colon is accepted like the dash form. The second argument, "second",
  // does not reach the opened address.
  EXPECT_EQ(Run({"/i:ignored", "second"}), 0) << "a slash switch with a colon";
  EXPECT_EQ(Run({"-Isrc=setup"}), 0);
  ASSERT_EQ(Opened.size(), 2u);
  EXPECT_NE(Opened[0].find("a=ins&"), std::string::npos);
  // The text after the switch letter is appended with an ampersand. "/i:ignored" ends in
  // "&:ignored" (9 characters) and "-Isrc=setup" ends in "&src=setup" (10 characters).
  EXPECT_EQ(Opened[0].substr(Opened[0].size() - 9), "&:ignored");
  EXPECT_EQ(Opened[1].substr(Opened[1].size() - 10), "&src=setup");
  // Both runs share one store, so R counts 2.
  EXPECT_EQ(TvoOptionList(ReadFile(Store())).GetValue("R"), "2");
}

TEST_F(StartupTest, HelpAndVersionAnswerOnStandardOutputWithoutAStart) {
  bool window = false;
  // voSetWindowRunner returns the runner it replaces. Every test restores it afterwards so that
  // later tests see the usual runner.
  auto old = voSetWindowRunner([&] {
    window = true;
    return 0;
  });
  for (const char* request : {"--help", "-h", "--version"}) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run({request}), 0) << request;
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << request;
    // "--help" and "-h" both print the usage text and "--version" prints the version text, with
    // nothing on standard error.
    EXPECT_EQ(out, std::string(request) == "--version" ? voVersionText() : voUsageText()) << request;
  }
  voSetWindowRunner(old);
  EXPECT_FALSE(window);
  EXPECT_TRUE(Opened.empty());
  // Because neither file exists, these requests return before a start is counted and before the
  // end writes the recent list.
  EXPECT_FALSE(std::filesystem::exists(Store())) << "no start is counted";
  EXPECT_FALSE(std::filesystem::exists(Recent()));
  ExpectTornDown();
}

TEST_F(StartupTest, AProjectFileOnTheCommandLineThatCannotBeUsedIsNamed) {
  // A null runner means no window is available. Here it makes a usable project end with
  // kNoWindowStatus instead of opening a window.
  auto old = voSetWindowRunner(nullptr);
  const std::string d = Dir + "/";
  std::filesystem::create_directories(d + "folder.batch-tabrix");
  const std::string missing = d + "missing.batch-tabrix";
  const std::string empty = d + "empty.batch-tabrix";
  const std::string binary = d + "book.batch-tabrix";
  WriteFile(empty, "\r\n");
  // The length 8 is passed because the content holds NUL bytes, where a C-string constructor would
  // stop.
  WriteFile(binary, std::string("PK\x03\x04\0\0=x", 8));
  WriteFile(d + "prose.batch-tabrix", "just some words\r\n= no name\r\n");
  // Each unusable kind gets its own wording: missing, empty (only a line break), no NAME=VALUE
  // line, or a folder. "= no name" has an equals sign but no name before it, so it does not count
  // as a setting.
  const std::pair<std::string, std::string> cases[] = {
      {missing, "the project file " + missing + " does not exist"},
      {empty, "the project file " + empty + " is empty"},
      {binary, "the project file " + binary + " is not a project (it holds no NAME=VALUE line)"},
      {d + "prose.batch-tabrix",
       "the project file " + d + "prose.batch-tabrix is not a project (it holds no NAME=VALUE line)"},
      {d + "folder.batch-tabrix", "the project file " + d + "folder.batch-tabrix is not a file"},
  };
  for (const auto& [name, message] : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run({name}), kFailureStatus) << name;
    // Standard error must hold exactly this one line, prefixed with the program name.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tabrix: " + message + "\n");
  }
  // A usable project goes on as before; so does a start without arguments whose
  // default project is missing.
  WriteFile(d + "good.batch-tabrix", "Source=/in/*.xls?\r\n");
  // A good project file, and a start without arguments whose default project is absent, both pass
  // the check. They then end in the windowed branch, which has no runner here.
  for (std::vector<std::string> args : {std::vector<std::string>{d + "good.batch-tabrix"}, std::vector<std::string>{}}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run(args), kNoWindowStatus);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("project file"), std::string::npos) << err;
  }
  voSetWindowRunner(old);
  ExpectTornDown();
}

TEST_F(StartupTest, AWindowedStartWithoutTheWindowSaysSoAndEndsWithTwo) {
  auto old = voSetWindowRunner(nullptr);
  ::testing::internal::CaptureStderr();
  int status = Run({});
  std::string err = ::testing::internal::GetCapturedStderr();
  voSetWindowRunner(old);
  EXPECT_EQ(status, kNoWindowStatus);
  EXPECT_NE(err.find("window is not available"), std::string::npos) << err;
  // The missing window is reported in exactly one line, and nothing is opened in the browser.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_TRUE(Opened.empty());
  ExpectTornDown();
}

TEST_F(StartupTest, TheWindowRunsWithEveryObjectInPlace) {
  // With no arguments the project saved beside the binary as tabrix.batch-tabrix is loaded. After
  // the end its path is the only entry, CRLF-terminated, in the recent list.
  WriteFile(BinDir + "tabrix.batch-tabrix", "Source=/in/*.xls?\r\n");
  bool ran = false;
  // The runner is called while every process-wide object exists. It checks that the project
  // already carries its title, file name and the Source value read from the file.
  auto old = voSetWindowRunner([&] {
    ran = true;
    EXPECT_NE(voApp, nullptr);
    EXPECT_NE(voInfo, nullptr);
    EXPECT_NE(Matcher, nullptr);
    EXPECT_NE(voMain, nullptr);
    EXPECT_EQ(voProject->FTitle, "Tabrix Converter");
    EXPECT_EQ(voProject->FFileName, BinDir + "tabrix.batch-tabrix");
    EXPECT_EQ(voProject->Source(), "/in/*.xls?");
    return 0;
  });
  EXPECT_EQ(Run({}), 0);
  voSetWindowRunner(old);
  EXPECT_TRUE(ran);
  EXPECT_EQ(ReadFile(Recent()), BinDir + "tabrix.batch-tabrix\r\n");
  ExpectTornDown();
}

// A window control that checks at its destruction that the project is gone and
// has handed its tag back.
TEST_F(StartupTest, TheWindowsAreTornDownLastWithTheControlsOutlivingTheProject) {
  // The control is held by a unique_ptr so that the tear-down hook can destroy it. A positive
  // TagValue after LoadStartup shows the project assigned it a tag.
  auto control = std::make_unique<coretest::FakeControl>("eSource", "Text");
  std::vector<std::string> order;
  auto old_runner = voSetWindowRunner([&] {
    voProject->RegisterControl(control.get());
    voProject->LoadStartup();
    EXPECT_GT(control->TagValue, 0);
    return 0;
  });
  // The tear-down hook must run after the project, info and app are already null, and must find
  // the tag handed back as -1. The order vector holding exactly one "after" proves the hook ran
  // once and late enough.
  auto old_teardown = voSetWindowTearDown([&] {
    order.push_back(voProject == nullptr && voInfo == nullptr && voApp == nullptr ? "after" : "too early");
    EXPECT_EQ(control->TagValue, -1);
    control.reset();
  });
  EXPECT_EQ(Run({}), 0);
  voSetWindowRunner(old_runner);
  voSetWindowTearDown(old_teardown);
  EXPECT_EQ(order, std::vector<std::string>{"after"});
}

// A workbook named on the command line is what the window shows and converts,
// not the default project, which the window's second load used to open.
TEST_F(StartupTest, TheWindowOpensTheWorkbookNamedOnTheCommandLine) {
  // The default project sets RunAndClose and a different Source. Naming the workbook must win over
  // both and leave no project file name.
  const std::string book = Dir + "/in/book.xlsx";
  WriteFile(book, "workbook");
  WriteFile(BinDir + "tabrix.batch-tabrix", "RunAndClose=1\r\nSource=/elsewhere/*.xls?\r\n");
  coretest::FakeControl source("eSource", "Text");
  bool ran = false;
  auto old = voSetWindowRunner([&] {
    ran = true;
    voProject->RegisterControl(&source);
    voProject->LoadStartup();
    EXPECT_EQ(source.Text, book);
    EXPECT_EQ(voProject->Source(), book);
    EXPECT_FALSE(voProject->RunAndClose());
    EXPECT_EQ(voProject->FFileName, "");
    // The control is unregistered before the runner returns, so the project holds no pointer to it
    // when it is torn down.
    voProject->UnregisterControl(&source);
    return 0;
  });
  EXPECT_EQ(Run({book}), 0);
  voSetWindowRunner(old);
  EXPECT_TRUE(ran);
  ExpectTornDown();
}

TEST_F(StartupTest, OnlyAWebAddressSourceKeepsPureConsoleInTheWindow) {
  std::filesystem::create_directories(Dir + "/srv/httpdocs");
  // Each case gives the source, whether a window runner is installed, the expected status and
  // whether the runner must be reached.
  struct Case {
    std::string source;
    bool window_installed;
    int status;
    bool window_ran;
    std::string error;  // a part of standard error
  };
  const std::vector<Case> cases = {
      // "http" inside a folder name is an ordinary folder: an unattended run.
      {Dir + "/srv/httpdocs/*.xls", true, 0, false, ""},
      {"http://host/a.xls", true, 0, true, ""},
      {"HTTPS://host/a.xls", true, 0, true, ""},
      // Without a window a web address cannot be converted at all.
      {"https://host/a.xls", false, 1, false, "Web addresses are not a source of unattended runs"},
  };
  for (const auto& c : cases) {
    bool ran = false;
    // Both branches of the conditional must have one type, hence the explicit TvoWindowRunner. A
    // default-constructed one stands for no window.
    auto old = voSetWindowRunner(c.window_installed ? TvoWindowRunner([&] {
      ran = true;
      return 0;
    })
                                                    : TvoWindowRunner());
    ::testing::internal::CaptureStderr();
    const int status = Run({"-P:Source=" + c.source + ";Target=" + Dir + "/out/;PureConsole=1"});
    const std::string err = ::testing::internal::GetCapturedStderr();
    voSetWindowRunner(old);
    EXPECT_EQ(status, c.status) << c.source;
    EXPECT_EQ(ran, c.window_ran) << c.source;
    if (c.error.empty()) {
      EXPECT_EQ(err, "") << c.source;
    } else {
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
      // A refused web source is reported in exactly one line of standard error.
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
  }
}

TEST_F(StartupTest, ASignalEndsTheUnattendedRunWith128PlusItsNumber) {
  // The application's creation (the first workbook) brings the signal; the run
  // stops handing out entries, writes its log and ends with the shell's status.
  std::filesystem::create_directories(Dir + "/in");
  // Three matching workbooks exist, yet the log must show only the first, proving the run stops
  // handing out entries after the signal.
  for (const char* n : {"a.xlsx", "b.xlsx", "c.xlsx"}) std::ofstream(Dir + "/in/" + n) << "x";
  // The registered factory stands in for the application class. It raises SIGHUP and then throws,
  // so the first conversion fails with that message.
  platform::automation::register_class("Excel.Application", []() -> platform::automation::ObjectPtr {
    std::raise(SIGHUP);
    throw platform::Exception("no application here");
  });
  int status = Run({"-P:Source=" + Dir + "/in/*.xlsx;Target=" + Dir + "/out;LogFile=" + Dir +
                    "/run.log;PureConsole=1;ThreadsCount=1"});
  // The class is unregistered so that later tests do not create it through this factory.
  platform::automation::unregister_class("Excel.Application");
  // 128 plus the signal number is the status a shell reports for a process ended by that signal.
  EXPECT_EQ(status, 128 + SIGHUP);
  const std::string log = ReadFile(Dir + "/run.log");
  EXPECT_EQ(log.rfind("Failure => " + Dir + "/in/a.xlsx => no application here", 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  ExpectTornDown();
}

TEST_F(StartupTest, PureConsoleRunsUnattendedAndWritesItsLog) {
  std::filesystem::create_directories(Dir + "/in");
  bool ran = false;
  auto old = voSetWindowRunner([&] {
    ran = true;
    return 0;
  });
  // No file matches the mask, so the run converts nothing but still creates its log.
  int status = Run({"-P:Source=" + Dir + "/in/*.xls?;Target=" + Dir + "/out;LogFile=" + Dir + "/run.log;PureConsole=1"});
  voSetWindowRunner(old);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(std::filesystem::exists(Dir + "/run.log"));
  EXPECT_EQ(ReadFile(Dir + "/run.log"), "") << "nothing to convert";
  // A pure console run sets C to 1 in the store.
  EXPECT_EQ(TvoOptionList(ReadFile(Store())).GetValue("C"), "1");
  ExpectTornDown();
}

TEST_F(StartupTest, AnErrorThatEscapesTheRunEndsWithOneAfterTearDown) {
  std::filesystem::create_directories(Dir + "/in");
  // A plain file sits where the log's folder must be, so opening the log fails inside the run.
  WriteFile(Dir + "/blocked", "a file where the log's folder should be");
  ::testing::internal::CaptureStderr();
  int status = Run({"-P:Source=" + Dir + "/in/*.xls?;Target=" + Dir + "/out/;LogFile=" + Dir +
                    "/blocked/run.log;PureConsole=1"});
  std::string err = ::testing::internal::GetCapturedStderr();
  // The error escaping the run ends with kFailureStatus and names the log path. The start is still
  // counted in the store and every object is torn down.
  EXPECT_EQ(status, kFailureStatus);
  EXPECT_NE(err.find("blocked/run.log"), std::string::npos) << err;
  EXPECT_EQ(TvoOptionList(ReadFile(Store())).GetValue("R"), "1") << "the store is still written";
  ExpectTornDown();
}

}  // namespace
