/*
 * Runs one background thread that reads chunks of up to kPrefetchChunk bytes through in_ and
 * queues at most kPrefetchDepth of them. On the caller's side, next() takes the chunks in order
 * and hands spent buffers back for reuse. ready_, free_, stop_, done_ and error_ are all guarded
 * by m_, and the single cv_ wakes both sides. PrefetchReader slices the chunks into reads of any
 * size.
 */
#include "sheets/prefetch.h"

#include <algorithm>
#include <cstring>

namespace sheets {

Prefetcher::Prefetcher(const ReadFn& in) : in_(in), thread_([this] { run(); }) {}

// stop_ is set under the lock before notifying, so a producer waiting for room returns. A producer
// still inside in_ finishes its chunk, then sees stop_ at its next wait, and join returns.
Prefetcher::~Prefetcher() {
  {
    std::lock_guard<std::mutex> l(m_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

std::vector<char> Prefetcher::next(std::vector<char> recycled) {
  std::unique_lock<std::mutex> l(m_);
  // Only buffers with a full chunk's capacity are kept for reuse; smaller ones, such as the empty
  // vector of a first call, are dropped.
  if (recycled.capacity() >= kPrefetchChunk) free_.push_back(std::move(recycled));
  cv_.notify_all();
  cv_.wait(l, [&] { return !ready_.empty() || done_; });
  // Queued chunks are served before the end or a failure is reported, so every chunk read before
  // an error still arrives.
  if (!ready_.empty()) {
    std::vector<char> c = std::move(ready_.front());
    ready_.pop_front();
    cv_.notify_all();
    return c;
  }
  if (error_) std::rethrow_exception(error_);
  return {};
}

void Prefetcher::run() {
  try {
    while (true) {
      std::vector<char> buf;
      {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return stop_ || ready_.size() < kPrefetchDepth; });
        if (stop_) return;
        if (!free_.empty()) {
          buf = std::move(free_.back());
          free_.pop_back();
        }
      }
      // A short read is repeated until the chunk is full or in_ returns 0. Only a chunk of 0 bytes
      // marks the end, so a final partial chunk is still queued and the following pass ends the
      // stream.
      buf.resize(kPrefetchChunk);
      std::size_t n = 0;
      while (n < kPrefetchChunk) {
        std::size_t got = in_(buf.data() + n, kPrefetchChunk - n);
        if (got == 0) break;
        n += got;
      }
      buf.resize(n);
      std::lock_guard<std::mutex> l(m_);
      if (n == 0) {
        done_ = true;
        cv_.notify_all();
        return;
      }
      ready_.push_back(std::move(buf));
      cv_.notify_all();
    }
  } catch (...) {
    std::lock_guard<std::mutex> l(m_);
    // The exception from in_ is kept for next() to rethrow once the queue is empty.
    error_ = std::current_exception();
    done_ = true;
    cv_.notify_all();
  }
}

std::size_t PrefetchReader::read(char* buf, std::size_t n) {
  // A used-up chunk goes back as the recycled buffer, and an empty chunk from next() means the
  // end. Each call copies from one chunk only, so it may return fewer than n bytes.
  if (pos_ == chunk_.size()) {
    chunk_ = pre_.next(std::move(chunk_));
    pos_ = 0;
    if (chunk_.empty()) return 0;
  }
  n = std::min(n, chunk_.size() - pos_);
  std::memcpy(buf, chunk_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace sheets
