// SPDX-License-Identifier: Apache-2.0
// The error text from signal handlers, through the shipped library. One
// thread fails in a loop while another signals it, one signal at a time;
// each handler makes a failing call of its own. A handler's call must return
// with its message, and every call of the loop with one whole message, its
// own or the handler's. The signals land at random points, so a writer that
// waits for the buffer to be free (and so, inside a handler, for the very
// call it interrupted) hangs in most runs, not all: error_text_seam_test.cpp
// puts a handler inside a copy every time. The loop runs in a child process
// with a deadline, so that a hang fails the test.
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

// 30,000 signals take about half a second here; a checker that runs one
// thread at a time (valgrind) delivers a few in a second, so the signalling
// stops after a second once it has made at least 10.
constexpr int kSignals = 30000;
constexpr int kFewestSignals = 10;
constexpr auto kSignalling = std::chrono::seconds(1);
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
static_assert(std::atomic<int>::is_always_lock_free);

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

// In the child: the loop, and the signaller, which sends the next signal
// once the last one is handled. Back-to-back handlers inside one call all
// write the same message, so the interrupted call needs at most one more
// copy however many there are.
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
  int sent = 0;
  const pthread_t failing_thread = pthread_self();
  std::thread signaller([&] {
    const auto start = std::chrono::steady_clock::now();
    for (; sent < kSignals; ++sent) {
      if (sent >= kFewestSignals && std::chrono::steady_clock::now() - start > kSignalling) break;
      const int handled = g_handled.load();
      if (pthread_kill(failing_thread, SIGUSR1) != 0) break;
      while (g_handled.load() == handled) sched_yield();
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
  }
  signaller.join();
  return wrong == 0 && g_handler_wrong.load() == 0 && sent >= kFewestSignals &&
         g_handled.load() == sent;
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
