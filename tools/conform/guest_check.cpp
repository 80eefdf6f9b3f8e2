// SPDX-License-Identifier: Apache-2.0
#include "guest_check.h"

#include <time.h>

#include <array>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "groups.h"
#include "guest_fingerprint.h"
#include "guest_state.h"
#include "host_openssl_check.h"
#include "isolated_run.h"
#include "provider_call.h"

namespace conform {
namespace {

using guest::Fingerprint;
using guest::Resource;
using guest::Snapshot;

// The rounds that tell a pool from growth: the group's own calls are the
// first, these repeat the calls after which the count rose.
constexpr int kRepeatRounds = 4;
constexpr std::size_t kResources = 7;

// Finding: what the watch found, a failure or a note.
struct Finding {
  bool fails;
  std::string text;
};

// Riser: the first call of an operation after which the candidate held more
// descriptors or threads than before it; the self-test and the calls made
// outside the call layer (a free, say) have no Call to repeat.
struct Riser {
  Op op;
  std::optional<Call> call;
};

// Watch: the state the group's calls are traced against.
struct Watch {
  const ProviderApi& candidate;
  guest::FingerprintReader reader;
  Snapshot baseline;
  std::optional<Fingerprint> first;
  std::optional<Fingerprint> last;
  std::array<std::optional<std::string>, kResources> first_seen;
  std::vector<Riser> risers;

  explicit Watch(const ProviderApi& api) : candidate(api) {
    baseline = guest::take_snapshot();
    first = last = reader.read();
  }

  void traced(Op op, const Call* call) {
    const std::optional<Fingerprint> now = reader.read();
    if (!now || !first) return;
    for (std::size_t r = 0; r < kResources; ++r) {
      if (!first_seen[r] && guest::differs_in(static_cast<Resource>(r), *first, *now)) {
        first_seen[r] = call_in_progress();
      }
    }
    if (last && guest::rose(*last, *now) && !has_riser(op)) {
      risers.push_back(Riser{op, call != nullptr ? std::optional<Call>(*call) : std::nullopt});
    }
    last = now;
  }

  bool has_riser(Op op) const {
    for (const Riser& r : risers) {
      if (r.op == op) return true;
    }
    return false;
  }
};

Watch* g_watch = nullptr;
thread_local bool t_watched = false;

// --- The rounds ---

// round_trip: one call of each operation on handles of their own, for growth
// that no call of the group's main thread showed (its threads', say).
void round_trip(const ProviderApi& api, HandleCache& handles, const RunOptions& quiet) {
  const HandleRecipe h{bytes_of("ketvo-ibbe-conform guest round"), 64, 0};
  const std::vector<Bytes> labels = three_labels();
  const Bytes blob = encode_blob(labels);
  run_call(api, handles, new_call(h.master_seed, h.max_labels), quiet);
  run_call(api, handles, info_call(4096), quiet);
  run_call(api, handles, prepare_call(h, blob), quiet);
  const Outcome key = run_call(api, handles, extract_call(h, labels[0]), quiet);
  const Outcome sent = run_call(api, handles, encapsulate_call(h, blob, bytes_of("seed")), quiet);
  if (key.status == 0 && sent.status == 0) {
    run_call(api, handles, decapsulate_call(h, labels[0], key.outputs[0], blob, sent.outputs[0]),
             quiet);
  }
  if (api.self_test != nullptr) call_self_test(api);
}

bool needs_round_trip(const std::vector<Riser>& risers) {
  if (risers.empty()) return true;
  for (const Riser& r : risers) {
    if (!r.call && r.op != Op::kSelfTest) return true;
  }
  return false;
}

// repeat_round makes every riser's call again, each handle made for the
// round and freed at its end.
void repeat_round(const ProviderApi& api, const std::vector<Riser>& risers) {
  RunOptions quiet;
  quiet.read_error_text = false;
  HandleCache handles(api);
  for (const Riser& r : risers) {
    if (r.call) {
      run_call(api, handles, *r.call, quiet);
    } else if (r.op == Op::kSelfTest) {
      call_self_test(api);
    }
  }
  if (needs_round_trip(risers)) round_trip(api, handles, quiet);
}

std::string repeated_text(const std::vector<Riser>& risers) {
  std::string names;
  for (const Riser& r : risers) {
    if (!r.call && r.op != Op::kSelfTest) continue;
    names += (names.empty() ? "" : ", ") + std::string(op_name(r.op));
  }
  if (needs_round_trip(risers))
    names += (names.empty() ? "" : ", and ") + std::string("a call of each operation");
  return names;
}

// settled_snapshot waits a moment for threads that are ending (one just
// joined, or one a free told to stop) before it reads the state: while
// more are listed than at the baseline, until their number has held for a
// few milliseconds.
Snapshot settled_snapshot(const Snapshot& baseline) {
  constexpr int kMostWaits = 50;
  constexpr int kSteady = 5;
  const auto at_baseline = static_cast<long>(baseline.threads.size());
  long seen = guest::thread_count();
  for (int waits = 0, steady = 0; waits < kMostWaits && seen > at_baseline && steady < kSteady;
       ++waits) {
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
    const long now = guest::thread_count();
    steady = now == seen ? steady + 1 : 0;
    seen = now;
  }
  return guest::take_snapshot();
}

// --- Judging ---

std::string seen_text(const Watch& w, Resource r) {
  const std::optional<std::string>& call = w.first_seen[static_cast<std::size_t>(r)];
  if (!call) return "";
  return call->empty() ? " (seen before any named call)" : " (first seen after " + *call + ")";
}

bool grows_in_number(const guest::Difference& d) {
  return d.change == guest::Change::kAdded &&
         (d.resource == Resource::kDescriptors || d.resource == Resource::kThreads);
}

// judge_growth: descriptors and threads more than at the baseline, opened
// once (noted) or growing over the repeated rounds (failed).
void judge_growth(Watch& w, const Snapshot& end, std::vector<Finding>& out) {
  std::vector<Snapshot> rounds{end};
  for (int i = 0; i < kRepeatRounds; ++i) {
    repeat_round(w.candidate, w.risers);
    rounds.push_back(settled_snapshot(w.baseline));
  }
  for (const guest::Growth& g : guest::growth(w.baseline, rounds)) {
    if (g.kind == guest::GrowthKind::kNone) continue;
    const bool grows = g.kind == guest::GrowthKind::kPerRound;
    std::string text = g.text + seen_text(w, g.resource);
    if (grows) {
      text += "; round 1 is the group's calls, rounds 2 to " + std::to_string(rounds.size()) +
              " repeat " + repeated_text(w.risers) + " on handles of their own";
    }
    out.push_back(Finding{grows, text});
  }
}

std::vector<Finding> judge(Watch& w) {
  std::vector<Finding> found;
  const Snapshot end = settled_snapshot(w.baseline);
  bool grew = false;
  for (const guest::Difference& d : guest::differences(w.baseline, end)) {
    if (grows_in_number(d)) {
      grew = true;
      continue;
    }
    found.push_back(Finding{true, d.text + seen_text(w, d.resource)});
  }
  if (grew) judge_growth(w, end, found);
  for (const std::string& part : end.unreadable) {
    found.push_back(Finding{false, "the host's state not read: " + part});
  }
  return found;
}

// add puts |found| into the group's result as one case: a failure that
// says every change, and the notes.
void add(GroupResult& r, const std::vector<Finding>& found) {
  ++r.cases;
  std::string failure;
  for (const Finding& f : found) {
    std::string& text = f.fails ? failure : r.note;
    text += (text.empty() ? "" : "; ") + f.text;
  }
  if (failure.empty()) return;
  if (r.failures++ == 0) r.first_failure = failure;
  r.state = GroupState::kFailed;
}

// host_openssl: the host's own digest and random draw, named as the call in
// progress since a cleaned-up OpenSSL may crash rather than fail.
std::optional<Finding> host_openssl() {
  mark_candidate_call(
      "the host's EVP SHA-256 digest and RAND_bytes draw, after the candidate's "
      "last free");
  const std::string why = host_openssl_failure();
  mark_candidate_call("");
  if (why.empty()) return std::nullopt;
  return Finding{true, "after the candidate's last free, the host's OpenSSL fails: " + why};
}

}  // namespace

void after_candidate_call(Op op, const Call* call) {
  if (t_watched && g_watch != nullptr) g_watch->traced(op, call);
}

GroupResult as_guest(const ProviderApi& candidate, const std::function<GroupResult()>& body) {
  // A runtime that starts a helper thread with the process's first thread
  // (a sanitizer's) does it now, before the baseline.
  std::thread([] {}).join();
  Watch watch(candidate);
  g_watch = &watch;
  t_watched = true;
  GroupResult r = body();
  t_watched = false;
  if (r.state == GroupState::kSkipped) {
    g_watch = nullptr;
    return r;
  }
  add(r, judge(watch));
  g_watch = nullptr;
  // Handed over first: a probe that crashes keeps what came before it.
  report_tally(r.cases, r.failures, r.first_failure);
  std::vector<Finding> openssl;
  if (std::optional<Finding> f = host_openssl()) openssl.push_back(*f);
  add(r, openssl);
  return r;
}

}  // namespace conform
