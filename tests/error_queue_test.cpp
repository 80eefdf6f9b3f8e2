// SPDX-License-Identifier: Apache-2.0
// The host's OpenSSL error queue, however full, comes back from the library
// as it went in. A host queue of 0 to 16 entries (the ring keeps 15), with
// and without data and marks, is built the same way twice: once alone and
// once with something in between, every exported call, and every call with
// each of its allocations refused in turn. Both queues are then read through
// OpenSSL alone and must agree: every entry's code, file, line, function,
// data and flags, and where every mark is. The library calls no OpenSSL
// function that queues anything (library_imports_only_quiet_openssl checks
// the list), so this holds without the library touching the queue at all.
// The binary brings its own main(), since OpenSSL takes the counting
// allocator only before its first allocation.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "broadcast_calls.h"
#include "failing_heap.h"
#include "ketvo_ibbe_provider.h"
#include "test_support.h"

namespace {

using ketvo_test::Bytes;
using ketvo_test::bytes_of;

// --- The host's queue ----------------------------------------------------------

constexpr char kHostFile[] = "host/queue.c";
constexpr char kHostFunction[] = "host_function";
constexpr char kStaticData[] = "static host data";

// A queue as a host may leave it: |count| entries (16 is one more than the
// ring keeps), with data of every kind or none, and marks or none.
struct HostQueue {
  int count;
  bool with_data;
  bool with_marks;
};

const std::string& long_data() {
  static const std::string text(1500, 'h');
  return text;
}

// Entry |i| has a code of its own, so that the entry on top of the queue
// tells where it stands: user and system codes, with and without the fatal
// flag. One in four has no file or function.
void raise_host_entry(int i, bool with_data) {
  ERR_new();
  if (i % 4 != 3) ERR_set_debug(kHostFile, 1000 + i, kHostFunction);
  const int lib = i % 3 == 1 ? ERR_LIB_SYS : ERR_LIB_USER;
  const int reason =
      i % 3 == 1 ? ENOENT + 1000 + i : (100 + i) | (i % 3 == 2 ? ERR_RFLAG_FATAL : 0);
  if (!with_data) {
    ERR_set_error(lib, reason, nullptr);
    return;
  }
  switch (i % 3) {
    case 0:
      ERR_set_error(lib, reason, "host entry %d", i);
      break;
    case 1:
      ERR_set_error(lib, reason, nullptr);
      ERR_set_error_data(const_cast<char*>(kStaticData), ERR_TXT_STRING);
      break;
    default:
      ERR_set_error(lib, reason, nullptr);
      ERR_add_error_data(2, "long host data: ", long_data().c_str());
      break;
  }
}

// Marks on the first entry, twice on the sixth, and on the last.
int marks_after(const HostQueue& q, int i) {
  if (!q.with_marks) return 0;
  return (i == 0 ? 1 : 0) + (i == 5 ? 2 : 0) + (i == q.count - 1 ? 1 : 0);
}

void raise_host_queue(const HostQueue& q) {
  for (int i = 0; i < q.count; ++i) {
    raise_host_entry(i, q.with_data);
    for (int m = marks_after(q, i); m > 0; --m) ERR_set_mark();
  }
}

// --- Reading a queue back through OpenSSL ---------------------------------------

struct Entry {
  unsigned long code;
  std::string file;
  int line;
  std::string function;
  std::string data;
  int flags;
  friend bool operator==(const Entry&, const Entry&) = default;
};

void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{code " << std::hex << e.code << std::dec << ", " << e.file << ":" << e.line << " "
      << e.function << ", flags " << e.flags << ", data \"" << e.data.substr(0, 40)
      << (e.data.size() > 40 ? "...\"" : "\"") << "}";
}

// take_entries empties the queue, oldest entry first.
std::vector<Entry> take_entries() {
  std::vector<Entry> entries;
  for (;;) {
    const char* file = nullptr;
    const char* function = nullptr;
    const char* data = nullptr;
    int line = 0;
    int flags = 0;
    const unsigned long code = ERR_get_error_all(&file, &line, &function, &data, &flags);
    if (code == 0) return entries;
    entries.push_back({code, file, line, function, data, flags});
  }
}

// take_marks empties the queue by popping to one mark after another, and
// returns the code of the entry each pop stopped at: a mark set twice on one
// entry shows as its code twice. The last value, 0, is the pop that found no
// mark left.
std::vector<unsigned long> take_marks() {
  std::vector<unsigned long> stops;
  while (ERR_pop_to_mark() == 1) stops.push_back(ERR_peek_last_error());
  stops.push_back(0);
  ERR_clear_error();
  return stops;
}

struct QueueView {
  std::vector<Entry> entries;
  std::vector<unsigned long> marks;
};

// view_after builds |host| on an empty queue, runs |between|, and reads the
// queue back; twice, since each reading empties it. |between| must do the
// same both times.
QueueView view_after(const HostQueue& host, const std::function<void()>& between) {
  QueueView view;
  ERR_clear_error();
  raise_host_queue(host);
  between();
  view.entries = take_entries();
  raise_host_queue(host);
  between();
  view.marks = take_marks();
  return view;
}

void expect_same_queue(const QueueView& got, const QueueView& expected) {
  EXPECT_EQ(got.entries, expected.entries) << "the host's entries changed";
  EXPECT_EQ(got.marks, expected.marks) << "the host's marks moved";
}

std::vector<HostQueue> host_queues() {
  std::vector<HostQueue> queues;
  for (int count : {0, 1, 14, 15, 16}) {
    for (bool with_data : {false, true}) {
      for (bool with_marks : {false, true}) queues.push_back({count, with_data, with_marks});
    }
  }
  return queues;
}

std::string describe(const HostQueue& q) {
  return std::to_string(q.count) + " host entries" + (q.with_data ? ", with data" : "") +
         (q.with_marks ? ", with marks" : "");
}

// Warms OpenSSL up, so that its one-time allocations (strings, this thread's
// error state) are made before anything is counted.
class ErrorQueue : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    raise_host_queue({16, true, true});
    ERR_clear_error();
  }
};

// --- Through the library -------------------------------------------------------

constexpr std::string_view kMasterSeed = "error queue master seed";
constexpr std::string_view kMember = "bob";

// The broadcast every call works on, made before any queue is built.
struct Broadcast {
  ketvo_test::Provider provider = ketvo_test::new_provider(kMasterSeed, 8);
  Bytes blob = ketvo_test::make_blob({"alice", "bob", "carol"});
  Bytes member = bytes_of(kMember);
  Bytes seed = bytes_of("error queue seed");
  Bytes key;
  Bytes header;
};

struct Call {
  const char* what;
  std::function<std::int32_t(const Broadcast&)> run;
  std::int32_t status;
};

std::int32_t new_and_free(const std::uint8_t* seed, std::size_t seed_len) {
  ketvo_ibbe_provider* p = nullptr;
  const std::int32_t status = ketvo_ibbe_provider_new(seed, seed_len, 8, &p);
  ketvo_ibbe_provider_free(p);
  return status;
}

std::int32_t prepare(const Broadcast& b, const Bytes& blob) {
  Bytes copy(blob.size() + 1);
  std::size_t len = copy.size();
  std::uint8_t digest[KETVO_IBBE_DIGEST_LEN];
  return ketvo_ibbe_provider_prepare_context(b.provider.get(), blob.data(), blob.size(),
                                             copy.data(), &len, digest);
}

const std::vector<Call>& calls() {
  static const std::vector<Call> kCalls = {
      {"new and free",
       [](const Broadcast&) {
         return new_and_free(reinterpret_cast<const std::uint8_t*>(kMasterSeed.data()),
                             kMasterSeed.size());
       },
       0},
      {"extract_user_key",
       [](const Broadcast& b) {
         return ketvo_test::extract_key(b.provider.get(), b.member).size() ==
                        KETVO_IBBE_USER_KEY_LEN
                    ? 0
                    : -1;
       },
       0},
      {"prepare_context", [](const Broadcast& b) { return prepare(b, b.blob); }, 0},
      {"encapsulate_seeded",
       [](const Broadcast& b) {
         return ketvo_test::encapsulate(b.provider.get(), b.blob, b.seed).status;
       },
       0},
      {"decapsulate_label",
       [](const Broadcast& b) {
         return ketvo_test::decapsulate(b.provider.get(), b.member, b.key, b.blob, b.header).status;
       },
       0},
      {"self_test", [](const Broadcast&) { return ketvo_ibbe_provider_self_test(); }, 0},
      {"new refusing its arguments", [](const Broadcast&) { return new_and_free(nullptr, 0); }, -1},
      {"prepare_context refusing a blob",
       [](const Broadcast& b) {
         return prepare(b, Bytes{0, 0, 0});
       },
       -1},
      {"decapsulate_label refusing a key",
       [](const Broadcast& b) {
         return ketvo_test::decapsulate(b.provider.get(), b.member, Bytes(64), b.blob, b.header)
             .status;
       },
       -1},
  };
  return kCalls;
}

class ErrorQueueThroughTheLibrary : public ErrorQueue {
 protected:
  void SetUp() override {
    ASSERT_NE(b_.provider, nullptr);
    b_.key = ketvo_test::extract_key(b_.provider.get(), b_.member);
    const ketvo_test::CallResult sent =
        ketvo_test::encapsulate(b_.provider.get(), b_.blob, b_.seed);
    ASSERT_EQ(sent.status, 0);
    b_.header = sent.first;
    for (const Call& call : calls()) ASSERT_EQ(call.run(b_), call.status) << call.what;
  }
  Broadcast b_;
};

TEST_F(ErrorQueueThroughTheLibrary, EveryCallLeavesTheQueueAsFound) {
  for (const HostQueue& host : host_queues()) {
    const QueueView alone = view_after(host, [] {});
    for (const Call& call : calls()) {
      SCOPED_TRACE(describe(host) + "; " + call.what);
      expect_same_queue(view_after(host, [&] { EXPECT_EQ(call.run(b_), call.status); }), alone);
    }
  }
}

// A refused allocation inside OpenSSL queues an entry, which on a full ring
// would push the host's oldest one out. Each allocation of each call is
// refused in turn, k = 1, 2, ... until the call succeeds.
TEST_F(ErrorQueueThroughTheLibrary, EveryRefusedAllocationLeavesTheQueueAsFound) {
  const HostQueue host = {15, true, true};
  const QueueView alone = view_after(host, [] {});
  for (const Call& call : calls()) {
    if (call.status != 0) continue;
    for (std::size_t k = 1;; ++k) {
      SCOPED_TRACE(std::string(call.what) + ", allocation " + std::to_string(k) + " refused");
      std::int32_t status = 0;
      expect_same_queue(view_after(host,
                                   [&] {
                                     ketvo_test::arm_allocation_failure(k);
                                     status = call.run(b_);
                                     ketvo_test::disarm_allocation_failure();
                                   }),
                        alone);
      if (status == 0 || HasFailure()) break;
    }
  }
}

}  // namespace
