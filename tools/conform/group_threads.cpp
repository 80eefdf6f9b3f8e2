// SPDX-License-Identifier: Apache-2.0
// Group 7: many threads share one candidate handle and must get exactly the
// answers of a single thread. More threads than cores (at least 8) start
// together at a barrier, burst after burst, each running the same mix of
// calls (keys, preparations, encapsulations, decapsulations) in an order of
// its own, so that calls of every kind overlap and threads are
// preempted in the middle of them. A backend that keeps the state of a call
// in a static (a scratch buffer, a digest, a big-number context) shows
// within the group's work: about a second of the candidate's own time, all
// threads together, sized from the speed measured at the start of the run,
// and never less than every thread running the whole mix in each of a few
// bursts.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <thread>

#include "cases.h"
#include "groups.h"
#include "isolated_run.h"

namespace conform {
namespace {

// The work of the group, the same whatever the number of threads: about a
// second of the candidate's time at its measured speed, so that a backend
// at a pairing backend's pace spends no longer here than a fast one.
constexpr double kWorkNs = 1e9;
// A backend measured faster than its calls can be made and compared gets no
// more calls than this: past it the checker's own work would dominate.
constexpr std::size_t kMostCalls = 1000000;
// The floor, whatever the speed: each thread runs the whole mix in each of
// at least kFewestBursts bursts, so that every kind of call overlaps every
// other kind right after the threads are let go together; and at most
// kMostBursts starts at the barrier.
constexpr std::size_t kFewestBursts = 4;
constexpr std::size_t kMostBursts = 48;

// The calls every thread makes: keys, preparations, encapsulations and
// decapsulations on one handle. No refusals: failing threads would write the
// one process-wide error text at once, which a backend need not guard.
std::vector<Call> shared_calls(Session& s, const GroupConfig& config) {
  Rng rng = Rng::from_bytes(config.seed, 7);
  const HandleRecipe h = default_handle();
  std::vector<Call> calls;
  const std::vector<Bytes> small = three_labels();
  const std::vector<Bytes> wide = generated_labels(rng, 12, 1, 20);
  for (const std::vector<Bytes>* labels : {&small, &wide}) {
    const Bytes blob = encode_blob(*labels);
    calls.push_back(prepare_call(h, blob));
    for (int i = 0; i < 2; ++i) {
      const Bytes seed = rng.bytes(8);
      const Call encapsulate = encapsulate_call(h, blob, seed);
      calls.push_back(encapsulate);
      const Bytes header = s.on_candidate(encapsulate).outputs[0];
      for (std::size_t m = 0; m < labels->size(); m += 3) {
        const Call extract = extract_call(h, (*labels)[m]);
        calls.push_back(extract);
        const Bytes key = s.on_candidate(extract).outputs[0];
        calls.push_back(decapsulate_call(h, (*labels)[m], key, blob, header));
      }
    }
  }
  return calls;
}

bool same_answer(const Outcome& a, const Outcome& b) {
  return a.status == b.status && a.outputs == b.outputs && a.lengths == b.lengths &&
         a.damage == b.damage;
}

unsigned thread_count(const GroupConfig& config) {
  if (config.threads != 0) return config.threads;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp(2 * cores, 8u, 64u);
}

// Plan: how the group's calls are spread over threads and bursts.
struct Plan {
  std::size_t bursts = 0;
  std::size_t per_burst = 0;  // calls of each thread in each burst
};

// plan_work sizes the group's work from the candidate's measured time for
// one round of the mix; without a measured speed only the floor is run.
Plan plan_work(const std::vector<Call>& calls, unsigned threads) {
  double mix_ns = 0;
  for (const Call& call : calls) mix_ns += candidate_ns(op_of(call.fn), work_of(call));
  const std::size_t mix = calls.size();
  std::size_t total = 0;
  if (mix_ns > 0) {
    total = static_cast<std::size_t>(
        std::min(kWorkNs / mix_ns * static_cast<double>(mix), static_cast<double>(kMostCalls)));
  }
  const std::size_t per_thread = std::max(total / threads, kFewestBursts * mix);
  Plan plan;
  plan.bursts = std::clamp(per_thread / mix, kFewestBursts, kMostBursts);
  plan.per_burst = per_thread / plan.bursts;
  return plan;
}

// An order of its own for each thread: the calls shuffled, again and again.
std::vector<std::size_t> order_of(const GroupConfig& config, unsigned thread, std::size_t calls,
                                  std::size_t length) {
  Rng rng = Rng::from_bytes(config.seed, 700 + thread);
  std::vector<std::size_t> order;
  std::vector<std::size_t> deck(calls);
  while (order.size() < length) {
    for (std::size_t i = 0; i < calls; ++i) deck[i] = i;
    for (std::size_t i = calls; i > 1; --i) std::swap(deck[i - 1], deck[rng.below(i)]);
    order.insert(order.end(), deck.begin(), deck.end());
  }
  order.resize(length);
  return order;
}

}  // namespace

void check_threads(Session& s, const GroupConfig& config) {
  const std::vector<Call> calls = shared_calls(s, config);
  // The single-threaded answers. At the exact level each is compared with
  // the reference on the way; the threads are the contract's business.
  std::vector<Outcome> alone;
  RunOptions single;
  single.read_error_text = false;
  for (const Call& call : calls) {
    if (s.level() == Level::kExact) {
      s.both(call);
      continue;
    }
    alone.push_back(run_call(s.candidate(), s.candidate_handles(), call, single));
  }
  if (s.level() == Level::kExact) return;

  RunOptions quiet = single;
  quiet.name_the_call = false;  // each thread names its calls in its own slot
  const unsigned threads = thread_count(config);
  const Plan plan = plan_work(calls, threads);
  const std::size_t per_burst = plan.per_burst;
  const std::size_t per_thread = plan.bursts * per_burst;
  s.note(std::to_string(threads) + " threads, " + std::to_string(plan.bursts) + " bursts of " +
         std::to_string(per_burst) + " calls each");
  std::vector<std::string> described;
  for (const Call& call : calls) described.push_back(describe_call(call));
  std::vector<std::string> first_failure(threads);
  std::vector<std::size_t> checked(threads, 0);
  std::barrier start(static_cast<std::ptrdiff_t>(threads));
  // The calls made so far, handed to the parent once a burst, so that a
  // crash in a thread still reports the cases that ran.
  std::atomic<std::size_t> done{0};
  const Tally before = s.tally();
  mark_candidate_call(std::to_string(threads) + " threads sharing one handle");
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        use_thread_slot(t + 1);
        const std::vector<std::size_t> order = order_of(config, t, calls.size(), per_thread);
        for (std::size_t burst = 0; burst < plan.bursts; ++burst) {
          start.arrive_and_wait();
          if (t == 0) {
            report_tally(before.cases + done.load(), before.failures, before.first_failure);
          }
          for (std::size_t j = burst * per_burst; j < (burst + 1) * per_burst; ++j) {
            const std::size_t i = order[j];
            mark_candidate_call(described[i]);
            const Outcome o = run_call(s.candidate(), s.candidate_handles(), calls[i], quiet);
            ++checked[t];
            if (!same_answer(o, alone[i]) && first_failure[t].empty()) {
              first_failure[t] = "thread " + std::to_string(t) + " of " + std::to_string(threads) +
                                 ", burst " + std::to_string(burst) + ": " + described[i] +
                                 " gave " + describe_outcome(calls[i], o) + "; alone it gave " +
                                 describe_outcome(calls[i], alone[i]);
            }
          }
          done.fetch_add(per_burst);
        }
        mark_candidate_call("");
      });
    }
  }
  mark_candidate_call("");
  for (unsigned t = 0; t < threads; ++t) {
    for (std::size_t n = 0; n + 1 < checked[t]; ++n) s.tally().pass();
    s.expect(first_failure[t].empty(), first_failure[t]);
  }
}

}  // namespace conform
