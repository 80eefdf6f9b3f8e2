// SPDX-License-Identifier: Apache-2.0
// sha256_bench: the SHA-256 side of a label's cost, measured against six
// serial SHA-256 compressions through OpenSSL (SHA256_Transform), the
// compressions that one label's three digests take (b_0 from the state after
// the zero block, b_1 and b_2, two blocks each).
//
// Rows:
//   sha256_x6_serial            six SHA256_Transform per label, one chain
//   compress/<path>/<lanes>     the library's compression over 1 to 4 streams
//                               of two blocks each, per block of one stream
//   label_expand/<path>/<lanes> LabelExpander on groups of 1 to 4 labels of 15
//                               bytes (the benchmark's member ids), per label
// where <path> is sha_extensions or openssl. Every row but the first is
// paired: each iteration runs the six serial compressions over the same
// labels, half before and half after the row's work, timed apart, so that
// the counter ratio_to_x6 (the row's time per label, or per block times six,
// over the paired serial time per label) is taken under the same conditions
// on a machine whose speed drifts.
//
// The low-level SHA-256 interface is deprecated in OpenSSL 3 but it is what
// the library's fallback uses, so the baseline uses it too.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "hash_to_field.h"
#include "label_expansion.h"
#include "sha256_lanes.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLabels = 4096;
constexpr std::size_t kLabelLen = 15;  // "member-%08u", as ibbe_bench's labels
constexpr std::size_t kBlocksPerRun = 2;

const std::vector<std::string>& labels() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    char text[kLabelLen + 1];
    for (std::size_t i = 0; i < kLabels; ++i) {
      std::snprintf(text, sizeof text, "member-%08u", static_cast<unsigned>(i));
      out.emplace_back(text);
    }
    return out;
  }();
  return ids;
}

double seconds_between(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

// Six compressions of one block per label, each depending on the one
// before, as one label's digests do.
class SerialSix {
 public:
  SerialSix() {
    SHA256_Init(&ctx_);
    for (std::size_t i = 0; i < sizeof block_; ++i) block_[i] = static_cast<std::uint8_t>(i);
  }
  void run(std::size_t labels) {
    for (std::size_t i = 0; i < labels; ++i) {
      for (int c = 0; c < 6; ++c) SHA256_Transform(&ctx_, block_);
      block_[0] = static_cast<std::uint8_t>(ctx_.h[0]);
    }
    benchmark::DoNotOptimize(ctx_.h);
  }

 private:
  SHA256_CTX ctx_;
  std::uint8_t block_[64];
};

void bm_x6_serial(benchmark::State& state) {
  SerialSix six;
  for (auto _ : state) six.run(kLabels);
  state.counters["per_label"] = benchmark::Counter(
      kLabels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Times |work| (which handles |labels| labels' worth) between two halves of
// the serial baseline over as many labels, and sets the counters.
template <class Work>
void run_paired(benchmark::State& state, std::size_t labels, Work&& work) {
  SerialSix six;
  double work_seconds = 0;
  double six_seconds = 0;
  for (auto _ : state) {
    const Clock::time_point six_start = Clock::now();
    six.run(labels / 2);
    const Clock::time_point start = Clock::now();
    work();
    const Clock::time_point end = Clock::now();
    six.run(labels - labels / 2);
    const Clock::time_point six_end = Clock::now();
    state.SetIterationTime(seconds_between(start, end));
    work_seconds += seconds_between(start, end);
    six_seconds += seconds_between(six_start, start) + seconds_between(end, six_end);
  }
  using benchmark::Counter;
  const double n = static_cast<double>(labels);
  state.counters["per_label"] = Counter(n, Counter::kIsIterationInvariantRate | Counter::kInvert);
  if (six_seconds > 0) {
    state.counters["x6_ns_per_label"] =
        Counter(six_seconds * 1e9 / (n * static_cast<double>(state.iterations())));
    state.counters["ratio_to_x6"] = Counter(work_seconds / six_seconds);
  }
}

ketvo::Sha256Path path_of(const benchmark::State& state) {
  return static_cast<ketvo::Sha256Path>(state.range(0));
}

// |lanes| streams of two blocks per call, as label hashing runs them. The
// work of kLabels labels is 6 * kLabels blocks, so per-block time times six
// reads against the serial six per label.
void bm_compress(benchmark::State& state) {
  const ketvo::Sha256Path path = path_of(state);
  const auto lanes = static_cast<std::size_t>(state.range(1));
  std::vector<ketvo::Sha256State> states(lanes);
  std::vector<ketvo::Sha256State*> state_ptrs;
  std::vector<std::uint8_t> data(64 * kBlocksPerRun * lanes, 0x5a);
  std::vector<const std::uint8_t*> block_ptrs;
  for (std::size_t l = 0; l < lanes; ++l) {
    states[l].set(ketvo::kSha256InitialWords);
    state_ptrs.push_back(&states[l]);
    block_ptrs.push_back(data.data() + 64 * kBlocksPerRun * l);
  }
  const std::size_t calls = 6 * kLabels / (kBlocksPerRun * lanes);
  run_paired(state, calls * kBlocksPerRun * lanes / 6, [&] {
    for (std::size_t i = 0; i < calls; ++i) {
      ketvo::sha256_compress_lanes_on(path, state_ptrs.data(), block_ptrs.data(), lanes,
                                      kBlocksPerRun);
    }
    benchmark::DoNotOptimize(states.data());
  });
}

// The labels' uniform bytes, |lanes| labels per call, on the path selected.
void bm_label_expand(benchmark::State& state) {
  const ketvo::Sha256Path path = path_of(state);
  const auto lanes = static_cast<std::size_t>(state.range(1));
  if (ketvo::sha256_select_path(path) != 0) {
    state.SkipWithError("path not available");
    return;
  }
  std::vector<ketvo::ByteView> views;
  for (const std::string& label : labels()) {
    views.push_back({reinterpret_cast<const std::uint8_t*>(label.data()), label.size()});
  }
  ketvo::LabelExpander expander(ketvo::kIdentityTag);
  std::vector<ketvo::Uniform> out(lanes);
  const std::size_t n = views.size() / lanes * lanes;
  run_paired(state, n, [&] {
    for (std::size_t i = 0; i < n; i += lanes) {
      expander.expand(std::span<const ketvo::ByteView>(views.data() + i, lanes), out);
      benchmark::DoNotOptimize(out.data());
    }
  });
}

void register_rows() {
  benchmark::RegisterBenchmark("sha256_x6_serial", bm_x6_serial)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime()
      ->MinTime(0.2)
      ->Repetitions(3)
      ->DisplayAggregatesOnly(true);
  const std::pair<ketvo::Sha256Path, const char*> paths[] = {
      {ketvo::Sha256Path::kShaExtensions, "sha_extensions"},
      {ketvo::Sha256Path::kOpenSsl, "openssl"}};
  for (const auto& [path, name] : paths) {
    if (!ketvo::sha256_path_available(path)) continue;
    for (const auto& [row, function, max_lanes] :
         {std::tuple{"compress/", &bm_compress, ketvo::kSha256MaxLanes},
          std::tuple{"label_expand/", &bm_label_expand, ketvo::kLabelLanes}}) {
      for (std::int64_t lanes = 1; lanes <= static_cast<std::int64_t>(max_lanes); ++lanes) {
        benchmark::RegisterBenchmark((std::string(row) + name).c_str(), function)
            ->Args({static_cast<std::int64_t>(path), lanes})
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime()
            ->MinTime(0.2)
            ->Repetitions(3)
            ->DisplayAggregatesOnly(true);
      }
    }
  }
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
