#include "support/pipe_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testkit {

PipeGuard::PipeGuard(std::string path) : path_(std::move(path)) {
  if (::mkfifo(path_.c_str(), 0600) != 0)
    throw std::runtime_error("mkfifo " + path_ + ": " + std::strerror(errno));
  watcher_ = std::thread([this] {
    std::unique_lock lock(lock_);
    if (cv_.wait_for(lock, std::chrono::seconds(kPatienceSeconds), [this] { return done_; })) return;
    // Never blocking itself: a writer's non-blocking open fails while nobody reads
    // and succeeds (releasing the reader's open) once somebody does; closing it
    // again ends a reader's read.
    while (!done_) {
      lock.unlock();
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        released_.store(true);
        ::close(fd);
      }
      lock.lock();
      cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; });
    }
  });
}

PipeGuard::~PipeGuard() {
  done();
  watcher_.join();
}

void PipeGuard::done() {
  {
    std::lock_guard lock(lock_);
    done_ = true;
  }
  cv_.notify_all();
}

}  // namespace testkit
