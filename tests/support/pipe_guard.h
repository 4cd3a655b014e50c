// A named pipe for tests of code that must never wait on one. If the code under
// test has not called done() after a generous patience, a helper thread keeps
// opening the pipe for writing and closing it again, which releases a reader
// stuck in open() or read(), so that a broken build fails its test instead of
// hanging the suite; released() tells whether it had to.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testkit {

class PipeGuard {
 public:
  // How long the code under test may take before the guard steps in.
  static constexpr int kPatienceSeconds = 20;

  // Creates the named pipe at path (its folder must exist) and starts watching.
  explicit PipeGuard(std::string path);
  ~PipeGuard();
  PipeGuard(const PipeGuard&) = delete;
  PipeGuard& operator=(const PipeGuard&) = delete;

  // The guarded code has returned: the guard stops watching.
  void done();
  // Whether the guard had to release a reader of the pipe.
  bool released() const { return released_.load(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::mutex lock_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> released_{false};
  std::thread watcher_;
};

}  // namespace testkit
