// SPDX-License-Identifier: Apache-2.0
// ibbe_bench: time per label of extraction, context preparation,
// encapsulation and decapsulation, measured against a floor of the same
// hashing and field work done tightly with OpenSSL primitives in the same run.
//
// Every figure carries the counter "per_label" (time per label of the work of
// all threads together, shown as a time), so results at different label
// counts and thread counts compare directly; bench/bench_table.py turns the
// JSON output into a table of ns per label and ratios to the floor.
//
// Usage: ibbe_bench [--unpaired] [Google Benchmark options]. --unpaired drops
// the floor runs between the calls, so that a profiler sees the calls alone.
//
// The low-level SHA-256 interface is deprecated in OpenSSL 3 but it is what
// the library uses, so the floor uses it too.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ketvo_ibbe_provider.h"
#include "member_blob.h"
#include "register_chain.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The label counts of every per-label benchmark, and the one of the
// baselines and the thread scaling.
constexpr std::size_t kLabelCounts[] = {1, 16, 256, 4096, 65536, 1u << 20};
constexpr std::size_t kBaselineLabels = 4096;
constexpr int kThreadCounts[] = {1, 2, 4, 8};

constexpr char kMasterSeed[] = "ibbe-bench master seed";
constexpr char kEncapsulationSeed[] = "ibbe-bench encapsulation seed";

// ---------------------------------------------------------------------------
// Inputs, built once per label count outside every timed loop.

struct LabelView {
  const std::uint8_t* data;
  std::size_t len;
};

struct Broadcast {
  Bytes blob;                     // "member-%08u" for 0 .. n-1, sorted
  std::vector<LabelView> labels;  // views into |blob|
  std::size_t member = 0;         // the decapsulating label, in the middle
  std::array<std::uint8_t, KETVO_IBBE_USER_KEY_LEN> member_key{};
  std::array<std::uint8_t, KETVO_IBBE_HEADER_LEN> header{};
  std::array<std::uint8_t, KETVO_IBBE_SECRET_LEN> secret{};
};

struct ProviderFree {
  void operator()(ketvo_ibbe_provider* p) const noexcept { ketvo_ibbe_provider_free(p); }
};

// The one handle that every benchmark and every thread shares.
const ketvo_ibbe_provider* shared_provider() {
  static const std::unique_ptr<ketvo_ibbe_provider, ProviderFree> provider = [] {
    ketvo_ibbe_provider* p = nullptr;
    if (ketvo_ibbe_provider_new(reinterpret_cast<const std::uint8_t*>(kMasterSeed),
                                sizeof(kMasterSeed) - 1, 1u << 21, &p) != 0) {
      std::fprintf(stderr, "provider_new failed: %s\n", ketvo_ibbe_provider_last_error());
      std::abort();
    }
    return std::unique_ptr<ketvo_ibbe_provider, ProviderFree>(p);
  }();
  return provider.get();
}

std::vector<LabelView> views_of(const Bytes& blob) {
  std::vector<LabelView> views;
  for (std::size_t pos = 4; pos < blob.size();) {
    const std::size_t len = (std::size_t{blob[pos]} << 8) | blob[pos + 1];
    views.push_back({blob.data() + pos + 2, len});
    pos += 2 + len;
  }
  return views;
}

void check(std::int32_t status, const char* what) {
  if (status == 0) return;
  std::fprintf(stderr, "%s failed: %s\n", what, ketvo_ibbe_provider_last_error());
  std::abort();
}

std::unique_ptr<Broadcast> make_broadcast(std::size_t n) {
  auto b = std::make_unique<Broadcast>();
  b->blob = bench::make_member_blob(n);
  b->labels = views_of(b->blob);
  b->member = n / 2;
  const ketvo_ibbe_provider* p = shared_provider();
  const LabelView member = b->labels[b->member];
  std::size_t key_len = b->member_key.size();
  check(ketvo_ibbe_provider_extract_user_key(p, member.data, member.len, b->member_key.data(),
                                             &key_len),
        "extract_user_key");
  std::size_t header_len = b->header.size();
  std::size_t secret_len = b->secret.size();
  check(
      ketvo_ibbe_provider_encapsulate_seeded(
          p, b->blob.data(), b->blob.size(),
          reinterpret_cast<const std::uint8_t*>(kEncapsulationSeed), sizeof(kEncapsulationSeed) - 1,
          b->header.data(), &header_len, b->secret.data(), &secret_len),
      "encapsulate_seeded");
  return b;
}

// The broadcast of |n| labels, built on first use; thread-safe, since the
// thread-scaling runs enter from every thread at once.
const Broadcast& broadcast_of(std::size_t n) {
  static std::mutex mutex;
  static std::map<std::size_t, std::unique_ptr<Broadcast>> cache;
  const std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<Broadcast>& slot = cache[n];
  if (!slot) slot = make_broadcast(n);
  return *slot;
}

// Reports the time per label of the work of all threads together: the wall
// time of the iterations, or in paired runs that of the calls alone.
void report_per_label(benchmark::State& state, std::size_t labels_per_iteration) {
  using benchmark::Counter;
  const double n = static_cast<double>(labels_per_iteration);
  state.counters["labels"] = Counter(n, Counter::kAvgThreads);
  // labels per second, inverted: seconds per label
  state.counters["per_label"] =
      Counter(n, Counter::kIsIterationInvariantRate | Counter::kAvgThreads | Counter::kInvert);
}

std::size_t label_count(const benchmark::State& state) {
  return static_cast<std::size_t>(state.range(0));
}

// ---------------------------------------------------------------------------
// The floor: what one label's hash to the field and field work cost when done
// tightly. hash_to_fr of a label runs expand_message_xmd with 64 output bytes:
//   b_0 = SHA-256(Z_pad[64] || label || I2OSP(64, 2) || 0x00 || DST_prime)
//   b_1 = SHA-256(b_0 || 0x01 || DST_prime)
//   b_2 = SHA-256((b_0 XOR b_1) || 0x02 || DST_prime)
// and reduces the 512-bit b_1 || b_2 modulo r.

// The identity tag: only its length (50 bytes) matters to the cost.
constexpr char kIdentityTag[] = "KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/H-ID/v27";
constexpr std::size_t kTagLen = sizeof(kIdentityTag) - 1;
constexpr std::size_t kDstPrimeLen = kTagLen + 1;
constexpr std::size_t kZeroPadLen = 64;
constexpr std::size_t kChainInputLen = SHA256_DIGEST_LENGTH + 1 + kDstPrimeLen;
// The BLS12-381 scalar field order r.
constexpr char kModulusHex[] = "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001";

class TightHash {
 public:
  // |zero_pad_as_constant| starts b_0 from the state after the 64 zero bytes,
  // computed once, instead of hashing them for each label.
  explicit TightHash(bool zero_pad_as_constant) : zero_pad_as_constant_(zero_pad_as_constant) {
    const std::uint8_t zero_pad[kZeroPadLen] = {};
    SHA256_Init(&after_zero_pad_);
    SHA256_Update(&after_zero_pad_, zero_pad, sizeof zero_pad);
    // I2OSP(64, 2) || 0x00 || DST_prime
    tail_[0] = 0;
    tail_[1] = 64;
    tail_[2] = 0;
    std::memcpy(tail_.data() + 3, kIdentityTag, kTagLen);
    tail_[3 + kTagLen] = static_cast<std::uint8_t>(kTagLen);
    // chain || index || DST_prime, the chain and index filled per label
    std::memcpy(chain_input_.data() + SHA256_DIGEST_LENGTH + 1, kIdentityTag, kTagLen);
    chain_input_[SHA256_DIGEST_LENGTH + 1 + kTagLen] = static_cast<std::uint8_t>(kTagLen);
  }

  // Writes the 64 uniform bytes b_1 || b_2 of |label|.
  void uniform_bytes(const LabelView& label, std::uint8_t out[64]) {
    SHA256_CTX sha;
    if (zero_pad_as_constant_) {
      sha = after_zero_pad_;
    } else {
      static constexpr std::uint8_t kZeroPad[kZeroPadLen] = {};
      SHA256_Init(&sha);
      SHA256_Update(&sha, kZeroPad, sizeof kZeroPad);
    }
    SHA256_Update(&sha, label.data, label.len);
    SHA256_Update(&sha, tail_.data(), tail_.size());
    std::uint8_t b0[SHA256_DIGEST_LENGTH];
    SHA256_Final(b0, &sha);

    std::memcpy(chain_input_.data(), b0, sizeof b0);
    chain_input_[SHA256_DIGEST_LENGTH] = 1;
    digest(out);
    for (std::size_t j = 0; j < SHA256_DIGEST_LENGTH; ++j) chain_input_[j] = b0[j] ^ out[j];
    chain_input_[SHA256_DIGEST_LENGTH] = 2;
    digest(out + SHA256_DIGEST_LENGTH);
  }

 private:
  void digest(std::uint8_t* out) {
    SHA256_CTX sha;
    SHA256_Init(&sha);
    SHA256_Update(&sha, chain_input_.data(), chain_input_.size());
    SHA256_Final(out, &sha);
  }

  bool zero_pad_as_constant_;
  SHA256_CTX after_zero_pad_{};
  std::array<std::uint8_t, 3 + kDstPrimeLen> tail_{};
  std::array<std::uint8_t, kChainInputLen> chain_input_{};
};

// Reused big-number state of the floor: one context, one Montgomery context
// for r and every temporary made once.
class TightField {
 public:
  TightField()
      : ctx_(BN_CTX_new()),
        mont_(BN_MONT_CTX_new()),
        r_(BN_new()),
        gamma_(BN_new()),
        wide_(BN_new()),
        h_(BN_new()),
        sum_(BN_new()),
        product_(BN_new()),
        scratch_(BN_new()),
        r_minus_2_(BN_new()) {
    BIGNUM* r = r_.get();
    // Any reduced element serves as gamma; one that looks random keeps the
    // inversion's running time typical.
    std::uint8_t gamma_bytes[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const std::uint8_t*>(kMasterSeed), sizeof(kMasterSeed) - 1,
           gamma_bytes);
    if (!ctx_ || !mont_ || !r_ || !gamma_ || !wide_ || !h_ || !sum_ || !product_ || !scratch_ ||
        !r_minus_2_ || BN_hex2bn(&r, kModulusHex) == 0 ||
        BN_MONT_CTX_set(mont_.get(), r_.get(), ctx_.get()) != 1 ||
        BN_bin2bn(gamma_bytes, sizeof gamma_bytes, wide_.get()) == nullptr ||
        BN_nnmod(gamma_.get(), wide_.get(), r_.get(), ctx_.get()) != 1 ||
        BN_sub(r_minus_2_.get(), r_.get(), BN_value_one()) != 1 ||
        BN_sub_word(r_minus_2_.get(), 1) != 1 || BN_set_word(product_.get(), 1) != 1) {
      std::fprintf(stderr, "floor setup failed\n");
      std::abort();
    }
    r_limbs_ = limbs_of(r_.get());
    make_inversion_inputs();
    sec_scratch_.resize(static_cast<std::size_t>(mpn_sec_invert_itch(kLimbs)));
  }

  // Reduces the 512-bit big-endian |uniform| modulo r into h.
  bool reduce(const std::uint8_t uniform[64]) {
    return BN_bin2bn(uniform, 64, wide_.get()) != nullptr &&
           BN_div(nullptr, h_.get(), wide_.get(), r_.get(), ctx_.get()) == 1;
  }
  // product = product * (gamma + h), the per-label field work.
  bool accumulate() {
    return BN_mod_add_quick(sum_.get(), gamma_.get(), h_.get(), r_.get()) == 1 &&
           BN_mod_mul_montgomery(product_.get(), product_.get(), sum_.get(), mont_.get(),
                                 ctx_.get()) == 1;
  }
  bool mont_mul() {
    return BN_mod_mul_montgomery(product_.get(), product_.get(), gamma_.get(), mont_.get(),
                                 ctx_.get()) == 1;
  }
  bool mod_mul_reused_ctx() {
    return BN_mod_mul(product_.get(), product_.get(), gamma_.get(), r_.get(), ctx_.get()) == 1;
  }
  // BN_mod_mul as the first design does it: a context and a result per call.
  bool mod_mul_fresh_ctx() {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* result = BN_new();
    const bool ok = ctx != nullptr && result != nullptr &&
                    BN_mod_mul(result, product_.get(), gamma_.get(), r_.get(), ctx) == 1 &&
                    BN_copy(product_.get(), result) != nullptr;
    BN_free(result);
    BN_CTX_free(ctx);
    return ok;
  }
  // The inversions take a different value each time, from a set of
  // kBaselineLabels, as extraction does for the members of a group: a gcd
  // takes branches that depend on the value, and one value inverted again and
  // again would train the branch predictor to it.
  bool mod_inverse() {
    return BN_mod_inverse(scratch_.get(), next_inversion_input(), r_.get(), ctx_.get()) != nullptr;
  }
  // 1 / a as a^(r - 2), by Montgomery exponentiation.
  bool fermat_inverse() {
    return BN_mod_exp_mont(scratch_.get(), next_inversion_input(), r_minus_2_.get(), r_.get(),
                           ctx_.get(), mont_.get()) == 1;
  }
  // 1 / a by mpn_gcdext on four limbs, as the library does it: u = a + r and
  // v = r, so that u is at least as long as v.
  bool gmp_gcdext_inverse() {
    mp_limb_t u[kLimbs + 2] = {};
    mp_limb_t v[kLimbs + 1] = {};
    mp_limb_t g[kLimbs];
    mp_limb_t s[kLimbs + 2];
    const std::array<mp_limb_t, kLimbs>& a = next_inversion_limbs();
    std::copy(a.begin(), a.end(), u);
    std::copy(r_limbs_.begin(), r_limbs_.end(), v);
    u[kLimbs] = mpn_add_n(u, u, v, kLimbs);
    mp_size_t sn = 0;
    const mp_size_t gn = mpn_gcdext(g, s, &sn, u, u[kLimbs] != 0 ? kLimbs + 1 : kLimbs, v, kLimbs);
    benchmark::DoNotOptimize(s);
    return gn == 1 && g[0] == 1;
  }
  // 1 / a by mpn_sec_invert, GMP's constant-time inversion.
  bool gmp_sec_invert() {
    mp_limb_t a[kLimbs];
    mp_limb_t out[kLimbs];
    const std::array<mp_limb_t, kLimbs>& input = next_inversion_limbs();
    std::copy(input.begin(), input.end(), a);
    const int ok = mpn_sec_invert(out, a, r_limbs_.data(), kLimbs, 2 * 256, sec_scratch_.data());
    benchmark::DoNotOptimize(out);
    return ok == 1;
  }
  // The per-label limit's four Montgomery products.
  bool four_mont_muls() {
    for (int i = 0; i < 4; ++i) {
      if (!mont_mul()) return false;
    }
    return true;
  }
  const BIGNUM* product() const { return product_.get(); }

 private:
  static constexpr mp_size_t kLimbs = 4;

  static std::array<mp_limb_t, kLimbs> limbs_of(const BIGNUM* a) {
    std::array<std::uint8_t, 32> bytes{};
    std::array<mp_limb_t, kLimbs> limbs{};
    if (BN_bn2lebinpad(a, bytes.data(), static_cast<int>(bytes.size())) != 32) std::abort();
    std::memcpy(limbs.data(), bytes.data(), bytes.size());  // x86-64: little-endian limbs
    return limbs;
  }

  struct CtxFree {
    void operator()(BN_CTX* c) const noexcept { BN_CTX_free(c); }
  };
  struct MontFree {
    void operator()(BN_MONT_CTX* c) const noexcept { BN_MONT_CTX_free(c); }
  };
  struct BnFree {
    void operator()(BIGNUM* b) const noexcept { BN_free(b); }
  };
  using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

  std::unique_ptr<BN_CTX, CtxFree> ctx_;
  std::unique_ptr<BN_MONT_CTX, MontFree> mont_;
  BnPtr r_, gamma_, wide_, h_, sum_, product_, scratch_, r_minus_2_;
  // Values SHA-256(i) mod r, i = 0 .. kBaselineLabels - 1.
  void make_inversion_inputs() {
    for (std::size_t i = 0; i < kBaselineLabels; ++i) {
      std::uint8_t digest[SHA256_DIGEST_LENGTH];
      SHA256(reinterpret_cast<const std::uint8_t*>(&i), sizeof i, digest);
      BnPtr value(BN_bin2bn(digest, sizeof digest, nullptr));
      if (!value || BN_nnmod(value.get(), value.get(), r_.get(), ctx_.get()) != 1) std::abort();
      inversion_limbs_.push_back(limbs_of(value.get()));
      inversion_inputs_.push_back(std::move(value));
    }
  }
  const BIGNUM* next_inversion_input() {
    next_input_ = (next_input_ + 1) % inversion_inputs_.size();
    return inversion_inputs_[next_input_].get();
  }
  const std::array<mp_limb_t, kLimbs>& next_inversion_limbs() {
    next_input_ = (next_input_ + 1) % inversion_limbs_.size();
    return inversion_limbs_[next_input_];
  }

  std::vector<BnPtr> inversion_inputs_;
  std::vector<std::array<mp_limb_t, kLimbs>> inversion_limbs_;
  std::size_t next_input_ = 0;
  std::array<mp_limb_t, kLimbs> r_limbs_{};
  std::vector<mp_limb_t> sec_scratch_;
};

// The floor over a list of labels.
class Floor {
 public:
  explicit Floor(bool zero_pad_as_constant) : hash_(zero_pad_as_constant) {}

  bool run(std::span<const LabelView> labels) {
    std::uint8_t uniform[64];
    for (const LabelView& label : labels) {
      hash_.uniform_bytes(label, uniform);
      if (!field_.reduce(uniform) || !field_.accumulate()) return false;
    }
    benchmark::DoNotOptimize(field_.product());
    return true;
  }

 private:
  TightHash hash_;
  TightField field_;
};

// Three SHA-256 digests per label, the sizes that hash_to_fr hashes.
void bm_sha256_x3(benchmark::State& state, bool zero_pad_as_constant) {
  const Broadcast& b = broadcast_of(kBaselineLabels);
  TightHash hash(zero_pad_as_constant);
  std::uint8_t uniform[64];
  for (auto _ : state) {
    for (const LabelView& label : b.labels) {
      hash.uniform_bytes(label, uniform);
      benchmark::DoNotOptimize(uniform);
    }
  }
  report_per_label(state, b.labels.size());
}

// The floor: the three digests, one 512-bit reduction, one quick modular
// addition and one Montgomery multiplication per label.
void bm_floor(benchmark::State& state, bool zero_pad_as_constant) {
  const Broadcast& b = broadcast_of(kBaselineLabels);
  Floor floor(zero_pad_as_constant);
  for (auto _ : state) {
    if (!floor.run(b.labels)) {
      state.SkipWithError("floor arithmetic failed");
      break;
    }
  }
  report_per_label(state, b.labels.size());
}

// One step of the floor, the first design's way of multiplying, or an
// inversion, per call; reported per label so that they read against the floor.
template <bool (*Step)(TightField&)>
void bm_field_step(benchmark::State& state) {
  TightField field;
  const std::uint8_t uniform[64] = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04};
  if (!field.reduce(uniform)) state.SkipWithError("reduce failed");
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBaselineLabels; ++i) {
      if (!Step(field)) {
        state.SkipWithError("field step failed");
        break;
      }
    }
    benchmark::DoNotOptimize(field.product());
  }
  report_per_label(state, kBaselineLabels);
}

bool step_reduce(TightField& f) {
  static const std::uint8_t kWide[64] = {0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88,
                                         0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x01};
  return f.reduce(kWide);
}
bool step_mont_mul(TightField& f) { return f.mont_mul(); }
bool step_mod_mul_reused_ctx(TightField& f) { return f.mod_mul_reused_ctx(); }
bool step_mod_mul_fresh_ctx(TightField& f) { return f.mod_mul_fresh_ctx(); }
bool step_mod_inverse(TightField& f) { return f.mod_inverse(); }
bool step_fermat_inverse(TightField& f) { return f.fermat_inverse(); }
bool step_gmp_gcdext_inverse(TightField& f) { return f.gmp_gcdext_inverse(); }
bool step_gmp_sec_invert(TightField& f) { return f.gmp_sec_invert(); }

// The limit of one label: the six SHA-256 compressions that its hash costs
// (b_0 from the state after the zero pad, b_1 and b_2, each over two blocks),
// each of one block by SHA256_Transform, and the four Montgomery products of
// its reduction (one reduction and one product by R^3), sum and product. It is
// what the hardware and OpenSSL's products allow, with no padding, buffering
// or big-number handling around them.
void bm_limit(benchmark::State& state) {
  TightField field;
  SHA256_CTX sha;
  SHA256_Init(&sha);
  std::uint8_t block[SHA256_CBLOCK] = {0x6c, 0x69, 0x6d, 0x69, 0x74};
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBaselineLabels; ++i) {
      for (int c = 0; c < 6; ++c) SHA256_Transform(&sha, block);
      block[0] = static_cast<std::uint8_t>(sha.h[0]);  // a dependency, as in a real chain
      if (!field.four_mont_muls()) {
        state.SkipWithError("field step failed");
        break;
      }
    }
    benchmark::DoNotOptimize(field.product());
    benchmark::DoNotOptimize(sha.h);
  }
  report_per_label(state, kBaselineLabels);
}

// Six serial SHA-256 compressions by SHA256_Transform per label, one label's
// worth of hashing, each block depending on the state the one before left:
// the unit in which the per-label goals are stated.
class SixCompressions {
 public:
  SixCompressions() { SHA256_Init(&sha_); }
  void run(std::size_t labels) {
    for (std::size_t i = 0; i < labels; ++i) {
      for (int c = 0; c < 6; ++c) {
        SHA256_Transform(&sha_, block_);
        block_[0] = static_cast<std::uint8_t>(sha_.h[0]);
      }
    }
    benchmark::DoNotOptimize(sha_.h);
  }

 private:
  SHA256_CTX sha_;
  std::uint8_t block_[SHA256_CBLOCK] = {0x73, 0x69, 0x78};
};

void bm_six_compressions(benchmark::State& state) {
  SixCompressions six;
  for (auto _ : state) six.run(kBaselineLabels);
  report_per_label(state, kBaselineLabels);
}

// ---------------------------------------------------------------------------
// The provider's operations. Each is a call object: operator() makes one call
// (extraction: one call per label) and says whether it succeeded.

struct ExtractCall {
  const ketvo_ibbe_provider* provider;
  const Broadcast& b;
  std::array<std::uint8_t, KETVO_IBBE_USER_KEY_LEN> key{};

  bool operator()() {
    for (const LabelView& label : b.labels) {
      std::size_t key_len = key.size();
      if (ketvo_ibbe_provider_extract_user_key(provider, label.data, label.len, key.data(),
                                               &key_len) != 0) {
        return false;
      }
      benchmark::DoNotOptimize(key.data());
    }
    return true;
  }
};

struct PrepareContextCall {
  const ketvo_ibbe_provider* provider;
  const Broadcast& b;
  Bytes copy = Bytes(b.blob.size());
  std::array<std::uint8_t, KETVO_IBBE_DIGEST_LEN> digest{};

  bool operator()() {
    std::size_t copy_len = copy.size();
    const bool ok = ketvo_ibbe_provider_prepare_context(provider, b.blob.data(), b.blob.size(),
                                                        copy.data(), &copy_len, digest.data()) == 0;
    benchmark::DoNotOptimize(digest.data());
    return ok;
  }
};

struct EncapsulateCall {
  const ketvo_ibbe_provider* provider;
  const Broadcast& b;
  std::array<std::uint8_t, KETVO_IBBE_HEADER_LEN> header{};
  std::array<std::uint8_t, KETVO_IBBE_SECRET_LEN> secret{};

  bool operator()() {
    std::size_t header_len = header.size();
    std::size_t secret_len = secret.size();
    const bool ok = ketvo_ibbe_provider_encapsulate_seeded(
                        provider, b.blob.data(), b.blob.size(),
                        reinterpret_cast<const std::uint8_t*>(kEncapsulationSeed),
                        sizeof(kEncapsulationSeed) - 1, header.data(), &header_len, secret.data(),
                        &secret_len) == 0;
    benchmark::DoNotOptimize(secret.data());
    return ok && secret == b.secret;
  }
};

// Decapsulation as the member in the middle of the blob.
struct DecapsulateCall {
  const ketvo_ibbe_provider* provider;
  const Broadcast& b;
  std::array<std::uint8_t, KETVO_IBBE_SECRET_LEN> secret{};

  bool operator()() {
    const LabelView member = b.labels[b.member];
    std::size_t secret_len = secret.size();
    const bool ok = ketvo_ibbe_provider_decapsulate_label(
                        provider, member.data, member.len, b.member_key.data(), b.member_key.size(),
                        b.blob.data(), b.blob.size(), b.header.data(), b.header.size(),
                        secret.data(), &secret_len) == 0;
    benchmark::DoNotOptimize(secret.data());
    return ok && secret == b.secret;
  }
};

double seconds_between(std::chrono::steady_clock::time_point start,
                       std::chrono::steady_clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

// Times one call per iteration. |paired| runs the floor over the same labels
// around each call, the first half before and the second half after, timed
// apart (the call alone is the iteration's manual time), and adds the counters
// floor_ns_per_label and floor_ratio. Call and floor are then measured under
// the same conditions, which on a shared virtual machine drift by up to a
// factor of two within a minute; splitting the floor cancels a steady drift
// over a long call. Six serial compressions per label run around the call the
// same way, for the counter six_ratio: the call against the goals' unit in
// the same iterations.
//
// |with_control| also runs the register-only control in every iteration and
// adds the counter control_ns, its time per run.
template <class Call>
void run_operation(benchmark::State& state, bool paired, bool with_control) {
  using Clock = std::chrono::steady_clock;
  const Broadcast& b = broadcast_of(label_count(state));
  Call call{shared_provider(), b};
  Floor floor(false);
  const std::span<const LabelView> labels(b.labels);
  const std::span<const LabelView> before = labels.first(labels.size() / 2);
  const std::span<const LabelView> after = labels.subspan(before.size());
  SixCompressions six;
  double call_seconds = 0;
  double floor_seconds = 0;
  double six_seconds = 0;
  double control_seconds = 0;
  std::uint64_t control_value = static_cast<std::uint64_t>(state.thread_index()) + 1;
  for (auto _ : state) {
    if (with_control) {
      const Clock::time_point control_start = Clock::now();
      control_value = bench::register_chain(control_value);
      benchmark::DoNotOptimize(control_value);
      control_seconds += seconds_between(control_start, Clock::now());
    }
    if (!paired) {
      if (!call()) {
        state.SkipWithError("call failed or gave a wrong result");
        break;
      }
      continue;
    }
    const Clock::time_point six_start = Clock::now();
    six.run(before.size());
    const Clock::time_point floor_start = Clock::now();
    const bool floor_before_ok = floor.run(before);
    const Clock::time_point start = Clock::now();
    const bool ok = call();
    const Clock::time_point end = Clock::now();
    const bool floor_after_ok = floor.run(after);
    const Clock::time_point floor_end = Clock::now();
    six.run(after.size());
    const Clock::time_point six_end = Clock::now();
    if (!ok || !floor_before_ok || !floor_after_ok) {
      state.SkipWithError("call failed or gave a wrong result");
      break;
    }
    state.SetIterationTime(seconds_between(start, end));
    call_seconds += seconds_between(start, end);
    floor_seconds += seconds_between(floor_start, start) + seconds_between(end, floor_end);
    six_seconds += seconds_between(six_start, floor_start) + seconds_between(floor_end, six_end);
  }
  report_per_label(state, b.labels.size());
  if (paired && floor_seconds > 0) {
    using benchmark::Counter;
    const double floor_labels = static_cast<double>(state.iterations() * b.labels.size());
    state.counters["floor_ns_per_label"] =
        Counter(floor_seconds * 1e9 / floor_labels, Counter::kAvgThreads);
    state.counters["floor_ratio"] = Counter(call_seconds / floor_seconds, Counter::kAvgThreads);
    state.counters["six_ratio"] = Counter(call_seconds / six_seconds, Counter::kAvgThreads);
  }
  if (with_control && state.iterations() > 0) {
    state.counters["control_ns"] =
        benchmark::Counter(control_seconds * 1e9 / static_cast<double>(state.iterations()),
                           benchmark::Counter::kAvgThreads);
  }
}

// ---------------------------------------------------------------------------

// Runs below a million labels are repeated, so that the table can take the
// median; a million labels runs for one iteration, twice (extraction once),
// which keeps the whole run within a few minutes. |manual| is for the paired
// runs, which time the call alone.
void set_timing(benchmark::internal::Benchmark* b, std::size_t labels, bool manual,
                int large_repetitions = 2) {
  b->Unit(benchmark::kMicrosecond)->DisplayAggregatesOnly(true);
  if (manual) {
    b->UseManualTime();
  } else {
    b->UseRealTime();
  }
  if (labels >= kLabelCounts[std::size(kLabelCounts) - 1]) {
    b->Iterations(1)->Repetitions(large_repetitions);
  } else {
    b->MinTime(0.2)->Repetitions(3);
  }
}

// The frame that every exported call shares: a size query of extraction,
// which returns before any work, on an empty OpenSSL error queue and on one
// that holds host entries, which the library never touches.
void bm_call_frame(benchmark::State& state, int host_entries) {
  const ketvo_ibbe_provider* p = shared_provider();
  ERR_clear_error();
  for (int i = 0; i < host_entries; ++i) ERR_raise(ERR_LIB_USER, 1);
  const std::uint8_t label[] = {'a'};
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBaselineLabels; ++i) {
      std::size_t len = 0;
      benchmark::DoNotOptimize(ketvo_ibbe_provider_extract_user_key(p, label, 1, nullptr, &len));
    }
  }
  ERR_clear_error();
  report_per_label(state, kBaselineLabels);
}

void register_baselines() {
  using benchmark::RegisterBenchmark;
  const auto add = [](benchmark::internal::Benchmark* b) {
    set_timing(b->Arg(static_cast<std::int64_t>(kBaselineLabels)), kBaselineLabels, false);
  };
  add(RegisterBenchmark("sha256_x3", bm_sha256_x3, false));
  add(RegisterBenchmark("sha256_x3_zpad_const", bm_sha256_x3, true));
  add(RegisterBenchmark("floor", bm_floor, false));
  add(RegisterBenchmark("floor_zpad_const", bm_floor, true));
  add(RegisterBenchmark("part_reduce512", bm_field_step<step_reduce>));
  add(RegisterBenchmark("part_mont_mul", bm_field_step<step_mont_mul>));
  add(RegisterBenchmark("part_mod_mul_reused_ctx", bm_field_step<step_mod_mul_reused_ctx>));
  add(RegisterBenchmark("part_mod_mul_fresh_ctx", bm_field_step<step_mod_mul_fresh_ctx>));
  // Extraction and the tail of decapsulation invert; two ways to do it.
  add(RegisterBenchmark("part_mod_inverse", bm_field_step<step_mod_inverse>));
  add(RegisterBenchmark("part_fermat_inverse", bm_field_step<step_fermat_inverse>));
  add(RegisterBenchmark("part_gmp_gcdext_inverse", bm_field_step<step_gmp_gcdext_inverse>));
  add(RegisterBenchmark("part_gmp_sec_invert", bm_field_step<step_gmp_sec_invert>));
  add(RegisterBenchmark("limit", bm_limit));
  add(RegisterBenchmark("six_compressions", bm_six_compressions));
  add(RegisterBenchmark("call_frame", bm_call_frame, 0));
  add(RegisterBenchmark("call_frame_host_entries", bm_call_frame, 15));
}

template <class Call>
void register_operation(const char* name, bool paired, int large_repetitions = 2) {
  for (const std::size_t n : kLabelCounts) {
    set_timing(benchmark::RegisterBenchmark(name, run_operation<Call>, paired, false)
                   ->Arg(static_cast<std::int64_t>(n)),
               n, paired, large_repetitions);
  }
}

// One shared handle and one shared blob; each thread makes its own calls and
// runs its own floor, so that the ratio to the floor shows what sharing costs
// beyond what the machine gives each thread, and its own register-only
// control, which shows what the machine gives each thread.
template <class Call>
void register_thread_scaling(const char* name, bool paired) {
  for (const int threads : kThreadCounts) {
    set_timing(benchmark::RegisterBenchmark(name, run_operation<Call>, paired, true)
                   ->Arg(static_cast<std::int64_t>(kBaselineLabels))
                   ->Threads(threads),
               kBaselineLabels, paired);
  }
}

// |paired| false times the calls alone, for a profiler.
void register_operations(bool paired) {
  register_operation<ExtractCall>("extract", paired, 1);
  // Preparation does no field work, so it runs without the paired floor.
  register_operation<PrepareContextCall>("prepare_context", false);
  register_operation<EncapsulateCall>("encapsulate", paired);
  register_operation<DecapsulateCall>("decapsulate", paired);
  register_thread_scaling<EncapsulateCall>("encapsulate_threads", paired);
  register_thread_scaling<DecapsulateCall>("decapsulate_threads", paired);
}

// Takes the one option of this program, --unpaired, out of the arguments
// before Google Benchmark reads them.
bool take_unpaired_option(int* argc, char** argv) {
  bool found = false;
  int kept = 0;
  for (int i = 0; i < *argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--unpaired") == 0) {
      found = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const bool unpaired = take_unpaired_option(&argc, argv);
  register_baselines();
  register_operations(!unpaired);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
