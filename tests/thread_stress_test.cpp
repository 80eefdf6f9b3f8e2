// SPDX-License-Identifier: Apache-2.0
// Many threads share one provider handle. Workers extract, prepare,
// encapsulate and decapsulate and check every result against answers worked
// out on one thread before they start, while other threads keep making failing
// calls that overwrite the process-wide error text. Under ThreadSanitizer this
// shows that a live handle is only read and that writers of the error text do
// not race. Workers never read the error text: it belongs to the whole
// process, so what they would read could be another thread's. A second test
// forks while other threads fail, as a host that forks may.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ketvo_ibbe_provider.h"
#include "test_support.h"

namespace {

using ketvo_test::Bytes;
using ketvo_test::bytes_of;

constexpr int kWorkers = 8;
constexpr int kFailingThreads = 2;
constexpr int kIterations = 200;
// Every this many iterations a worker also creates and frees a handle of its
// own from the same master seed, and runs the self-test.
constexpr int kSideTripEvery = 20;

constexpr std::string_view kMasterSeed = "thread stress master seed";
constexpr std::uint32_t kMaxLabels = 3;

// Each call returns the bytes it wrote, or nothing when its status is not 0.
Bytes extract(const ketvo_ibbe_provider* p, const Bytes& label) {
  Bytes key(KETVO_IBBE_USER_KEY_LEN);
  std::size_t len = key.size();
  if (ketvo_ibbe_provider_extract_user_key(p, label.data(), label.size(), key.data(), &len) != 0) {
    return {};
  }
  key.resize(len);
  return key;
}

// The copy of the blob followed by its digest.
Bytes prepare(const ketvo_ibbe_provider* p, const Bytes& blob) {
  Bytes copy(blob.size());
  std::size_t len = copy.size();
  Bytes digest(KETVO_IBBE_DIGEST_LEN);
  if (ketvo_ibbe_provider_prepare_context(p, blob.data(), blob.size(), copy.data(), &len,
                                          digest.data()) != 0) {
    return {};
  }
  copy.resize(len);
  copy.insert(copy.end(), digest.begin(), digest.end());
  return copy;
}

struct Encapsulation {
  Bytes header;
  Bytes secret;
  friend bool operator==(const Encapsulation&, const Encapsulation&) = default;
};

Encapsulation encapsulate(const ketvo_ibbe_provider* p, const Bytes& blob, const Bytes& seed) {
  Encapsulation e{Bytes(KETVO_IBBE_HEADER_LEN), Bytes(KETVO_IBBE_SECRET_LEN)};
  std::size_t header_len = e.header.size();
  std::size_t secret_len = e.secret.size();
  if (ketvo_ibbe_provider_encapsulate_seeded(p, blob.data(), blob.size(), seed.data(), seed.size(),
                                             e.header.data(), &header_len, e.secret.data(),
                                             &secret_len) != 0) {
    return {};
  }
  e.header.resize(header_len);
  e.secret.resize(secret_len);
  return e;
}

std::int32_t decapsulate_into(const ketvo_ibbe_provider* p, const Bytes& label, const Bytes& key,
                              const Bytes& blob, const Bytes& header, Bytes& secret) {
  secret.assign(KETVO_IBBE_SECRET_LEN, 0);
  std::size_t len = secret.size();
  const std::int32_t status = ketvo_ibbe_provider_decapsulate_label(
      p, label.data(), label.size(), key.data(), key.size(), blob.data(), blob.size(),
      header.data(), header.size(), secret.data(), &len);
  secret.resize(len);
  return status;
}

Bytes decapsulate(const ketvo_ibbe_provider* p, const Bytes& label, const Bytes& key,
                  const Bytes& blob, const Bytes& header) {
  Bytes secret;
  return decapsulate_into(p, label, key, blob, header, secret) == 0 ? secret : Bytes{};
}

// The answers, worked out on one thread before any other starts.
struct Answers {
  std::vector<Bytes> labels = {bytes_of("ann"), bytes_of("ben"), bytes_of("cid")};
  Bytes blob = ketvo_test::make_blob(labels);
  std::vector<Bytes> seeds;
  std::vector<Bytes> keys;
  Bytes prepared;
  std::vector<Encapsulation> encapsulations;
};

Answers work_out_answers(const ketvo_ibbe_provider* p) {
  Answers a;
  for (int i = 0; i < 6; ++i) a.seeds.push_back(bytes_of("seed " + std::to_string(i)));
  for (const Bytes& label : a.labels) a.keys.push_back(extract(p, label));
  a.prepared = prepare(p, a.blob);
  for (const Bytes& seed : a.seeds) a.encapsulations.push_back(encapsulate(p, a.blob, seed));
  return a;
}

// What one worker found: how many results it checked and the first that was
// wrong. Each worker has its own, read only after it has been joined.
struct WorkerTally {
  int checks = 0;
  int wrong = 0;
  std::string first_wrong;

  void check(bool right, const char* what, int iteration) {
    ++checks;
    if (right) return;
    if (wrong++ == 0)
      first_wrong = std::string(what) + " at iteration " + std::to_string(iteration);
  }
};

void side_trip(const Answers& a, int iteration, WorkerTally& tally) {
  const ketvo_test::Provider own = ketvo_test::new_provider(kMasterSeed, 1 + iteration);
  tally.check(own != nullptr, "creating a handle", iteration);
  if (own) tally.check(extract(own.get(), a.labels[0]) == a.keys[0], "own handle's key", iteration);
  tally.check(ketvo_ibbe_provider_self_test() == 0, "self-test", iteration);
}

void work(const ketvo_ibbe_provider* p, const Answers& a, int id, WorkerTally& tally) {
  for (int i = 0; i < kIterations; ++i) {
    const std::size_t l = static_cast<std::size_t>(id + i) % a.labels.size();
    const std::size_t s = static_cast<std::size_t>(3 * id + i) % a.seeds.size();
    const Encapsulation& expected = a.encapsulations[s];
    tally.check(extract(p, a.labels[l]) == a.keys[l], "user key", i);
    tally.check(prepare(p, a.blob) == a.prepared, "prepared context", i);
    tally.check(encapsulate(p, a.blob, a.seeds[s]) == expected, "encapsulation", i);
    tally.check(decapsulate(p, a.labels[l], a.keys[l], a.blob, expected.header) == expected.secret,
                "decapsulated secret", i);
    if (i % kSideTripEvery == id % kSideTripEvery) side_trip(a, i, tally);
  }
}

// Failing calls, each with the message it writes; the last one of the text
// after the threads are done must be one of these, whole.
struct FailingCall {
  const char* message;
  std::int32_t (*call)(const ketvo_ibbe_provider*, const Answers&);
};

const FailingCall kFailingCalls[] = {
    {"invalid args",
     [](const ketvo_ibbe_provider*, const Answers&) {
       return ketvo_ibbe_provider_new(nullptr, 0, 0, nullptr);
     }},
    {"short labels blob",
     [](const ketvo_ibbe_provider* p, const Answers& a) {
       Bytes digest(KETVO_IBBE_DIGEST_LEN);
       std::size_t len = 0;
       return ketvo_ibbe_provider_prepare_context(p, a.blob.data(), 3, nullptr, &len,
                                                  digest.data());
     }},
    {"too many labels",
     [](const ketvo_ibbe_provider* p, const Answers&) {
       const Bytes blob = ketvo_test::make_blob({"a", "b", "c", "d"});
       Bytes digest(KETVO_IBBE_DIGEST_LEN);
       std::size_t len = 0;
       return ketvo_ibbe_provider_prepare_context(p, blob.data(), blob.size(), nullptr, &len,
                                                  digest.data());
     }},
    {"labels blob not canonical",
     [](const ketvo_ibbe_provider* p, const Answers& a) {
       const Bytes blob = ketvo_test::make_blob({"ben", "ann"});
       Bytes header(KETVO_IBBE_HEADER_LEN);
       Bytes secret(KETVO_IBBE_SECRET_LEN);
       std::size_t header_len = header.size();
       std::size_t secret_len = secret.size();
       return ketvo_ibbe_provider_encapsulate_seeded(p, blob.data(), blob.size(), a.seeds[0].data(),
                                                     a.seeds[0].size(), header.data(), &header_len,
                                                     secret.data(), &secret_len);
     }},
    {"pivot/user_key mismatch",
     [](const ketvo_ibbe_provider* p, const Answers& a) {
       Bytes secret;
       return decapsulate_into(p, a.labels[0], a.keys[1], a.blob, a.encapsulations[0].header,
                               secret);
     }},
    {"pivot not authorized in context",
     [](const ketvo_ibbe_provider* p, const Answers& a) {
       Bytes secret;
       return decapsulate_into(p, a.labels[0], a.keys[0], ketvo_test::make_blob({"ben", "cid"}),
                               a.encapsulations[0].header, secret);
     }},
    {"bad key or header length",
     [](const ketvo_ibbe_provider* p, const Answers& a) {
       const Bytes short_key(a.keys[0].begin(), a.keys[0].end() - 1);
       Bytes secret;
       return decapsulate_into(p, a.labels[0], short_key, a.blob, a.encapsulations[0].header,
                               secret);
     }},
};

struct FailingTally {
  int calls = 0;
  int not_failed = 0;
};

void fail_until_done(const ketvo_ibbe_provider* p, const Answers& a,
                     const std::atomic<int>& workers_running, FailingTally& tally) {
  do {
    for (const FailingCall& f : kFailingCalls) {
      ++tally.calls;
      if (f.call(p, a) != -1) ++tally.not_failed;
    }
    std::this_thread::yield();
  } while (workers_running.load() > 0);
}

TEST(ThreadStress, SharedHandleGivesSingleThreadedAnswersWhileOthersFail) {
  const ketvo_test::Provider provider = ketvo_test::new_provider(kMasterSeed, kMaxLabels);
  ASSERT_NE(provider, nullptr);
  const Answers answers = work_out_answers(provider.get());
  for (const Bytes& key : answers.keys) ASSERT_EQ(key.size(), KETVO_IBBE_USER_KEY_LEN);
  ASSERT_EQ(answers.prepared.size(), answers.blob.size() + KETVO_IBBE_DIGEST_LEN);
  for (const Encapsulation& e : answers.encapsulations) {
    ASSERT_EQ(e.header.size(), KETVO_IBBE_HEADER_LEN);
    ASSERT_EQ(decapsulate(provider.get(), answers.labels.back(), answers.keys.back(), answers.blob,
                          e.header),
              e.secret);
  }

  // Alone, each failing call writes its own message.
  for (const FailingCall& f : kFailingCalls) {
    ASSERT_EQ(f.call(provider.get(), answers), -1) << f.message;
    ASSERT_EQ(ketvo_test::last_error(), f.message);
  }

  std::vector<WorkerTally> worker_tallies(kWorkers);
  std::vector<FailingTally> failing_tallies(kFailingThreads);
  std::atomic<int> workers_running{kWorkers};
  std::latch start(kWorkers + kFailingThreads);
  std::vector<std::thread> threads;
  for (int id = 0; id < kWorkers; ++id) {
    threads.emplace_back([&, id] {
      start.arrive_and_wait();
      work(provider.get(), answers, id, worker_tallies[id]);
      workers_running.fetch_sub(1);
    });
  }
  for (int id = 0; id < kFailingThreads; ++id) {
    threads.emplace_back([&, id] {
      start.arrive_and_wait();
      fail_until_done(provider.get(), answers, workers_running, failing_tallies[id]);
    });
  }
  for (std::thread& t : threads) t.join();

  int checks = 0;
  for (int id = 0; id < kWorkers; ++id) {
    const WorkerTally& t = worker_tallies[id];
    checks += t.checks;
    EXPECT_EQ(t.wrong, 0) << "worker " << id << ": first wrong " << t.first_wrong;
  }
  int failing_calls = 0;
  for (const FailingTally& t : failing_tallies) {
    failing_calls += t.calls;
    EXPECT_EQ(t.not_failed, 0);
  }
  const std::string last = ketvo_ibbe_provider_last_error();
  bool whole_message = false;
  for (const FailingCall& f : kFailingCalls) whole_message = whole_message || last == f.message;
  EXPECT_TRUE(whole_message) << "error text \"" << last << "\"";
  std::cout << "stress: " << kWorkers << " workers x " << kIterations << " iterations (" << checks
            << " checked results), " << kFailingThreads << " failing threads (" << failing_calls
            << " failing calls)" << std::endl;
}

// A child of fork() has only the thread that forked; whatever the other
// threads were doing stops where it was. Its first failing call must still
// return, with its message, however busy the error text was at the fork.
constexpr int kForks = 100;
constexpr int kFailingThreadsAtFork = 3;
constexpr auto kChildDeadline = std::chrono::seconds(1);

// In the child: reports through |report| whether the failing call returned
// with its message, then waits for the parent to end it with SIGKILL, so
// that nothing of an exit runs in a child that lost its other threads at the
// fork (a memory checker would report the blocks those threads held, which
// no thread can reach any more, and take its time over it).
[[noreturn]] void fail_once_in_child(int report) {
  // A child whose parent dies (a test run cut short) must not wait forever.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const bool returned = ketvo_ibbe_provider_new(nullptr, 0, 0, nullptr) == -1;
  const char verdict =
      returned && std::strcmp(ketvo_ibbe_provider_last_error(), "invalid args") == 0 ? 'y' : 'n';
  // A verdict that cannot be written reads as a failure in the parent.
  [[maybe_unused]] const ssize_t written = write(report, &verdict, 1);
  for (;;) pause();
}

enum class ChildEnd { kPassed, kFailed, kHung };

// Waits up to the deadline for the child's verdict on |report|, then ends the
// child.
ChildEnd verdict_of(pid_t child, int report) {
  pollfd ready{report, POLLIN, 0};
  const int timeout_ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kChildDeadline).count());
  char verdict = 0;
  const bool answered = poll(&ready, 1, timeout_ms) == 1 && read(report, &verdict, 1) == 1;
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (!answered) return ChildEnd::kHung;
  return verdict == 'y' ? ChildEnd::kPassed : ChildEnd::kFailed;
}

TEST(ForkStress, ChildsFailingCallReturnsWhileOtherThreadsFail) {
  // The library is used once before any thread starts, as a host does:
  // OpenSSL's one-time set-up is not what this test forks into.
  ASSERT_EQ(ketvo_ibbe_provider_self_test(), 0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> failing;
  for (int i = 0; i < kFailingThreadsAtFork; ++i) {
    // Each yields between calls, so that under a checker that runs one thread
    // at a time (valgrind) the forking thread still gets its turns.
    failing.emplace_back([&] {
      while (!stop.load()) {
        ketvo_ibbe_provider_new(nullptr, 0, 0, nullptr);
        std::this_thread::yield();
      }
    });
  }
  int hung = 0;
  int failed = 0;
  // A broken pipe or fork ends the loop, not the test, so that the threads
  // are still stopped and joined.
  for (int i = 0; i < kForks && !HasFailure(); ++i) {
    int report[2];
    if (pipe(report) != 0) {
      ADD_FAILURE() << "pipe failed";
      break;
    }
    const pid_t child = fork();
    if (child == 0) fail_once_in_child(report[1]);
    close(report[1]);
    if (child > 0) {
      const ChildEnd end = verdict_of(child, report[0]);
      hung += end == ChildEnd::kHung;
      failed += end == ChildEnd::kFailed;
    } else {
      ADD_FAILURE() << "fork failed";
    }
    close(report[0]);
  }
  stop.store(true);
  for (std::thread& t : failing) t.join();
  EXPECT_EQ(hung, 0) << "children whose failing call did not return within a second";
  EXPECT_EQ(failed, 0) << "children whose failing call returned the wrong status or message";
}

}  // namespace
