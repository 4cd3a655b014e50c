// Random access to the bytes of a container file (a zip package, a compound file),
// from a file on disk or from memory. Each container reader passes the function
// that raises its own error type, so that a short read fails as that container's
// damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sheets {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly n bytes at offset; raises the reader's error when they are not there.
  virtual void read_at(std::uint64_t offset, void* buf, std::size_t n) const = 0;
};

// Called with what is wrong ("the file is truncated", ...); must throw.
using SourceFailure = void (*)(const std::string& what);

// Opens the file; throws platform::FileError when it cannot be opened.
std::unique_ptr<ByteSource> file_source(const std::string& path, SourceFailure fail);
std::unique_ptr<ByteSource> memory_source(std::string data, SourceFailure fail);

}  // namespace sheets
