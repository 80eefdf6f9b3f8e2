// SPDX-License-Identifier: Apache-2.0
// thread_bench: the raw thread scaling of encapsulation and decapsulation at
// 4,096 labels, on one shared handle and one shared blob, beside two controls
// that do a part of each call's work without the library:
//   memory  the call's heap blocks and memory traffic: the parser's two
//           arrays taken, filled and freed, the blob read as the parser, the
//           context digest and the labels' layout read it, each label and
//           the bytes behind it laid out in a lane and 64 bytes written per
//           label, the outputs written;
//   sha     the call's SHA-256 compressions: the context digest over the
//           blob, the seed's (or the pivot's) hash on one stream, and the
//           labels' three digests of two blocks each, four labels at a time,
//           through the library's own interleaved compression.
// A control's scaling is what the machine gives that kind of work at K
// threads (shared caches and memory, SMT siblings sharing a core's SHA unit,
// other jobs); the library's scaling against the slower control is what the
// library's threads lose to each other.
//
// Each measurement runs one kind of work on K threads at once, each pinned
// to its own CPU, for a fixed time; a thread counts the calls it ends and
// times them from the common start. The one-thread rate is taken on each of
// the K CPUs in turn (the same total time), so that both sides of a scaling
// run on the same cores. Scaling is the mean rate per thread at K threads
// over the mean one-thread rate: 1.00 is linear. A round measures every kind
// at one thread and at K, in an order that rotates from round to round, so
// that the machine's drift and the other jobs on it fall on every kind alike;
// the summary gives the median and the range over the rounds.
//
// Usage: thread_bench [--threads=K] [--rounds=N] [--seconds=S] [--labels=N]
//                     [--own-handle] [--own-blob]
// K threads (default 8) run on the first K CPUs the process may use; the
// next one, if any, takes the main thread. S seconds (default 0.4) per
// measurement. --own-handle gives every thread of the library its own handle,
// --own-blob every thread its own copy of the inputs: variants that take the
// sharing of either out.
//
// It links the library's objects rather than the shared library, so that the
// SHA control runs the library's own compression; the exported functions are
// the same code.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "context_digest.h"
#include "ketvo_ibbe_provider.h"
#include "member_blob.h"
#include "register_chain.h"
#include "sha256_lanes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr char kMasterSeed[] = "ibbe-bench master seed";
constexpr char kEncapsulationSeed[] = "ibbe-bench encapsulation seed";
constexpr std::size_t kLanes = 4;            // the labels the library expands at once
constexpr std::size_t kBlocksPerDigest = 2;  // b_0 (after the zero block), b_1, b_2 of a label
constexpr std::size_t kDigestsPerHash = 3;
constexpr std::size_t kTrailerBytes = 54;  // I2OSP(64, 2) || 0x00 || DST_prime of the identity tag

// Keeps |p|'s bytes as computed: the compiler must assume they are read.
void keep(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "thread_bench: %s\n", what);
  std::exit(1);
}

double seconds_between(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

struct ProviderFree {
  void operator()(ketvo_ibbe_provider* p) const noexcept { ketvo_ibbe_provider_free(p); }
};
using Provider = std::unique_ptr<ketvo_ibbe_provider, ProviderFree>;

Provider new_provider() {
  ketvo_ibbe_provider* p = nullptr;
  if (ketvo_ibbe_provider_new(reinterpret_cast<const std::uint8_t*>(kMasterSeed),
                              sizeof(kMasterSeed) - 1, 1u << 21, &p) != 0) {
    die("provider_new failed");
  }
  return Provider(p);
}

// The inputs of both operations: the blob, and the member in its middle
// with its user key, the header and the secret of the seeded encapsulation.
struct Inputs {
  Bytes blob;
  std::size_t labels = 0;
  Bytes member;
  std::array<std::uint8_t, KETVO_IBBE_USER_KEY_LEN> member_key{};
  std::array<std::uint8_t, KETVO_IBBE_HEADER_LEN> header{};
  std::array<std::uint8_t, KETVO_IBBE_SECRET_LEN> secret{};
};

Inputs make_inputs(const ketvo_ibbe_provider* p, std::size_t labels) {
  Inputs in;
  in.blob = bench::make_member_blob(labels);
  in.labels = labels;
  char member[bench::kMemberLabelLen + 1];
  std::snprintf(member, sizeof member, "member-%08u", static_cast<unsigned>(labels / 2));
  in.member.assign(member, member + bench::kMemberLabelLen);
  std::size_t key_len = in.member_key.size();
  std::size_t header_len = in.header.size();
  std::size_t secret_len = in.secret.size();
  if (ketvo_ibbe_provider_extract_user_key(p, in.member.data(), in.member.size(),
                                           in.member_key.data(), &key_len) != 0 ||
      ketvo_ibbe_provider_encapsulate_seeded(
          p, in.blob.data(), in.blob.size(),
          reinterpret_cast<const std::uint8_t*>(kEncapsulationSeed), sizeof(kEncapsulationSeed) - 1,
          in.header.data(), &header_len, in.secret.data(), &secret_len) != 0) {
    die("setting up the inputs failed");
  }
  return in;
}

enum class Operation { kEncapsulate, kDecapsulate };
// The kinds of work, in the order of the table; the library is held against
// the slower of the memory and SHA controls.
enum class Kind : std::size_t { kLibrary, kMemory, kSha, kRegister };
constexpr std::array kOperations = {Operation::kEncapsulate, Operation::kDecapsulate};
constexpr std::array kKinds = {Kind::kLibrary, Kind::kMemory, Kind::kSha, Kind::kRegister};

const char* operation_name(Operation op) {
  return op == Operation::kEncapsulate ? "encapsulate" : "decapsulate";
}
const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::kLibrary:
      return "library";
    case Kind::kMemory:
      return "memory";
    case Kind::kSha:
      return "sha";
    case Kind::kRegister:
      return "register";
  }
  return "?";
}

// One thread's work: unit() does one call's worth and says whether it
// succeeded (and, for the library, gave the expected secret).
class Work {
 public:
  virtual ~Work() = default;
  virtual bool unit() = 0;
};

class LibraryCall : public Work {
 public:
  LibraryCall(Operation op, const ketvo_ibbe_provider* provider, const Inputs& in)
      : op_(op), provider_(provider), in_(in) {}

  bool unit() override {
    std::size_t secret_len = secret_.size();
    std::int32_t status;
    if (op_ == Operation::kEncapsulate) {
      std::size_t header_len = header_.size();
      status = ketvo_ibbe_provider_encapsulate_seeded(
          provider_, in_.blob.data(), in_.blob.size(),
          reinterpret_cast<const std::uint8_t*>(kEncapsulationSeed), sizeof(kEncapsulationSeed) - 1,
          header_.data(), &header_len, secret_.data(), &secret_len);
    } else {
      status = ketvo_ibbe_provider_decapsulate_label(
          provider_, in_.member.data(), in_.member.size(), in_.member_key.data(),
          in_.member_key.size(), in_.blob.data(), in_.blob.size(), in_.header.data(),
          in_.header.size(), secret_.data(), &secret_len);
    }
    keep(secret_.data());
    return status == 0 && secret_ == in_.secret;
  }

 private:
  Operation op_;
  const ketvo_ibbe_provider* provider_;
  const Inputs& in_;
  std::array<std::uint8_t, KETVO_IBBE_HEADER_LEN> header_{};
  std::array<std::uint8_t, KETVO_IBBE_SECRET_LEN> secret_{};
};

std::size_t read_u16_be(const std::uint8_t* p) { return (std::size_t{p[0]} << 8) | p[1]; }

struct FreeBlock {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using Block = std::unique_ptr<T[], FreeBlock>;

// The heap blocks and memory traffic of one call, with no hashing or field
// work: what the machine's caches, memory and allocator give K threads.
class MemoryTraffic : public Work {
 public:
  MemoryTraffic(Operation op, const Inputs& in) : op_(op), in_(in) {
    std::memset(trailer_.data(), 0x5a, trailer_.size());
  }

  bool unit() override {
    const std::uint8_t* blob = in_.blob.data();
    const std::size_t count = in_.labels;
    // The parser's two arrays, taken and filled as the library does.
    Block<const std::uint8_t*> ptrs(
        static_cast<const std::uint8_t**>(std::calloc(count, sizeof(const std::uint8_t*))));
    Block<std::size_t> lens(static_cast<std::size_t*>(std::calloc(count, sizeof(std::size_t))));
    if (!ptrs || !lens) return false;
    std::size_t pos = 4;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t len = read_u16_be(blob + pos);
      ptrs[i] = blob + pos + 2;
      lens[i] = len;
      if (i > 0 && std::memcmp(ptrs[i - 1], ptrs[i], len) >= 0) return false;
      pos += 2 + len;
    }
    // The context digest's pass over the blob.
    std::uint64_t fold = 0;
    for (std::size_t i = 0; i + 8 <= in_.blob.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, blob + i, sizeof word);
      fold ^= word;
    }
    // The labels' layout: each label and the bytes behind it in a lane's
    // tail, and the label's 64 uniform bytes written.
    for (std::size_t i = 0; i < count; ++i) {
      if (op_ == Operation::kDecapsulate && lens[i] == in_.member.size() &&
          std::memcmp(ptrs[i], in_.member.data(), lens[i]) == 0) {
        continue;
      }
      std::array<std::uint8_t, 128>& tail = tails_[i % kLanes];
      std::memcpy(tail.data(), ptrs[i], lens[i]);
      std::memcpy(tail.data() + lens[i], trailer_.data(), trailer_.size());
      std::uint64_t head;
      std::memcpy(&head, tail.data(), sizeof head);
      fold += head;
      std::memcpy(uniforms_[i % kLanes].data(), tail.data(), 64);
      keep(uniforms_[i % kLanes].data());
    }
    // The outputs.
    std::memset(header_.data(), static_cast<int>(fold & 0xff), header_.size());
    std::memset(secret_.data(), static_cast<int>(fold >> 8 & 0xff), secret_.size());
    keep(header_.data());
    keep(secret_.data());
    return true;
  }

 private:
  Operation op_;
  const Inputs& in_;
  std::array<std::uint8_t, kTrailerBytes> trailer_;
  std::array<std::array<std::uint8_t, 128>, kLanes> tails_{};
  std::array<std::array<std::uint8_t, 64>, kLanes> uniforms_{};
  std::array<std::uint8_t, KETVO_IBBE_HEADER_LEN> header_{};
  std::array<std::uint8_t, KETVO_IBBE_SECRET_LEN> secret_{};
};

// The SHA-256 compressions of one call, with nothing around them: what the
// machine's SHA units give K threads.
class ShaCompressions : public Work {
 public:
  ShaCompressions(Operation op, const Inputs& in) : op_(op), in_(in) {
    for (std::size_t i = 0; i < kLanes; ++i) {
      states_[i] = &lanes_[i];
      for (std::size_t j = 0; j < blocks_[i].size(); ++j) {
        blocks_[i][j] = static_cast<std::uint8_t>(i * 31 + j);
      }
      block_ptrs_[i] = blocks_[i].data();
    }
  }

  bool unit() override {
    // The context digest: one stream over the family id, a separator and
    // the blob, through OpenSSL as the library's digest.
    static constexpr std::uint8_t kSeparator = 0;
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, ketvo::kFamilyId, sizeof(ketvo::kFamilyId) - 1);
    SHA256_Update(&ctx, &kSeparator, 1);
    SHA256_Update(&ctx, in_.blob.data(), in_.blob.size());
    SHA256_Final(blocks_[0].data(), &ctx);
    // k's hash (encapsulation) or the pivot's (decapsulation), on one stream.
    hash_group(1);
    // The labels', four at a time; decapsulation leaves out the pivot.
    std::size_t left = in_.labels - (op_ == Operation::kDecapsulate ? 1 : 0);
    while (left > 0) {
      const std::size_t lanes = std::min(left, kLanes);
      hash_group(lanes);
      left -= lanes;
    }
    keep(blocks_.data());
    return true;
  }

 private:
  // Three digests of two blocks on |lanes| streams, each digest's input
  // starting with the one before's output, as b_1 and b_2 chain on b_0.
  void hash_group(std::size_t lanes) {
    for (std::size_t d = 0; d < kDigestsPerHash; ++d) {
      for (std::size_t i = 0; i < lanes; ++i) lanes_[i].set(ketvo::kSha256InitialWords);
      ketvo::sha256_compress_lanes(states_.data(), block_ptrs_.data(), lanes, kBlocksPerDigest);
      for (std::size_t i = 0; i < lanes; ++i) lanes_[i].digest(blocks_[i].data());
    }
  }

  Operation op_;
  const Inputs& in_;
  std::array<ketvo::Sha256State, kLanes> lanes_{};
  std::array<ketvo::Sha256State*, kLanes> states_{};
  std::array<std::array<std::uint8_t, kBlocksPerDigest * ketvo::kSha256BlockBytes>, kLanes>
      blocks_{};
  std::array<const std::uint8_t*, kLanes> block_ptrs_{};
};

// The register-only chain, one run of it per unit: what the machine gives each
// thread at all (time slices, clock), whatever the work.
class RegisterChain : public Work {
 public:
  explicit RegisterChain(std::uint64_t seed) : value_(seed) {}
  bool unit() override {
    value_ = bench::register_chain(value_);
    keep(&value_);
    return true;
  }

 private:
  std::uint64_t value_;
};

// ---------------------------------------------------------------------------
// Settings and what each thread shares.

struct Settings {
  std::size_t threads = 8;
  std::size_t rounds = 10;
  double seconds = 0.4;
  std::size_t labels = 4096;
  bool own_handle = false;
  bool own_blob = false;
};

// What the threads of one measurement read: the shared handle and inputs, or
// with the variants, each thread's own made in that thread.
class Shared {
 public:
  explicit Shared(const Settings& settings)
      : settings_(settings),
        provider_(new_provider()),
        inputs_(make_inputs(provider_.get(), settings.labels)) {}

  // The work of |kind| for |op| in the calling thread, with the state it
  // keeps alive.
  struct ThreadWork {
    Provider provider;
    std::unique_ptr<Inputs> inputs;
    std::unique_ptr<Work> work;
  };
  ThreadWork make(Kind kind, Operation op) const {
    ThreadWork t;
    const ketvo_ibbe_provider* provider = provider_.get();
    const Inputs* inputs = &inputs_;
    if (settings_.own_handle && kind == Kind::kLibrary) {
      t.provider = new_provider();
      provider = t.provider.get();
    }
    if (settings_.own_blob) {
      t.inputs = std::make_unique<Inputs>(inputs_);
      inputs = t.inputs.get();
    }
    switch (kind) {
      case Kind::kLibrary:
        t.work = std::make_unique<LibraryCall>(op, provider, *inputs);
        break;
      case Kind::kMemory:
        t.work = std::make_unique<MemoryTraffic>(op, *inputs);
        break;
      case Kind::kSha:
        t.work = std::make_unique<ShaCompressions>(op, *inputs);
        break;
      case Kind::kRegister:
        t.work = std::make_unique<RegisterChain>(inputs->blob.size());
        break;
    }
    return t;
  }

 private:
  const Settings& settings_;
  Provider provider_;
  Inputs inputs_;
};

// ---------------------------------------------------------------------------
// Measurement.

void pin_to(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) die("cannot pin a thread");
}

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) die("cannot read the CPU set");
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// A thread's clocks: wall time, its own CPU time, and its context switches,
// involuntary (another task took its CPU) and voluntary (it blocked).
struct ThreadClock {
  Clock::time_point wall;
  double cpu_seconds;
  long involuntary;
  long voluntary;
};

ThreadClock read_thread_clock() {
  timespec cpu{};
  rusage usage{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) != 0 || getrusage(RUSAGE_THREAD, &usage) != 0) {
    die("cannot read a thread's clocks");
  }
  return {Clock::now(), static_cast<double>(cpu.tv_sec) + 1e-9 * static_cast<double>(cpu.tv_nsec),
          usage.ru_nivcsw, usage.ru_nvcsw};
}

// Each on its own cache line: the threads write their own only.
struct alignas(64) ThreadResult {
  std::uint64_t units = 0;
  double seconds = 0;
  double off_cpu_seconds = 0;
  long involuntary = 0;
  long voluntary = 0;
  bool ok = true;
};
struct alignas(64) Flag {
  std::atomic<int> value{0};
};

// One window of work on a set of CPUs: each thread's rate in calls per
// second, whether another task took a thread's CPU for more than
// kDisturbedShare of the window, and the times the threads blocked.
struct Window {
  std::vector<double> rates;
  bool disturbed = false;
  long voluntary = 0;
};
constexpr double kDisturbedShare = 0.01;

// Runs the work of |kind| for |op| on every CPU of |cpus| at once for
// |seconds|.
Window run_window(std::span<const int> cpus, const Shared& shared, Kind kind, Operation op,
                  double seconds) {
  std::vector<ThreadResult> results(cpus.size());
  Flag ready, go, stop;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    threads.emplace_back([&, i] {
      pin_to(cpus[i]);
      Shared::ThreadWork t = shared.make(kind, op);
      bool ok = t.work->unit();  // first touches, outside the time
      ready.value.fetch_add(1);
      while (go.value.load(std::memory_order_acquire) == 0) __builtin_ia32_pause();
      const ThreadClock start = read_thread_clock();
      std::uint64_t units = 0;
      while (ok && stop.value.load(std::memory_order_relaxed) == 0) {
        ok = t.work->unit();
        ++units;
      }
      const ThreadClock end = read_thread_clock();
      const double wall = seconds_between(start.wall, end.wall);
      results[i] = {units,
                    wall,
                    wall - (end.cpu_seconds - start.cpu_seconds),
                    end.involuntary - start.involuntary,
                    end.voluntary - start.voluntary,
                    ok};
    });
  }
  while (ready.value.load() != static_cast<int>(cpus.size())) std::this_thread::yield();
  go.value.store(1, std::memory_order_release);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.value.store(1);
  for (std::thread& t : threads) t.join();
  Window window;
  for (const ThreadResult& r : results) {
    if (!r.ok) die("a call failed or gave a wrong result");
    window.rates.push_back(static_cast<double>(r.units) / r.seconds);
    window.disturbed |= r.involuntary > 0 && r.off_cpu_seconds > kDisturbedShare * r.seconds;
    window.voluntary += r.voluntary;
  }
  return window;
}

// A window run again while another task disturbs it, up to kMaxTries times
// in all; |retries| counts the extra runs, |disturbed| a window that stayed
// disturbed.
constexpr int kMaxTries = 5;

struct Tally {
  int retries = 0;
  int disturbed = 0;
  long voluntary = 0;
};

std::vector<double> undisturbed_rates(std::span<const int> cpus, const Shared& shared, Kind kind,
                                      Operation op, double seconds, Tally* tally) {
  for (int attempt = 1;; ++attempt) {
    Window w = run_window(cpus, shared, kind, op, seconds);
    tally->voluntary += w.voluntary;
    if (!w.disturbed) return std::move(w.rates);
    if (attempt == kMaxTries) {
      ++tally->disturbed;
      return std::move(w.rates);
    }
    ++tally->retries;
  }
}

double mean(std::span<const double> values) {
  double sum = 0;
  for (const double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// One kind's figures in one round: the mean one-thread rate over the CPUs
// and the mean rate per thread with all of them at once.
struct Sample {
  double one = 0;
  double many = 0;
  double scaling() const { return many / one; }
};

Sample measure(std::span<const int> cpus, const Shared& shared, Kind kind, Operation op,
               double seconds, Tally* tally) {
  std::vector<double> one;
  const double one_seconds = seconds / static_cast<double>(cpus.size());
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    one.push_back(undisturbed_rates(cpus.subspan(i, 1), shared, kind, op, one_seconds, tally)[0]);
  }
  const std::vector<double> many = undisturbed_rates(cpus, shared, kind, op, seconds, tally);
  return {mean(one), mean(many)};
}

double load_average() {
  double load[1];
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Range {
  double median, low, high;
};
Range range_of(const std::vector<double>& v) {
  return {median(v), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

// ---------------------------------------------------------------------------

bool take_value(std::string_view arg, std::string_view name, std::string_view* value) {
  if (arg.substr(0, name.size()) != name) return false;
  *value = arg.substr(name.size());
  return true;
}

Settings parse_settings(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view v;
    if (take_value(arg, "--threads=", &v)) {
      s.threads = std::stoul(std::string(v));
    } else if (take_value(arg, "--rounds=", &v)) {
      s.rounds = std::stoul(std::string(v));
    } else if (take_value(arg, "--seconds=", &v)) {
      s.seconds = std::stod(std::string(v));
    } else if (take_value(arg, "--labels=", &v)) {
      s.labels = std::stoul(std::string(v));
    } else if (arg == "--own-handle") {
      s.own_handle = true;
    } else if (arg == "--own-blob") {
      s.own_blob = true;
    } else {
      std::fprintf(stderr,
                   "usage: thread_bench [--threads=K] [--rounds=N] [--seconds=S] "
                   "[--labels=N] [--own-handle] [--own-blob]\n");
      std::exit(2);
    }
  }
  if (s.threads == 0 || s.rounds == 0 || s.seconds <= 0 || s.labels < 2) die("bad setting");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = parse_settings(argc, argv);
  const std::vector<int> allowed = allowed_cpus();
  if (allowed.size() < settings.threads) die("fewer CPUs allowed than threads");
  const std::span<const int> cpus(allowed.data(), settings.threads);
  if (allowed.size() > settings.threads) pin_to(allowed[settings.threads]);
  const Shared shared(settings);

  std::printf("threads %zu on CPUs", settings.threads);
  for (const int cpu : cpus) std::printf(" %d", cpu);
  std::printf("; %zu labels; %.2f s per measurement%s%s\n", settings.labels, settings.seconds,
              settings.own_handle ? "; a handle per thread" : "",
              settings.own_blob ? "; inputs per thread" : "");

  // samples[op][kind][round]
  std::array<std::array<std::vector<Sample>, kKinds.size()>, kOperations.size()> samples;
  std::array<std::array<Tally, kKinds.size()>, kOperations.size()> tallies;
  std::vector<double> loads;
  for (std::size_t round = 0; round < settings.rounds; ++round) {
    loads.push_back(load_average());
    std::printf("round %zu (load %.1f):", round + 1, loads.back());
    for (std::size_t o = 0; o < kOperations.size(); ++o) {
      for (std::size_t step = 0; step < kKinds.size(); ++step) {
        const std::size_t k = (step + round) % kKinds.size();
        samples[o][k].push_back(
            measure(cpus, shared, kKinds[k], kOperations[o], settings.seconds, &tallies[o][k]));
      }
      for (std::size_t k = 0; k < kKinds.size(); ++k) {
        std::printf(" %s %s %.3f", operation_name(kOperations[o]), kind_name(kKinds[k]),
                    samples[o][k].back().scaling());
      }
    }
    std::printf("\n");
    std::fflush(stdout);
  }

  const Range load = range_of(loads);
  std::printf("\nload average %.1f (%.1f to %.1f) at the rounds' starts\n", load.median, load.low,
              load.high);
  std::printf("%-12s%-9s%12s%12s%10s%16s%9s%8s\n", "operation", "work", "us/call 1", "us/call K",
              "scaling", "range", "retried", "left");
  for (std::size_t o = 0; o < kOperations.size(); ++o) {
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
      std::vector<double> one, many, scaling;
      for (const Sample& s : samples[o][k]) {
        one.push_back(1e6 / s.one);
        many.push_back(1e6 / s.many);
        scaling.push_back(s.scaling());
      }
      const Range r = range_of(scaling);
      const Tally& t = tallies[o][k];
      std::printf("%-12s%-9s%12.1f%12.1f%10.3f%9.3f-%.3f%9d%8d\n", operation_name(kOperations[o]),
                  kind_name(kKinds[k]), median(one), median(many), r.median, r.low, r.high,
                  t.retries, t.disturbed);
      if (t.voluntary != 0) std::printf("  (its threads blocked %ld times)\n", t.voluntary);
    }
    // The library against the slower control, round by round.
    std::vector<double> against;
    for (std::size_t round = 0; round < settings.rounds; ++round) {
      const auto scaling = [&](Kind kind) {
        return samples[o][static_cast<std::size_t>(kind)][round].scaling();
      };
      const double slower = std::min(scaling(Kind::kMemory), scaling(Kind::kSha));
      against.push_back(scaling(Kind::kLibrary) / slower);
    }
    const Range a = range_of(against);
    std::printf("%-12s%-9s%24s%10.3f%9.3f-%.3f\n", operation_name(kOperations[o]), "lib/ctl", "",
                a.median, a.low, a.high);
  }
  return 0;
}
