// SPDX-License-Identifier: Apache-2.0
// Group 7: several threads share one candidate handle and must get exactly
// the answers of a single thread. The threads start together and run the
// same calls in different orders, round after round.
#include <latch>
#include <thread>

#include "cases.h"
#include "groups.h"
#include "isolated_run.h"

namespace conform {
namespace {

constexpr int kRounds = 40;

// The calls every thread makes: keys, preparations, encapsulations and
// decapsulations on one handle.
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

}  // namespace

void check_threads(Session& s, const GroupConfig& config) {
  const std::vector<Call> calls = shared_calls(s, config);
  // The single-threaded answers. At the exact level each is compared with
  // the reference on the way; the threads are the contract's business.
  std::vector<Outcome> alone;
  RunOptions quiet;
  quiet.read_error_text = false;
  quiet.name_the_call = false;
  for (const Call& call : calls) {
    if (s.level() == Level::kExact) {
      s.both(call);
      continue;
    }
    alone.push_back(run_call(s.candidate(), s.candidate_handles(), call, quiet));
  }
  if (s.level() == Level::kExact) return;

  const unsigned threads = config.threads;
  std::vector<std::string> first_failure(threads);
  std::vector<std::size_t> checked(threads, 0);
  std::latch start(threads);
  mark_candidate_call("threads sharing one handle");
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
          for (std::size_t j = 0; j < calls.size(); ++j) {
            // Each thread walks the list from its own offset.
            const std::size_t i = (j + t * 7 + static_cast<std::size_t>(round)) % calls.size();
            const Outcome o = run_call(s.candidate(), s.candidate_handles(), calls[i], quiet);
            ++checked[t];
            if (!same_answer(o, alone[i]) && first_failure[t].empty()) {
              first_failure[t] = "thread " + std::to_string(t) + ", round " +
                                 std::to_string(round) + ": " + describe_call(calls[i]) + " gave " +
                                 describe_outcome(calls[i], o) + "; alone it gave " +
                                 describe_outcome(calls[i], alone[i]);
            }
          }
        }
      });
    }
  }
  for (unsigned t = 0; t < threads; ++t) {
    for (std::size_t n = 0; n + 1 < checked[t]; ++n) s.tally().pass();
    s.expect(first_failure[t].empty(), first_failure[t]);
  }
}

}  // namespace conform
