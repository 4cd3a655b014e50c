/*
 * Implements Thread's lifecycle. start() creates the std::thread once; run_body() runs execute()
 * and on_end() on it, records the message of any escaping exception, and sets finished_ under
 * mutex_ before notifying done_cv_. wait() either joins the thread or waits on that condition.
 * Process-wide hooks, one for running code on the main thread and one for failing start() in
 * tests, sit in globals, each behind its own mutex.
 */
#include "platform/thread.h"

#include <chrono>
#include <exception>

namespace platform {

namespace {
std::mutex g_hook_mutex;
Thread::MainThreadHook g_hook;
std::mutex g_direct_mutex;
std::mutex g_start_hook_mutex;
Thread::StartHook g_start_hook;

Thread::StartHook start_hook() {
  std::lock_guard lock(g_start_hook_mutex);
  return g_start_hook;
}
}  // namespace

Thread::Thread() = default;

Thread::~Thread() {
  if (thread_.joinable()) {
    // The last reference to a free-on-end thread can be dropped on that thread itself. A thread
    // cannot join itself, so it is detached instead.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      terminate();
      thread_.join();
    }
  }
}

void Thread::start() {
  bool expected = false;
  // Only the first call finds false and goes on.
  if (!started_.compare_exchange_strong(expected, true)) return;
  std::lock_guard join_lock(join_mutex_);
  try {
    if (StartHook hook = start_hook()) hook(*this);
    if (free_on_end_) {
      // shared_from_this throws when no shared_ptr owns the object. Like a failed thread creation,
      // this ends in the catch below.
      std::shared_ptr<Thread> self = shared_from_this();
      thread_ = std::thread([self]() mutable {
        self->run_body();
        // Dropping this reference may destroy the object on this thread. thread_ was already
        // detached by start() and is no longer joinable.
        self.reset();
      });
      thread_.detach();
    } else {
      thread_ = std::thread([this] { run_body(); });
    }
  } catch (...) {
    // No thread: the body will never run, so nobody may wait for its end.
    {
      std::lock_guard lock(mutex_);
      // finished_ is set under mutex_ so that a waiter between checking finished() and going to
      // sleep cannot miss the notification.
      finished_.store(true, std::memory_order_release);
    }
    done_cv_.notify_all();
    throw;
  }
}

void Thread::run_body() noexcept {
  try {
    execute();
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex_);
    fatal_error_ = e.what();
  } catch (...) {
    std::lock_guard lock(mutex_);
    fatal_error_ = "unknown error";
  }
  // on_end runs before finished_ is set, so wait() returns only after it.
  on_end();
  {
    std::lock_guard lock(mutex_);
    finished_.store(true, std::memory_order_release);
  }
  done_cv_.notify_all();
}

void Thread::wait() {
  if (!started()) return;
  {
    // One waiter joins; the others find the thread joined (or detached) and wait
    // for the end below, which has then happened already.
    std::lock_guard join_lock(join_mutex_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
      // A completed join means run_body has returned, so finished_ is already true.
      thread_.join();
      return;
    }
  }
  std::unique_lock lock(mutex_);
  // This point is reached when another waiter joined, when the thread was detached, or when a
  // failed start left no thread.
  done_cv_.wait(lock, [this] { return finished(); });
}

std::string Thread::fatal_error() const {
  std::lock_guard lock(mutex_);
  return fatal_error_;
}

void Thread::synchronize(const std::function<void()>& fn) {
  MainThreadHook hook;
  {
    std::lock_guard lock(g_hook_mutex);
    // The hook is copied out so that the lock is not held while fn runs, which may take long or
    // install a new hook.
    hook = g_hook;
  }
  if (hook) {
    hook(fn);
  } else {
    // Without a hook, g_direct_mutex lets only one fn run at a time across all callers.
    std::lock_guard lock(g_direct_mutex);
    fn();
  }
}

void Thread::set_main_thread_hook(MainThreadHook hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(hook);
}

void Thread::set_start_hook_for_testing(StartHook hook) {
  std::lock_guard lock(g_start_hook_mutex);
  g_start_hook = std::move(hook);
}

void sleep_ms(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void yield_thread() { std::this_thread::yield(); }

}  // namespace platform
