// SPDX-License-Identifier: Apache-2.0
#include "speed.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <vector>

#include "heap_count.h"
#include "isolated_run.h"
#include "ketvo_ibbe_provider.hpp"
#include "provider_call.h"

namespace conform {
namespace {

// The checker's own work around one candidate call (buffers, canaries, the
// priming call, the report's note of the call), allowed on top of the
// candidate's.
constexpr double kCheckerPerCallNs = 20000;

// Both models are set together by set_speed and read by allowance_ns and candidate_ns. The flag is
// needed because a model of zeros is also what measure_speed returns for a library it cannot time.
SpeedModel g_candidate;
SpeedModel g_reference;
bool g_speed_set = false;

// The monotonic clock does not jump when the system time is set, so a difference of two readings
// cannot turn negative.
double now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// median_ns runs |call| until it has run at least 5 times and for 5 ms (at
// most 2,000 times) and returns the median time of one run. Each run that
// returns extends the timing run's limit by kSlack times its time.
double median_ns(const std::function<void()>& call) {
  std::vector<double> times;
  double spent = 0;
  while (times.size() < 2000 && (times.size() < 5 || spent < 5e6)) {
    const double start = now_ns();
    call();
    const double t = now_ns() - start;
    extend_limit(static_cast<std::uint64_t>(kSlack * t));
    times.push_back(t);
    spent += t;
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

// The context sizes timed: one label, then two more whose times tell how
// the cost grows.
constexpr std::size_t kMiddleLabels = 65;
constexpr std::size_t kLargeLabels = 257;

// A call's time over |labels| labels.
struct Sample {
  double labels;
  double ns;
};

// fit puts per_call + per_label * n + per_label_squared * n^2 through three
// samples of growing size. Where the curve the samples give bends down (or
// rises faster than a square, which would make per_label negative), the
// term that would go negative is left out and the other fitted through the
// first sample and the last: no growth is read as faster than the samples
// show, and none is taken beyond the square.
OpCost fit(const Sample& s0, const Sample& s1, const Sample& s2) {
  const double slope01 = (s1.ns - s0.ns) / (s1.labels - s0.labels);
  const double slope12 = (s2.ns - s1.ns) / (s2.labels - s1.labels);
  OpCost c;
  c.per_label_squared_ns = (slope12 - slope01) / (s2.labels - s0.labels);
  c.per_label_ns = slope01 - c.per_label_squared_ns * (s0.labels + s1.labels);
  if (c.per_label_squared_ns < 0) {
    c.per_label_squared_ns = 0;
    c.per_label_ns = (s2.ns - s0.ns) / (s2.labels - s0.labels);
  } else if (c.per_label_ns < 0) {
    c.per_label_ns = 0;
    c.per_label_squared_ns = (s2.ns - s0.ns) / (s2.labels * s2.labels - s0.labels * s0.labels);
  }
  c.per_label_ns = std::max(0.0, c.per_label_ns);
  c.per_label_squared_ns = std::max(0.0, c.per_label_squared_ns);
  c.per_call_ns = std::max(
      0.0, s0.ns - c.per_label_ns * s0.labels - c.per_label_squared_ns * s0.labels * s0.labels);
  return c;
}

// label_ns: what |labels| labels add to a call of cost |c|.
double label_ns(const OpCost& c, double labels) {
  return c.per_label_ns * labels + c.per_label_squared_ns * labels * labels;
}

OpCost& cost(SpeedModel& m, Op op) { return m.ops[static_cast<std::size_t>(op)]; }
const OpCost& cost(const SpeedModel& m, Op op) { return m.ops[static_cast<std::size_t>(op)]; }

double estimate_ns(const SpeedModel& m, Op op, const Work& w) {
  const OpCost& c = cost(m, op);
  return c.per_call_ns + label_ns(c, static_cast<double>(w.labels)) +
         m.per_byte_ns * static_cast<double>(w.bytes);
}

// The operations whose cost grows with the labels of a context.
constexpr Op kContextOps[] = {Op::kPrepareContext, Op::kEncapsulateSeeded, Op::kDecapsulateLabel};

// Labels of 12 bytes each, in blob order.
std::vector<Bytes> speed_labels(std::size_t n) {
  std::vector<Bytes> labels;
  for (std::size_t i = 0; i < n; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "speed/%06zu", i);
    labels.push_back(bytes_of(text));
  }
  return labels;
}

// One library's calls, made directly: the time measured is the library's.
class Timer {
 public:
  explicit Timer(const ProviderApi& api) : api_(api) {
    // Hides the class's own 4-byte kSeed within this constructor. It is a string literal, so its
    // closing zero is left out of the length.
    static const std::uint8_t kSeed[] = "ketvo-ibbe-conform speed";
    api_.create(kSeed, sizeof kSeed - 1, 1024, &handle_);
  }
  ~Timer() {
    if (handle_ != nullptr) api_.destroy(handle_);
  }
  // A copy would hold the same handle and destroy it a second time.
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Times a creation together with its release, which is why measure_speed sets the cost of kFree
  // to zero.
  double create_and_free() {
    static const std::uint8_t kSeed[] = "master-s";
    return median_ns([&] {
      heap::Scope scope(owner(), Op::kNew);
      ketvo_ibbe_provider* p = nullptr;
      if (api_.create(kSeed, sizeof kSeed - 1, 64, &p) == 0 && p != nullptr) api_.destroy(p);
    });
  }
  Bytes key(const Bytes& label) {
    Bytes out(64);
    std::size_t len = out.size();
    api_.extract_user_key(handle_, label.data(), label.size(), out.data(), &len);
    return out;
  }
  double extract(const Bytes& label) {
    Bytes out(64);
    return median_ns([&] {
      heap::Scope scope(owner(), Op::kExtractUserKey);
      // Set anew in each run, because the call receives the length by pointer and may overwrite
      // it. The other timed calls do the same.
      std::size_t len = out.size();
      api_.extract_user_key(handle_, label.data(), label.size(), out.data(), &len);
    });
  }
  double prepare(const Bytes& blob) {
    Bytes copy(blob.size());
    std::uint8_t digest[32];
    return median_ns([&] {
      heap::Scope scope(owner(), Op::kPrepareContext);
      std::size_t len = copy.size();
      api_.prepare_context(handle_, blob.data(), blob.size(), copy.data(), &len, digest);
    });
  }
  Bytes header(const Bytes& blob) {
    Bytes h(64), k(32);
    std::size_t hl = h.size(), kl = k.size();
    // This kSeed is an array of four characters without a closing zero, so its whole size is
    // passed. Those are the 4 bytes measure_speed adds to the blob's size.
    api_.encapsulate_seeded(handle_, blob.data(), blob.size(), kSeed, sizeof kSeed, h.data(), &hl,
                            k.data(), &kl);
    return h;
  }
  double encapsulate(const Bytes& blob) {
    Bytes h(64), k(32);
    return median_ns([&] {
      heap::Scope scope(owner(), Op::kEncapsulateSeeded);
      std::size_t hl = h.size(), kl = k.size();
      api_.encapsulate_seeded(handle_, blob.data(), blob.size(), kSeed, sizeof kSeed, h.data(), &hl,
                              k.data(), &kl);
    });
  }
  // The user key and the header are made before the timing starts, so only the decapsulation
  // itself is measured.
  double decapsulate(const Bytes& label, const Bytes& blob) {
    const Bytes user_key = key(label);
    const Bytes head = header(blob);
    Bytes secret(32);
    return median_ns([&] {
      heap::Scope scope(owner(), Op::kDecapsulateLabel);
      std::size_t len = secret.size();
      api_.decapsulate_label(handle_, label.data(), label.size(), user_key.data(), user_key.size(),
                             blob.data(), blob.size(), head.data(), head.size(), secret.data(),
                             &len);
    });
  }

 private:
  heap::Owner owner() const {
    return api_.role == Role::kCandidate ? heap::Owner::kCandidate : heap::Owner::kReference;
  }
  static constexpr std::uint8_t kSeed[4] = {'s', 'e', 'e', 'd'};
  const ProviderApi& api_;
  ketvo_ibbe_provider* handle_ = nullptr;
};

}  // namespace

Work work_of(const Call& call) {
  Work w;
  for (const Bytes& input : call.inputs) w.bytes += input.size();
  auto labels_in = [](const Bytes& blob) -> std::uint64_t {
    using ketvo::ibbe::kLabelCountBytes;
    using ketvo::ibbe::kLabelLengthBytes;
    if (blob.size() < kLabelCountBytes) return 0;
    // No more than the blob can hold, whatever its count field says: every
    // label but the last takes its length and at least one byte.
    return std::min<std::uint64_t>(count_field(blob),
                                   (blob.size() - kLabelCountBytes) / (kLabelLengthBytes + 1) + 1);
  };
  switch (call.fn) {
    case Fn::kExtractUserKey:
      w.labels = 1;
      break;
    case Fn::kPrepareContext:
    case Fn::kEncapsulateSeeded:
      w.labels = labels_in(call.inputs[0]);
      break;
    case Fn::kDecapsulateLabel:
      w.labels = 1 + labels_in(call.inputs[2]);
      break;
    case Fn::kInfo:
    case Fn::kNew:
      break;
  }
  return w;
}

SpeedModel measure_speed(const ProviderApi& api) {
  SpeedModel m;
  if (!api.has_keyed_calls() || api.info == nullptr) return m;
  Timer timer(api);
  const std::vector<Bytes> labels = speed_labels(kLargeLabels);
  const Bytes one = encode_blob({labels[0]});
  const Bytes middle = encode_blob(std::vector<Bytes>(
      labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(kMiddleLabels)));
  const Bytes large = encode_blob(labels);
  const double short_key = timer.extract(labels[0]);
  const Bytes long_label(16384, 0x6c);
  m.per_byte_ns = std::max(0.0, (timer.extract(long_label) - short_key) /
                                    static_cast<double>(long_label.size() - labels[0].size()));
  // The byte cost is counted apart; each fit sees the time without it.
  auto less_bytes = [&](double ns, std::size_t bytes) {
    return std::max(0.0, ns - m.per_byte_ns * static_cast<double>(bytes));
  };
  cost(m, Op::kExtractUserKey) = OpCost{less_bytes(short_key, labels[0].size()), 0};
  cost(m, Op::kNew) = OpCost{timer.create_and_free(), 0};
  cost(m, Op::kFree) = OpCost{};
  // Each call over a context's labels, timed at three sizes; |extra| counts
  // the labels and bytes a call takes besides the context's.
  auto samples = [&](const std::function<double(const Bytes&)>& timed, double extra_labels,
                     std::size_t extra_bytes) {
    auto sample = [&](const Bytes& blob, std::size_t n) {
      return Sample{static_cast<double>(n) + extra_labels,
                    less_bytes(timed(blob), blob.size() + extra_bytes)};
    };
    return fit(sample(one, 1), sample(middle, kMiddleLabels), sample(large, kLargeLabels));
  };
  cost(m, Op::kPrepareContext) = samples([&](const Bytes& b) { return timer.prepare(b); }, 0, 0);
  cost(m, Op::kEncapsulateSeeded) =
      samples([&](const Bytes& b) { return timer.encapsulate(b); }, 0, 4);
  // The pivot is one label more, hashed on its own.
  cost(m, Op::kDecapsulateLabel) = samples(
      [&](const Bytes& b) { return timer.decapsulate(labels[0], b); }, 1, labels[0].size() + 128);
  // The self-test is not timed (a hanging one would leave no speed at all):
  // it costs about one broadcast to three labels.
  cost(m, Op::kSelfTest) =
      OpCost{cost(m, Op::kNew).per_call_ns + estimate_ns(m, Op::kExtractUserKey, Work{1, 4}) +
                 estimate_ns(m, Op::kPrepareContext, Work{3, 24}) +
                 estimate_ns(m, Op::kEncapsulateSeeded, Work{3, 28}) +
                 estimate_ns(m, Op::kDecapsulateLabel, Work{4, 156}),
             0};
  // info, abi_version and last_error cost what the cheapest call costs.
  cost(m, Op::kInfo) = cost(m, Op::kOther) = OpCost{cost(m, Op::kExtractUserKey).per_call_ns, 0};
  return m;
}

std::string speed_to_text(const SpeedModel& m) {
  std::ostringstream out;
  out.precision(17);
  for (const OpCost& c : m.ops) {
    out << c.per_call_ns << ' ' << c.per_label_ns << ' ' << c.per_label_squared_ns << ' ';
  }
  out << m.per_byte_ns;
  return out.str();
}

std::optional<SpeedModel> speed_from_text(const std::string& text) {
  std::istringstream in(text);
  SpeedModel m;
  for (OpCost& c : m.ops) in >> c.per_call_ns >> c.per_label_ns >> c.per_label_squared_ns;
  in >> m.per_byte_ns;
  if (!in) return std::nullopt;
  return m;
}

double growth_exponent(const SpeedModel& m) {
  double exponent = 1;
  for (const Op op : kContextOps) {
    const OpCost& c = cost(m, op);
    const double middle = label_ns(c, kMiddleLabels);
    const double large = label_ns(c, kLargeLabels);
    if (middle <= 0 || large <= 0) continue;
    const double e = std::log(large / middle) / std::log(double{kLargeLabels} / kMiddleLabels);
    exponent = std::max(exponent, std::min(2.0, e));
  }
  return exponent;
}

std::string describe_speed(const SpeedModel& m) {
  auto us = [](double ns) {
    char text[32];
    std::snprintf(text, sizeof text, ns < 10000 ? "%.1f µs" : "%.0f µs", ns / 1000);
    return std::string(text);
  };
  // A pair of labels may cost less than a tenth of a microsecond.
  auto fine = [&us](double ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ns", ns);
    return ns < 1000 ? std::string(text) : us(ns);
  };
  // The square's term is shown where it is a twentieth of the labels' cost
  // at the largest context timed, or more.
  auto growing = [&](const OpCost& c) {
    std::string text = us(c.per_call_ns) + " + " + us(c.per_label_ns) + " per label";
    const double square = c.per_label_squared_ns * kLargeLabels * kLargeLabels;
    if (square > 0 && square >= label_ns(c, kLargeLabels) / 20) {
      text += " + " + fine(c.per_label_squared_ns) + " per label²";
    }
    return text;
  };
  char growth[64];
  std::snprintf(growth, sizeof growth, "; grows as n^%.1f", growth_exponent(m));
  return "extraction " + us(cost(m, Op::kExtractUserKey).per_call_ns) + ", encapsulation " +
         growing(cost(m, Op::kEncapsulateSeeded)) + ", decapsulation " +
         growing(cost(m, Op::kDecapsulateLabel)) + growth;
}

void set_speed(const MeasuredSpeeds& speeds) {
  g_candidate = speeds.candidate;
  g_reference = speeds.reference;
  g_speed_set = true;
}

namespace {

SpeedModel slower_model(const SpeedModel& a, const SpeedModel& b) {
  SpeedModel m;
  for (std::size_t i = 0; i < kOpCount; ++i) {
    m.ops[i].per_call_ns = std::max(a.ops[i].per_call_ns, b.ops[i].per_call_ns);
    m.ops[i].per_label_ns = std::max(a.ops[i].per_label_ns, b.ops[i].per_label_ns);
    m.ops[i].per_label_squared_ns =
        std::max(a.ops[i].per_label_squared_ns, b.ops[i].per_label_squared_ns);
  }
  m.per_byte_ns = std::max(a.per_byte_ns, b.per_byte_ns);
  return m;
}

}  // namespace

MeasuredSpeeds slower_of(const MeasuredSpeeds& a, const MeasuredSpeeds& b) {
  return {slower_model(a.candidate, b.candidate), slower_model(a.reference, b.reference)};
}

std::uint64_t allowance_ns(Op op, const Work& work) {
  double ns = kCheckerPerCallNs;
  if (g_speed_set) {
    // With estimates of 100 µs and 150 µs the slower one counts: 20 + 4 x 150 = 620 µs. The
    // checker's own share is added once and not multiplied.
    ns += kSlack * std::max(estimate_ns(g_candidate, op, work), estimate_ns(g_reference, op, work));
  }
  return static_cast<std::uint64_t>(ns);
}

// The bare estimate, without the slack or the checker's share that allowance_ns adds.
double candidate_ns(Op op, const Work& work) {
  return g_speed_set ? estimate_ns(g_candidate, op, work) : 0;
}

}  // namespace conform
