// SPDX-License-Identifier: Apache-2.0
// What the library leaves on a stack. Each exported call, and each internal
// step that handles a secret (the inversion, the reductions, the hashing),
// runs on a thread whose whole stack is zeroed memory the test owns; once the
// call has returned, and before its thread exits, that memory must hold no
// part of a secret: gamma, d and k in both forms, gamma + x, the seeds, their
// negations, and the expansion blocks that gamma and k come from (see
// broadcast_secrets.h). Every call runs once before it is watched, and the
// binary is linked with -z now, so that no symbol is bound on the watched
// stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "broadcast_calls.h"
#include "broadcast_secrets.h"
#include "context_digest.h"
#include "field_paths.h"
#include "hash_to_field.h"
#include "ketvo_ibbe_provider.h"
#include "owned_stack.h"
#include "scalar_field.h"
#include "sha256_paths.h"
#include "test_support.h"

namespace {

// A sanitizer's runtime keeps copies of what it intercepts in frames of its
// own, and its instrumentation spills to the stack what the library's plain
// build keeps in registers: what a scan finds there is the sanitizer's, so
// the scans run in plain builds (valgrind's among them) only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

using ketvo_test::broadcast_values;
using ketvo_test::BroadcastInputs;
using ketvo_test::Bytes;
using ketvo_test::bytes_of;
using ketvo_test::Secret;
using ketvo_test::SecretForm;

// The expansion compresses a message's whole blocks where they lie and lays
// out only its last, partial block on the stack, with the bytes after it.
// Both messages are long enough that this tail holds most of a block of seed
// bytes (56 of the 120-byte master seed, 58 of the encapsulation input's
// digest and 90-byte seed), so that a cleanse of the tail that stops short
// leaves some behind.
const BroadcastInputs kBroadcast = {
    bytes_of("stack wipe master seed: one hundred and twenty bytes that no other buffer of "
             "this test holds, 0123456789 abcdefghijklmno"),
    bytes_of("bob"), ketvo_test::make_blob({"alice", "bob", "carol"}),
    // No run of 8 bytes in common with the master seed, so that each residue
    // names its own seed.
    bytes_of("ENCAPSULATION SEED OF NINETY BYTES, IN CAPITALS SO THAT IT SHARES NO RUN WITH THE "
             "MASTER'S")};

// The self-test's own fixed inputs (self_test.cpp).
const BroadcastInputs kSelfTest = {bytes_of("self-test"), bytes_of("beta"),
                                   ketvo_test::make_blob({"alpha", "beta", "gamma"}),
                                   Bytes{0x5e, 0x1f, 0x7e, 0x57}};

const std::uint8_t* ptr(const Bytes& b) { return ketvo_test::ptr(b); }

// Everything a watched call reads or writes lives here, on the heap, never on
// the watched stack: the results of one call are the inputs of the next.
struct World {
  ketvo_test::Provider provider;
  ketvo_ibbe_provider* made = nullptr;
  Bytes key = Bytes(KETVO_IBBE_USER_KEY_LEN);
  Bytes copy = Bytes(kBroadcast.blob.size());
  Bytes digest = Bytes(KETVO_IBBE_DIGEST_LEN);
  Bytes header = Bytes(KETVO_IBBE_HEADER_LEN);
  Bytes secret = Bytes(KETVO_IBBE_SECRET_LEN);
  Bytes received = Bytes(KETVO_IBBE_SECRET_LEN);
  std::size_t key_len = 0, copy_len = 0, header_len = 0, secret_len = 0, received_len = 0;
  std::int32_t status = -2;
};

// One watched call: |before| and |after| run on the test's own thread,
// |call| on the owned stack; |held| are the secrets it keeps on purpose.
struct Row {
  const char* what;
  std::function<void(World&)> call;
  std::function<void(World&)> before = [](World&) {};
  std::function<void(World&)> after = [](World&) {};
  const BroadcastInputs* inputs = &kBroadcast;
  std::vector<Secret> held = {};
};

std::int32_t make_handle(ketvo_ibbe_provider** out) {
  return ketvo_ibbe_provider_new(ptr(kBroadcast.master_seed), kBroadcast.master_seed.size(), 8,
                                 out);
}

// The self-test keeps its fixed inputs and what it computes from them in its
// own frame, as any host would: the master seed, the user key and both
// secrets. Every other secret of its broadcast must be gone.
const std::vector<Row>& exported_calls() {
  static const std::vector<Row> kRows = {
      {"new", [](World& w) { w.status = make_handle(&w.made); }, [](World&) {},
       [](World& w) { ketvo_ibbe_provider_free(std::exchange(w.made, nullptr)); }},
      {"extract_user_key",
       [](World& w) {
         w.key_len = w.key.size();
         w.status = ketvo_ibbe_provider_extract_user_key(w.provider.get(), ptr(kBroadcast.member),
                                                         kBroadcast.member.size(), w.key.data(),
                                                         &w.key_len);
       }},
      {"prepare_context",
       [](World& w) {
         w.copy_len = w.copy.size();
         w.status = ketvo_ibbe_provider_prepare_context(w.provider.get(), ptr(kBroadcast.blob),
                                                        kBroadcast.blob.size(), w.copy.data(),
                                                        &w.copy_len, w.digest.data());
       }},
      {"encapsulate_seeded",
       [](World& w) {
         w.header_len = w.header.size();
         w.secret_len = w.secret.size();
         w.status = ketvo_ibbe_provider_encapsulate_seeded(
             w.provider.get(), ptr(kBroadcast.blob), kBroadcast.blob.size(),
             ptr(kBroadcast.encap_seed), kBroadcast.encap_seed.size(), w.header.data(),
             &w.header_len, w.secret.data(), &w.secret_len);
       }},
      {"decapsulate_label",
       [](World& w) {
         w.received_len = w.received.size();
         w.status = ketvo_ibbe_provider_decapsulate_label(
             w.provider.get(), ptr(kBroadcast.member), kBroadcast.member.size(), w.key.data(),
             w.key.size(), ptr(kBroadcast.blob), kBroadcast.blob.size(), w.header.data(),
             w.header.size(), w.received.data(), &w.received_len);
       }},
      {"free",
       [](World& w) {
         ketvo_ibbe_provider_free(std::exchange(w.made, nullptr));
         w.status = 0;
       },
       [](World& w) { ASSERT_EQ(make_handle(&w.made), 0); }},
      {"self_test",
       [](World& w) { w.status = ketvo_ibbe_provider_self_test(); },
       [](World&) {},
       [](World&) {},
       &kSelfTest,
       {Secret::kMasterSeed, Secret::kEncapSeed, Secret::kD, Secret::kK}},
  };
  return kRows;
}

// --- Unit level: the steps that handle a secret ----------------------------------

// An element from its 32 big-endian bytes, made on the heap.
std::unique_ptr<ketvo::Fr> fr_of(const Bytes& big_endian) {
  auto fr = std::make_unique<ketvo::Fr>();
  ketvo::bn_from_32(
      std::span<const std::uint8_t, ketvo::kFrBytes>(big_endian.data(), ketvo::kFrBytes), fr.get());
  return fr;
}

std::unique_ptr<ketvo::Fr> sum_of(const ketvo::Fr& a, const ketvo::Fr& b) {
  auto sum = std::make_unique<ketvo::Fr>();
  ketvo::mod_add(sum.get(), a, b);
  return sum;
}

ketvo::ByteView view_of(const Bytes& b) { return {b.data(), b.size()}; }

// Encapsulation's input as it hashes it: the context digest, then the seed.
ketvo::ByteView digest_of(const Bytes& encap_input) {
  return {encap_input.data(), ketvo::kDigestBytes};
}
ketvo::ByteView seed_of(const Bytes& encap_input) {
  return {encap_input.data() + ketvo::kDigestBytes, encap_input.size() - ketvo::kDigestBytes};
}

using Uniform = std::array<std::uint8_t, ketvo::kUniformBytes>;
using FrBytes = std::array<std::uint8_t, ketvo::kFrBytes>;

// The inputs and outputs of the steps, on the heap like World's.
struct Operands {
  ketvo_test::BroadcastValues v = broadcast_values(kBroadcast);
  std::unique_ptr<ketvo::Fr> gamma = fr_of(v.gamma);
  std::unique_ptr<ketvo::Fr> x = fr_of(v.x);
  std::unique_ptr<ketvo::Fr> d = fr_of(v.d);
  std::unique_ptr<ketvo::Fr> k = fr_of(v.k);
  std::unique_ptr<ketvo::Fr> gamma_plus_x = sum_of(*gamma, *x);
  std::unique_ptr<ketvo::Fr> out = std::make_unique<ketvo::Fr>();
  std::unique_ptr<FrBytes> bytes_out = std::make_unique<FrBytes>();
  Bytes encap_input = ketvo_test::encapsulation_input(kBroadcast);
  std::unique_ptr<Uniform> uniform = std::make_unique<Uniform>();  // gamma's, set up below
  std::unique_ptr<Uniform> uniform_out = std::make_unique<Uniform>();
  std::int32_t status = 0;  // the inversion's; every other step cannot fail
};

struct Step {
  const char* what;
  std::function<void(Operands&)> call;
};

// The steps that end a secret's handling once per call: the inversion, the
// reduction of 64 bytes, the reading and writing of 32, the expansions and
// hashes of the seeds. The sums and products run inside the per-label loops
// and leave their frames to the next of these (scalar_field.h), so the
// exported calls' rows cover them. A step of a new field type is one more
// row.
const std::vector<Step>& secret_steps() {
  static const std::vector<Step> kSteps = {
      {"mod_inverse of gamma + x",
       [](Operands& o) { o.status = ketvo::mod_inverse(o.out.get(), *o.gamma_plus_x); }},
      {"fr_from_uniform of gamma's uniform bytes",
       [](Operands& o) { ketvo::fr_from_uniform(*o.uniform, o.out.get()); }},
      {"bn_from_32 of d",
       [](Operands& o) {
         ketvo::bn_from_32(
             std::span<const std::uint8_t, ketvo::kFrBytes>(o.v.d.data(), ketvo::kFrBytes),
             o.out.get());
       }},
      {"bn_to_32 of d", [](Operands& o) { ketvo::bn_to_32(*o.d, *o.bytes_out); }},
      {"expand_message_xmd of the master seed",
       [](Operands& o) {
         ketvo::expand_message_xmd({}, view_of(kBroadcast.master_seed),
                                   ketvo::tag_view(ketvo::kGammaTag), *o.uniform_out);
       }},
      {"expand_message_xmd of the encapsulation input",
       [](Operands& o) {
         ketvo::expand_message_xmd({}, view_of(o.encap_input), ketvo::tag_view(ketvo::kEncapTag),
                                   *o.uniform_out);
       }},
      {"hash_to_fr of the master seed",
       [](Operands& o) {
         ketvo::hash_to_fr(ptr(kBroadcast.master_seed), kBroadcast.master_seed.size(),
                           ketvo::kGammaTag, o.out.get());
       }},
      {"hash_to_fr of the encapsulation input",
       [](Operands& o) {
         ketvo::hash_to_fr(o.encap_input.data(), o.encap_input.size(), ketvo::kEncapTag,
                           o.out.get());
       }},
      // As encapsulation hashes it: the digest and the seed as two pieces,
      // with a first block laid out from both.
      {"expand_message_xmd of the digest and the seed as two pieces",
       [](Operands& o) {
         ketvo::expand_message_xmd(digest_of(o.encap_input), seed_of(o.encap_input),
                                   ketvo::tag_view(ketvo::kEncapTag), *o.uniform_out);
       }},
      {"hash_to_fr of the digest and the seed as two pieces",
       [](Operands& o) {
         ketvo::hash_to_fr(digest_of(o.encap_input), seed_of(o.encap_input), ketvo::kEncapTag,
                           o.out.get());
       }},
  };
  return kSteps;
}

// --- The tests ---------------------------------------------------------------------

class StackWipe : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    world_ = new World;
    world_->provider = ketvo_test::new_provider(
        std::string_view(reinterpret_cast<const char*>(kBroadcast.master_seed.data()),
                         kBroadcast.master_seed.size()),
        8);
    operands_ = new Operands;
    // gamma's uniform bytes, for the reduction.
    ketvo::expand_message_xmd({}, view_of(kBroadcast.master_seed),
                              ketvo::tag_view(ketvo::kGammaTag), *operands_->uniform);
  }
  static void TearDownTestSuite() {
    delete world_;
    delete operands_;
  }

  // watch runs |call| on the owned stack and returns the residues it left of
  // |forms|.
  static std::vector<ketvo_test::Residue> watch(const std::function<void()>& call,
                                                const std::vector<SecretForm>& forms) {
    const Bytes image = ketvo_test::run_on_owned_stack(call);
    EXPECT_FALSE(image.empty());
    return ketvo_test::find_residues(image, forms);
  }

  static World* world_;
  static Operands* operands_;
};
World* StackWipe::world_ = nullptr;
Operands* StackWipe::operands_ = nullptr;

// The values scanned for are the broadcast's own: the model's gamma for a
// seed of the known answers, and the user key and secret the library gives.
TEST_F(StackWipe, ScansForTheBroadcastsOwnValues) {
  BroadcastInputs kat = kBroadcast;
  kat.master_seed = bytes_of("kat-seed1");  // tests/vectors/ibbe_model.py, derive_gamma
  EXPECT_EQ(ketvo_test::to_hex(broadcast_values(kat).gamma),
            "0dc69bf5d54d3ba337829f5dd07480ea5b43e08106ad06a7a98d447de6570100");
  const ketvo_test::BroadcastValues v = broadcast_values(kBroadcast);
  const Bytes key = ketvo_test::extract_key(world_->provider.get(), kBroadcast.member);
  Bytes x_d = v.x;
  x_d.insert(x_d.end(), v.d.begin(), v.d.end());
  EXPECT_EQ(key, x_d);
  const ketvo_test::CallResult sent =
      ketvo_test::encapsulate(world_->provider.get(), kBroadcast.blob, kBroadcast.encap_seed);
  ASSERT_EQ(sent.status, 0);
  EXPECT_EQ(sent.second, v.k);
}

// The scan sees what a call leaves at the depth where the library's frames
// lie: a frame that keeps gamma and returns without wiping it.
[[gnu::noinline]] void leave_gamma(const Bytes& gamma_le) {
  volatile std::uint8_t kept[32];
  for (std::size_t i = 0; i < 32; ++i) kept[i] = gamma_le[i];
  asm volatile("" : : "r"(kept) : "memory");
}

TEST_F(StackWipe, SeesASecretThatACallLeaves) {
  const Bytes gamma = broadcast_values(kBroadcast).gamma;
  const Bytes gamma_le(gamma.rbegin(), gamma.rend());
  const std::vector<ketvo_test::Residue> found =
      watch([&] { leave_gamma(gamma_le); }, ketvo_test::secret_forms(kBroadcast));
  ASSERT_EQ(found.size(), 1U) << ketvo_test::describe(found);
  EXPECT_EQ(found[0].form, "gamma (little-endian words)");
}

// Every pair of a SHA-256 path and a field path this build and CPU can take:
// the paths keep their state, schedules and limbs in different places.
std::vector<std::pair<ketvo::Sha256Path, ketvo::FieldPath>> runnable_paths() {
  std::vector<std::pair<ketvo::Sha256Path, ketvo::FieldPath>> out;
  for (const ketvo::Sha256Path path : ketvo_test::runnable_sha256_paths()) {
    for (const ketvo::FieldPath field : ketvo_test::runnable_field_paths()) {
      out.emplace_back(path, field);
    }
  }
  return out;
}

// Each row runs on every pair of paths (runnable_paths).
TEST_F(StackWipe, NoExportedCallLeavesASecret) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's own frames hold what it watched";
  World& w = *world_;
  for (const auto& [path, field] : runnable_paths()) {
    const ketvo_test::SelectedSha256Path selected(path);
    const ketvo_test::SelectedFieldPath selected_field(field);
    ASSERT_TRUE(selected.selected() && selected_field.selected());
    for (const Row& row : exported_calls()) {
      SCOPED_TRACE(std::string(row.what) + " on " + ketvo_test::sha256_path_name(path) + ", " +
                   ketvo_test::field_path_name(field));
      const std::vector<SecretForm> forms =
          ketvo_test::without(ketvo_test::secret_forms(*row.inputs), row.held);
      row.before(w);
      row.call(w);  // binds every symbol the call needs, off the watched stack
      row.after(w);
      ASSERT_NE(w.status, -1) << ketvo_test::last_error();
      row.before(w);
      const std::vector<ketvo_test::Residue> found = watch([&] { row.call(w); }, forms);
      row.after(w);
      EXPECT_NE(w.status, -1) << ketvo_test::last_error();
      EXPECT_TRUE(found.empty()) << "left on the stack:" << ketvo_test::describe(found);
    }
  }
}

TEST_F(StackWipe, NoStepThatHandlesASecretLeavesOne) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's own frames hold what it watched";
  Operands& o = *operands_;
  const std::vector<SecretForm> forms = ketvo_test::secret_forms(kBroadcast);
  for (const auto& [path, field] : runnable_paths()) {
    const ketvo_test::SelectedSha256Path selected(path);
    const ketvo_test::SelectedFieldPath selected_field(field);
    ASSERT_TRUE(selected.selected() && selected_field.selected());
    for (const Step& step : secret_steps()) {
      SCOPED_TRACE(std::string(step.what) + " on " + ketvo_test::sha256_path_name(path) + ", " +
                   ketvo_test::field_path_name(field));
      step.call(o);
      ASSERT_EQ(o.status, 0);
      const std::vector<ketvo_test::Residue> found = watch([&] { step.call(o); }, forms);
      EXPECT_EQ(o.status, 0);
      EXPECT_TRUE(found.empty()) << "left on the stack:" << ketvo_test::describe(found);
    }
  }
}

}  // namespace
