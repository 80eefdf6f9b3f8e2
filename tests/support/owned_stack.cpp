// SPDX-License-Identifier: Apache-2.0
#include "owned_stack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ketvo_test {
namespace {

enum Stage : int { kCalling, kReturned, kRead };

struct Job {
  const std::function<void()>* call;
  std::atomic<int> stage{kCalling};
  const unsigned char* gap = nullptr;
};

// The gap is not written while the call runs: it only puts the call's frames
// that far down.
[[gnu::noinline]] void call_below_gap(Job& job) {
  alignas(64) unsigned char gap[OwnedStack::kGapBytes];
  asm volatile("" : : "r"(gap) : "memory");
  job.gap = gap;
  (*job.call)();
  asm volatile("" : : "r"(gap) : "memory");
}

void* thread_main(void* arg) {
  Job& job = *static_cast<Job*>(arg);
  call_below_gap(job);
  job.stage.store(kReturned);
  job.stage.notify_one();
  for (int s = kReturned; s != kRead; s = job.stage.load()) job.stage.wait(s);
  return nullptr;
}

// The kernel copies the bytes, so no checker (valgrind, a sanitizer) sees the
// test read another thread's stack below its stack pointer.
bool read_own_memory(const void* from, std::size_t bytes, Bytes& out) {
  const int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.assign(bytes, 0);
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t got = pread(fd, out.data() + done, bytes - done,
                              static_cast<off_t>(reinterpret_cast<std::uintptr_t>(from) + done));
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  close(fd);
  return done == bytes;
}

}  // namespace

OwnedStack::OwnedStack(std::size_t bytes)
    : bytes_(bytes),
      buffer_(std::aligned_alloc(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), bytes)) {}

OwnedStack::~OwnedStack() { std::free(buffer_); }

Bytes OwnedStack::run(const std::function<void()>& call) {
  if (buffer_ == nullptr) {
    ADD_FAILURE() << "no memory for the stack";
    return {};
  }
  std::memset(buffer_, 0, bytes_);
  Job job{&call};
  pthread_attr_t attr;
  pthread_t thread;
  bool made = pthread_attr_init(&attr) == 0;
  made = made && pthread_attr_setstack(&attr, buffer_, bytes_) == 0 &&
         pthread_create(&thread, &attr, thread_main, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!made) {
    ADD_FAILURE() << "no thread on the owned stack";
    return {};
  }
  for (int s = kCalling; s != kReturned; s = job.stage.load()) job.stage.wait(s);
  Bytes image;
  const bool read = read_own_memory(buffer_, bytes_, image);
  // What lies in the gap now was written after the call, by the thread's own
  // code (and, under a sanitizer, by its runtime, which also spills registers
  // that the call left holding values): none of it is the call's.
  if (read) {
    const std::size_t gap_at =
        static_cast<std::size_t>(job.gap - static_cast<unsigned char*>(buffer_));
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(gap_at), kGapBytes, std::uint8_t{0});
  }
  job.stage.store(kRead);
  job.stage.notify_one();
  pthread_join(thread, nullptr);
  if (!read) {
    ADD_FAILURE() << "the owned stack could not be read through /proc/self/mem";
    return {};
  }
  return image;
}

}  // namespace ketvo_test
