#include "platform/file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <mutex>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/path.h"

namespace platform::file {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// open(2), tried again when a signal cuts it short; the descriptor or -1 (errno set).
int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void write_fd(int fd, std::string_view data, const std::string& path) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_file_error("Cannot write file", path, errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// What a file that is not a regular file is, for the message that refuses it.
const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Refuses anything but a regular file: reading a pipe or a device waits for a
// writer (for ever, for a pipe nobody writes to) or has effects of its own.
void check_regular(const std::string& path, const struct stat& st) {
  if (S_ISREG(st.st_mode)) return;
  if (S_ISDIR(st.st_mode)) throw_file_error("Cannot open file", path, EISDIR);
  const std::string kind = kind_of(st.st_mode);
  throw FileError("Cannot open file \"" + path + "\". It is " + kind + (kind[0] == 'a' ? ", not a file" : ""), ENXIO);
}

}  // namespace

int open_for_reading(const std::string& path) {
  // A look first, so that a device is not even opened; the look after the open
  // catches a file replaced in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) check_regular(path, st);
  int raw = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (raw < 0) throw_file_error("Cannot open file", path, errno);
  Fd fd(raw);
  if (::fstat(fd.get(), &st) != 0) throw_file_error("Cannot read file", path, errno);
  check_regular(path, st);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw_file_error("Cannot open file", path, errno);
  return fd.release();
}

std::string read_all(const std::string& path) {
  Fd fd(open_for_reading(path));
  struct stat st {};
  ::fstat(fd.get(), &st);
  std::string data;
  if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_file_error("Cannot read file", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

void write_all(const std::string& path, std::string_view data) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) throw_file_error("Cannot create file", path, errno);
  write_fd(fd.get(), data, path);
  if (::close(fd.release()) != 0) throw_file_error("Cannot write file", path, errno);
}

std::string temp_name_beside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  char name[48];
  std::snprintf(name, sizeof name, ".~tbx%x.%x.tmp", static_cast<unsigned>(::getpid()), counter.fetch_add(1));
  return path::folder_part(path) + name;
}

namespace {

// Whether an anonymous file can be given a name through /proc/self/fd (linkat
// with AT_SYMLINK_FOLLOW, which needs no privilege).
bool proc_fd_usable() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

std::string folder_or_current(const std::string& folder) { return folder.empty() ? std::string(".") : folder; }

int open_anonymous(const std::string& folder) {
#ifdef O_TMPFILE
  if (!proc_fd_usable()) return -1;
  return open_retrying(folder_or_current(folder).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
#else
  (void)folder;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// Links the anonymous file fd under `path`; 0 or errno.
int link_anonymous(int fd, const std::string& path) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

}  // namespace

int move_no_replace(const std::string& from, const std::string& to) noexcept {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return e;
  // Without that flag: a hard link fails when the name exists; then drop the old name.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  e = errno;
  if (e != EPERM && e != EOPNOTSUPP && e != ENOSYS) return e;
  // A file system with neither: test, then move.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

PendingFile::PendingFile(const std::string& folder, const std::string& name_for_errors)
    : folder_(folder), name_(name_for_errors) {
  fd_ = open_anonymous(folder);
  if (fd_ >= 0) {
    anonymous_ = true;
    return;
  }
  tmp_ = temp_name_beside(path::include_trailing_delim(folder_or_current(folder)) + "x");
  fd_ = open_retrying(tmp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) throw_file_error("Cannot create file", name_for_errors, errno);
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

void PendingFile::write(std::string_view data) { write_fd(fd_, data, name_); }

int PendingFile::publish(const std::string& path, bool replace) noexcept {
  if (fd_ < 0) return EBADF;
  int e = 0;
  if (anonymous_) {
    e = link_anonymous(fd_, path);
    if (e == EEXIST && replace) {
      // Give it a short name beside the target first, then replace in one step,
      // once the file is closed: a close that fails (a network file system can
      // report a failed write only there) leaves the old file in place.
      const std::string tmp = temp_name_beside(path);
      e = link_anonymous(fd_, tmp);
      const int closed = ::close(fd_) == 0 ? 0 : errno;
      fd_ = -1;
      if (e == 0 && closed != 0) e = closed;
      if (e == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) e = errno;
      if (e != 0) ::unlink(tmp.c_str());
      return e;
    }
    // A new name, no file replaced: a failed close takes it back.
    if (::close(fd_) != 0 && e == 0) {
      e = errno;
      ::unlink(path.c_str());
    }
    fd_ = -1;
    return e;
  }
  if (::close(fd_) != 0) e = errno;
  fd_ = -1;
  if (e == 0) {
    if (replace) e = ::rename(tmp_.c_str(), path.c_str()) == 0 ? 0 : errno;
    else e = move_no_replace(tmp_, path);
  }
  if (e == 0) tmp_.clear();
  return e;
}

int open_scratch(const std::string& folder, const std::string& name_for_errors) {
  int fd = open_anonymous(folder);
  if (fd >= 0) return fd;
  const std::string tmp = temp_name_beside(path::include_trailing_delim(folder_or_current(folder)) + "x");
  fd = open_retrying(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw_file_error("Cannot create file", name_for_errors, errno);
  ::unlink(tmp.c_str());
  return fd;
}

void write_all_atomic(const std::string& path, std::string_view data) {
  PendingFile file(path::folder_part(path), path);
  try {
    file.write(data);
  } catch (const FileError& e) {
    throw_file_error("Cannot write file", path, e.code());
  }
  if (int e = file.publish(path, true); e != 0) throw_file_error("Cannot create file", path, e);
}

namespace {

// Symbolic links that a save follows before it gives up (as the system does).
constexpr int kMaxLinkDepth = 40;

// The name a save replaces: path, or the file its chain of symbolic links ends at
// (which need not exist yet).
std::string follow_links(const std::string& path) {
  std::string name = path;
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    std::string link(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096, '\0');
    const ssize_t n = ::readlink(name.c_str(), link.data(), link.size());
    if (n < 0) throw_file_error("Cannot create file", path, errno);
    if (static_cast<std::size_t>(n) >= link.size()) throw_file_error("Cannot create file", path, ENAMETOOLONG);
    link.resize(static_cast<std::size_t>(n));
    name = !link.empty() && link.front() == '/' ? link : path::folder_part(name) + link;
  }
  throw_file_error("Cannot create file", path, ELOOP);
}

std::mutex g_sync_observer_lock;
SyncObserver g_sync_observer;

void observe_sync(const std::string& path, bool folder) noexcept {
  SyncObserver observer;
  {
    std::lock_guard lock(g_sync_observer_lock);
    observer = g_sync_observer;
  }
  if (observer) {
    try {
      observer(path, folder);
    } catch (...) {
    }
  }
}

// A file system that cannot sync this kind of file (a folder on some) has nothing
// to flush.
bool nothing_to_flush(int e) { return e == EINVAL || e == EROFS || e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS; }

// fsync of an open file; 0 or errno.
int sync_fd(int fd) noexcept {
  while (::fsync(fd) != 0) {
    if (nothing_to_flush(errno)) return 0;
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The old content of an existing file replaced where it lies, flushed.
void rewrite_in_place(const std::string& target, std::string_view data, const std::string& path) {
  int raw = open_retrying(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
  if (raw < 0) throw_file_error("Cannot create file", path, errno);
  Fd fd(raw);
  write_fd(fd.get(), data, path);
  if (int e = sync_fd(fd.get()); e != 0) throw_file_error("Cannot write file", path, e);
  if (::close(fd.release()) != 0) throw_file_error("Cannot write file", path, errno);
}

// fsync of what path names, opened with flags; 0 or errno.
int sync_path(const std::string& path, int flags) noexcept {
  int raw = open_retrying(path.empty() ? "." : path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (raw < 0) {
    // A folder this user may write in but not read (a drop folder) cannot be
    // opened to be flushed; what was written into it stays as safe as without.
    if ((flags & O_DIRECTORY) != 0 && (errno == EACCES || errno == EPERM)) return 0;
    return errno;
  }
  Fd fd(raw);
  return sync_fd(fd.get());
}

}  // namespace

void save_replacing(const std::string& path, std::string_view data) {
  const std::string target = follow_links(path);
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists) {
    if (S_ISDIR(old.st_mode)) throw_file_error("Cannot create file", path, EISDIR);
    if (!S_ISREG(old.st_mode)) throw_file_error("Cannot create file", path, EINVAL);
    if (::access(target.c_str(), W_OK) != 0) throw_file_error("Cannot create file", path, errno);
  }
  // Where a new file cannot take the old one's place without changing what the
  // user has (other names of the same file, another owner, a folder that takes no
  // new file), the old file is rewritten where it is instead.
  const auto denied = [](int e) { return e == EACCES || e == EPERM; };
  if (exists && old.st_nlink > 1) return rewrite_in_place(target, data, path);
  std::optional<PendingFile> file;
  try {
    file.emplace(path::folder_part(target), path);
  } catch (const FileError& e) {
    if (exists && denied(e.code())) return rewrite_in_place(target, data, path);
    throw;
  }
  try {
    file->write(data);
  } catch (const FileError& e) {
    throw_file_error("Cannot write file", path, e.code());
  }
  if (exists) {
    // Owner and group; the mode after, as a change of owner can clear its set-id bits.
    if (::fchown(file->fd(), old.st_uid, old.st_gid) != 0) {
      if (old.st_uid != ::geteuid()) {
        file.reset();
        return rewrite_in_place(target, data, path);
      }
      (void)::fchown(file->fd(), static_cast<uid_t>(-1), old.st_gid);
    }
    (void)::fchmod(file->fd(), old.st_mode & 07777);
  }
  // Some file systems (network, quota) report a failed write only here.
  if (int e = sync_fd(file->fd()); e != 0) throw_file_error("Cannot write file", path, e);
  if (int e = file->publish(target, true); e != 0) {
    file.reset();
    if (exists && denied(e)) return rewrite_in_place(target, data, path);
    throw_file_error("Cannot create file", path, e);
  }
  // The rename itself reaches the disk with the folder.
  (void)sync_path(path::folder_part(target), O_DIRECTORY);
}

int sync_file(const std::string& path) noexcept {
  observe_sync(path, false);
  return sync_path(path, 0);
}

int sync_folder(const std::string& folder) noexcept {
  observe_sync(folder, true);
  return sync_path(folder, O_DIRECTORY);
}

void set_sync_observer_for_testing(SyncObserver observer) {
  std::lock_guard lock(g_sync_observer_lock);
  g_sync_observer = std::move(observer);
}

bool remove_file(const std::string& path) noexcept { return ::unlink(path.c_str()) == 0; }

bool move_file(const std::string& from, const std::string& to) noexcept { return move_no_replace(from, to) == 0; }

std::optional<Times> get_times(const std::string& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  Times t;
  t.access = st.st_atim;
  t.modification = st.st_mtim;
  t.status_change = st.st_ctim;
  return t;
}

bool set_times(const std::string& path, const Times& t) noexcept {
  timespec ts[2] = {t.access, t.modification};
  return ::utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
}

bool is_read_only(const std::string& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool set_read_only(const std::string& path, bool read_only) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  mode_t m = st.st_mode & 07777;
  m = read_only ? (m & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (m | S_IWUSR);
  return ::chmod(path.c_str(), m) == 0;
}

std::vector<DirEntry> list_dir(const std::string& dir) {
  std::vector<DirEntry> out;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.name = std::string(name);
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN || type == DT_LNK) {
      struct stat st {};
      std::string full = path::join(dir, entry.name);
      struct stat lst {};
      if (::lstat(full.c_str(), &lst) == 0) entry.is_symlink = S_ISLNK(lst.st_mode);
      if (::stat(full.c_str(), &st) == 0) entry.is_dir = S_ISDIR(st.st_mode);
    } else {
      entry.is_dir = type == DT_DIR;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return out;
}

std::optional<FileId> file_id(const std::string& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace platform::file
