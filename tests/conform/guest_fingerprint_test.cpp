// SPDX-License-Identifier: Apache-2.0
// The cheap reading after every call: each kind of change it covers shows in
// the resource it belongs to and in no other, a descriptor or a thread more
// is a rise, and once undone the reading is as before.
#include "guest_fingerprint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "worker_thread.h"

namespace {

using conform::guest::Fingerprint;
using conform::guest::FingerprintReader;
using conform::guest::Resource;

constexpr Resource kResources[] = {
    Resource::kDescriptors, Resource::kThreads, Resource::kSignals,         Resource::kLocale,
    Resource::kEnvironment, Resource::kUmask,   Resource::kWorkingDirectory};

using ketvo_test::Worker;

struct Case {
  const char* what;
  Resource resource;
  bool rises;
  std::function<void()> apply;
  std::function<void()> undo;
};

TEST(GuestFingerprint, EachChangeShowsInItsResourceAndARiseIsMoreDescriptorsOrThreads) {
  // A runtime's helper thread (a sanitizer's) starts with the first thread.
  std::thread([] {}).join();
  int fd = -1;
  std::unique_ptr<Worker> worker;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const Case cases[] = {
      {"a descriptor opened", Resource::kDescriptors, true,
       [&] { fd = open("/dev/null", O_RDONLY); }, [&] { close(fd); }},
      {"a thread started", Resource::kThreads, true,
       [&] { worker = std::make_unique<Worker>("ketvo-worker"); }, [&] { worker.reset(); }},
      {"SIGUSR1 ignored", Resource::kSignals, false, [] { signal(SIGUSR1, SIG_IGN); },
       [] { signal(SIGUSR1, SIG_DFL); }},
      {"SIGUSR2 blocked", Resource::kSignals, false,
       [] {
         sigset_t set;
         sigemptyset(&set);
         sigaddset(&set, SIGUSR2);
         pthread_sigmask(SIG_BLOCK, &set, nullptr);
       },
       [] {
         sigset_t set;
         sigemptyset(&set);
         sigaddset(&set, SIGUSR2);
         pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
       }},
      {"LC_NUMERIC set", Resource::kLocale, false, [] { setlocale(LC_NUMERIC, "C.UTF-8"); },
       [] { setlocale(LC_NUMERIC, "C"); }},
      {"a variable added", Resource::kEnvironment, false,
       [] { setenv("KETVO_FINGERPRINT_TEST", "1", 1); },
       [] { unsetenv("KETVO_FINGERPRINT_TEST"); }},
      {"the working directory", Resource::kWorkingDirectory, false,
       [] { ASSERT_EQ(chdir("/"), 0); }, [&] { ASSERT_EQ(chdir(cwd), 0); }},
  };
  const FingerprintReader reader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Fingerprint> before = reader.read();
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(reader.read(), before);
    c.apply();
    const std::optional<Fingerprint> after = reader.read();
    c.undo();
    ASSERT_TRUE(after.has_value());
    for (const Resource r : kResources) {
      EXPECT_EQ(conform::guest::differs_in(r, *before, *after), r == c.resource)
          << "resource " << static_cast<int>(r);
    }
    EXPECT_EQ(conform::guest::rose(*before, *after), c.rises);
    // Undone, the reading is the one before; threads that have just ended
    // may be listed for a moment.
    for (int tries = 0; tries < 100 && reader.read() != before; ++tries) usleep(1000);
    EXPECT_EQ(reader.read(), before);
  }
}

TEST(GuestFingerprint, ThreadCountIsTheSnapshotsNumberOfThreads) {
  const Worker a("ketvo-worker");
  const Worker b("ketvo-worker");
  EXPECT_EQ(static_cast<std::size_t>(conform::guest::thread_count()),
            conform::guest::take_snapshot().threads.size());
  EXPECT_GE(conform::guest::thread_count(), 3);
}

}  // namespace
