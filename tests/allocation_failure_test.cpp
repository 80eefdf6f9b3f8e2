// SPDX-License-Identifier: Apache-2.0
// Every allocation that an operation makes, the library's own heap blocks and
// OpenSSL's, is refused in turn, one per call. Each refusal must end the call
// cleanly: status -1, the message of a step that allocates (fresh, never the
// text of an earlier failure), the outputs as the caller left them, every
// block released, the host's OpenSSL error queue as it was, and the handle as
// good as before. The binary brings its own main(), since OpenSSL takes the
// counting allocator only before its first allocation.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "failing_heap.h"
#include "ketvo_ibbe_provider.h"
#include "test_support.h"

namespace {

using ketvo_test::Bytes;
using ketvo_test::bytes_of;
using ketvo_test::HeapUsage;

constexpr std::string_view kMasterSeed = "allocation failure master seed";
constexpr std::uint32_t kMaxLabels = 8;
constexpr std::string_view kMember = "bob";  // the middle label of the context
constexpr std::string_view kEncapSeed = "encap seed";

// Every output buffer is this much larger than its result and filled with the
// pattern, so that any byte a call writes shows.
constexpr std::size_t kSlack = 8;
constexpr std::uint8_t kPattern = 0xA5;

// The text the error buffer holds before each call; a valid call can never
// fail with it, so a failure that left it in place wrote no message.
constexpr std::string_view kMark = "invalid args";

void mark_error_text() {
  ASSERT_EQ(ketvo_ibbe_provider_new(nullptr, 0, 0, nullptr), -1);
  ASSERT_EQ(std::string_view(ketvo_ibbe_provider_last_error()), kMark);
}

// The host's own entry on its OpenSSL error queue, there before every call.
// An entry that OpenSSL queues inside a call (for a refused allocation) holds
// heap blocks, the names in its report, until it leaves the queue; the library
// drops such entries before it returns, so their blocks count like any other.
constexpr int kHostReason = 77;

void push_host_error() { ERR_raise(ERR_LIB_USER, kHostReason); }

// take_host_error empties the queue and says whether it held exactly the
// host's entry.
bool take_host_error() {
  const unsigned long first = ERR_get_error();
  const unsigned long second = ERR_peek_error();
  ERR_clear_error();
  return ERR_GET_LIB(first) == ERR_LIB_USER && ERR_GET_REASON(first) == kHostReason && second == 0;
}

// Injection runs one library call with the |fail_at|-th allocation refused
// (0: none), records how many allocations the call attempted and whether the
// host's entry on the error queue was the only one left. Only the library
// call itself is inside the window, not the test's own set-up.
class Injection {
 public:
  explicit Injection(std::size_t fail_at) : fail_at_(fail_at) {}

  template <typename Call>
  std::int32_t run(Call call) {
    push_host_error();
    ketvo_test::arm_allocation_failure(fail_at_);
    const std::int32_t status = call();
    attempts_ = ketvo_test::disarm_allocation_failure();
    queue_as_found_ = take_host_error();
    return status;
  }
  std::size_t attempts() const { return attempts_; }
  bool queue_as_found() const { return queue_as_found_; }

 private:
  std::size_t fail_at_;
  std::size_t attempts_ = 0;
  bool queue_as_found_ = false;
};

// An output buffer and its length, pre-filled. image() is what the caller can
// see of it afterwards: every byte of the buffer and the length.
class Output {
 public:
  explicit Output(std::size_t needed) : bytes_(needed + kSlack, kPattern), len(bytes_.size()) {}
  std::uint8_t* data() { return bytes_.data(); }
  void append_image(Bytes& image) const {
    image.insert(image.end(), bytes_.begin(), bytes_.end());
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&len);
    image.insert(image.end(), raw, raw + sizeof(len));
  }

 private:
  Bytes bytes_;

 public:
  std::size_t len;
};

template <typename... Outputs>
Bytes image_of(const Outputs&... outputs) {
  Bytes image;
  (outputs.append_image(image), ...);
  return image;
}

// What one call did: its status, and the caller's view of its outputs before
// and after. After a success |after| is the answer.
struct Outcome {
  std::int32_t status = 0;
  Bytes before;
  Bytes after;
};

// The broadcast every operation works on, set up (and every operation run
// once) before any allocation is refused.
struct Broadcast {
  ketvo_test::Provider provider;
  Bytes blob = ketvo_test::make_blob({"alice", "bob", "carol"});
  Bytes member = bytes_of(kMember);
  Bytes seed = bytes_of(kEncapSeed);
  Bytes key;
  Bytes header;
};
Broadcast* g_broadcast = nullptr;

const std::uint8_t* as_bytes(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// The answer of a new handle is the user key it extracts, taken outside the
// injection window.
Bytes key_from(ketvo_ibbe_provider* provider) {
  Output key(KETVO_IBBE_USER_KEY_LEN);
  if (ketvo_ibbe_provider_extract_user_key(provider, g_broadcast->member.data(),
                                           g_broadcast->member.size(), key.data(), &key.len) != 0) {
    return {};
  }
  return image_of(key);
}

Outcome call_new(Injection& injection) {
  // Not a handle, only a value that a failed call must leave in place.
  static ketvo_ibbe_provider* const kUntouched =
      reinterpret_cast<ketvo_ibbe_provider*>(&g_broadcast);
  ketvo_ibbe_provider* out = kUntouched;
  const auto pointer_image = [&] {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&out);
    return Bytes(raw, raw + sizeof(out));
  };
  Outcome outcome;
  outcome.before = pointer_image();
  outcome.status = injection.run([&] {
    return ketvo_ibbe_provider_new(as_bytes(kMasterSeed), kMasterSeed.size(), kMaxLabels, &out);
  });
  if (outcome.status != 0) {
    outcome.after = pointer_image();
    return outcome;
  }
  const ketvo_test::Provider created(out);
  outcome.after = key_from(created.get());
  return outcome;
}

Outcome call_extract(Injection& injection) {
  const Broadcast& b = *g_broadcast;
  Output key(KETVO_IBBE_USER_KEY_LEN);
  Outcome outcome{0, image_of(key), {}};
  outcome.status = injection.run([&] {
    return ketvo_ibbe_provider_extract_user_key(b.provider.get(), b.member.data(), b.member.size(),
                                                key.data(), &key.len);
  });
  outcome.after = image_of(key);
  return outcome;
}

// The digest has no length of its own; its buffer takes part in the image
// with a fixed length beside it.
Outcome call_prepare(Injection& injection) {
  const Broadcast& b = *g_broadcast;
  Output copy(b.blob.size());
  Output digest(KETVO_IBBE_DIGEST_LEN);
  Outcome outcome{0, image_of(copy, digest), {}};
  outcome.status = injection.run([&] {
    return ketvo_ibbe_provider_prepare_context(b.provider.get(), b.blob.data(), b.blob.size(),
                                               copy.data(), &copy.len, digest.data());
  });
  outcome.after = image_of(copy, digest);
  return outcome;
}

Outcome call_encapsulate(Injection& injection) {
  const Broadcast& b = *g_broadcast;
  Output header(KETVO_IBBE_HEADER_LEN);
  Output secret(KETVO_IBBE_SECRET_LEN);
  Outcome outcome{0, image_of(header, secret), {}};
  outcome.status = injection.run([&] {
    return ketvo_ibbe_provider_encapsulate_seeded(b.provider.get(), b.blob.data(), b.blob.size(),
                                                  b.seed.data(), b.seed.size(), header.data(),
                                                  &header.len, secret.data(), &secret.len);
  });
  outcome.after = image_of(header, secret);
  return outcome;
}

Outcome call_decapsulate(Injection& injection) {
  const Broadcast& b = *g_broadcast;
  Output secret(KETVO_IBBE_SECRET_LEN);
  Outcome outcome{0, image_of(secret), {}};
  outcome.status = injection.run([&] {
    return ketvo_ibbe_provider_decapsulate_label(
        b.provider.get(), b.member.data(), b.member.size(), b.key.data(), b.key.size(),
        b.blob.data(), b.blob.size(), b.header.data(), b.header.size(), secret.data(), &secret.len);
  });
  outcome.after = image_of(secret);
  return outcome;
}

Outcome call_self_test(Injection& injection) {
  return {injection.run([] { return ketvo_ibbe_provider_self_test(); }), {}, {}};
}

// The messages of the steps that allocate, for each operation. Steps that
// cannot fail for want of memory (SHA-256 on the stack, the encodings of
// reduced values) are left out, so reaching one of them is a fault too.
const std::vector<std::string_view> kNewMessages = {"alloc fail", "load modulus failed",
                                                    "derive gamma failed"};
const std::vector<std::string_view> kExtractMessages = {"hash_to_fr failed", "mod_add failed",
                                                        "inverse failed"};
const std::vector<std::string_view> kPrepareMessages = {"alloc fail"};
const std::vector<std::string_view> kEncapsulateMessages = {
    "alloc fail",         "hash_to_fr encap failed", "hash label failed", "gamma+x failed",
    "mul p_gamma failed", "mul c1 failed",           "neg c1 failed",     "mul c2 failed"};
const std::vector<std::string_view> kDecapsulateMessages = {
    "alloc fail",       "pivot hash failed", "label hash failed", "delta mul failed",
    "gamma+y failed",   "fgamma mul failed", "inv gamma failed",  "num failed",
    "p_gamma failed",   "t1 failed",         "t2 failed",         "exp failed",
    "inv delta failed", "secret failed"};

// The self-test reports the message of whichever operation it called failed.
std::vector<std::string_view> self_test_messages() {
  std::vector<std::string_view> all;
  for (const auto* list : {&kNewMessages, &kExtractMessages, &kPrepareMessages,
                           &kEncapsulateMessages, &kDecapsulateMessages}) {
    for (std::string_view m : *list) {
      if (std::find(all.begin(), all.end(), m) == all.end()) all.push_back(m);
    }
  }
  return all;
}

// Listed messages that no single refused allocation reaches, so they are
// allowed but not required.
//
// Extraction works on limbs on the stack and allocates nothing at all, so
// none of its messages can come from a refusal.
const std::vector<std::string_view> kExtractUnreached = kExtractMessages;
// Decapsulation: fgamma's product writes into a temporary that delta's
// product has already grown, and num · gamma^-1 needs no product of its own,
// as gamma · delta is inverted once. The pivot is hashed on limbs. num and
// the first two temporaries of the tail (gamma · delta and its inverse) are
// numbers the loop has already grown when the context has a label besides
// the pivot, as here, and the numerator's sum writes into the number that
// its first term's product has just grown.
const std::vector<std::string_view> kDecapsulateUnreached = {
    "fgamma mul failed", "p_gamma failed", "pivot hash failed", "inv gamma failed",
    "inv delta failed",  "num failed",     "exp failed"};

std::vector<std::string_view> self_test_unreached() {
  std::vector<std::string_view> all = kExtractUnreached;
  all.insert(all.end(), kDecapsulateUnreached.begin(), kDecapsulateUnreached.end());
  return all;
}

struct Operation {
  const char* name;
  Outcome (*call)(Injection&);
  std::vector<std::string_view> messages;
  std::vector<std::string_view> unreached = {};
  bool allocates = true;
};

// Names the operation in gtest's messages instead of dumping its bytes.
void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

const Operation kOperations[] = {
    {"new", call_new, kNewMessages},
    {"extract_user_key", call_extract, kExtractMessages, kExtractUnreached, false},
    {"prepare_context", call_prepare, kPrepareMessages},
    {"encapsulate_seeded", call_encapsulate, kEncapsulateMessages},
    {"decapsulate_label", call_decapsulate, kDecapsulateMessages, kDecapsulateUnreached},
    {"self_test", call_self_test, self_test_messages(), self_test_unreached()},
};

class AllocationFailure : public testing::TestWithParam<Operation> {
 protected:
  // Builds the broadcast and warms OpenSSL up: every operation runs once, and
  // one OpenSSL error is raised and cleared, so that OpenSSL's one-time global
  // allocations and this thread's error state exist before anything is
  // counted.
  static void SetUpTestSuite() {
    g_broadcast = new Broadcast;
    Broadcast& b = *g_broadcast;
    b.provider = ketvo_test::new_provider(kMasterSeed, kMaxLabels);
    ASSERT_NE(b.provider, nullptr);
    b.key.resize(KETVO_IBBE_USER_KEY_LEN);
    std::size_t key_len = b.key.size();
    ASSERT_EQ(ketvo_ibbe_provider_extract_user_key(b.provider.get(), b.member.data(),
                                                   b.member.size(), b.key.data(), &key_len),
              0);
    b.header.resize(KETVO_IBBE_HEADER_LEN);
    std::size_t header_len = b.header.size();
    Bytes secret(KETVO_IBBE_SECRET_LEN);
    std::size_t secret_len = secret.size();
    ASSERT_EQ(ketvo_ibbe_provider_encapsulate_seeded(b.provider.get(), b.blob.data(), b.blob.size(),
                                                     b.seed.data(), b.seed.size(), b.header.data(),
                                                     &header_len, secret.data(), &secret_len),
              0);
    for (const Operation& op : kOperations) {
      Injection none(0);
      ASSERT_EQ(op.call(none).status, 0) << op.name;
    }
    ERR_raise(ERR_LIB_BN, ERR_R_MALLOC_FAILURE);
    ERR_clear_error();
  }
  static void TearDownTestSuite() {
    delete g_broadcast;
    g_broadcast = nullptr;
  }
};

bool listed(const std::vector<std::string_view>& messages, std::string_view message) {
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// Refuses allocation k = 1, 2, ... of one call until the call no longer needs
// to allocate anything past k, checking every refusal, and then that every
// allocation mattered and every allocating step was reached.
TEST_P(AllocationFailure, EveryRefusalEndsTheCallCleanly) {
  const Operation& op = GetParam();
  Injection unrefused(0);
  const Outcome reference = op.call(unrefused);
  ASSERT_EQ(reference.status, 0);
  EXPECT_TRUE(unrefused.queue_as_found()) << "a call that succeeded changed the error queue";
  const std::size_t allocations = unrefused.attempts();
  if (op.allocates) {
    ASSERT_GT(allocations, 0U);
  } else {
    EXPECT_EQ(allocations, 0U) << "a call that needs no heap allocated";
  }

  std::set<std::string, std::less<>> seen;
  std::size_t k = 1;
  for (;; ++k) {
    SCOPED_TRACE(testing::Message()
                 << op.name << ": allocation " << k << " of " << allocations << " refused");
    ASSERT_LE(k, allocations + 1) << "still failing once every allocation is served";
    mark_error_text();
    const HeapUsage before = ketvo_test::heap_usage();
    Injection injection(k);
    const Outcome got = op.call(injection);
    const HeapUsage after = ketvo_test::heap_usage();
    EXPECT_EQ(after.blocks, before.blocks) << "blocks left unreleased";
    EXPECT_EQ(after.bytes, before.bytes) << "bytes left unreleased";
    EXPECT_TRUE(injection.queue_as_found()) << "the host's OpenSSL error queue was changed";
    if (got.status == 0) {
      EXPECT_EQ(got.after, reference.after);
      break;
    }
    EXPECT_EQ(got.status, -1);
    const std::string message = ketvo_ibbe_provider_last_error();
    EXPECT_NE(message, kMark) << "no message written";
    if (listed(op.messages, message)) {
      seen.insert(message);
    } else {
      ADD_FAILURE() << "unexpected message \"" << message << "\"";
    }
    EXPECT_EQ(got.after, got.before) << "an output was written";
    // The handle is not harmed: the same call, with nothing refused, gives
    // the answer it gave before.
    Injection again(0);
    const Outcome retry = op.call(again);
    EXPECT_EQ(retry.status, 0);
    EXPECT_EQ(retry.after, reference.after);
  }
  EXPECT_EQ(k, allocations + 1) << "a refused allocation went unnoticed";
  // A message that no refusal produced means a step reports another step's
  // failure as its own, or that an allocating step was never reached.
  std::string never_seen;
  for (std::string_view m : op.messages) {
    if (seen.count(m) == 0 && !listed(op.unreached, m)) {
      never_seen.append(" \"").append(m).append("\"");
    }
  }
  EXPECT_EQ(never_seen, "") << "messages no refusal produced";
  std::cout << "injection points: " << op.name << " " << k - 1 << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Operations, AllocationFailure, testing::ValuesIn(kOperations),
                         [](const testing::TestParamInfo<Operation>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
