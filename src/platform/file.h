// File helpers: whole-file reading and writing, deletion and moving, file times,
// the read-only attribute and folder listings.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::file {

// Reads the whole file. Throws FileError when it cannot be opened or read.
std::string read_all(const std::string& path);

// Opens an existing file for reading without ever waiting on it: anything but a
// regular file (a named pipe, a device, a socket, also behind a link) fails with
// "Cannot open file "PATH". It is a named pipe, not a file" (and the like) before
// it is opened, or at the latest right after a non-blocking open, instead of
// blocking the caller until a writer comes. A folder fails with EISDIR. Returns
// the descriptor in blocking mode, closed on exec. Throws FileError.
int open_for_reading(const std::string& path);

// Creates or truncates the file and writes data. Throws FileError.
void write_all(const std::string& path, std::string_view data);

// Writes data under a temporary name in the same folder and renames it into place
// when complete, so the target never holds a half-written file. Throws FileError.
void write_all_atomic(const std::string& path, std::string_view data);

// A short hidden temporary name beside path, unique within this process and
// machine. Its length does not depend on path's file name, so that a target whose
// name is as long as the file system allows still gets one.
std::string temp_name_beside(const std::string& path);

// Saves a file that the user keeps (a project, the settings store) so that a
// failure at any point (a full disk, a quota, a killed process) leaves the old file
// whole: the data goes to a temporary file in the same folder, reaches the disk,
// and is then renamed over the name. What a write in place would keep is kept: an
// existing file keeps its permission bits (and its owner where allowed), a
// symbolic link keeps pointing at its file, which is the one replaced, and a file
// the user may not write, a folder or a device in the file's place is refused as
// writing it in place would be. Throws FileError naming path.
void save_replacing(const std::string& path, std::string_view data);

// Moves a file to a name that must not exist yet, atomically where the file system
// can (no other process can slip a file in between the test and the move). Returns
// 0, or the errno value of the failure (EEXIST when `to` exists). Never throws.
int move_no_replace(const std::string& from, const std::string& to) noexcept;

// A file that gets its name only when it is complete. Where the file system offers
// anonymous files (O_TMPFILE) it has no name at all until publish, so a process
// that is killed leaves nothing behind; elsewhere it lives under a short hidden
// temporary name in the same folder. Nothing is written outside that folder.
// What has not been published is removed by the destructor.
class PendingFile {
 public:
  // Creates the file in `folder` (the folder of the name it will get; "" for the
  // current folder). `name_for_errors` stands in error messages. Throws FileError.
  PendingFile(const std::string& folder, const std::string& name_for_errors);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const { return fd_; }
  bool anonymous() const { return anonymous_; }
  // Writes everything; throws FileError ("Cannot write file" and the name given
  // for errors).
  void write(std::string_view data);
  // Closes the file and gives it the name `path` (in the folder it was created
  // in). With `replace` an existing file of that name is replaced atomically;
  // without, an existing name fails with EEXIST and nothing is changed. Returns 0
  // or the errno value; the file is removed on failure.
  int publish(const std::string& path, bool replace) noexcept;

 private:
  std::string folder_;
  std::string name_;  // for error messages
  std::string tmp_;  // the temporary name when not anonymous
  int fd_ = -1;
  bool anonymous_ = false;
};

// A scratch file in `folder` that is gone once closed (anonymous, or given a short
// temporary name that is removed at once). Returns the open descriptor (read and
// write). Throws FileError naming `name_for_errors`.
int open_scratch(const std::string& folder, const std::string& name_for_errors);

// Flushes a complete file's data and size to the disk (fsync). Returns 0 or the
// errno value. Never throws.
int sync_file(const std::string& path) noexcept;
// Flushes a folder's entries (names made, renamed or removed in it) to the disk.
// Returns 0 or the errno value. Never throws.
int sync_folder(const std::string& folder) noexcept;
// Tests see every sync_file (folder false) and sync_folder (folder true) call
// before it runs; nullptr removes the observer.
using SyncObserver = std::function<void(const std::string& path, bool folder)>;
void set_sync_observer_for_testing(SyncObserver observer);

// Deletes a file; false when it could not be deleted. Never throws.
bool remove_file(const std::string& path) noexcept;
// Renames a file, replacing nothing: false when the target exists or the move
// fails (see move_no_replace).
bool move_file(const std::string& from, const std::string& to) noexcept;

struct Times {
  timespec access{};
  timespec modification{};
  timespec status_change{};  // the nearest this platform has to a creation time
};
std::optional<Times> get_times(const std::string& path) noexcept;
// Sets access and modification times (the creation time cannot be set here).
bool set_times(const std::string& path, const Times& t) noexcept;

bool is_read_only(const std::string& path) noexcept;
// Clears or sets every write permission bit; false on failure.
bool set_read_only(const std::string& path, bool read_only) noexcept;

struct DirEntry {
  std::string name;
  bool is_dir = false;       // a folder, or a link to one
  bool is_symlink = false;
};
// Lists a folder (without "." and ".."), in the system's order. Empty when the
// folder cannot be listed.
std::vector<DirEntry> list_dir(const std::string& dir);

// Identity of a folder, for recognising a folder reached again through a link.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};
std::optional<FileId> file_id(const std::string& path) noexcept;

}  // namespace platform::file
