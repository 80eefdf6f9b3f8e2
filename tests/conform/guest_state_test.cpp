// SPDX-License-Identifier: Apache-2.0
// The host's state that a candidate may change: each kind of change is made
// here, named by differences() in words, and undone, after which a fresh
// snapshot shows no change at all; and descriptors and threads that a
// library opens once are told from those it opens per round.
#include "guest_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "worker_thread.h"

#if defined(__SANITIZE_THREAD__)
#define KETVO_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KETVO_TEST_UNDER_TSAN 1
#endif
#endif
#ifndef KETVO_TEST_UNDER_TSAN
#define KETVO_TEST_UNDER_TSAN 0
#endif

namespace {

using conform::guest::Change;
using conform::guest::Difference;
using conform::guest::differences;
using conform::guest::growth;
using conform::guest::GrowthKind;
using conform::guest::Resource;
using conform::guest::Snapshot;
using conform::guest::take_snapshot;

std::string texts(const std::vector<Difference>& found) {
  std::string all;
  for (const Difference& d : found) all += "\n  " + d.text;
  return all.empty() ? " none" : all;
}

TEST(GuestSnapshot, TwoInARowShowNoChangeAndTheReadersOwnDescriptorIsNotListed) {
  const Snapshot first = take_snapshot();
  const Snapshot second = take_snapshot();
  EXPECT_TRUE(first.unreadable.empty());
  EXPECT_TRUE(differences(first, second).empty()) << texts(differences(first, second));
  ASSERT_FALSE(first.descriptors.empty());
  for (const auto& d : first.descriptors) {
    EXPECT_EQ(d.name.find("/fd"), std::string::npos) << d.id << ": " << d.name;
    EXPECT_EQ(d.name.find("/task"), std::string::npos) << d.id << ": " << d.name;
  }
  EXPECT_FALSE(first.threads.empty());
  EXPECT_FALSE(first.dispositions.empty());
  EXPECT_FALSE(first.environment.empty());
  EXPECT_FALSE(first.working_directory.empty());
}

// --- One change of each kind, named and undone ---

void on_signal(int, siginfo_t*, void*) {}

// install gives |sig| a disposition through sigaction.
void install(int sig, void (*handler)(int), int flags = 0, std::initializer_list<int> mask = {}) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  for (const int s : mask) sigaddset(&action.sa_mask, s);
  sigaction(sig, &action, nullptr);
}

// set_default gives |sig| the default action with no flags and no mask.
void set_default(int sig) { install(sig, SIG_DFL); }

// A change that a candidate might make: |apply| makes it and returns the
// text differences() must give for it; |undo| restores what was.
struct HostChange {
  const char* what;
  Resource resource;
  Change change;
  std::function<std::string()> apply;
  std::function<void()> undo;
};

class GuestChanges : public testing::Test {
 protected:
  void SetUp() override {
    // Known starting points, restored at the end.
    sigaction(SIGPIPE, nullptr, &old_pipe_);
    sigaction(SIGUSR1, nullptr, &old_usr1_);
    set_default(SIGPIPE);
    set_default(SIGUSR1);
    old_umask_ = umask(022);
    setenv("KETVO_GUEST_TEST_KEPT", "before", 1);
    unsetenv("KETVO_GUEST_TEST_ADDED");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    char dir[] = "/tmp/ketvo_guest_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    temp_dir_ = dir;
    ASSERT_EQ(pipe(kept_), 0);
  }
  void TearDown() override {
    sigaction(SIGPIPE, &old_pipe_, nullptr);
    sigaction(SIGUSR1, &old_usr1_, nullptr);
    umask(old_umask_);
    unsetenv("KETVO_GUEST_TEST_KEPT");
    if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_cwd_;
    rmdir(temp_dir_.c_str());
    close(kept_[0]);
    if (kept_[1] >= 0) close(kept_[1]);
  }

  std::vector<HostChange> changes();
  static std::vector<HostChange> signal_details();

  struct sigaction old_pipe_ {};
  struct sigaction old_usr1_ {};
  mode_t old_umask_ = 0;
  std::string old_cwd_;
  std::string temp_dir_;
  int kept_[2] = {-1, -1};
  int opened_[2] = {-1, -1};
  locale_t own_locale_ = nullptr;
  char old_name_[16] = {};
};

std::string target_of(int fd) {
  char target[256];
  const ssize_t n =
      readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  return n < 0 ? "?" : std::string(target, static_cast<std::size_t>(n));
}

std::vector<HostChange> GuestChanges::changes() {
  return {
      {"a socket opened", Resource::kDescriptors, Change::kAdded,
       [this] {
         EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, opened_), 0);
         close(opened_[1]);
         return "file descriptor " + std::to_string(opened_[0]) + " (" + target_of(opened_[0]) +
                ") opened";
       },
       [this] { close(opened_[0]); }},
      {"a host's descriptor closed", Resource::kDescriptors, Change::kRemoved,
       [this] {
         const std::string text = "file descriptor " + std::to_string(kept_[1]) + " (" +
                                  target_of(kept_[1]) + ") closed";
         close(kept_[1]);
         return text;
       },
       [this] { EXPECT_EQ(dup2(kept_[0], kept_[1]) == kept_[1] ? 0 : -1, 0); }},
      {"SIGPIPE ignored", Resource::kSignals, Change::kChanged,
       [] {
         install(SIGPIPE, SIG_IGN);
         return std::string("SIGPIPE's handler changed from SIG_DFL to SIG_IGN");
       },
       [] { set_default(SIGPIPE); }},
      {"SIGUSR2 blocked", Resource::kSignals, Change::kChanged,
       [] {
         sigset_t set;
         sigemptyset(&set);
         sigaddset(&set, SIGUSR2);
         pthread_sigmask(SIG_BLOCK, &set, nullptr);
         return std::string("the calling thread's blocked signals changed from {} to {SIGUSR2}");
       },
       [] {
         sigset_t set;
         sigemptyset(&set);
         sigaddset(&set, SIGUSR2);
         pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
       }},
      {"LC_NUMERIC set", Resource::kLocale, Change::kChanged,
       [] {
         EXPECT_NE(setlocale(LC_NUMERIC, "C.UTF-8"), nullptr);
         return std::string("LC_NUMERIC changed from C to C.UTF-8");
       },
       [] { setlocale(LC_NUMERIC, "C"); }},
      {"a locale of the thread's own", Resource::kLocale, Change::kChanged,
       [this] {
         own_locale_ = newlocale(LC_TIME_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
         EXPECT_NE(own_locale_, nullptr);
         uselocale(own_locale_);
         return std::string(
             "the calling thread changed from the global locale to a locale of its own "
             "(LC_TIME C.UTF-8)");
       },
       [this] {
         uselocale(LC_GLOBAL_LOCALE);
         freelocale(own_locale_);
       }},
      {"a variable added", Resource::kEnvironment, Change::kAdded,
       [] {
         setenv("KETVO_GUEST_TEST_ADDED", "1", 1);
         return std::string("environment variable KETVO_GUEST_TEST_ADDED added");
       },
       [] { unsetenv("KETVO_GUEST_TEST_ADDED"); }},
      {"a variable changed", Resource::kEnvironment, Change::kChanged,
       [] {
         setenv("KETVO_GUEST_TEST_KEPT", "after\n", 1);
         return std::string(
             "environment variable KETVO_GUEST_TEST_KEPT changed from 'before' to 'after\\x0a'");
       },
       [] { setenv("KETVO_GUEST_TEST_KEPT", "before", 1); }},
      {"a variable removed", Resource::kEnvironment, Change::kRemoved,
       [] {
         unsetenv("KETVO_GUEST_TEST_KEPT");
         return std::string("environment variable KETVO_GUEST_TEST_KEPT removed");
       },
       [] { setenv("KETVO_GUEST_TEST_KEPT", "before", 1); }},
      {"the umask", Resource::kUmask, Change::kChanged,
       [] {
         umask(077);
         return std::string("umask changed from 022 to 077");
       },
       [] { umask(022); }},
      {"the working directory", Resource::kWorkingDirectory, Change::kChanged,
       [this] {
         EXPECT_EQ(chdir(temp_dir_.c_str()), 0);
         return "working directory changed from " + old_cwd_ + " to " + temp_dir_;
       },
       [this] { EXPECT_EQ(chdir(old_cwd_.c_str()), 0); }},
      {"the thread's name", Resource::kThreads, Change::kChanged,
       [this] {
         pthread_getname_np(pthread_self(), old_name_, sizeof old_name_);
         pthread_setname_np(pthread_self(), "renamed");
         return "thread " + std::to_string(gettid()) + "'s name changed from " + old_name_ +
                " to renamed";
       },
       [this] { pthread_setname_np(pthread_self(), old_name_); }},
  };
}

// A disposition's flags and mask, which ThreadSanitizer does not show as
// the C library sets them: it keeps every disposition in a table of its own.
std::vector<HostChange> GuestChanges::signal_details() {
  return {
      {"SIGPIPE ignored through signal()", Resource::kSignals, Change::kChanged,
       [] {
         // signal() restarts calls and blocks the signal in its handler.
         signal(SIGPIPE, SIG_IGN);
         return std::string(
             "SIGPIPE's handler changed from SIG_DFL to SIG_IGN, its flags from 0 to SA_RESTART "
             "and its mask from {} to {SIGPIPE}");
       },
       [] { set_default(SIGPIPE); }},
      {"SIGUSR1's flags", Resource::kSignals, Change::kChanged,
       [] {
         install(SIGUSR1, SIG_DFL, SA_RESTART | SA_NODEFER);
         return std::string("SIGUSR1's flags changed from 0 to SA_RESTART|SA_NODEFER");
       },
       [] { set_default(SIGUSR1); }},
      {"SIGUSR1's handler's mask", Resource::kSignals, Change::kChanged,
       [] {
         install(SIGUSR1, SIG_DFL, 0, {SIGTERM, SIGINT});
         return std::string("SIGUSR1's mask changed from {} to {SIGINT, SIGTERM}");
       },
       [] { set_default(SIGUSR1); }},
      {"a handler installed", Resource::kSignals, Change::kChanged,
       [] {
         struct sigaction action {};
         action.sa_sigaction = on_signal;
         action.sa_flags = SA_SIGINFO;
         sigaction(SIGUSR1, &action, nullptr);
         char address[32];
         std::snprintf(address, sizeof address, "%#jx",
                       static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(on_signal)));
         return std::string("SIGUSR1's handler changed from SIG_DFL to ") + address + " in " +
                program_invocation_short_name + " and its flags from 0 to SA_SIGINFO";
       },
       [] { set_default(SIGUSR1); }},
  };
}

void expect_named_and_undone(const std::vector<HostChange>& changes) {
  for (const HostChange& c : changes) {
    SCOPED_TRACE(c.what);
    const Snapshot before = take_snapshot();
    const std::string expected = c.apply();
    const std::vector<Difference> found = differences(before, take_snapshot());
    c.undo();
    ASSERT_EQ(found.size(), 1u) << texts(found);
    EXPECT_EQ(found[0].text, expected);
    EXPECT_EQ(found[0].resource, c.resource);
    EXPECT_EQ(found[0].change, c.change);
    const std::vector<Difference> left = differences(before, take_snapshot());
    EXPECT_TRUE(left.empty()) << "after undoing:" << texts(left);
  }
}

TEST_F(GuestChanges, EachChangeIsNamedAndGoneOnceUndone) { expect_named_and_undone(changes()); }

TEST_F(GuestChanges, SignalHandlersFlagsAndMasksAreNamed) {
#if KETVO_TEST_UNDER_TSAN
  GTEST_SKIP() << "ThreadSanitizer emulates sigaction() and signal() with a table of its own, "
                  "whose flags and masks are not the C library's";
#endif
  expect_named_and_undone(signal_details());
}

// --- Opened once or per round ---

using ketvo_test::Worker;

// What a round of a library's calls leaves open, by round (1, 2, ...).
struct Leaves {
  int descriptors;
  int threads;
};

struct RoundsCase {
  const char* what;
  Leaves (*round)(int);
  GrowthKind descriptors;
  GrowthKind threads;
  const char* descriptor_text;  // the start of the Growth's text
  const char* thread_text;
};

const RoundsCase kRoundsCases[] = {
    {"nothing kept",
     [](int) {
       return Leaves{0, 0};
     },
     GrowthKind::kNone, GrowthKind::kNone, "", ""},
    {"a descriptor and a thread per round",
     [](int) {
       return Leaves{1, 1};
     },
     GrowthKind::kPerRound, GrowthKind::kPerRound,
     "file descriptors grow with the calls: 1 more per round (4 rounds: 1, 2, 3, 4 more than "
     "before the first call; added since round 2: ",
     "threads grow with the calls: 1 more per round (4 rounds: 1, 2, 3, 4 more than before the "
     "first call; added since round 2: ketvo-worker, ketvo-worker)"},
    {"two descriptors and a thread in the first round",
     [](int r) {
       return r == 1 ? Leaves{2, 1} : Leaves{0, 0};
     },
     GrowthKind::kOnce, GrowthKind::kOnce, "2 file descriptors opened once and kept (",
     "1 thread started once and kept (ketvo-worker)"},
    {"a pool that fills over two rounds",
     [](int r) {
       return r <= 2 ? Leaves{1, 1} : Leaves{0, 0};
     },
     GrowthKind::kOnce, GrowthKind::kOnce, "2 file descriptors opened once and kept (",
     "2 threads started once and kept (ketvo-worker, ketvo-worker)"},
    {"a descriptor every other round",
     [](int r) {
       return Leaves{r % 2, 0};
     },
     GrowthKind::kPerRound, GrowthKind::kNone, "file descriptors grow with the calls: 0.5 more",
     ""},
};

TEST(GuestGrowth, OpenedOnceIsToldFromOpenedPerRound) {
  // The first thread a process starts may bring a runtime's own (a
  // sanitizer's background thread): started here, before any baseline.
  std::thread([] {}).join();
  constexpr int kRounds = 4;
  for (const RoundsCase& c : kRoundsCases) {
    SCOPED_TRACE(c.what);
    std::vector<int> descriptors;
    std::vector<std::unique_ptr<Worker>> workers;
    const Snapshot baseline = take_snapshot();
    std::vector<Snapshot> rounds;
    for (int r = 1; r <= kRounds; ++r) {
      const Leaves leaves = c.round(r);
      for (int i = 0; i < leaves.descriptors; ++i)
        descriptors.push_back(open("/dev/null", O_RDONLY));
      for (int i = 0; i < leaves.threads; ++i)
        workers.push_back(std::make_unique<Worker>("ketvo-worker"));
      // A descriptor opened and closed within the round is no growth.
      close(open("/dev/null", O_RDONLY));
      rounds.push_back(take_snapshot());
    }
    const auto found = growth(baseline, rounds);
    workers.clear();
    for (const int fd : descriptors) close(fd);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].resource, Resource::kDescriptors);
    EXPECT_EQ(found[0].kind, c.descriptors);
    EXPECT_EQ(found[0].text.rfind(c.descriptor_text, 0), 0u) << found[0].text;
    EXPECT_EQ(found[1].resource, Resource::kThreads);
    EXPECT_EQ(found[1].kind, c.threads);
    EXPECT_EQ(found[1].text.rfind(c.thread_text, 0), 0u) << found[1].text;
    EXPECT_EQ(found[0].text.empty(), c.descriptors == GrowthKind::kNone);
    EXPECT_EQ(found[1].text.empty(), c.threads == GrowthKind::kNone);
  }
}

TEST(GuestGrowth, ThreadsStartedAreNamedAsThreads) {
  std::thread([] {}).join();
  const Snapshot before = take_snapshot();
  std::vector<Difference> found;
  {
    const Worker a("ketvo-pool");
    const Worker b("ketvo-pool");
    found = differences(before, take_snapshot());
  }
  ASSERT_EQ(found.size(), 1u) << texts(found);
  EXPECT_EQ(found[0].text, "2 threads more (ketvo-pool, ketvo-pool)");
  EXPECT_EQ(found[0].resource, Resource::kThreads);
  EXPECT_EQ(found[0].change, Change::kAdded);
  const std::vector<Difference> after = differences(before, take_snapshot());
  ASSERT_EQ(after.size(), 0u) << texts(after);
}

}  // namespace
