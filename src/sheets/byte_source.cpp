/*
 * Provides two ByteSource implementations behind file_source and memory_source: one reads a
 * regular file with pread, the other copies from a string it owns. Both fix the size when they are
 * created and check each read_at range against it before touching data. Every shortfall goes to
 * the reader's fail_ function, which throws, so read_at returns only after all n bytes are in buf.
 */
#include "sheets/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/file.h"

namespace sheets {
namespace {

class FileSource : public ByteSource {
 public:
  FileSource(const std::string& path, SourceFailure fail) : fail_(fail) {
    fd_ = platform::file::open_for_reading(path);  // a regular file only
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      // errno is saved before close can change it. The descriptor is closed here because a
      // constructor that throws runs no destructor.
      int e = errno;
      ::close(fd_);
      platform::throw_file_error("Cannot read file", path, e);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~FileSource() override { ::close(fd_); }
  std::uint64_t size() const override { return size_; }
  void read_at(std::uint64_t offset, void* buf, std::size_t n) const override {
    // The test is written as n > size_ - offset so that offset + n cannot overflow.
    if (offset > size_ || n > size_ - offset) fail_("the file is truncated");
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
      // pread may return fewer bytes than asked; the loop continues from where it stopped, and
      // EINTR retries the call.
      ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(offset));
      if (r < 0) {
        if (errno == EINTR) continue;
        fail_("the file cannot be read: " + platform::system_error_text(errno));
      }
      // End of file before n bytes means the file shrank after it was opened.
      if (r == 0) fail_("the file is truncated");
      p += r;
      n -= static_cast<std::size_t>(r);
      offset += static_cast<std::uint64_t>(r);
    }
  }

 private:
  SourceFailure fail_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(std::string data, SourceFailure fail) : data_(std::move(data)), fail_(fail) {}
  std::uint64_t size() const override { return data_.size(); }
  void read_at(std::uint64_t offset, void* buf, std::size_t n) const override {
    // The same overflow-free range test as FileSource, done before memcpy touches the string.
    if (offset > data_.size() || n > data_.size() - offset) fail_("the file is truncated");
    std::memcpy(buf, data_.data() + offset, n);
  }

 private:
  std::string data_;
  SourceFailure fail_;
};

}  // namespace

std::unique_ptr<ByteSource> file_source(const std::string& path, SourceFailure fail) {
  return std::make_unique<FileSource>(path, fail);
}

std::unique_ptr<ByteSource> memory_source(std::string data, SourceFailure fail) {
  return std::make_unique<MemorySource>(std::move(data), fail);
}

}  // namespace sheets
