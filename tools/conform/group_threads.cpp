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
// bursts. Then the same over contexts of 33, 100 and 1,000 labels, for state
// that only a large context uses (a buffer sized for 32 labels, with a
// shared one past it), at a quarter of that work.
//
// Before all that, as the first calls of the group's process, threads make
// their first calls into the freshly loaded candidate at once: one-time
// initialisation done lazily and without a guard races there.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "cases.h"
#include "forked_answer.h"
#include "groups.h"
#include "isolated_run.h"

namespace conform {
namespace {

// A backend measured faster than its calls can be made and compared gets no
// more calls than this: past it the checker's own work would dominate.
constexpr std::size_t kMostCalls = 1000000;
constexpr std::size_t kMostBursts = 48;

// How much of the candidate's time a set of calls is given, all threads
// together, and the floor that holds whatever the speed.
struct Budget {
  double work_ns;
  // Each thread makes at least this many calls in each of at least
  // |fewest_bursts| bursts; 0 for the whole mix.
  std::size_t fewest_per_burst;
  std::size_t fewest_bursts;
};
// The contexts of 3 and 12 labels: about a second of the candidate's time,
// so that a backend at a pairing backend's pace spends no longer here than a
// fast one; every thread runs the whole mix in each of at least four bursts,
// so that every kind of call overlaps every other kind right after the
// threads are let go together.
constexpr Budget kSmallContexts{1e9, 0, 4};
// The contexts of 33 to 1,000 labels, whose calls cost up to a thousand
// times more: a quarter of that, and at least two calls of each thread in
// each of two bursts, so that large calls overlap even at a pairing
// backend's pace without multiplying its time.
constexpr Budget kLargeContexts{2.5e8, 2, 2};
constexpr std::size_t kLargeContextSizes[] = {33, 100, 1000};
// Each operation alone, every thread on inputs of its own: a twentieth of
// the small contexts' time for each, every thread making both its calls in
// each of at least four bursts.
constexpr Budget kOneOperation{5e7, 0, 4};
constexpr Fn kBurstFunctions[] = {Fn::kExtractUserKey, Fn::kPrepareContext, Fn::kEncapsulateSeeded,
                                  Fn::kDecapsulateLabel};
// The fresh processes forked from the group's, each making the first calls
// at once: a race of one-time set-up shows in some of them.
constexpr int kFreshProcesses = 40;
// A forked process that has not answered in this time waits on something
// that did not follow the fork.
constexpr int kFreshWaitMs = 5000;

using Members = std::vector<std::size_t> (*)(std::size_t labels);

std::vector<std::size_t> every_third(std::size_t labels) {
  std::vector<std::size_t> picked;
  for (std::size_t m = 0; m < labels; m += 3) picked.push_back(m);
  return picked;
}

// The first, the first past 32 and the last member of a large context.
std::vector<std::size_t> around_32(std::size_t labels) {
  std::vector<std::size_t> picked{0, 32, labels - 1};
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  return picked;
}

// calls_over: the calls every thread makes on one handle: for each context
// its preparation and two encapsulations, each followed by the key and the
// decapsulation of |members|. No refusals: failing threads would write the
// one process-wide error text at once, which a backend need not guard.
std::vector<Call> calls_over(Session& s, Rng& rng, const HandleRecipe& h,
                             const std::vector<std::vector<Bytes>>& contexts, Members members) {
  std::vector<Call> calls;
  for (const std::vector<Bytes>& labels : contexts) {
    const Bytes blob = encode_blob(labels);
    calls.push_back(prepare_call(h, blob));
    for (int i = 0; i < 2; ++i) {
      const Bytes seed = rng.bytes(8);
      const Call encapsulate = encapsulate_call(h, blob, seed);
      calls.push_back(encapsulate);
      const Bytes header = s.on_candidate(encapsulate).outputs[0];
      for (const std::size_t m : members(labels.size())) {
        const Call extract = extract_call(h, labels[m]);
        calls.push_back(extract);
        const Bytes key = s.on_candidate(extract).outputs[0];
        calls.push_back(decapsulate_call(h, labels[m], key, blob, header));
      }
    }
  }
  return calls;
}

std::vector<Call> small_context_calls(Session& s, const GroupConfig& config) {
  Rng rng = Rng::from_bytes(config.seed, 7);
  const std::vector<Bytes> wide = generated_labels(rng, 12, 1, 20);
  return calls_over(s, rng, default_handle(), {three_labels(), wide}, every_third);
}

std::vector<Call> large_context_calls(Session& s, const GroupConfig& config) {
  Rng rng = Rng::from_bytes(config.seed, 77);
  std::vector<std::vector<Bytes>> contexts;
  for (const std::size_t n : kLargeContextSizes) {
    contexts.push_back(generated_labels(rng, n, 1, 20));
  }
  // A handle that prepares contexts of that many labels.
  HandleRecipe h = default_handle();
  h.max_labels = static_cast<std::uint32_t>(std::end(kLargeContextSizes)[-1]);
  return calls_over(s, rng, h, contexts, around_32);
}

unsigned thread_count(const GroupConfig& config) {
  if (config.threads != 0) return config.threads;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp(2 * cores, 8u, 64u);
}

// Plan: how a set of calls is spread over threads and bursts.
struct Plan {
  std::size_t bursts = 0;
  std::size_t per_burst = 0;  // calls of each thread in each burst
};

// plan_work sizes the work from the candidate's measured time for one round
// of the mix; without a measured speed only the floor is run.
Plan plan_work(const std::vector<Call>& calls, unsigned threads, const Budget& budget) {
  double mix_ns = 0;
  for (const Call& call : calls) mix_ns += candidate_ns(op_of(call.fn), work_of(call));
  const std::size_t mix = calls.size();
  std::size_t total = 0;
  if (mix_ns > 0) {
    total = static_cast<std::size_t>(std::min(budget.work_ns / mix_ns * static_cast<double>(mix),
                                              static_cast<double>(kMostCalls)));
  }
  const std::size_t fewest_per_burst = budget.fewest_per_burst == 0 ? mix : budget.fewest_per_burst;
  const std::size_t per_thread = std::max(total / threads, budget.fewest_bursts * fewest_per_burst);
  Plan plan;
  plan.bursts = std::clamp(per_thread / mix, budget.fewest_bursts, kMostBursts);
  plan.per_burst = per_thread / plan.bursts;
  return plan;
}

// An order of its own for each thread: the calls shuffled, again and again.
std::vector<std::size_t> order_of(const GroupConfig& config, std::uint64_t stream,
                                  std::size_t calls, std::size_t length) {
  Rng rng = Rng::from_bytes(config.seed, stream);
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

RunOptions quiet_options() {
  RunOptions quiet;
  quiet.read_error_text = false;
  quiet.name_the_call = false;  // each thread names its calls in its own slot
  return quiet;
}

// Calls: what a thread makes in a burst, with the answers they give when
// one thread makes them alone, and their descriptions for the report.
struct Calls {
  std::vector<Call> calls;
  std::vector<Outcome> alone;
  std::vector<std::string> described;
  Calls(std::vector<Call> c, std::vector<Outcome> a) : calls(std::move(c)), alone(std::move(a)) {
    for (const Call& call : calls) described.push_back(describe_call(call));
  }
};

// run_bursts makes calls from |threads| threads at once, as |plan| says,
// thread t those of |work|[t % its size], each thread in an order drawn
// from |stream| plus its number, and checks every answer against the
// single-threaded ones.
void run_bursts(Session& s, const GroupConfig& config, const std::vector<Calls>& work,
                unsigned threads, const Plan& plan, std::uint64_t stream) {
  const RunOptions quiet = quiet_options();
  const std::size_t per_burst = plan.per_burst;
  const std::size_t per_thread = plan.bursts * per_burst;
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
        const Calls& mine = work[t % work.size()];
        const std::vector<std::size_t> order =
            order_of(config, stream + t, mine.calls.size(), per_thread);
        for (std::size_t burst = 0; burst < plan.bursts; ++burst) {
          start.arrive_and_wait();
          if (t == 0) {
            report_tally(before.cases + done.load(), before.failures, before.first_failure);
          }
          for (std::size_t j = burst * per_burst; j < (burst + 1) * per_burst; ++j) {
            const std::size_t i = order[j];
            mark_candidate_call(mine.described[i]);
            const Outcome o = run_call(s.candidate(), s.candidate_handles(), mine.calls[i], quiet);
            ++checked[t];
            if (!same_answer(o, mine.alone[i]) && first_failure[t].empty()) {
              first_failure[t] = "thread " + std::to_string(t) + " of " + std::to_string(threads) +
                                 ", burst " + std::to_string(burst) + ": " + mine.described[i] +
                                 " gave " + describe_outcome(mine.calls[i], o) +
                                 "; alone it gave " +
                                 describe_outcome(mine.calls[i], mine.alone[i]);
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

// plan_note: how |plan| spread the calls, for the group's line.
std::string plan_note(unsigned threads, const Plan& plan) {
  return std::to_string(threads) + " threads, " + std::to_string(plan.bursts) + " bursts of " +
         std::to_string(plan.per_burst) + " calls each";
}

// single_answers: the answers of one thread alone. At the exact level each
// is compared with the reference on the way, and that is all: the threads
// are the contract's business.
std::vector<Outcome> single_answers(Session& s, const std::vector<Call>& calls) {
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
  return alone;
}

// own_calls: the two calls of |fn| that thread |t| makes when every thread
// makes that function alone, on inputs no other thread has: a state shared
// by the calls of one function (a digest or a key made in a static) then
// hands one thread another's answer.
std::vector<Call> own_calls(const ProviderApi& api, HandleCache& handles, Fn fn, unsigned t) {
  const HandleRecipe h = default_handle();
  const std::string mine = "thread " + std::to_string(t);
  const std::vector<Bytes> labels =
      canonical({bytes_of(mine + "/a"), bytes_of(mine + "/b"), bytes_of("zeta")});
  const Bytes blob = encode_blob(labels);
  switch (fn) {
    case Fn::kExtractUserKey:
      return {extract_call(h, labels[0]), extract_call(h, labels[1])};
    case Fn::kPrepareContext:
      return {prepare_call(h, blob), prepare_call(h, encode_blob({labels[0], labels[1]}))};
    case Fn::kEncapsulateSeeded:
      return {encapsulate_call(h, blob, bytes_of(mine + "/1")),
              encapsulate_call(h, blob, bytes_of(mine + "/2"))};
    default: {
      const RunOptions single = quiet_options();
      auto made = [&](const Call& call) { return run_call(api, handles, call, single).outputs[0]; };
      const Bytes header = made(encapsulate_call(h, blob, bytes_of(mine)));
      return {decapsulate_call(h, labels[0], made(extract_call(h, labels[0])), blob, header),
              decapsulate_call(h, labels[1], made(extract_call(h, labels[1])), blob, header)};
    }
  }
}

// run_one_operation_bursts: for each function in turn, every thread makes
// that function alone, at once, each on its own inputs, and gets the
// answers its calls give one thread at a time.
void run_one_operation_bursts(Session& s, const GroupConfig& config, unsigned threads) {
  const RunOptions single = quiet_options();
  Plan plan;
  for (const Fn fn : kBurstFunctions) {
    std::vector<Calls> work;
    for (unsigned t = 0; t < threads; ++t) {
      std::vector<Call> calls = own_calls(s.candidate(), s.candidate_handles(), fn, t);
      std::vector<Outcome> alone;
      for (const Call& call : calls) {
        alone.push_back(run_call(s.candidate(), s.candidate_handles(), call, single));
      }
      work.emplace_back(std::move(calls), std::move(alone));
    }
    plan = plan_work(work[0].calls, threads, kOneOperation);
    run_bursts(s, config, work, threads, plan, 900 + static_cast<std::uint64_t>(fn) * 100);
  }
  s.note("each operation alone, every thread on inputs of its own: " + plan_note(threads, plan));
}

struct Made {
  Call call;
  Outcome outcome;
};

// The first calls a thread makes, on a handle of its own: the handle's
// creation, a key, a preparation, an encapsulation and a decapsulation with
// that key and header. |in_step| runs before each, so that threads can meet
// before each kind of call and make the first of it together.
std::vector<Made> first_calls(const ProviderApi& api, HandleCache& handles,
                              const std::function<void()>& in_step) {
  const HandleRecipe h = default_handle();
  const Bytes member = bytes_of("beta");
  const Bytes blob = encode_blob(three_labels());
  std::vector<Made> made;
  const RunOptions quiet = quiet_options();
  auto make = [&](const Call& call) {
    in_step();
    mark_candidate_call(describe_call(call));
    made.push_back({call, run_call(api, handles, call, quiet)});
    return made.back().outcome;
  };
  in_step();
  std::string unmade;
  handles.get(h, unmade);
  const Outcome key = make(extract_call(h, member));
  make(prepare_call(h, blob));
  const Outcome sent = make(encapsulate_call(h, blob, bytes_of("first calls")));
  make(decapsulate_call(h, member, key.outputs[0], blob, sent.outputs[0]));
  mark_candidate_call("");
  return made;
}

// first_calls_at_once: at least 8 threads, let go together at a barrier
// before each kind of call, make their first calls of each kind at once,
// each on a handle of its own, then the same calls again on the same
// handles, one thread at a time; returns, for each thread, how its answers
// differed ("" when they did not).
std::vector<std::string> first_calls_at_once(const ProviderApi& api, unsigned threads) {
  std::vector<std::unique_ptr<HandleCache>> handles;
  for (unsigned t = 0; t < threads; ++t) handles.push_back(std::make_unique<HandleCache>(api));
  std::vector<std::vector<Made>> got(threads);
  std::barrier start(static_cast<std::ptrdiff_t>(threads));
  mark_candidate_call(std::to_string(threads) + " threads making their first calls at once");
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        use_thread_slot(t + 1);
        got[t] = first_calls(api, *handles[t], [&] { start.arrive_and_wait(); });
      });
    }
  }
  mark_candidate_call("");
  std::vector<std::string> failures(threads);
  for (unsigned t = 0; t < threads; ++t) {
    // The same calls again on the thread's own handle, one thread at a time
    // (whether two handles of one seed agree is group 5's business).
    const std::vector<Made> alone = first_calls(api, *handles[t], [] {});
    for (std::size_t i = 0; i < alone.size() && failures[t].empty(); ++i) {
      const Made& m = got[t][i];
      if (same_answer(m.outcome, alone[i].outcome)) continue;
      failures[t] = "thread " + std::to_string(t) + " of " + std::to_string(threads) +
                    ", making its first calls into the candidate at once with the others: " +
                    describe_call(m.call) + " gave " + describe_outcome(m.call, m.outcome) +
                    "; made again afterwards, alone, it gave " +
                    describe_outcome(alone[i].call, alone[i].outcome);
    }
  }
  return failures;
}

// check_first_calls_at_once: the group's process has loaded the candidate
// and called nothing yet. Processes forked from it, each as fresh, make the
// first calls at once (first_calls_at_once), and last the process itself:
// one-time set-up done lazily and without a guard races in some of them.
void check_first_calls_at_once(Session& s, const GroupConfig& config) {
  const unsigned threads = std::max(8u, thread_count(config));
  const ProviderApi& api = s.candidate();
  int forked = 0;
  for (int k = 1; k <= kFreshProcesses; ++k, ++forked) {
    // A fork and its threads are the checker's own time, not the
    // candidate's: the limit grows by it (a child's wait is bounded).
    const auto started = std::chrono::steady_clock::now();
    const ForkedAnswer answer = ask_forked(
        [&] {
          for (const std::string& failure : first_calls_at_once(api, threads)) {
            if (!failure.empty()) return failure;
          }
          return std::string();
        },
        kFreshWaitMs);
    extend_limit(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::steady_clock::now() - started)
                                                .count()));
    // Threads the candidate started before its first call do not follow a
    // fork: a child that waits on them is no verdict, the group's own
    // process still makes the first calls.
    if (answer.forked && !answer.answered && answer.signal == 0) {
      s.note("process " + std::to_string(k) + " forked fresh from the group's gave no answer " +
             "within " + std::to_string(kFreshWaitMs / 1000) + " s, so no more were forked");
      break;
    }
    const std::string ending = describe_ending(answer, kFreshWaitMs);
    const std::string failure = ending.empty() ? answer.text : ending;
    s.expect(failure.empty(), "in process " + std::to_string(k) + " of " +
                                  std::to_string(kFreshProcesses) +
                                  " forked fresh from the group's: " + failure);
    if (!failure.empty()) return;
  }
  for (const std::string& failure : first_calls_at_once(api, threads)) {
    s.expect(failure.empty(), failure);
  }
  s.note(std::to_string(threads) + " threads made their first calls at once, in " +
         std::to_string(forked) + " fresh processes and the group's");
}

}  // namespace

void check_threads(Session& s, const GroupConfig& config) {
  if (s.level() == Level::kContract) check_first_calls_at_once(s, config);
  const std::vector<Call> small = small_context_calls(s, config);
  const std::vector<Call> large = large_context_calls(s, config);
  const std::vector<Outcome> small_alone = single_answers(s, small);
  const std::vector<Outcome> large_alone = single_answers(s, large);
  if (s.level() == Level::kExact) return;
  const unsigned threads = thread_count(config);
  const Plan small_plan = plan_work(small, threads, kSmallContexts);
  run_bursts(s, config, {Calls(small, small_alone)}, threads, small_plan, 700);
  s.note(plan_note(threads, small_plan));
  const Plan large_plan = plan_work(large, threads, kLargeContexts);
  run_bursts(s, config, {Calls(large, large_alone)}, threads, large_plan, 800);
  s.note("contexts of 33, 100 and 1,000 labels: " + plan_note(threads, large_plan));
  run_one_operation_bursts(s, config, threads);
}

}  // namespace conform
