// SPDX-License-Identifier: Apache-2.0
// field_bench: each operation of the library's field type (four limbs in
// Montgomery form, on the stack) beside the OpenSSL big-number call that did
// the same work before, in one process and in rounds, so that the two read
// against each other under the same machine conditions.
//
// Every row runs a chain of kChain dependent operations per iteration (each
// result feeds the next call) and reports "per_op", the time of one.
//
// Usage: field_bench [Google Benchmark options].
#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "scalar_field.h"

namespace {

using ketvo::Fr;

constexpr int kChain = 1024;

void report_per_op(benchmark::State& state) {
  using benchmark::Counter;
  state.counters["per_op"] = Counter(kChain, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "field_bench: %s failed\n", what);
  std::abort();
}

// Two operands that are not special in any limb.
constexpr std::array<std::uint8_t, 32> kA = {
    0x3c, 0x1f, 0x52, 0x9e, 0x07, 0xd4, 0x8b, 0x61, 0x2a, 0xf0, 0x93, 0x5e, 0xc7, 0x18, 0x44, 0xb9,
    0x6d, 0x02, 0xe5, 0x71, 0x9a, 0x3b, 0xcc, 0x80, 0x14, 0x5f, 0xa6, 0x29, 0xd3, 0x7e, 0x0b, 0x95};
constexpr std::array<std::uint8_t, 32> kB = {
    0x51, 0xa8, 0x0e, 0x37, 0xf2, 0x6c, 0x19, 0xd5, 0x83, 0x4a, 0xbe, 0x27, 0x90, 0x6f, 0x05, 0xe1,
    0xc8, 0x3d, 0x72, 0x1b, 0xa4, 0x59, 0xef, 0x36, 0x0c, 0x97, 0x48, 0xd1, 0x2e, 0x83, 0x6a, 0x17};
constexpr std::array<std::uint8_t, 64> kUniform = {
    0xe8, 0x5b, 0x50, 0x7f, 0xba, 0x40, 0x85, 0x44, 0xa8, 0x57, 0x7b, 0xc4, 0x7d, 0x2d, 0x5d, 0xdd,
    0x73, 0xe8, 0x8b, 0xe3, 0x70, 0xe1, 0x54, 0x1f, 0xc4, 0x6a, 0xcc, 0xda, 0x4e, 0x80, 0x95, 0x37,
    0x5a, 0xc1, 0xec, 0xa9, 0x0f, 0x7b, 0xd3, 0x61, 0x8d, 0x5b, 0x7b, 0xf3, 0xf7, 0xc5, 0xbd, 0xbb,
    0xbf, 0x66, 0x16, 0x18, 0x61, 0x3d, 0x26, 0xc0, 0xcb, 0x10, 0x33, 0xf3, 0x60, 0xa8, 0x71, 0x11};

Fr fr_of(const std::array<std::uint8_t, 32>& bytes) {
  Fr out;
  ketvo::bn_from_32(bytes, &out);
  return out;
}

// ---------------------------------------------------------------------------
// The field type.

template <void (*Op)(Fr*, const Fr&, const Fr&) noexcept>
void bm_fr_binary(benchmark::State& state) {
  Fr a = fr_of(kA);
  const Fr b = fr_of(kB);
  for (auto _ : state) {
    for (int i = 0; i < kChain; ++i) Op(&a, a, b);
    benchmark::DoNotOptimize(a);
  }
  report_per_op(state);
}

void bm_fr_neg(benchmark::State& state) {
  Fr a = fr_of(kA);
  for (auto _ : state) {
    for (int i = 0; i < kChain; ++i) ketvo::mod_neg(&a);
    benchmark::DoNotOptimize(a);
  }
  report_per_op(state);
}

void bm_fr_inverse(benchmark::State& state) {
  Fr a = fr_of(kA);
  for (auto _ : state) {
    for (int i = 0; i < kChain; ++i) require(ketvo::mod_inverse(&a, a) == 0, "mod_inverse");
    benchmark::DoNotOptimize(a);
  }
  report_per_op(state);
}

// 64 uniform bytes to an element; the next input's first bytes are the last
// result, as in a chain of labels.
void bm_fr_from_uniform(benchmark::State& state) {
  std::array<std::uint8_t, 64> uniform = kUniform;
  Fr a;
  for (auto _ : state) {
    for (int i = 0; i < kChain; ++i) {
      ketvo::fr_from_uniform(uniform, &a);
      uniform[0] = static_cast<std::uint8_t>(a.held()[0]);
    }
    benchmark::DoNotOptimize(a);
  }
  report_per_op(state);
}

void bm_fr_from_32(benchmark::State& state) {
  std::array<std::uint8_t, 32> bytes = kA;
  Fr a;
  for (auto _ : state) {
    for (int i = 0; i < kChain; ++i) {
      ketvo::bn_from_32(bytes, &a);
      bytes[0] = static_cast<std::uint8_t>(a.held()[0]);
    }
    benchmark::DoNotOptimize(a);
  }
  report_per_op(state);
}

void bm_fr_to_32(benchmark::State& state) {
  Fr a = fr_of(kA);
  std::array<std::uint8_t, 32> bytes{};
  for (auto _ : state) {
    for (int i = 0; i < kChain; ++i) {
      ketvo::bn_to_32(a, bytes);
      benchmark::DoNotOptimize(bytes);
    }
  }
  report_per_op(state);
}

// ---------------------------------------------------------------------------
// OpenSSL's big numbers, each call as the library made it before: the
// Montgomery product and the quick sums on numbers made once, the division
// for the 64 uniform bytes and the inversion through one reused context.

struct BnFree {
  void operator()(BIGNUM* p) const noexcept { BN_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

class OpenSslField {
 public:
  OpenSslField() {
    BIGNUM* r = nullptr;
    require(BN_hex2bn(&r, ketvo::kModulusHex) == 64, "BN_hex2bn");
    r_.reset(r);
    require(ctx_ && mont_ && a_ && b_ && wide_ && out_, "BN_new");
    require(BN_MONT_CTX_set(mont_.get(), r_.get(), ctx_.get()) == 1, "BN_MONT_CTX_set");
    require(BN_bin2bn(kA.data(), 32, a_.get()) && BN_bin2bn(kB.data(), 32, b_.get()), "BN_bin2bn");
  }

  BIGNUM* a() { return a_.get(); }
  const BIGNUM* b() const { return b_.get(); }
  const BIGNUM* r() const { return r_.get(); }
  BIGNUM* wide() { return wide_.get(); }
  BIGNUM* out() { return out_.get(); }
  BN_CTX* ctx() { return ctx_.get(); }
  BN_MONT_CTX* mont() { return mont_.get(); }

 private:
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx_{BN_CTX_new(), BN_CTX_free};
  std::unique_ptr<BN_MONT_CTX, decltype(&BN_MONT_CTX_free)> mont_{BN_MONT_CTX_new(),
                                                                  BN_MONT_CTX_free};
  Bn r_;
  Bn a_{BN_new()}, b_{BN_new()}, wide_{BN_new()}, out_{BN_new()};
};

template <bool (*Op)(OpenSslField&)>
void bm_openssl(benchmark::State& state) {
  OpenSslField f;
  for (auto _ : state) {
    for (int i = 0; i < kChain; ++i) require(Op(f), "OpenSSL step");
    benchmark::DoNotOptimize(f.a());
  }
  report_per_op(state);
}

bool bn_add(OpenSslField& f) { return BN_mod_add_quick(f.a(), f.a(), f.b(), f.r()) == 1; }
bool bn_sub(OpenSslField& f) { return BN_mod_sub_quick(f.a(), f.a(), f.b(), f.r()) == 1; }
// r - a, as the library negated c1 before (0 becomes r, which the next round
// takes back to 0).
bool bn_neg(OpenSslField& f) { return BN_mod_sub_quick(f.a(), f.r(), f.a(), f.r()) == 1; }
bool bn_mont_mul(OpenSslField& f) {
  return BN_mod_mul_montgomery(f.a(), f.a(), f.b(), f.mont(), f.ctx()) == 1;
}
bool bn_mod_mul(OpenSslField& f) { return BN_mod_mul(f.a(), f.a(), f.b(), f.r(), f.ctx()) == 1; }
bool bn_inverse(OpenSslField& f) {
  return BN_mod_inverse(f.out(), f.a(), f.r(), f.ctx()) != nullptr && BN_copy(f.a(), f.out());
}
bool bn_reduce_uniform(OpenSslField& f) {
  static std::array<std::uint8_t, 64> uniform = kUniform;
  if (BN_bin2bn(uniform.data(), 64, f.wide()) == nullptr) return false;
  if (BN_div(nullptr, f.a(), f.wide(), f.r(), f.ctx()) != 1) return false;
  uniform[0] = static_cast<std::uint8_t>(BN_get_word(f.a()));
  return true;
}
bool bn_from_32(OpenSslField& f) {
  static std::array<std::uint8_t, 32> bytes = kA;
  if (BN_bin2bn(bytes.data(), 32, f.a()) == nullptr) return false;
  if (BN_nnmod(f.a(), f.a(), f.r(), f.ctx()) != 1) return false;
  bytes[0] = static_cast<std::uint8_t>(BN_get_word(f.a()));
  return true;
}
bool bn_to_32(OpenSslField& f) {
  std::array<std::uint8_t, 32> bytes;
  const bool ok = BN_bn2binpad(f.a(), bytes.data(), 32) == 32;
  benchmark::DoNotOptimize(bytes);
  return ok;
}

void register_rows() {
  using benchmark::RegisterBenchmark;
  // Each operation's two rows side by side, repeated, so that the table's
  // median compares rounds run under the same conditions.
  const auto add = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kNanosecond)->MinTime(0.1)->Repetitions(5)->DisplayAggregatesOnly(true);
  };
  add(RegisterBenchmark("add/fr", bm_fr_binary<ketvo::mod_add>));
  add(RegisterBenchmark("add/openssl_mod_add_quick", bm_openssl<bn_add>));
  add(RegisterBenchmark("sub/fr", bm_fr_binary<ketvo::mod_sub>));
  add(RegisterBenchmark("sub/openssl_mod_sub_quick", bm_openssl<bn_sub>));
  add(RegisterBenchmark("neg/fr", bm_fr_neg));
  add(RegisterBenchmark("neg/openssl_mod_sub_quick", bm_openssl<bn_neg>));
  add(RegisterBenchmark("mul/fr", bm_fr_binary<ketvo::mod_mul>));
  add(RegisterBenchmark("mul/openssl_mod_mul_montgomery", bm_openssl<bn_mont_mul>));
  add(RegisterBenchmark("mul/openssl_mod_mul", bm_openssl<bn_mod_mul>));
  add(RegisterBenchmark("reduce_uniform/fr", bm_fr_from_uniform));
  add(RegisterBenchmark("reduce_uniform/openssl_bin2bn_div", bm_openssl<bn_reduce_uniform>));
  add(RegisterBenchmark("from_32/fr", bm_fr_from_32));
  add(RegisterBenchmark("from_32/openssl_bin2bn_nnmod", bm_openssl<bn_from_32>));
  add(RegisterBenchmark("to_32/fr", bm_fr_to_32));
  add(RegisterBenchmark("to_32/openssl_bn2binpad", bm_openssl<bn_to_32>));
  add(RegisterBenchmark("inverse/fr_gmp_gcdext", bm_fr_inverse));
  add(RegisterBenchmark("inverse/openssl_mod_inverse", bm_openssl<bn_inverse>));
}

}  // namespace

int main(int argc, char** argv) {
  register_rows();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
