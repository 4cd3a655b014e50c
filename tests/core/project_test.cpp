// The batch project: accessors, project files, recent list, Open, control binding,
// command line, target folder, saving.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/voProject.h"
#include "core_support.h"
#include "platform/error.h"
#include "platform/text.h"

namespace {

using coretest::FakeControl;
using coretest::FakeDialogs;
using coretest::ReadFile;
using coretest::WriteFile;

// Fixture that owns the project through a unique_ptr, so a test can destroy and recreate it to
// reach what the constructor reads and the destructor writes. It also holds three fake controls
// named like the window's fields.
class ProjectTest : public coretest::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    Project = std::make_unique<TvoProject>();
    // Constants go on each new project; a test that recreates the project must set them again, as
    // the start-up loop below does.
    coretest::SetProductConstants(*Project);
  }
  void TearDown() override {
    // Destroyed before the base teardown, because the destructor writes the recent list into the
    // scratch program folder.
    Project.reset();
    ScratchTest::TearDown();
  }
  // The order eSource, cSubdir, eTarget is the order in which CollectFromControls appends its
  // keys.
  void RegisterWindowControls() {
    Project->RegisterControl(&eSource);
    Project->RegisterControl(&cSubdir);
    Project->RegisterControl(&eTarget);
  }
  // The default project sits beside the program, under the program's name with the project
  // extension.
  std::string DefaultProject() const { return BinDir + "tabrix.batch-tabrix"; }

  std::unique_ptr<TvoProject> Project;
  // Each fake takes the control name and the property it shows: Text for the two fields and
  // Checked for the box.
  FakeControl eSource{"eSource", "Text"};
  FakeControl cSubdir{"cSubdir", "Checked"};
  FakeControl eTarget{"eTarget", "Text"};
};

// Defaults: one thread, overwrite 1, KeepTargetSubdirs true, Daemon 0, a slash as path delimiter,
// and both automatic target and overwrite default on.
TEST_F(ProjectTest, EveryAccessorHasItsDefaultOnAnEmptyProject) {
  TvoProject& p = *Project;
  EXPECT_EQ(p.Source(), "");
  EXPECT_EQ(p.Target(), "");
  EXPECT_FALSE(p.Subdir());
  EXPECT_EQ(p.ThreadsCount(), 1);
  EXPECT_EQ(p.IsOverwrite(), 1);
  EXPECT_FALSE(p.KeepFileTime());
  EXPECT_TRUE(p.KeepTargetSubdirs());
  EXPECT_FALSE(p.MacroEnabled());
  EXPECT_FALSE(p.DeleteSource());
  EXPECT_EQ(p.RenameSource(), "");
  EXPECT_FALSE(p.PureConsole());
  EXPECT_FALSE(p.RunAndClose());
  EXPECT_EQ(p.Daemon(), 0);
  EXPECT_TRUE(p.FAutoTarget);
  EXPECT_TRUE(p.FOverwriteDefault);
  EXPECT_EQ(p.FPathDelim, '/');
  EXPECT_EQ(p.FFileName, "");
}

// Keys are found without regard to case (source, TARGET). A ThreadsCount that is no number gives
// the default 1, Booleans accept 1, true and True, and Daemon keeps its minus sign.
TEST_F(ProjectTest, AccessorsReadTheirKeysByTheValueRules) {
  TvoProject& p = *Project;
  p.FOptions.SetText(
      "source=/in/*.xls?\nTARGET=/out/\nSubdir=1\nThreadsCount=abc\nKeepFileTime=true\n"
      "KeepTargetSubdirs=0\nMacroEnabled=1\nDeleteSource=True\nRenameSource=.done\nDaemon=-5\n");
  EXPECT_EQ(p.Source(), "/in/*.xls?");
  EXPECT_EQ(p.Target(), "/out/");
  EXPECT_TRUE(p.Subdir());
  EXPECT_EQ(p.ThreadsCount(), 1);
  EXPECT_TRUE(p.KeepFileTime());
  EXPECT_FALSE(p.KeepTargetSubdirs());
  EXPECT_TRUE(p.MacroEnabled());
  EXPECT_TRUE(p.DeleteSource());
  EXPECT_EQ(p.RenameSource(), ".done");
  EXPECT_EQ(p.Daemon(), -5);
  EXPECT_FALSE(p.RunAndClose()) << "a negative Daemon does not count as above 0";
  // A $ prefix reads the rest as hexadecimal: $3 is 3, just as $10 gives 16 in the property list
  // test below.
  p.SetValue("ThreadsCount", "$3");
  EXPECT_EQ(p.ThreadsCount(), 3);
}

// RunAndClose holds when its own key is true, when PureConsole is true, or when Daemon is above 0;
// each is turned on with the others off.
TEST_F(ProjectTest, RunAndCloseFollowsPureConsoleAndDaemon) {
  TvoProject& p = *Project;
  p.SetValue("RunAndClose", "True");
  EXPECT_TRUE(p.RunAndClose());
  p.SetValue("RunAndClose", "False");
  p.SetValue("PureConsole", "1");
  EXPECT_TRUE(p.PureConsole());
  EXPECT_TRUE(p.RunAndClose());
  p.SetValue("PureConsole", "");
  p.SetValue("Daemon", "1000");
  EXPECT_TRUE(p.RunAndClose());
}

// One IsOverwrite row: the stored text, the FOverwriteDefault to fall back on, and the expected 0,
// 1 or 9.
struct OverwriteCase {
  const char* value;
  bool default_value;
  int expected;
};

class IsOverwriteTest : public ProjectTest, public ::testing::WithParamInterface<OverwriteCase> {};

// skip in any letter case gives 9, false or 0 gives 0, and 1 or true gives 1. Empty text, maybe,
// or skip with a leading blank, which is not trimmed, fall back to FOverwriteDefault: 1 when it is
// true, 0 when it is false.
TEST_P(IsOverwriteTest, GivesNoYesOrSkip) {
  Project->FOverwriteDefault = GetParam().default_value;
  Project->SetValue("IsOverwrite", GetParam().value);
  EXPECT_EQ(Project->IsOverwrite(), GetParam().expected) << "value \"" << GetParam().value << "\"";
}

INSTANTIATE_TEST_SUITE_P(Cases, IsOverwriteTest,
                         ::testing::Values(OverwriteCase{"skip", true, 9}, OverwriteCase{"SKIP", true, 9},
                                           OverwriteCase{"Skip", false, 9}, OverwriteCase{"0", true, 0},
                                           OverwriteCase{"False", true, 0}, OverwriteCase{"1", false, 1},
                                           OverwriteCase{"true", false, 1}, OverwriteCase{"", true, 1},
                                           OverwriteCase{"maybe", true, 1}, OverwriteCase{"", false, 0},
                                           OverwriteCase{" skip", true, 1}));

// ---------------------------------------------------------------------------
// Project files

struct EncodingCase {
  const char* name;
  std::string bytes;
};

class ProjectFileEncodingTest : public ProjectTest, public ::testing::WithParamInterface<EncodingCase> {};

// Every encoding row holds the same two options. Open must strip any byte order mark and decode to
// UTF-8, or a mark read as text would spoil the Source key or add a third option.
TEST_P(ProjectFileEncodingTest, ReadsEachByteOrderMarkAndNone) {
  std::string file = Dir + "/p.batch-tabrix";
  WriteFile(file, GetParam().bytes);
  Project->FFileName = file;
  ASSERT_TRUE(Project->Open(false));
  EXPECT_EQ(Project->Source(), "/dé/*.xls?");
  EXPECT_EQ(Project->ThreadsCount(), 2);
  EXPECT_EQ(Project->FOptions.Count(), 2);
}

// Builds UTF-16 bytes: the byte order mark, then each code unit low byte first for little endian
// and high byte first otherwise, so 'A' gives 41 00 or 00 41.
std::string Utf16(const std::u16string& s, bool little) {
  std::string r = little ? std::string("\xFF\xFE") : std::string("\xFE\xFF");
  for (char16_t c : s) {
    char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    r += little ? lo : hi;
    r += little ? hi : lo;
  }
  return r;
}

// The rows also vary the line breaks: CRLF, LF with no final break, and a lone CR in the
// big-endian row.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ProjectFileEncodingTest,
    ::testing::Values(EncodingCase{"none", "Source=/d\xC3\xA9/*.xls?\r\nThreadsCount=2\r\n"},
                      EncodingCase{"utf8", "\xEF\xBB\xBFSource=/d\xC3\xA9/*.xls?\nThreadsCount=2"},
                      EncodingCase{"utf16le", Utf16(u"Source=/dé/*.xls?\r\nThreadsCount=2\r\n", true)},
                      EncodingCase{"utf16be", Utf16(u"Source=/dé/*.xls?\rThreadsCount=2\r", false)}),
    [](const auto& info) { return std::string(info.param.name); });

// Open drops the mark. Save writes plain UTF-8 with CRLF after every line, keeps the note line
// starting with ; where it was, and puts the new Subdir key at the end.
TEST_F(ProjectTest, SaveWritesEveryLineWithCrLfAndNoByteOrderMarkKeepingNotes) {
  std::string file = Dir + "/p.batch-tabrix";
  WriteFile(file, "\xEF\xBB\xBF; monthly run\nSource=/in/*.xls?\nTarget=/\xC3\xA9/\n");
  Project->FFileName = file;
  Project->Open(false);
  Project->SetValue("Subdir", "True");
  ASSERT_TRUE(Project->Save());
  EXPECT_EQ(ReadFile(file), "; monthly run\r\nSource=/in/*.xls?\r\nTarget=/\xC3\xA9/\r\nSubdir=True\r\n");
}

// Only an exact, case-sensitive match of the extension at the very end of the name counts. A bare
// extension counts, while capitals or a further suffix do not.
TEST_F(ProjectTest, IsProjectFileComparesTheExtensionExactly) {
  EXPECT_TRUE(Project->IsProjectFile("/p/Monthly.batch-tabrix"));
  EXPECT_TRUE(Project->IsProjectFile(".batch-tabrix"));
  EXPECT_FALSE(Project->IsProjectFile("/p/MONTHLY.BATCH-TABRIX"));
  EXPECT_FALSE(Project->IsProjectFile("/p/Monthly.batch-tabrix.bak"));
  EXPECT_FALSE(Project->IsProjectFile(""));
}

// Both files sit in BinDir under the program name: the default project with the project extension,
// and the recent list with .log.
TEST_F(ProjectTest, FilesBesideTheProgram) {
  EXPECT_EQ(Project->DefaultProjectFile(), BinDir + "tabrix.batch-tabrix");
  EXPECT_EQ(Project->RecentListFile(), BinDir + "tabrix.log");
}

// ---------------------------------------------------------------------------
// Recent list

TEST_F(ProjectTest, RecentListIsReadAtCreationAndWrittenAtDestructionEvenWhenEmpty) {
  // Destroying the fixture's project first lets its own write of the list happen before the log is
  // removed, so the next project starts with no file.
  Project.reset();
  std::string log = BinDir + "tabrix.log";
  std::filesystem::remove(log);
  // A project made and destroyed with nothing to list still writes the file, empty.
  Project = std::make_unique<TvoProject>();
  Project.reset();
  EXPECT_EQ(ReadFile(log), "") << "the empty list is written too";
  ASSERT_TRUE(std::filesystem::exists(log));

  // The list is stored newest first, one name per line. Reading accepts LF, writing uses CRLF, and
  // AddRecent puts c in front.
  WriteFile(log, "/p/b.batch-tabrix\n/p/a.batch-tabrix\n");
  Project = std::make_unique<TvoProject>();
  EXPECT_EQ(Project->FRecent, (std::vector<std::string>{"/p/b.batch-tabrix", "/p/a.batch-tabrix"}));
  Project->FFileName = "/p/c.batch-tabrix";
  Project->AddRecent();
  Project.reset();
  EXPECT_EQ(ReadFile(log), "/p/c.batch-tabrix\r\n/p/b.batch-tabrix\r\n/p/a.batch-tabrix\r\n");
}

// Names are compared without regard to case, so /P/A matches /p/a. The known entry stays where it
// was and keeps its first spelling, while each new name goes to the front.
TEST_F(ProjectTest, AddRecentPutsNewNamesFirstAndKeepsKnownOnesInPlace) {
  for (const char* n : {"/p/a.batch-tabrix", "/p/b.batch-tabrix", "/P/A.batch-tabrix", "/p/c.batch-tabrix"}) {
    Project->FFileName = n;
    Project->AddRecent();
  }
  EXPECT_EQ(Project->FRecent,
            (std::vector<std::string>{"/p/c.batch-tabrix", "/p/b.batch-tabrix", "/p/a.batch-tabrix"}));
}

// Save adds the name to the recent list. The third save finds one already listed, so the order
// stays two, one rather than moving one forward.
TEST_F(ProjectTest, SavingTwiceUnderOneNameKeepsOneRecentEntry) {
  Project->FFileName = Dir + "/one.batch-tabrix";
  Project->Save();
  Project->FFileName = Dir + "/two.batch-tabrix";
  Project->Save();
  Project->FFileName = Dir + "/one.batch-tabrix";
  Project->Save();
  EXPECT_EQ(Project->FRecent, (std::vector<std::string>{Dir + "/two.batch-tabrix", Dir + "/one.batch-tabrix"}));
}

TEST_F(ProjectTest, AnUnwritableRecentListIsPassedOver) {
  // The program folder is missing and cannot be made (its parent is a file).
  WriteFile(Dir + "/plain", "x");
  // The program folder lies under a regular file, so neither the list nor its folder can be
  // written; destruction must still not throw.
  platform::path::set_program_file_for_testing(Dir + "/plain/tabrix");
  auto p = std::make_unique<TvoProject>();
  p->FFileName = "/p/a.batch-tabrix";
  p->AddRecent();
  EXPECT_NO_THROW(p.reset());
}

// ---------------------------------------------------------------------------
// Open

TEST_F(ProjectTest, OpenReadsAProjectFileAndAddsItToTheRecentList) {
  // Open replaces every option with the file's contents, so Old is gone, and adds the file to the
  // recent list.
  std::string file = Dir + "/p.batch-tabrix";
  WriteFile(file, "Source=/in/*.xls?\n");
  Project->SetValue("Old", "1");
  Project->FFileName = file;
  ASSERT_TRUE(Project->Open(false));
  EXPECT_EQ(Project->FOptions.GetText(), "Source=/in/*.xls?\r\n");
  EXPECT_EQ(Project->FFileName, file);
  EXPECT_EQ(Project->FRecent, std::vector<std::string>{file});
}

// A missing project file is no error: Open returns true and leaves the options, the name and the
// recent list as they were.
TEST_F(ProjectTest, OpenOfAMissingProjectFileChangesNothing) {
  Project->SetValue("Source", "/keep/*.xls?");
  Project->FFileName = Dir + "/missing.batch-tabrix";
  ASSERT_TRUE(Project->Open(false));
  EXPECT_EQ(Project->FOptions.GetText(), "Source=/keep/*.xls?\r\n");
  EXPECT_TRUE(Project->FRecent.empty());
  EXPECT_EQ(Project->FFileName, Dir + "/missing.batch-tabrix");
}

TEST_F(ProjectTest, OpenOfAFifoNamedLikeAProjectReadsNothingAndDoesNotBlock) {
  // A named pipe carrying the project extension would block an ordinary read while nothing writes
  // to it; Open treats it as having nothing to read.
  std::string fifo = Dir + "/pipe.batch-tabrix";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Project->SetValue("Source", "/keep/");
  Project->FFileName = fifo;
  ASSERT_TRUE(Project->Open(false));
  EXPECT_EQ(Project->Source(), "/keep/");
  EXPECT_TRUE(Project->FRecent.empty());
}

// A name without the project extension is taken as a workbook. It becomes Source and its folder
// becomes Target, other options stay, and the file name is emptied so a later Save cannot write
// over the workbook.
TEST_F(ProjectTest, OpenOfAWorkbookMakesItTheSourceOfAProjectWithoutFile) {
  Project->SetValue("ThreadsCount", "2");
  Project->FFileName = "/in/book.xlsx";
  ASSERT_TRUE(Project->Open(false));
  EXPECT_EQ(Project->FFileName, "");
  EXPECT_EQ(Project->Source(), "/in/book.xlsx");
  EXPECT_EQ(Project->Target(), "/in/");
  EXPECT_EQ(Project->ThreadsCount(), 2) << "other options stay";
  EXPECT_TRUE(Project->FRecent.empty());
}

// BOOK.BATCH-TABRIX fails the exact extension check, so it is a workbook too, and an existing
// Target is kept. With FAutoTarget off, an empty Target stays empty.
TEST_F(ProjectTest, OpenOfANonProjectFileKeepsATargetAndHonoursAutoTarget) {
  Project->SetValue("Target", "/t/");
  Project->FFileName = "/in/BOOK.BATCH-TABRIX";  // capital letters: not a project file
  Project->Open(false);
  EXPECT_EQ(Project->Source(), "/in/BOOK.BATCH-TABRIX");
  EXPECT_EQ(Project->Target(), "/t/");

  Project->FAutoTarget = false;
  Project->SetValue("Target", "");
  Project->FFileName = "/in/book.xls";
  Project->Open(false);
  EXPECT_EQ(Project->Target(), "");
}

// Command-line options replace all options, so Stale is gone. Target is missing, so it is filled
// with the Source folder and appended after the given keys.
TEST_F(ProjectTest, OpenWithCommandLineOptionsFillsTheTargetFromTheSource) {
  Project->FCommandOptions = "Source=/in/sub/*.xls\r\nSubdir=True";
  Project->SetValue("Stale", "1");
  ASSERT_TRUE(Project->Open(false));
  EXPECT_EQ(Project->FOptions.GetText(), "Source=/in/sub/*.xls\r\nSubdir=True\r\nTarget=/in/sub/\r\n");
}

TEST_F(ProjectTest, AFileAddressSourceGivesATargetFolderThatIsAPath) {
  // Never a folder literally named "file:" in the current folder.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"file:///in/sub/*.xls", "/in/sub/"},
      {"file://localhost/in/my%20books/*.xls", "/in/my books/"},
  };
  for (const auto& [source, target] : cases) {
    Project->FCommandOptions = "Source=" + source;
    ASSERT_TRUE(Project->Open(false));
    EXPECT_EQ(Project->Target(), target) << source;
  }
}

// The dialog starts at the current project file, allows one existing file, and offers projects and
// workbooks. A chosen workbook is opened as the source, just as a name passed directly would be.
TEST_F(ProjectTest, OpenWithTheDialogOffersProjectsAndWorkbooks) {
  FakeDialogs d;
  Project->FFileName = "/p/old.batch-tabrix";
  d.OpenAnswers.push_back(std::vector<std::string>{"/in/book.xls"});
  ASSERT_TRUE(Project->Open(true));
  ASSERT_EQ(d.OpenSetups.size(), 1u);
  EXPECT_EQ(d.OpenSetups[0].Filter,
            "Tabrix Project|*.batch-tabrix|Excel Workbook (*.xls;*.xlsx)|*.xls;*.xlsx");
  EXPECT_EQ(d.OpenSetups[0].StartName, "/p/old.batch-tabrix");
  EXPECT_FALSE(d.OpenSetups[0].Multi);
  EXPECT_TRUE(d.OpenSetups[0].MustExist);
  EXPECT_EQ(Project->Source(), "/in/book.xls");
  EXPECT_EQ(Project->Target(), "/in/");
  EXPECT_EQ(Project->FFileName, "");
}

// A nullopt answer stands for cancelling the dialog. Open returns false before collecting from the
// controls, so neither the name nor the options change.
TEST_F(ProjectTest, OpenCancelledChangesNothing) {
  FakeDialogs d;
  RegisterWindowControls();
  eSource.Text = "typed but not collected";
  Project->SetValue("Source", "/in/*.xls?");
  Project->FFileName = "/p/a.batch-tabrix";
  d.OpenAnswers.push_back(std::nullopt);
  EXPECT_FALSE(Project->Open(true));
  EXPECT_EQ(Project->FFileName, "/p/a.batch-tabrix");
  EXPECT_EQ(Project->FOptions.GetText(), "Source=/in/*.xls?\r\n");
  EXPECT_EQ(eSource.Text, "typed but not collected") << "controls are not touched";
}

// Command-line options win over the workbook, so Source comes from them. Because the file name is
// emptied, Save falls back to the dialog instead of writing the project into the workbook.
TEST_F(ProjectTest, AWorkbookOpenedUnderCommandLineOptionsNeverBecomesTheSaveTarget) {
  FakeDialogs d;
  std::string book = Dir + "/book.xlsx";
  WriteFile(book, "workbook bytes");
  Project->FCommandOptions = "Source=/in/*.xls\r\nTarget=/out/";
  Project->FFileName = book;
  Project->Open(false);
  EXPECT_EQ(Project->FFileName, "");
  EXPECT_EQ(Project->Source(), "/in/*.xls");
  // Save now asks for a name; cancelling writes nothing.
  d.SaveAnswers.push_back(std::nullopt);
  EXPECT_FALSE(Project->Save());
  EXPECT_EQ(d.SaveSetups.size(), 1u);
  EXPECT_EQ(ReadFile(book), "workbook bytes");
}

// ---------------------------------------------------------------------------
// Control binding

TEST_F(ProjectTest, ApplyToControlsShowsTheKeysAndMakesEachPropListOnce) {
  // ApplyToControls writes each key into its control and gives each control a positive tag tied to
  // a property list. A second call must reuse both, keeping the same tag and the same list
  // pointer.
  RegisterWindowControls();
  Project->FOptions.SetText("Source=/in/*.xls?\nSubdir=true\nTarget=/out/\n");
  Project->ApplyToControls();
  EXPECT_EQ(eSource.Text, "/in/*.xls?");
  EXPECT_TRUE(cSubdir.Checked);
  EXPECT_EQ(eTarget.Text, "/out/");
  EXPECT_GT(eSource.TagValue, 0);
  EXPECT_GT(cSubdir.TagValue, 0);
  std::int32_t tag = eSource.TagValue;
  TvoPropList* list = Project->PropListOf(&eSource);
  Project->ApplyToControls();
  EXPECT_EQ(eSource.TagValue, tag);
  EXPECT_EQ(Project->PropListOf(&eSource), list);
  EXPECT_EQ(list->FInstance, &eSource);
  EXPECT_EQ(list->FCount, 3);
}

// An absent key clears a text field and unchecks the box, rather than leaving what the control
// showed.
TEST_F(ProjectTest, MissingKeysEmptyTheFieldsAndClearTheCheckBox) {
  RegisterWindowControls();
  eSource.Text = "x";
  eTarget.Text = "y";
  cSubdir.Checked = true;
  Project->ApplyToControls();
  EXPECT_EQ(eSource.Text, "");
  EXPECT_EQ(eTarget.Text, "");
  EXPECT_FALSE(cSubdir.Checked);
}

TEST_F(ProjectTest, TheCheckBoxReadsItsOptionAsABoolean) {
  RegisterWindowControls();
  // Numbers count as Booleans, as everywhere in the option list; collecting the
  // box back must not change what a run reads.
  Project->SetValue("Subdir", "1");
  Project->ApplyToControls();
  EXPECT_TRUE(cSubdir.Checked);
  Project->CollectFromControls();
  EXPECT_TRUE(Project->Subdir());
  Project->SetValue("Subdir", "FALSE");
  Project->ApplyToControls();
  EXPECT_FALSE(cSubdir.Checked);
  // 0 counts as false just as FALSE does, so the box is cleared even after being checked by hand.
  Project->SetValue("Subdir", "0");
  cSubdir.Checked = true;
  Project->ApplyToControls();
  EXPECT_FALSE(cSubdir.Checked);
  // A value that is no Boolean leaves the box as it was.
  Project->SetValue("Subdir", "maybe");
  cSubdir.Checked = true;
  Project->ApplyToControls();
  EXPECT_TRUE(cSubdir.Checked);
}

// Keys in the older control.property form are applied to their controls and then removed from the
// options, so only ThreadsCount stays. Save then collects the controls and writes them under the
// short keys, after the kept options.
TEST_F(ProjectTest, OldKeysAreReadOnceAndRewrittenUnderTheShortKey) {
  RegisterWindowControls();
  std::string file = Dir + "/old.batch-tabrix";
  WriteFile(file, "eSource.Text=/old/*.xls\r\ncSubdir.Checked=True\r\nThreadsCount=2\r\neTarget.Text=/t/\r\n");
  Project->FFileName = file;
  Project->Open(false);
  EXPECT_EQ(eSource.Text, "/old/*.xls");
  EXPECT_TRUE(cSubdir.Checked);
  EXPECT_EQ(eTarget.Text, "/t/");
  EXPECT_EQ(Project->FOptions.GetText(), "ThreadsCount=2\r\n");
  Project->Save();
  EXPECT_EQ(ReadFile(file), "ThreadsCount=2\r\nSource=/old/*.xls\r\nSubdir=True\r\nTarget=/t/\r\n");
}

// When the short key has a value, the old key is neither applied nor removed.
TEST_F(ProjectTest, AnOldKeyIsIgnoredWhenTheShortKeyHasAValue) {
  RegisterWindowControls();
  Project->FOptions.SetText("Source=/new/\neSource.Text=/old/\n");
  Project->ApplyToControls();
  EXPECT_EQ(eSource.Text, "/new/");
  EXPECT_EQ(Project->GetValue("eSource.Text"), "/old/");
}

// The emptied target field removes Target instead of saving it empty, and the unchecked box is
// written as False. Collected keys follow the options already present, in registration order.
TEST_F(ProjectTest, CollectFromControlsWritesTheFieldsInRegistrationOrder) {
  RegisterWindowControls();
  Project->SetValue("ThreadsCount", "4");
  Project->SetValue("Target", "/gone/");
  eSource.Text = "/in/*.xls?";
  cSubdir.Checked = false;
  eTarget.Text = "";
  Project->CollectFromControls();
  EXPECT_EQ(Project->FOptions.GetText(), "ThreadsCount=4\r\nSource=/in/*.xls?\r\nSubdir=False\r\n");
}

// Property names match without regard to case. $10 is read as hexadecimal 16, and a value that is
// no number leaves Width unchanged. Checked reads Booleans in any case and writes True, empty text
// clears it, and an unknown property reads back empty.
TEST_F(ProjectTest, PropListReadsAndWritesByKind) {
  FakeControl c("eWidth", "Width");
  TvoPropList l(&c);
  c.Width = 42;
  EXPECT_EQ(l.GetPropText("width"), "42");
  l.SetPropText("Width", "$10");
  EXPECT_EQ(c.Width, 16);
  l.SetPropText("Width", "wide");
  EXPECT_EQ(c.Width, 16);
  l.SetPropText("Checked", "tRUE");
  EXPECT_TRUE(c.Checked);
  EXPECT_EQ(l.GetPropText("Checked"), "True");
  l.SetPropText("Checked", "");
  EXPECT_FALSE(c.Checked);
  l.SetPropText("Nope", "x");
  EXPECT_EQ(l.GetPropText("Nope"), "");
}

// The destructor sets each positive tag back to -1; a control whose tag is 0 is left at 0.
TEST_F(ProjectTest, DestructionResetsPositiveTags) {
  RegisterWindowControls();
  FakeControl unused("eOther", "Text");
  unused.TagValue = 0;
  Project->RegisterControl(&unused);
  Project->ApplyToControls();
  ASSERT_GT(eSource.TagValue, 0);
  // Reset after ApplyToControls gave it a tag, so this control reaches destruction without a
  // positive one.
  unused.TagValue = 0;
  Project.reset();
  EXPECT_EQ(eSource.TagValue, -1);
  EXPECT_EQ(cSubdir.TagValue, -1);
  EXPECT_EQ(eTarget.TagValue, -1);
  EXPECT_EQ(unused.TagValue, 0);
}

// New empties the controls as well, not only the name and the options.
TEST_F(ProjectTest, NewEmptiesNameAndOptionsAndTheControls) {
  RegisterWindowControls();
  Project->FFileName = "/p/a.batch-tabrix";
  Project->FOptions.SetText("Source=/x\n");
  Project->ApplyToControls();
  Project->New();
  EXPECT_EQ(Project->FFileName, "");
  EXPECT_TRUE(Project->FOptions.Empty());
  EXPECT_EQ(eSource.Text, "");
}

// ---------------------------------------------------------------------------
// Saving

TEST_F(ProjectTest, SaveAsTakesTheChosenNameAndSaveThenWritesWithoutAsking) {
  // With no file name, Save goes through Save As with a project-only filter, a default extension
  // and a replace question. It then writes the collected controls, takes the chosen name and adds
  // it to the recent list; the second Save has a name and writes without a dialog.
  FakeDialogs d;
  RegisterWindowControls();
  eSource.Text = "/in/*.xls?";
  d.SaveAnswers.push_back(Dir + "/chosen.batch-tabrix");
  ASSERT_TRUE(Project->Save());
  ASSERT_EQ(d.SaveSetups.size(), 1u);
  EXPECT_EQ(d.SaveSetups[0].Filter, "Tabrix Project|*.batch-tabrix");
  EXPECT_EQ(d.SaveSetups[0].DefaultExt, ".batch-tabrix");
  EXPECT_TRUE(d.SaveSetups[0].AskReplace);
  EXPECT_EQ(Project->FFileName, Dir + "/chosen.batch-tabrix");
  EXPECT_EQ(ReadFile(Dir + "/chosen.batch-tabrix"), "Source=/in/*.xls?\r\nSubdir=False\r\n");
  EXPECT_EQ(Project->FRecent, std::vector<std::string>{Dir + "/chosen.batch-tabrix"});
  ASSERT_TRUE(Project->Save());
  EXPECT_EQ(d.SaveSetups.size(), 1u) << "no second dialog";
}

// Cancelling Save As keeps the old name and writes nothing, not even under that name.
TEST_F(ProjectTest, SaveAsCancelledChangesNothing) {
  FakeDialogs d;
  Project->FFileName = Dir + "/a.batch-tabrix";
  d.SaveAnswers.push_back(std::nullopt);
  EXPECT_FALSE(Project->SaveAs());
  EXPECT_EQ(Project->FFileName, Dir + "/a.batch-tabrix");
  EXPECT_FALSE(std::filesystem::exists(Dir + "/a.batch-tabrix"));
}

// A folder at the chosen path makes the write fail with FileError. The name has already been taken
// over, but the recent list and the options stay as they were.
TEST_F(ProjectTest, AFailedWriteIsThrownAndLeavesTheRecentListAlone) {
  FakeDialogs d;
  std::filesystem::create_directories(Dir + "/folder.batch-tabrix");  // a folder cannot be written as a file
  d.SaveAnswers.push_back(Dir + "/folder.batch-tabrix");
  Project->SetValue("Source", "/in/");
  EXPECT_THROW(Project->SaveAs(), platform::FileError);
  EXPECT_EQ(Project->FFileName, Dir + "/folder.batch-tabrix");
  EXPECT_TRUE(Project->FRecent.empty());
  EXPECT_EQ(Project->Source(), "/in/");
}

// Eight bytes are too few for the longer content, so the write stops part way. Save throws a
// FileError whose message starts with the file name and whose code is EFBIG, and the old file
// stays whole with no temporary left in Dir.
TEST_F(ProjectTest, ASaveThatCannotCompleteLeavesThePreviousProjectWhole) {
  const std::string file = Dir + "/p.batch-tabrix";
  Project->FFileName = file;
  Project->SetValue("Source", "/in/*.xls?");
  ASSERT_TRUE(Project->Save());
  const std::string saved = ReadFile(file);
  Project->SetValue("Target", "/out/" + std::string(200, 'x') + "/");
  {
    // The disk fills up after a few bytes of the new content.
    coretest::FileSizeLimit limit(8);
    try {
      Project->Save();
      ADD_FAILURE() << "the save succeeded";
    } catch (const platform::FileError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Cannot write file \"" + file + "\".", 0), 0u) << e.what();
      EXPECT_EQ(e.code(), EFBIG);
    }
  }
  EXPECT_EQ(ReadFile(file), saved);
  EXPECT_EQ(coretest::NamesIn(Dir), (std::vector<std::string>{"bin", "p.batch-tabrix"})) << "no temporary file left";
  EXPECT_EQ(Project->Target(), "/out/" + std::string(200, 'x') + "/") << "the options keep what was set";

  // A folder that no longer takes new files fails the save the same way.
  if (geteuid() != 0) {
    // Root ignores the folder's write bit, hence the check above. The mode is restored right after
    // so the scratch folder can still be removed.
    ASSERT_EQ(chmod(Dir.c_str(), 0555), 0);
    EXPECT_THROW(Project->Save(), platform::FileError);
    chmod(Dir.c_str(), 0755);
    EXPECT_EQ(ReadFile(file), saved);
  }
}

// Saving through a symbolic link writes the file it points at, leaves the link in place and keeps
// the file's mode 0640.
TEST_F(ProjectTest, SaveKeepsTheModeOfTheFileAndTheLinkToIt) {
  const std::string real = Dir + "/shared/monthly.batch-tabrix";
  WriteFile(real, "Source=/old/\r\n");
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  const std::string link = Dir + "/monthly.batch-tabrix";
  std::filesystem::create_symlink("shared/monthly.batch-tabrix", link);
  Project->FFileName = link;
  Project->Open(false);
  Project->SetValue("Source", "/new/");
  ASSERT_TRUE(Project->Save());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(real), "Source=/new/\r\n");
  struct stat st {};
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// ---------------------------------------------------------------------------
// Line breaks inside values: a file name may hold CR or LF.

TEST_F(ProjectTest, AValueWithALineBreakStaysOneValueAndIsNeverSavedAsSeveralOptions) {
  const std::string file = Dir + "/p.batch-tabrix";
  // These line breaks, if written out as lines, would become DeleteSource and RenameSource options
  // of their own.
  const std::string dropped = "/in/x\nDeleteSource=1\r\nRenameSource=.gone.xlsx";
  Project->FFileName = file;
  Project->SetValue("ThreadsCount", "2");
  ASSERT_TRUE(Project->Save());
  const std::string saved = ReadFile(file);

  Project->SetValue("Source", dropped);
  EXPECT_EQ(Project->Source(), dropped) << "the run uses the real name";
  // In memory the value is still one option: Count stays 2 and DeleteSource stays false. Save must
  // then throw an Exception naming the key and the line break, writing nothing and changing
  // nothing.
  EXPECT_EQ(Project->FOptions.Count(), 2);
  EXPECT_FALSE(Project->DeleteSource());
  try {
    Project->Save();
    ADD_FAILURE() << "the save was not refused";
  } catch (const platform::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("\"Source\""), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("line break"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadFile(file), saved) << "nothing written";
  EXPECT_EQ(Project->Source(), dropped) << "nor changed in memory";

  // Through the source field and Save As: refused before a name is asked for.
  FakeDialogs d;
  // The same value is now reached through the source field. Collecting and saving are refused
  // before the Save As dialog opens, so there is no dialog, no file and no new recent entry.
  RegisterWindowControls();
  Project->ApplyToControls();
  EXPECT_EQ(eSource.Text, dropped);
  Project->FFileName.clear();
  d.SaveAnswers.push_back(Dir + "/other.batch-tabrix");
  EXPECT_THROW(Project->Save(), platform::Exception);
  EXPECT_TRUE(d.SaveSetups.empty());
  EXPECT_FALSE(std::filesystem::exists(Dir + "/other.batch-tabrix"));
  EXPECT_EQ(Project->FRecent, std::vector<std::string>{file});

  // Once the name is an ordinary one the project saves again.
  eSource.Text = "/in/x.xlsx";
  // The new name comes from the answer still queued from the refused attempt, since no dialog used
  // it.
  ASSERT_TRUE(Project->Save());
  EXPECT_EQ(ReadFile(Dir + "/other.batch-tabrix"), "ThreadsCount=2\r\nSource=/in/x.xlsx\r\nSubdir=False\r\n");
}

// GetEditText shows each CR and LF inside a value as a visible marker character, so every option
// stays on one line. A line taken back exactly as shown gets its breaks back, while a line edited
// by hand keeps the marker as a plain character.
TEST_F(ProjectTest, TheEditTextKeepsAValueWithALineBreakOnItsLine) {
  TvoSyncOptionList& o = Project->FOptions;
  o.SetText("Source=/in/*.xls\r\nThreadsCount=2\r\n");
  o.SetValue("Source", "/in/a\nDeleteSource=1");
  o.SetValue("RenameSource", "\r.done");
  const std::string shown = o.GetEditText();
  EXPECT_EQ(shown,
            "Source=/in/a\xE2\x90\x8A" "DeleteSource=1\r\nThreadsCount=2\r\nRenameSource=\xE2\x90\x8D.done\r\n");
  // Taken back unedited: the very same options.
  const TvoOptionList before = o.Snapshot();
  o.SetEditText(shown);
  EXPECT_EQ(o.Snapshot(), before);
  // Another line edited: still one Source and no DeleteSource.
  o.SetEditText(platform::text::replace_all(shown, "ThreadsCount=2", "ThreadsCount=4"));
  EXPECT_EQ(o.GetValue("Source"), "/in/a\nDeleteSource=1");
  EXPECT_EQ(o.GetValue("DeleteSource"), "");
  EXPECT_EQ(o.GetValue("ThreadsCount"), "4");
  // The line itself edited: the symbol stays a plain character, never a break.
  o.SetEditText("Source=/in/b\xE2\x90\x8A" "DeleteSource=1\n");
  EXPECT_EQ(o.GetValue("Source"), "/in/b\xE2\x90\x8A" "DeleteSource=1");
  EXPECT_EQ(o.Count(), 1);
}

// A name with a line break would split into two entries when written one per line, so it is left
// out and only c reaches the log.
TEST_F(ProjectTest, ARecentNameWithALineBreakIsLeftOutOfTheRecentList) {
  Project->FFileName = Dir + "/a\nb.batch-tabrix";
  Project->AddRecent();
  Project->FFileName = Dir + "/c.batch-tabrix";
  Project->AddRecent();
  Project.reset();
  EXPECT_EQ(ReadFile(BinDir + "tabrix.log"), Dir + "/c.batch-tabrix\r\n");
}

// ---------------------------------------------------------------------------
// Target folder

TEST_F(ProjectTest, TargetFolderCreatesTheFolderAndAppendsTheDelimiter) {
  // The folder is created with its parents and the delimiter is appended; a target already ending
  // in / gets no second one.
  Project->SetValue("Target", Dir + "/out/a/b");
  EXPECT_EQ(Project->TargetFolder(), Dir + "/out/a/b/");
  EXPECT_TRUE(std::filesystem::is_directory(Dir + "/out/a/b"));
  Project->SetValue("Target", Dir + "/out/");
  EXPECT_EQ(Project->TargetFolder(), Dir + "/out/");
}

// Counting Dir's entries before and after shows that an empty Target creates nothing.
TEST_F(ProjectTest, TargetFolderWithAnEmptyTargetIsEmptyAndCreatesNothing) {
  auto before = std::distance(std::filesystem::directory_iterator(Dir), {});
  EXPECT_EQ(Project->TargetFolder(), "");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir), {}), before);
}

// With a backslash delimiter the delimiter is appended but no folder is made. A target under a
// regular file cannot be made; the failure is passed over and the path is still returned.
TEST_F(ProjectTest, TargetFolderCreatesNothingWithAnotherDelimiterAndIgnoresFailures) {
  Project->FPathDelim = '\\';
  Project->SetValue("Target", Dir + "/never");
  EXPECT_EQ(Project->TargetFolder(), Dir + "/never\\");
  EXPECT_FALSE(std::filesystem::exists(Dir + "/never"));

  Project->FPathDelim = '/';
  WriteFile(Dir + "/file", "x");
  Project->SetValue("Target", Dir + "/file/sub");
  EXPECT_EQ(Project->TargetFolder(), Dir + "/file/sub/");
}

// ---------------------------------------------------------------------------
// Command line

struct CommandLineCase {
  const char* name;
  const char* argument;
  // false for switches that only open a notification page and end the process.
  bool continues;
  const char* options;    // FCommandOptions afterwards
  const char* file_name;  // FFileName afterwards; "*" = the default project file
};

// The project as start-up has it: voProject and voInfo in place.
class StartupProjectTest : public ProjectTest {
 protected:
  // voProject is set before TvoInfo is built, because TvoInfo reads the project for its links.
  void SetUp() override {
    ProjectTest::SetUp();
    voProject = Project.get();
    Info = std::make_unique<TvoInfo>();
    voInfo = Info.get();
  }
  void TearDown() override {
    // The globals are cleared before Info is destroyed, so nothing can reach a freed object.
    voInfo = nullptr;
    voProject = nullptr;
    Info.reset();
    ProjectTest::TearDown();
  }
  std::unique_ptr<TvoInfo> Info;
};

class CommandLineTest : public StartupProjectTest, public ::testing::WithParamInterface<CommandLineCase> {};

// When start-up goes on, the file name must be as expected and nothing may be opened. A switch
// that ends the process must open exactly one page.
TEST_P(CommandLineTest, FollowsTheGrammar) {
  const auto& c = GetParam();
  EXPECT_EQ(Project->ReadCommandLine(c.argument), c.continues);
  EXPECT_EQ(Project->FCommandOptions, c.options);
  std::string expected_name = std::string(c.file_name) == "*" ? DefaultProject() : c.file_name;
  if (c.continues) {
    EXPECT_EQ(Project->FFileName, expected_name);
    EXPECT_TRUE(Opened.empty());
  } else {
    EXPECT_EQ(Opened.size(), 1u);
  }
}

// -P or /p, with or without a colon, takes the rest as options and turns ; and , into line breaks;
// a blank after -P is kept. An empty -P, another letter, or an argument of one character, even a
// two-byte one, opens the default project. /proj/x.xlsx is taken as a workbook path despite
// starting with /p, and -I and -U in either form end start-up.
INSTANTIATE_TEST_SUITE_P(
    Grammar, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"none", "", true, "", "*"}, CommandLineCase{"one_character", "x", true, "", "*"},
        CommandLineCase{"one_wide_character", "\xC3\xA9", true, "", "*"},
        CommandLineCase{"dash_P_colon", "-P:Source=/in/*.xls?;Target=/out/;PureConsole=1", true,
                        "Source=/in/*.xls?\r\nTarget=/out/\r\nPureConsole=1", ""},
        CommandLineCase{"slash_p_commas", "/p:Source=/in/*.xls,Subdir=True", true,
                        "Source=/in/*.xls\r\nSubdir=True", ""},
        CommandLineCase{"P_without_colon", "-pSource=/a/*.xls", true, "Source=/a/*.xls", ""},
        CommandLineCase{"P_with_blank", "-P Source=/a/*.xls", true, " Source=/a/*.xls", ""},
        CommandLineCase{"P_empty", "-P", true, "", "*"}, CommandLineCase{"P_colon_only", "-p:", true, "", "*"},
        CommandLineCase{"other_letter", "-Q:Source=/x", true, "", "*"},
        CommandLineCase{"absolute_path", "/in/Monthly.batch-tabrix", true, "", "/in/Monthly.batch-tabrix"},
        CommandLineCase{"absolute_path_like_a_switch", "/proj/x.xlsx", true, "", ""},
        CommandLineCase{"relative_name", "sub/book.xlsx", true, "", ""},
        CommandLineCase{"install", "-Isrc=setup", false, "", ""},
        CommandLineCase{"install_bare", "-i", false, "", ""},
        CommandLineCase{"uninstall_slash", "/U", false, "", ""},
        CommandLineCase{"uninstall_dash", "-u", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A relative workbook name becomes the source, its folder sub/ becomes the target, and the file
// name stays empty.
TEST_F(StartupProjectTest, AWorkbookArgumentBecomesTheSource) {
  ASSERT_TRUE(Project->ReadCommandLine("sub/book.xlsx"));
  EXPECT_EQ(Project->Source(), "sub/book.xlsx");
  EXPECT_EQ(Project->Target(), "sub/");
  EXPECT_EQ(Project->FFileName, "");
}

// Even with a default project present, command-line options make the whole project: ThreadsCount=8
// is never read and Target comes from Source. Running LoadStartup again yields the same options.
TEST_F(StartupProjectTest, OptionsMakeTheWholeProjectAndTheDefaultFileIsNotRead) {
  WriteFile(DefaultProject(), "ThreadsCount=8\r\n");
  ASSERT_TRUE(Project->ReadCommandLine("-P:Source=/in/*.xls?;PureConsole=1"));
  EXPECT_EQ(Project->FOptions.GetText(), "Source=/in/*.xls?\r\nPureConsole=1\r\nTarget=/in/\r\n");
  EXPECT_TRUE(Project->PureConsole());
  EXPECT_EQ(Project->FFileName, "");
  // A second load makes the same choice.
  Project->LoadStartup();
  EXPECT_EQ(Project->FOptions.GetText(), "Source=/in/*.xls?\r\nPureConsole=1\r\nTarget=/in/\r\n");
}

// With no argument the default project file is opened, so its options apply and its name enters
// the recent list.
TEST_F(StartupProjectTest, NoArgumentOpensTheDefaultProjectFile) {
  WriteFile(DefaultProject(), "PureConsole=1\r\nSource=/in/*.xls?\r\n");
  ASSERT_TRUE(Project->ReadCommandLine(""));
  EXPECT_TRUE(Project->PureConsole());
  EXPECT_EQ(Project->FRecent, std::vector<std::string>{DefaultProject()});
}

// A missing default file leaves the options empty but keeps its name, so Save writes it directly
// without a dialog.
TEST_F(StartupProjectTest, WithoutADefaultFileSaveWritesItWithoutAsking) {
  FakeDialogs d;
  ASSERT_TRUE(Project->ReadCommandLine(""));
  EXPECT_TRUE(Project->FOptions.Empty());
  EXPECT_EQ(Project->FFileName, DefaultProject());
  Project->SetValue("Source", "/in/*.xls?");
  ASSERT_TRUE(Project->Save());
  EXPECT_TRUE(d.SaveSetups.empty());
  EXPECT_EQ(ReadFile(DefaultProject()), "Source=/in/*.xls?\r\n");
}

// The window loads the start-up project a second time; it must make the first
// load's choice, also after opening a workbook emptied the file name.
TEST_F(StartupProjectTest, TheWindowsLoadKeepsAWorkbookNamedOnTheCommandLine) {
  const std::string book = Dir + "/in/book.xlsx";
  // One round runs with a default project holding RunAndClose and another source, the other
  // without it; in both the workbook must win.
  for (const bool default_file : {true, false}) {
    SCOPED_TRACE(default_file ? "with a default project" : "without a default project");
    // A fresh project each round, with its constants and the global pointer renewed, so
    // ReadCommandLine sees a new start.
    Project = std::make_unique<TvoProject>();
    coretest::SetProductConstants(*Project);
    voProject = Project.get();
    const std::string defaults = "RunAndClose=1\r\nSource=/elsewhere/*.xls?\r\n";
    std::filesystem::remove(DefaultProject());
    if (default_file) WriteFile(DefaultProject(), defaults);

    ASSERT_TRUE(Project->ReadCommandLine(book));
    RegisterWindowControls();
    // LoadStartup is the window's second load. It must keep the workbook as Source rather than
    // fall back to the default file, and RunAndClose from that file must not apply.
    Project->LoadStartup();
    EXPECT_EQ(Project->Source(), book);
    EXPECT_EQ(Project->Target(), Dir + "/in/");
    EXPECT_EQ(eSource.Text, book);
    EXPECT_FALSE(Project->RunAndClose());
    EXPECT_EQ(Project->FFileName, "");
    // Save asks for a name instead of writing the default project file.
    FakeDialogs d;
    d.SaveAnswers.push_back(std::nullopt);
    EXPECT_FALSE(Project->Save());
    EXPECT_EQ(d.SaveSetups.size(), 1u);
    // When the default file exists it keeps its contents, because Save asked for a name instead of
    // writing it.
    EXPECT_EQ(std::filesystem::exists(DefaultProject()), default_file);
    if (default_file) {
      EXPECT_EQ(ReadFile(DefaultProject()), defaults);
    }
    // Drops the control pointers from this project before the next round replaces it, so its
    // destructor no longer touches the fields the next project registers.
    Project->FControls.clear();
  }
}

// Fixing the id and the store makes the expected addresses exact: -I sends a=ins with src=setup
// appended, /u sends a=uni, and neither loads any options.
TEST_F(StartupProjectTest, NotificationSwitchesOpenTheirPages) {
  Info->FInstallId = 7;
  Info->FStore.SetText("R=1\r\nv=2\r\n");
  ASSERT_FALSE(Project->ReadCommandLine("-Isrc=setup"));
  ASSERT_FALSE(Project->ReadCommandLine("/u"));
  ASSERT_EQ(Opened.size(), 2u);
  EXPECT_EQ(Opened[0], voHomeUrl() + "/net/?a=ins&p=tabrix&v=2020.12.1118.2541&c=r1&i=7&src=setup");
  EXPECT_EQ(Opened[1], voHomeUrl() + "/net/?a=uni&p=tabrix&v=2020.12.1118.2541&c=r1&i=7");
  EXPECT_TRUE(Project->FOptions.Empty()) << "a switch that ends the process loads nothing";
}

}  // namespace
