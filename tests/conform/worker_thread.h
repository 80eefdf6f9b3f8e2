// SPDX-License-Identifier: Apache-2.0
// A thread that lives, named, until the test lets it go, as a library's
// worker does: for the tests of what a guest leaves in its host's process.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ketvo_test {

class Worker {
 public:
  // The thread has its name once the constructor returns.
  explicit Worker(const char* name)
      : thread_([this, name] {
          pthread_setname_np(pthread_self(), name);
          std::unique_lock<std::mutex> hold(lock_);
          named_ = true;
          changed_.notify_all();
          changed_.wait(hold, [this] { return stop_; });
        }) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return named_; });
  }
  ~Worker() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool named_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace ketvo_test
