// File helpers: whole-file reading and writing, times, attributes, listings.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/file.h"
#include "support/pipe_guard.h"

namespace {

namespace file = platform::file;

class FileTest : public ::testing::Test {
 protected:
  // Each test gets its own folder, named by process id and test name, so parallel processes and
  // tests do not share files.
  void SetUp() override {
    Dir = (std::filesystem::temp_directory_path() /
           ("tabrix-file-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name()))
              .string();
    // Removing first clears anything an earlier run with the same name left behind.
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  std::string Dir;
};

TEST_F(FileTest, WriteAndReadWholeFiles) {
  std::string p = Dir + "/a.bin";
  // The length 5 keeps the NUL byte. The round trip shows read_all and write_all pass every byte,
  // CR and LF included, unchanged.
  std::string data("x\0y\r\n", 5);
  file::write_all(p, data);
  EXPECT_EQ(file::read_all(p), data);
  file::write_all(p, "");
  EXPECT_EQ(file::read_all(p), "") << "truncated";
  file::write_all_atomic(p, "whole");
  EXPECT_EQ(file::read_all(p), "whole");
  // Counting the folder's entries after the atomic write shows only a.bin remains.
  auto left = std::distance(std::filesystem::directory_iterator(Dir), {});
  EXPECT_EQ(left, 1) << "no temporary file stays behind";
}

TEST_F(FileTest, FailuresAreFileErrorsWithThePath) {
  try {
    file::read_all(Dir + "/missing");
    FAIL() << "no error";
  } catch (const platform::FileError& e) {
    EXPECT_NE(std::string(e.what()).find(Dir + "/missing"), std::string::npos);
    // code() carries the errno value, here ENOENT for a missing file.
    EXPECT_EQ(e.code(), ENOENT);
  }
  // Reading a folder also fails with FileError, as does writing into a folder that does not exist.
  EXPECT_THROW(file::read_all(Dir), platform::FileError);
  EXPECT_THROW(file::write_all(Dir + "/no/such/dir/f", "x"), platform::FileError);
  try {
    file::write_all_atomic(Dir + "/no/such/dir/f", "x");
    FAIL() << "no error";
  } catch (const platform::FileError& e) {
    // The atomic writer's message starts with "Cannot create file" and the quoted target path, not
    // the temporary name.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"" + Dir + "/no/such/dir/f\".", 0), 0u) << e.what();
    EXPECT_EQ(e.code(), ENOENT);
  }
}

// open_for_reading's failure for path: its message, or "(opened)" (the descriptor
// is closed again).
std::string RefusalOf(const std::string& path, int* code = nullptr) {
  // close only runs when opening succeeded. The return value is the error text, so tests compare
  // refusals as strings.
  try {
    ::close(file::open_for_reading(path));
    return "(opened)";
  } catch (const platform::FileError& e) {
    if (code) *code = e.code();
    return e.what();
  }
}

TEST_F(FileTest, OnlyRegularFilesAreOpenedForReadingAndNothingWaits) {
  {
    testkit::PipeGuard pipe(Dir + "/pipe.xlsx");  // nobody ever writes to it
    std::filesystem::create_symlink(Dir + "/pipe.xlsx", Dir + "/link.xlsx");
    // The refusal through the link names the link's path but the target's kind, so
    // open_for_reading looks at what the link leads to.
    const std::string direct = RefusalOf(pipe.path());
    const std::string linked = RefusalOf(Dir + "/link.xlsx");
    EXPECT_THROW(file::read_all(pipe.path()), platform::FileError);
    // After done(), released() must be false. A read or open that had blocked on the pipe would
    // have made it true.
    pipe.done();
    EXPECT_FALSE(pipe.released()) << "a reader waited on the pipe";
    EXPECT_EQ(direct, "Cannot open file \"" + Dir + "/pipe.xlsx\". It is a named pipe, not a file");
    EXPECT_EQ(linked, "Cannot open file \"" + Dir + "/link.xlsx\". It is a named pipe, not a file");
  }
  // The check is skipped where /dev/null does not exist.
  if (std::filesystem::exists("/dev/null")) {
    EXPECT_EQ(RefusalOf("/dev/null"), "Cannot open file \"/dev/null\". It is a character device, not a file");
  }
  {
    // A socket cannot be opened at all; it is named as what it is all the same.
    const std::string path = Dir + "/sock.xlsx";
    // Binding a Unix socket creates a socket file at path. The path must fit in sun_path with its
    // terminating null, hence the ASSERT_LT.
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(RefusalOf(path), "Cannot open file \"" + path + "\". It is a socket, not a file");
    ::close(s);
  }
  int code = 0;
  // A folder and a missing path give the same message start, and their codes are EISDIR and
  // ENOENT.
  EXPECT_EQ(RefusalOf(Dir, &code).rfind("Cannot open file \"" + Dir + "\".", 0), 0u);
  EXPECT_EQ(code, EISDIR);
  EXPECT_EQ(RefusalOf(Dir + "/missing", &code).rfind("Cannot open file \"" + Dir + "/missing\".", 0), 0u);
  EXPECT_EQ(code, ENOENT);

  // A regular file, also behind a link, opens in blocking mode.
  file::write_all(Dir + "/book.xlsx", "PK");
  std::filesystem::create_symlink(Dir + "/book.xlsx", Dir + "/book-link.xlsx");
  // A regular file, whether named directly or through a link, opens without O_NONBLOCK and with
  // close-on-exec set, and reading returns its two bytes.
  for (const std::string name : {"/book.xlsx", "/book-link.xlsx"}) {
    const int fd = file::open_for_reading(Dir + name);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << name;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << name;
    char buf[4] = {};
    EXPECT_EQ(::read(fd, buf, sizeof buf), 2) << name;
    ::close(fd);
  }
}

TEST_F(FileTest, SyncFlushesFilesAndFoldersAndReportsWhatItCannot) {
  file::write_all(Dir + "/a.csv", "x");
  std::vector<std::string> seen;
  // The observer records every sync call, including failing ones, as "file" or "folder" plus the
  // path exactly as it was passed.
  file::set_sync_observer_for_testing([&](const std::string& path, bool folder) {
    seen.push_back((folder ? "folder " : "file ") + path);
  });
  // Sync failures are returned as errno values rather than thrown: ENOENT for a missing file,
  // ENOTDIR for a file passed as a folder.
  EXPECT_EQ(file::sync_file(Dir + "/a.csv"), 0);
  EXPECT_EQ(file::sync_folder(Dir + "/"), 0);
  EXPECT_EQ(file::sync_file(Dir + "/missing.csv"), ENOENT);
  EXPECT_EQ(file::sync_folder(Dir + "/a.csv"), ENOTDIR);
  file::set_sync_observer_for_testing(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"file " + Dir + "/a.csv", "folder " + Dir + "/", "file " + Dir + "/missing.csv",
                                            "folder " + Dir + "/a.csv"}));
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Sorting makes the result comparable, since directory_iterator gives no defined order.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(FileTest, APendingFileHasItsNameOnlyWhenPublished) {
  {
    // A PendingFile takes the folder to write in and the final name. Until publish the content has
    // no name, and anonymous() reports whether the file system supports that.
    file::PendingFile f(Dir + "/", Dir + "/a.csv");
    f.write("first");
    // Anonymous where the file system offers it: nothing shows in the folder.
    if (f.anonymous()) {
      EXPECT_TRUE(Names(Dir).empty());
    }
    EXPECT_EQ(f.publish(Dir + "/a.csv", false), 0);
  }
  EXPECT_EQ(file::read_all(Dir + "/a.csv"), "first");
  {
    file::PendingFile f(Dir + "/", Dir + "/a.csv");
    f.write("second");
    // With false, publish returns EEXIST and leaves the existing file untouched.
    EXPECT_EQ(f.publish(Dir + "/a.csv", false), EEXIST) << "an existing name is never replaced";
  }
  EXPECT_EQ(file::read_all(Dir + "/a.csv"), "first");
  {
    file::PendingFile f(Dir + "/", Dir + "/a.csv");
    f.write("third");
    // With true, publish replaces the existing name.
    EXPECT_EQ(f.publish(Dir + "/a.csv", true), 0);
  }
  EXPECT_EQ(file::read_all(Dir + "/a.csv"), "third");
  {
    file::PendingFile f(Dir + "/", Dir + "/b.csv");
    f.write("never published");
  }
  // A PendingFile destroyed without publish leaves nothing in the folder.
  EXPECT_EQ(Names(Dir), std::vector<std::string>{"a.csv"});
}

TEST_F(FileTest, AProcessKilledWhileWritingLeavesNoAnonymousFile) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ends without running any destructor, as a killed process would.
    file::PendingFile* f = new file::PendingFile(Dir + "/", Dir + "/a.csv");
    f->write("half");
    ::_exit(f->anonymous() ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "this file system offers no anonymous files";
  // The unpublished anonymous file vanished with the process.
  EXPECT_TRUE(Names(Dir).empty());
}

TEST_F(FileTest, SaveReplacingRefusesWhatAWriteInPlaceCouldNotWriteAndFollowsLinks) {
  // A dangling relative link: the file it names is created, the link stays.
  std::filesystem::create_directory(Dir + "/real");
  // The relative link target is resolved from the link's own folder, so saving through Dir/p
  // creates Dir/real/p.
  std::filesystem::create_symlink("real/p", Dir + "/p");
  file::save_replacing(Dir + "/p", "one");
  EXPECT_TRUE(std::filesystem::is_symlink(Dir + "/p"));
  EXPECT_EQ(file::read_all(Dir + "/real/p"), "one");
  // Neither a folder nor a FIFO (which would block) takes the data's place.
  ASSERT_EQ(::mkfifo((Dir + "/fifo").c_str(), 0600), 0);
  // A folder and a FIFO are both refused with "Cannot create file" plus the path, and the FIFO is
  // still a FIFO afterwards.
  for (const std::string name : {"real", "fifo"}) {
    try {
      file::save_replacing(Dir + "/" + name, "x");
      ADD_FAILURE() << name << " replaced";
    } catch (const platform::FileError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"" + Dir + "/" + name + "\".", 0), 0u) << e.what();
    }
  }
  EXPECT_TRUE(std::filesystem::is_fifo(Dir + "/fifo"));
  // A link that leads round in a circle.
  std::filesystem::create_symlink("loop", Dir + "/loop");
  // A link that points to itself fails instead of looping.
  EXPECT_THROW(file::save_replacing(Dir + "/loop", "x"), platform::FileError);
  // No temporary file is left after any of the refused saves.
  EXPECT_EQ(Names(Dir), (std::vector<std::string>{"fifo", "loop", "p", "real"}));
  EXPECT_EQ(Names(Dir + "/real"), std::vector<std::string>{"p"});
}

// A file with other names (hard links) is rewritten where it lies, so that every
// name shows the new content; a file with one name is replaced by a new one.
TEST_F(FileTest, SaveReplacingKeepsTheOtherNamesOfAFile) {
  file::write_all(Dir + "/project", "old");
  ASSERT_EQ(::link((Dir + "/project").c_str(), (Dir + "/other-name").c_str()), 0);
  file::save_replacing(Dir + "/project", "new");
  EXPECT_EQ(file::read_all(Dir + "/other-name"), "new");
  // With a second hard link the file is rewritten in place, so both names still share one file and
  // show "new".
  EXPECT_TRUE(std::filesystem::equivalent(Dir + "/project", Dir + "/other-name"));
  file::write_all(Dir + "/single", "old");
  struct stat before {}, after {};
  ASSERT_EQ(::stat((Dir + "/single").c_str(), &before), 0);
  file::save_replacing(Dir + "/single", "new");
  ASSERT_EQ(::stat((Dir + "/single").c_str(), &after), 0);
  // A file with one name gets a new inode, which shows it was replaced rather than rewritten.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(file::read_all(Dir + "/single"), "new");
  EXPECT_EQ(Names(Dir), (std::vector<std::string>{"other-name", "project", "single"}));
}

// A folder this user may write in but not list (a drop folder) cannot be opened to
// be flushed; that is no failure of what was written into it.
TEST_F(FileTest, ADropFolderNeedsNoFlush) {
  // Root bypasses the permission bits, so the drop folder could not be simulated.
  if (::geteuid() == 0) GTEST_SKIP() << "root may open any folder";
  std::filesystem::create_directory(Dir + "/drop");
  // 0333 gives write and search but no read, so files can be created inside but the folder cannot
  // be opened for listing.
  ASSERT_EQ(::chmod((Dir + "/drop").c_str(), 0333), 0);
  file::write_all(Dir + "/drop/a.csv", "x");
  // sync_folder returns 0 even though it cannot open the folder.
  EXPECT_EQ(file::sync_folder(Dir + "/drop/"), 0);
  ::chmod((Dir + "/drop").c_str(), 0755);
}

TEST_F(FileTest, TemporaryNamesAreShortWhateverTheTargetsName) {
  const std::string longest(255, 'n');
  // The temporary name starts with ".~" in the same folder and stays under 40 characters past Dir,
  // even for a 255-character target name.
  const std::string tmp = file::temp_name_beside(Dir + "/" + longest);
  EXPECT_EQ(tmp.rfind(Dir + "/.~", 0), 0u);
  EXPECT_LT(tmp.size() - Dir.size(), 40u);
  // A target whose name is as long as allowed is written in place.
  file::write_all_atomic(Dir + "/" + longest, "x");
  // An atomic write to a target with a 255-character name still succeeds and leaves only that
  // name.
  EXPECT_EQ(Names(Dir), std::vector<std::string>{longest});
}

TEST_F(FileTest, ScratchFilesStayInTheirFolderAndVanish) {
  // The scratch file never shows in the folder, neither while open nor after close, and a missing
  // folder throws FileError.
  int fd = file::open_scratch(Dir + "/", Dir);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, "abc", 3), 3);
  EXPECT_TRUE(Names(Dir).empty());
  ::close(fd);
  EXPECT_TRUE(Names(Dir).empty());
  EXPECT_THROW(file::open_scratch(Dir + "/missing/", Dir + "/missing/"), platform::FileError);
}

TEST_F(FileTest, MoveNeverReplacesAndRemoveReportsFailure) {
  file::write_all(Dir + "/a", "a");
  file::write_all(Dir + "/b", "b");
  // move_file returns false rather than replace an existing target, and b keeps its content.
  EXPECT_FALSE(file::move_file(Dir + "/a", Dir + "/b"));
  EXPECT_EQ(file::read_all(Dir + "/b"), "b");
  EXPECT_TRUE(file::move_file(Dir + "/a", Dir + "/c"));
  EXPECT_EQ(file::read_all(Dir + "/c"), "a");
  EXPECT_TRUE(file::remove_file(Dir + "/c"));
  // A second remove returns false because the file is already gone.
  EXPECT_FALSE(file::remove_file(Dir + "/c"));
}

TEST_F(FileTest, TimesCanBeReadAndSet) {
  std::string p = Dir + "/t";
  file::write_all(p, "x");
  file::Times t{};
  t.access.tv_sec = 1600000000;
  t.modification.tv_sec = 1500000000;
  // set_times sets access and modification separately, and get_times reads both back at second
  // precision.
  ASSERT_TRUE(file::set_times(p, t));
  auto got = file::get_times(p);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->modification.tv_sec, 1500000000);
  EXPECT_EQ(got->access.tv_sec, 1600000000);
  // A missing path gives an empty optional rather than an exception.
  EXPECT_FALSE(file::get_times(Dir + "/missing").has_value());
}

TEST_F(FileTest, ReadOnlyAttribute) {
  std::string p = Dir + "/r";
  file::write_all(p, "x");
  EXPECT_FALSE(file::is_read_only(p));
  EXPECT_TRUE(file::set_read_only(p, true));
  EXPECT_TRUE(file::is_read_only(p));
  EXPECT_TRUE(file::set_read_only(p, false));
  EXPECT_FALSE(file::is_read_only(p));
  // set_read_only reports failure on a missing path by returning false.
  EXPECT_FALSE(file::set_read_only(Dir + "/missing", true));
}

TEST_F(FileTest, ListDirShowsFilesFoldersAndLinks) {
  file::write_all(Dir + "/f", "x");
  std::filesystem::create_directory(Dir + "/d");
  std::filesystem::create_directory_symlink(Dir + "/d", Dir + "/ld");
  auto entries = file::list_dir(Dir);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "d");
  EXPECT_TRUE(entries[0].is_dir);
  EXPECT_EQ(entries[1].name, "f");
  EXPECT_FALSE(entries[1].is_dir);
  EXPECT_EQ(entries[2].name, "ld");
  // A link to a folder is listed both as a folder and as a link.
  EXPECT_TRUE(entries[2].is_dir);
  EXPECT_TRUE(entries[2].is_symlink);
  // A missing folder gives an empty list rather than an exception.
  EXPECT_TRUE(file::list_dir(Dir + "/missing").empty());
  // file_id follows links, so the link and its folder share one id.
  EXPECT_EQ(file::file_id(Dir + "/ld"), file::file_id(Dir + "/d"));
}

}  // namespace
