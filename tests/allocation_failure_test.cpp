// SPDX-License-Identifier: Apache-2.0
// Every allocation that an operation makes, the library's own heap blocks and
// OpenSSL's, is refused in turn, one per call. Each refusal must end the call
// cleanly: status -1, the message of the step the allocation belongs to
// (fresh, never the text of an earlier failure), the outputs as the caller
// left them, every block released, the host's OpenSSL error queue as it was,
// and the handle as good as before. The number of allocations a call makes
// must not grow with its input. The binary brings its own main(), since OpenSSL takes the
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
constexpr std::uint32_t kMaxLabels = 1000;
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
  Bytes master_seed = bytes_of(kMasterSeed);
  ketvo_test::Provider provider;
  Bytes blob = ketvo_test::make_blob({"alice", "bob", "carol"});
  Bytes member = bytes_of(kMember);
  Bytes seed = bytes_of(kEncapSeed);
  Bytes key;
  Bytes header;
};
Broadcast* g_broadcast = nullptr;

// make_ready gives |b| its handle, the member's key and the header.
void make_ready(Broadcast& b) {
  b.provider = ketvo_test::new_provider(
      std::string_view(reinterpret_cast<const char*>(b.master_seed.data()), b.master_seed.size()),
      kMaxLabels);
  ASSERT_NE(b.provider, nullptr);
  b.key.resize(KETVO_IBBE_USER_KEY_LEN);
  std::size_t key_len = b.key.size();
  ASSERT_EQ(ketvo_ibbe_provider_extract_user_key(b.provider.get(), b.member.data(), b.member.size(),
                                                 b.key.data(), &key_len),
            0);
  b.header.resize(KETVO_IBBE_HEADER_LEN);
  std::size_t header_len = b.header.size();
  Bytes secret(KETVO_IBBE_SECRET_LEN);
  std::size_t secret_len = secret.size();
  ASSERT_EQ(ketvo_ibbe_provider_encapsulate_seeded(b.provider.get(), b.blob.data(), b.blob.size(),
                                                   b.seed.data(), b.seed.size(), b.header.data(),
                                                   &header_len, secret.data(), &secret_len),
            0);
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
    return ketvo_ibbe_provider_new(g_broadcast->master_seed.data(), g_broadcast->master_seed.size(),
                                   kMaxLabels, &out);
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

// One allocation that a call makes, in the order it makes them, and the
// message that its refusal must give: the message of the step it belongs to.
// Every value of the field lives on the stack and encapsulation hashes the
// digest and the seed as two pieces, so what is left are the handle's record
// and the parser's two arrays.
struct Allocation {
  const char* what;
  std::string_view message;
};
using Allocations = std::vector<Allocation>;

const Allocations kNewAllocations = {{"the handle's record", "alloc fail"}};
// Both arrays are asked for before either is tested.
const Allocations kParserAllocations = {{"the parser's label pointers", "alloc fail"},
                                        {"the parser's label lengths", "alloc fail"}};
// The self-test makes a handle, extracts (nothing), prepares, encapsulates
// and decapsulates, and reports the message of the operation that failed.
Allocations self_test_allocations() {
  Allocations all;
  for (const Allocations* list :
       {&kNewAllocations, &kParserAllocations, &kParserAllocations, &kParserAllocations}) {
    all.insert(all.end(), list->begin(), list->end());
  }
  return all;
}

struct Operation {
  const char* name;
  Outcome (*call)(Injection&);
  Allocations allocations;
};

// Names the operation in gtest's messages instead of dumping its bytes.
void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

const Operation kOperations[] = {
    {"new", call_new, kNewAllocations},
    {"extract_user_key", call_extract, {}},
    {"prepare_context", call_prepare, kParserAllocations},
    {"encapsulate_seeded", call_encapsulate, kParserAllocations},
    {"decapsulate_label", call_decapsulate, kParserAllocations},
    {"self_test", call_self_test, self_test_allocations()},
};

class AllocationFailure : public testing::TestWithParam<Operation> {
 protected:
  // Builds the broadcast and warms OpenSSL up: every operation runs once, and
  // one OpenSSL error is raised and cleared, so that OpenSSL's one-time global
  // allocations and this thread's error state exist before anything is
  // counted.
  static void SetUpTestSuite() {
    g_broadcast = new Broadcast;
    make_ready(*g_broadcast);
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

// Refuses allocation k = 1, 2, ... of one call until the call no longer needs
// to allocate anything past k. The call must make exactly the allocations
// listed for it, and each refusal must end it cleanly with its step's message.
TEST_P(AllocationFailure, EveryRefusalEndsTheCallWithItsStepsMessage) {
  const Operation& op = GetParam();
  Injection unrefused(0);
  const Outcome reference = op.call(unrefused);
  ASSERT_EQ(reference.status, 0);
  EXPECT_TRUE(unrefused.queue_as_found()) << "a call that succeeded changed the error queue";
  const std::size_t allocations = unrefused.attempts();
  ASSERT_EQ(allocations, op.allocations.size()) << "the call's allocations are not the listed ones";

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
    const Allocation& refused = op.allocations[k - 1];
    EXPECT_EQ(std::string_view(ketvo_ibbe_provider_last_error()), refused.message)
        << "refusing " << refused.what;
    EXPECT_EQ(got.after, got.before) << "an output was written";
    // The handle is not harmed: the same call, with nothing refused, gives
    // the answer it gave before.
    Injection again(0);
    const Outcome retry = op.call(again);
    EXPECT_EQ(retry.status, 0);
    EXPECT_EQ(retry.after, reference.after);
  }
  EXPECT_EQ(k, allocations + 1) << "a refused allocation went unnoticed";
  std::cout << "injection points: " << op.name << " " << k - 1 << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Operations, AllocationFailure, testing::ValuesIn(kOperations),
                         [](const testing::TestParamInfo<Operation>& info) {
                           return std::string(info.param.name);
                         });

// A context of 3 labels and one of 300 cost the same number of allocations,
// in every operation: nothing is taken from the heap, or from OpenSSL, per
// label. The operations without a context get a master seed or a label of a
// few bytes and of 300; the self-test has fixed inputs. The member of the large
// broadcast has the 300-byte label, so that its key and its decapsulation
// hash a long label too.
TEST_F(AllocationFailure, CountDoesNotGrowWithTheInput) {
  Broadcast wide;
  wide.master_seed = Bytes(300, 's');
  std::vector<Bytes> labels;
  for (int i = 0; i < 299; ++i) labels.push_back(bytes_of("label " + std::to_string(1000 + i)));
  wide.member = Bytes(300, 'z');
  labels.push_back(wide.member);
  wide.blob = ketvo_test::make_blob(labels);
  make_ready(wide);
  ASSERT_EQ(g_broadcast->blob.size() < wide.blob.size(), true);

  Broadcast* const small = g_broadcast;
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    std::size_t counts[2] = {};
    int index = 0;
    for (Broadcast* b : {small, &wide}) {
      g_broadcast = b;
      Injection none(0);
      EXPECT_EQ(op.call(none).status, 0);
      counts[index++] = none.attempts();
    }
    g_broadcast = small;
    EXPECT_EQ(counts[1], counts[0])
        << "allocations with 3 labels or bytes: " << counts[0] << ", with 300: " << counts[1];
  }
}

}  // namespace
