// SPDX-License-Identifier: Apache-2.0
#include "owned_stack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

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
  alignas(64) unsigned char gap[kOwnedStackGapBytes];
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

// Fresh pages for every run: zero-filled, and, for a checker that marks a dead
// thread's stack unusable, never one it has seen as a stack before.
class Mapping {
 public:
  Mapping()
      : at_(mmap(nullptr, kOwnedStackBytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {}
  ~Mapping() {
    if (made()) munmap(at_, kOwnedStackBytes);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  bool made() const { return at_ != MAP_FAILED; }
  void* at() const { return at_; }

 private:
  void* at_;
};

}  // namespace

Bytes run_on_owned_stack(const std::function<void()>& call) {
  const Mapping stack;
  if (!stack.made()) {
    ADD_FAILURE() << "no memory for the stack";
    return {};
  }
  Job job{&call};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    ADD_FAILURE() << "no thread attributes";
    return {};
  }
  pthread_t thread;
  const bool made = pthread_attr_setstack(&attr, stack.at(), kOwnedStackBytes) == 0 &&
                    pthread_create(&thread, &attr, thread_main, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!made) {
    ADD_FAILURE() << "no thread on the owned stack";
    return {};
  }
  for (int s = kCalling; s != kReturned; s = job.stage.load()) job.stage.wait(s);
  Bytes image;
  const bool read = read_own_memory(stack.at(), kOwnedStackBytes, image);
  job.stage.store(kRead);
  job.stage.notify_one();
  pthread_join(thread, nullptr);
  if (!read) {
    ADD_FAILURE() << "the owned stack could not be read through /proc/self/mem";
    return {};
  }
  // What lies in the gap now was written after the call, by the thread's own
  // code (and, under a sanitizer, by its runtime, which also spills registers
  // that the call left holding values): none of it is the call's.
  const auto gap_at = job.gap - static_cast<const unsigned char*>(stack.at());
  std::fill_n(image.begin() + gap_at, kOwnedStackGapBytes, std::uint8_t{0});
  return image;
}

}  // namespace ketvo_test
