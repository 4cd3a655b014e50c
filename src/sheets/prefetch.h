// Reading a large stream ahead on a second thread: the producer inflates chunks
// into a small queue while the caller scans the ones before, so that inflating a
// part overlaps with reading it. Used by the worksheet and ODF content scanners
// and by the binary sheet records.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sheets {

// Streams of this many bytes or more are worth a second thread.
inline constexpr std::uint64_t kPrefetchFrom = 8u << 20;
// The size of one chunk, and how many chunks may wait.
inline constexpr std::size_t kPrefetchChunk = 1u << 20;
inline constexpr std::size_t kPrefetchDepth = 4;

// Fills up to n bytes; 0 at the end. May throw; the failure reaches the reader.
using ReadFn = std::function<std::size_t(char*, std::size_t)>;

class Prefetcher {
 public:
  // in must outlive the prefetcher; it is called on the second thread only.
  explicit Prefetcher(const ReadFn& in);
  ~Prefetcher();
  Prefetcher(const Prefetcher&) = delete;
  Prefetcher& operator=(const Prefetcher&) = delete;

  // The next chunk (empty at the end), handing back one that is done with;
  // rethrows the producer's failure.
  std::vector<char> next(std::vector<char> recycled);

 private:
  void run();

  const ReadFn& in_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::vector<char>> ready_;
  std::vector<std::vector<char>> free_;
  bool stop_ = false, done_ = false;
  std::exception_ptr error_;
  std::thread thread_;  // last: starts once the rest is there
};

// The prefetched bytes behind read(buf, n), in order.
class PrefetchReader {
 public:
  explicit PrefetchReader(ReadFn in) : in_(std::move(in)), pre_(in_) {}
  std::size_t read(char* buf, std::size_t n);

 private:
  ReadFn in_;
  Prefetcher pre_;
  std::vector<char> chunk_;
  std::size_t pos_ = 0;
};

}  // namespace sheets
