// SPDX-License-Identifier: Apache-2.0
// A signal handler that fails while its own thread is in the middle of
// writing the error text. This binary links a core built with the error
// text seam, which calls error_text_copy_begun() below once the first byte
// of a copy is in place; it raises a signal there, once, so that the handler
// runs at exactly that point every time. The handler's failing call must
// return with its own message whole, and the interrupted call must end with
// the handler's message, the newest, whole too. A writer that waits for the
// buffer would wait for the very call it interrupted, forever, so each case
// runs in a child process with a deadline. Then the seam starts a newer
// failure inside every copy, which shows where a call stops copying: after
// its fourth copy, with a message that is no longer the newest.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "child_process.h"
#include "error_text.h"
#include "ketvo_ibbe_provider.h"
#include "test_support.h"

namespace {

// Failing calls that allocate nothing, so that a handler may make them.
enum class Failure { kInvalidArgs, kBadKeyLength, kShortBlob };

ketvo_ibbe_provider* g_provider = nullptr;

const char* message_of(Failure f) {
  switch (f) {
    case Failure::kInvalidArgs:
      return "invalid args";
    case Failure::kBadKeyLength:
      return "bad key or header length";
    case Failure::kShortBlob:
      return "short labels blob";
  }
  return "";
}

std::int32_t fail_with(Failure f) {
  static const std::uint8_t kBytes[64] = {};
  std::uint8_t out[64];
  std::size_t out_len = sizeof(out);
  switch (f) {
    case Failure::kInvalidArgs:
      return ketvo_ibbe_provider_new(nullptr, 0, 0, nullptr);
    case Failure::kBadKeyLength:
      return ketvo_ibbe_provider_decapsulate_label(g_provider, kBytes, 3, kBytes, 63, kBytes, 4,
                                                   kBytes, 64, out, &out_len);
    case Failure::kShortBlob:
      return ketvo_ibbe_provider_prepare_context(g_provider, kBytes, 3, out, &out_len, out);
  }
  return 0;
}

struct Case {
  const char* what;
  Failure interrupted;
  Failure in_handler;
};

// The handler's message longer and shorter than the one it interrupts, and
// the same message twice.
const Case kCases[] = {
    {"a longer message in the handler", Failure::kInvalidArgs, Failure::kBadKeyLength},
    {"a shorter message in the handler", Failure::kBadKeyLength, Failure::kInvalidArgs},
    {"the same message in the handler", Failure::kShortBlob, Failure::kShortBlob},
};

const Case* g_case = nullptr;
volatile sig_atomic_t g_interrupt_next_copy = 0;
// While set, every copy of the outer call begins a newer failure.
volatile sig_atomic_t g_fail_in_every_copy = 0;
volatile sig_atomic_t g_handler_ran = 0;
std::int32_t g_handler_status = 0;
char g_handler_text[ketvo::kErrorTextSize];

void fail_in_handler(int) {
  g_handler_status = fail_with(g_case->in_handler);
  std::memcpy(g_handler_text, ketvo_ibbe_provider_last_error(), sizeof(g_handler_text));
  g_handler_ran = 1;
}

// In the child: the interrupted call, with the handler inside its first copy.
bool fail_with_a_handler_inside() {
  const ketvo_test::Provider provider = ketvo_test::new_provider("error text seam test");
  if (!provider) return false;
  g_provider = provider.get();
  struct sigaction action = {};
  action.sa_handler = fail_in_handler;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGUSR1, &action, nullptr) != 0) return false;
  g_interrupt_next_copy = 1;
  const std::int32_t status = fail_with(g_case->interrupted);
  const char* handler_message = message_of(g_case->in_handler);
  return g_handler_ran == 1 && g_handler_status == -1 && status == -1 &&
         std::strcmp(g_handler_text, handler_message) == 0 &&
         std::strcmp(ketvo_ibbe_provider_last_error(), handler_message) == 0;
}

TEST(ErrorTextSeam, AHandlerInsideACopyFailsAtOnceAndTheNewestMessageEndsWhole) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    g_case = &c;
    EXPECT_EQ(ketvo_test::run_in_child(fail_with_a_handler_inside, std::chrono::seconds(10)),
              ketvo_test::ChildEnd::kPassed)
        << "hung: the handler's failing call did not return; failed: a status or a message "
           "was not the one expected";
  }
}

// The newer failures, one begun inside each copy of the outer call.
constexpr const char* kNewer[] = {"newer 1", "newer 2", "newer 3", "newer 4",
                                  "newer 5", "newer 6", "newer 7", "newer 8"};
int g_outer_copies = 0;
bool g_inside_newer = false;

void fail_newer_inside_copy() {
  if (g_inside_newer) return;  // the newer failure's own copy
  const int copy = g_outer_copies++;
  if (copy >= static_cast<int>(std::size(kNewer))) return;
  g_inside_newer = true;
  ketvo::fail(kNewer[copy]);
  g_inside_newer = false;
}

// In the child: each copy sees a newer failure begin, so each would be
// followed by one more; the call stops after its fourth, which was of
// "newer 3" while "newer 4" had begun inside it, and leaves that copy.
bool fail_with_a_newer_failure_in_every_copy() {
  g_fail_in_every_copy = 1;
  const std::int32_t status = ketvo::fail("outer");
  g_fail_in_every_copy = 0;
  return status == -1 && g_outer_copies == 4 &&
         std::strcmp(ketvo_ibbe_provider_last_error(), "newer 3") == 0;
}

TEST(ErrorTextSeam, ACallStopsAfterFourCopies) {
  EXPECT_EQ(
      ketvo_test::run_in_child(fail_with_a_newer_failure_in_every_copy, std::chrono::seconds(10)),
      ketvo_test::ChildEnd::kPassed)
      << "hung: the call copied on with no bound; failed: it stopped after a number of copies "
         "other than four, or left another message";
}

}  // namespace

namespace ketvo {

void error_text_copy_begun() noexcept {
  if (g_fail_in_every_copy != 0) return fail_newer_inside_copy();
  if (g_interrupt_next_copy == 0) return;
  g_interrupt_next_copy = 0;
  raise(SIGUSR1);
}

}  // namespace ketvo
