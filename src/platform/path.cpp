/*
 * Splits and joins path strings at kDelim without touching the disk, checks existence through
 * stat, creates missing directories one level at a time, and reports the running program's file
 * from /proc/self/exe unless a test has set an override. The string helpers build on one another:
 * join uses include_trailing_delim, change_extension uses extension, and make_dirs uses
 * exclude_trailing_delim and dir_exists. The override string is the only shared state and is
 * guarded by its own mutex.
 */
#include "platform/path.h"

#include <cerrno>
#include <climits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"

namespace platform::path {

std::size_t last_delim(std::string_view p) { return p.rfind(kDelim); }

std::string folder_part(std::string_view p) {
  auto i = last_delim(p);
  // The folder keeps its trailing delimiter, so folder_part followed by file_name_part gives back
  // the whole path. Without a delimiter the folder is empty.
  return i == std::string_view::npos ? std::string() : std::string(p.substr(0, i + 1));
}

std::string file_name_part(std::string_view p) {
  auto i = last_delim(p);
  return std::string(i == std::string_view::npos ? p : p.substr(i + 1));
}

std::string extension(std::string_view p) {
  auto dot = p.rfind('.');
  if (dot == std::string_view::npos) return {};
  auto d = last_delim(p);
  // A dot before the last delimiter belongs to a folder name, so the file itself has no extension.
  if (d != std::string_view::npos && dot < d) return {};
  // The result keeps its dot, and a name that starts with a dot is all extension.
  return std::string(p.substr(dot));
}

std::string change_extension(std::string_view p, std::string_view ext) {
  auto e = extension(p);
  // The old extension goes together with its dot, so ext must bring its own dot: a.txt with .csv
  // gives a.csv.
  std::string r(p.substr(0, p.size() - e.size()));
  r += ext;
  return r;
}

std::string include_trailing_delim(std::string_view p) {
  std::string r(p);
  if (r.empty() || r.back() != kDelim) r += kDelim;
  return r;
}

std::string exclude_trailing_delim(std::string_view p) {
  std::string r(p);
  // The size > 1 test keeps a path that is nothing but the delimiter.
  if (r.size() > 1 && r.back() == kDelim) r.pop_back();
  return r;
}

std::string join(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string r = include_trailing_delim(folder);
  while (!name.empty() && name.front() == kDelim) name.remove_prefix(1);
  r += name;
  return r;
}

bool is_absolute(std::string_view p) { return !p.empty() && p.front() == kDelim; }

std::string absolute(std::string_view p) {
  if (is_absolute(p)) return std::string(p);
  char buf[PATH_MAX];
  // When the working directory cannot be found, the path comes back still relative.
  if (!getcwd(buf, sizeof buf)) return std::string(p);
  return join(buf, p);
}

bool dir_exists(const std::string& p) {
  struct stat st {};
  return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_exists(const std::string& p) {
  struct stat st {};
  return !p.empty() && stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
  struct stat st {};
  return !p.empty() && stat(p.c_str(), &st) == 0;
}

bool make_dirs(const std::string& p) {
  if (p.empty()) return false;
  std::string d = exclude_trailing_delim(p);
  if (dir_exists(d)) return true;
  // Create each missing level from the top down.
  for (std::size_t i = 1; i <= d.size(); ++i) {
    if (i == d.size() || d[i] == kDelim) {
      std::string part = d.substr(0, i);
      // EEXIST is accepted because another process may create the same level in between. A
      // non-directory in the way is caught by the final check.
      if (!dir_exists(part) && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
  }
  return dir_exists(d);
}

namespace {
std::mutex g_program_mutex;
std::string g_program_override;
}  // namespace

std::string program_file() {
  {
    std::lock_guard lock(g_program_mutex);
    if (!g_program_override.empty()) return g_program_override;
  }
  char buf[PATH_MAX];
  // readlink does not terminate the buffer, so the returned length n builds the string.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

void set_program_file_for_testing(const std::string& p) {
  std::lock_guard lock(g_program_mutex);
  g_program_override = p;
}

}  // namespace platform::path
