// SPDX-License-Identifier: Apache-2.0
// The error text from a signal handler. A handler that makes a failing call
// while its own thread is inside one must get its call back at once, with its
// message, and the interrupted call must still end with one whole message.
// A writer that waits for the buffer to be free would wait for the very
// thread it interrupted, forever, so the scenario runs in a child process
// with a deadline.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "child_process.h"
#include "ketvo_ibbe_provider.h"
#include "test_support.h"

namespace {

constexpr int kSignals = 3000;
constexpr auto kDeadline = std::chrono::seconds(30);

// The handler's failing call: a decapsulation whose key is a byte short,
// refused before anything is allocated or parsed.
constexpr char kHandlerMessage[] = "bad key or header length";
// The interrupted thread's failing call.
constexpr char kThreadMessage[] = "invalid args";

// What the handler works with, set up before the first signal; everything it
// touches is lock-free.
struct HandlerInputs {
  ketvo_ibbe_provider* provider = nullptr;
  std::uint8_t label[3] = {'b', 'o', 'b'};
  std::uint8_t key[KETVO_IBBE_USER_KEY_LEN] = {};
  std::uint8_t blob[4] = {};
  std::uint8_t header[KETVO_IBBE_HEADER_LEN] = {};
  std::uint8_t secret[KETVO_IBBE_SECRET_LEN] = {};
};
HandlerInputs g_inputs;
std::atomic<int> g_handled{0};
std::atomic<int> g_handler_wrong{0};
std::atomic<long> g_calls{0};  // failing calls of the interrupted thread that returned
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long>::is_always_lock_free);

void fail_in_handler(int) {
  const int saved_errno = errno;
  HandlerInputs& in = g_inputs;
  std::size_t secret_len = sizeof(in.secret);
  const std::int32_t status = ketvo_ibbe_provider_decapsulate_label(
      in.provider, in.label, sizeof(in.label), in.key, sizeof(in.key) - 1, in.blob, sizeof(in.blob),
      in.header, sizeof(in.header), in.secret, &secret_len);
  if (status != -1 || std::strcmp(ketvo_ibbe_provider_last_error(), kHandlerMessage) != 0) {
    g_handler_wrong.fetch_add(1);
  }
  g_handled.fetch_add(1);
  errno = saved_errno;
}

// In the child: one thread fails in a loop while another signals it, one
// signal at a time, the next only once the call that the last one
// interrupted has returned (a call copies the newest message four times at
// most, so a storm of handlers inside one call is beyond what it promises).
// Every call of the loop must return -1 with one whole message, its own or
// the handler's.
bool fail_while_handlers_fail() {
  const ketvo_test::Provider provider = ketvo_test::new_provider("signal handler test");
  if (!provider) return false;
  g_inputs.provider = provider.get();
  struct sigaction action = {};
  action.sa_handler = fail_in_handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGUSR1, &action, nullptr) != 0) return false;

  std::atomic<bool> done{false};
  const pthread_t failing_thread = pthread_self();
  std::thread signaller([&] {
    for (int i = 0; i < kSignals; ++i) {
      const int handled = g_handled.load();
      if (pthread_kill(failing_thread, SIGUSR1) != 0) break;
      while (g_handled.load() == handled) sched_yield();
      for (const long calls = g_calls.load(); g_calls.load() == calls;) sched_yield();
    }
    done.store(true);
  });
  int wrong = 0;
  while (!done.load()) {
    const std::int32_t status = ketvo_ibbe_provider_new(nullptr, 0, 0, nullptr);
    const char* text = ketvo_ibbe_provider_last_error();
    const bool whole =
        std::strcmp(text, kThreadMessage) == 0 || std::strcmp(text, kHandlerMessage) == 0;
    wrong += status != -1 || !whole;
    g_calls.fetch_add(1);
  }
  signaller.join();
  return wrong == 0 && g_handler_wrong.load() == 0 && g_handled.load() == kSignals;
}

TEST(ErrorTextInSignalHandler, FailingCallInAHandlerReturnsWhileItsThreadFails) {
  const ketvo_test::ChildEnd end = ketvo_test::run_in_child(
      fail_while_handlers_fail, std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline));
  EXPECT_EQ(end, ketvo_test::ChildEnd::kPassed)
      << "hung: a failing call in a signal handler did not return within " << kDeadline.count()
      << " s; failed: a failing call returned another status, or left a text that is not one "
         "whole message";
}

}  // namespace
