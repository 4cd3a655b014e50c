/*
 * Packs a file's write or creation time into the 32-bit MS-DOS date and time form, loads and saves
 * whole files as UTF-8 or UTF-16 little-endian text, and routes the folder, open and save dialogs
 * through an installed TvoDialogs object. FileDosTime picks a timespec, either from CreationTime
 * or the modification time, breaks it down in UTC or local time and hands it to PackDosTime.
 * SaveText and ReplaceText both create the missing folder and encode through EncodeText. SaveText
 * writes in place through a descriptor, while ReplaceText leaves the swap to
 * platform::file::save_replacing. Each dialog call reads the installed object under the mutex, and
 * with none installed it returns Start or false.
 */
#include "core/voFileUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/text.h"

namespace {

// The folder dialog's start folder and the installed dialogs; the main thread uses
// them, the lock only keeps a stray caller from tearing them.
std::mutex g_dialog_mutex;
TvoDialogs* g_dialogs = nullptr;
std::string g_last_browse_folder;

// Years that the packed form can hold.
constexpr int kDosFirstYear = 1980;
// 2107 is 1980 + 127, the largest offset the seven year bits hold.
constexpr int kDosLastYear = 2107;

}  // namespace

std::int32_t TvoFileUtils::PackDosTime(const std::tm& t) {
  int year = t.tm_year + 1900;
  if (year < kDosFirstYear || year > kDosLastYear) return -1;
  // Example: 2024-03-15 gives (44 << 9) | (3 << 5) | 15 = 22528 + 96 + 15 = 22639.
  auto date = static_cast<std::uint32_t>(((year - kDosFirstYear) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  // Example: 14:30:45 gives 28672 + 960 + 22 = 29654; 45 / 2 drops the odd second.
  auto time = static_cast<std::uint32_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  // Bit 31 is the year's top bit, so dates from 2044 on give negative values other than -1.
  return static_cast<std::int32_t>((date << 16) | (time & 0xFFFFu));
}

std::optional<timespec> TvoFileUtils::CreationTime(const std::string& Path) {
  if (Path.empty()) return std::nullopt;
#ifdef STATX_BTIME
  struct statx sx {};
  if (statx(AT_FDCWD, Path.c_str(), 0, STATX_BTIME | STATX_CTIME, &sx) == 0) {
    // When the file system records no birth time, the mask lacks STATX_BTIME and the status-change
    // time is used.
    if (sx.stx_mask & STATX_BTIME) return timespec{static_cast<time_t>(sx.stx_btime.tv_sec), sx.stx_btime.tv_nsec};
    return timespec{static_cast<time_t>(sx.stx_ctime.tv_sec), sx.stx_ctime.tv_nsec};
  }
  // A failing statx, such as for a missing entry, yields nothing.
  return std::nullopt;
#else
  auto t = platform::file::get_times(Path);
  if (!t) return std::nullopt;
  return t->status_change;
#endif
}

std::int32_t TvoFileUtils::FileDosTime(const std::string& Path, bool UseCreation, bool KeepUtc) {
  std::optional<timespec> when;
  if (UseCreation) {
    when = CreationTime(Path);
  } else if (auto t = platform::file::get_times(Path)) {
    when = t->modification;
  }
  if (!when) return -1;
  std::tm parts{};
  time_t secs = when->tv_sec;
  // Only whole seconds are used, and a failed conversion gives -1.
  if (KeepUtc ? gmtime_r(&secs, &parts) == nullptr : localtime_r(&secs, &parts) == nullptr) return -1;
  return PackDosTime(parts);
}

void TvoFileUtils::LoadText(const std::string& Path, std::int32_t CharSize, std::string& Text) {
  Text.clear();
  // A folder, FIFO or device is refused with EINVAL before reading, so the read never blocks; a
  // missing path is left for read_all to report.
  if (platform::path::exists(Path) && !IsRegularFile(Path)) platform::throw_file_error("Cannot open file", Path, EINVAL);
  std::string bytes = platform::file::read_all(Path);
  if (CharSize == 2) {
    // An odd last byte is dropped, so 5 bytes give 2 units.
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
      auto lo = static_cast<unsigned char>(bytes[2 * i]);
      auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
      // Low byte first: 0x41 0x00 becomes u'A'.
      units[i] = static_cast<char16_t>(lo | (hi << 8));
    }
    Text = platform::text::utf16_to_utf8(units);
  } else {
    Text = std::move(bytes);
  }
}

std::string TvoFileUtils::LoadText(const std::string& Path, std::int32_t CharSize) {
  std::string text;
  LoadText(Path, CharSize, text);
  return text;
}

namespace {

// The missing folder of a file about to be written is made first (failures there
// are left to the write).
void MakeFolderOf(const std::string& Path) {
  std::string folder = platform::path::folder_part(Path);
  if (!folder.empty() && !platform::path::dir_exists(folder)) platform::path::make_dirs(folder);
}

// The bytes of Text with CharSize 1 (UTF-8) or 2 (UTF-16 little-endian).
std::string EncodeText(std::string_view Text, std::int32_t CharSize) {
  // Any CharSize other than 2 returns the UTF-8 bytes unchanged.
  if (CharSize != 2) return std::string(Text);
  std::u16string units = platform::text::utf8_to_utf16(Text);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>((u >> 8) & 0xFF);
  }
  return bytes;
}

}  // namespace

void TvoFileUtils::ReplaceText(const std::string& Path, std::string_view Text, std::int32_t CharSize) {
  // make_dirs failures are not checked, so a missing folder shows up as a failed write.
  MakeFolderOf(Path);
  platform::file::save_replacing(Path, EncodeText(Text, CharSize));
}

void TvoFileUtils::SaveText(const std::string& Path, std::string_view Text, bool Append, std::int32_t CharSize) {
  MakeFolderOf(Path);
  const std::string bytes = EncodeText(Text, CharSize);

  // O_NONBLOCK makes a FIFO without reader fail at once; plain files ignore it.
  int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (Append ? O_APPEND : O_TRUNC), 0666);
  if (fd < 0) platform::throw_file_error("Cannot create file", Path, errno);
  struct stat st {};
  // fstat checks the object that was actually opened, so a FIFO or device is closed and refused
  // with EINVAL.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    platform::throw_file_error("Cannot create file", Path, EINVAL);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the buffer, so the loop resumes at done, and EINTR retries.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      int code = errno;
      ::close(fd);
      platform::throw_file_error("Cannot write file", Path, code);
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a delayed write error, so its failure counts as a failed write.
  if (::close(fd) != 0) platform::throw_file_error("Cannot write file", Path, errno);
}

bool TvoFileUtils::IsRegularFile(const std::string& Path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a plain file counts as one.
  return !Path.empty() && ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---------------------------------------------------------------------------
// Dialogs

TvoDialogs* voSetDialogs(TvoDialogs* Dialogs) {
  std::lock_guard lock(g_dialog_mutex);
  TvoDialogs* old = g_dialogs;
  // The previous pointer is returned so that a caller can put it back.
  g_dialogs = Dialogs;
  return old;
}

TvoDialogs* voDialogs() {
  std::lock_guard lock(g_dialog_mutex);
  return g_dialogs;
}

std::string LastBrowseFolder() {
  std::lock_guard lock(g_dialog_mutex);
  return g_last_browse_folder;
}

void voReleaseDialogs() {
  std::lock_guard lock(g_dialog_mutex);
  g_last_browse_folder.clear();
  // shrink_to_fit also gives back the string's buffer.
  g_last_browse_folder.shrink_to_fit();
}

std::string BrowseFolder(std::string_view Start) {
  std::string result(Start);
  // An empty Start leaves the remembered folder as it was.
  if (!Start.empty()) {
    std::lock_guard lock(g_dialog_mutex);
    g_last_browse_folder = result;
  }
  // The lock above has already been released here; voDialogs takes the same non-recursive mutex
  // again.
  TvoDialogs* d = voDialogs();
  std::string chosen;
  // On cancel, or with no dialogs installed, the result stays Start.
  if (d && d->BrowseFolder(result, chosen)) result = chosen;
  return result;
}

bool OpenFileDialog(std::string_view Filter, std::string& FileName, bool Multi) {
  TvoDialogs* d = voDialogs();
  if (!d) return false;
  TvoFileDialogSetup setup;
  setup.Filter.assign(Filter);
  setup.StartName = platform::text::replace_all(FileName, "?", "*");
  if (!FileName.empty()) setup.StartFolder = platform::path::folder_part(FileName);
  setup.Multi = Multi;
  setup.MustExist = true;
  std::vector<std::string> chosen;
  // A confirmation with an empty list counts as a cancel, and FileName is left unchanged.
  if (!d->OpenFiles(setup, chosen) || chosen.empty()) return false;
  if (Multi) {
    FileName = platform::text::join_lines(chosen);
  } else {
    FileName = chosen.front();
  }
  return true;
}

bool SaveFileDialog(std::string_view Filter, std::string_view DefaultExt, std::string& FileName) {
  TvoDialogs* d = voDialogs();
  if (!d) return false;
  TvoFileDialogSetup setup;
  setup.Filter.assign(Filter);
  setup.StartName = FileName;
  if (!FileName.empty()) setup.StartFolder = platform::path::folder_part(FileName);
  setup.DefaultExt.assign(DefaultExt);
  setup.AskReplace = true;
  std::string chosen;
  // An empty chosen name counts as a cancel.
  if (!d->SaveFile(setup, chosen) || chosen.empty()) return false;
  FileName = chosen;
  return true;
}
