// SPDX-License-Identifier: Apache-2.0
#include "guest_check.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "forked_answer.h"
#include "guest_fingerprint.h"
#include "guest_rounds.h"
#include "guest_state.h"
#include "host_openssl_check.h"
#include "isolated_run.h"

namespace conform {
namespace {

using guest::Fingerprint;
using guest::Resource;
using guest::Snapshot;

// The group's own calls are the first round; these repeat the calls after
// which a count rose.
constexpr int kRepeatRounds = 4;
constexpr std::size_t kResources = static_cast<std::size_t>(Resource::kWorkingDirectory) + 1;

// Finding: what the watch found, a failure or a note.
struct Finding {
  bool fails;
  std::string text;
};

// Reserve: descriptors held back and given up while a snapshot is read (it
// holds two open at most), so that a candidate that has taken every
// descriptor the process may have is still listed.
class Reserve {
 public:
  Reserve() { hold(); }
  ~Reserve() { give_up(); }
  Reserve(const Reserve&) = delete;
  Reserve& operator=(const Reserve&) = delete;

  Snapshot snapshot() {
    give_up();
    Snapshot s = guest::take_snapshot();
    hold();
    return s;
  }
  static constexpr std::size_t kHeld = 2;

 private:
  void hold() {
    for (int& fd : fds_) fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  void give_up() {
    for (int& fd : fds_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
  std::array<int, kHeld> fds_{-1, -1};
};

// exhausted: the process holds every descriptor its limit lets it open.
bool exhausted(const Snapshot& s) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  return s.descriptors.size() + Reserve::kHeld >= limit.rlim_cur;
}

// Watch: the baseline the group's calls are traced against, and what they
// showed: the first call after which each resource differed, and the calls
// after which a count rose.
struct Watch {
  const ProviderApi& candidate;
  Reserve reserve;
  guest::FingerprintReader reader;
  Snapshot baseline;
  std::optional<Fingerprint> first;
  std::optional<Fingerprint> last;
  std::array<std::optional<std::string>, kResources> first_seen;
  std::vector<Riser> risers;

  explicit Watch(const ProviderApi& api) : candidate(api) {
    baseline = reserve.snapshot();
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
    const bool new_op =
        std::none_of(risers.begin(), risers.end(), [op](const Riser& r) { return r.op == op; });
    if (last && guest::rose(*last, *now) && new_op) {
      risers.push_back(Riser{op, call != nullptr ? std::optional<Call>(*call) : std::nullopt});
    }
    last = now;
  }
};

Watch* g_watch = nullptr;
thread_local bool t_watched = false;

// settled: a snapshot, after a moment for threads that are ending (one just
// joined, or one that a free told to stop): while more are listed than at
// the baseline, until their number has held for a few milliseconds.
Snapshot settled(Watch& w) {
  constexpr int kMostWaits = 50;
  constexpr int kSteady = 5;
  const auto at_baseline = static_cast<long>(w.baseline.threads.size());
  long seen = guest::thread_count();
  for (int waits = 0, steady = 0; waits < kMostWaits && seen > at_baseline && steady < kSteady;
       ++waits) {
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
    const long now = guest::thread_count();
    steady = now == seen ? steady + 1 : 0;
    seen = now;
  }
  return w.reserve.snapshot();
}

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
// once (noted) or still growing over the last of the repeated rounds
// (failed).
void judge_growth(Watch& w, const Snapshot& end, std::vector<Finding>& out) {
  std::vector<Snapshot> rounds{end};
  for (int i = 0; i < kRepeatRounds; ++i) {
    repeat_round(w.candidate, w.risers);
    rounds.push_back(settled(w));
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
  const Snapshot end = settled(w);
  // A part not read shows no change: a note where the process never let it
  // be read, a failure where the candidate's calls stopped it.
  for (const std::string& part : w.baseline.unreadable) {
    found.push_back(Finding{false, "the host's state is not checked in full: " + part});
  }
  if (w.baseline.unreadable.empty() && !end.unreadable.empty()) {
    found.push_back(Finding{true, "after the group's calls the host's state cannot be read: " +
                                      end.unreadable.front()});
    return found;
  }
  if (exhausted(end)) {
    // Nothing more can be opened, so the rounds could show no growth.
    found.push_back(Finding{true, "file descriptors run out: the group's calls left " +
                                      std::to_string(end.descriptors.size()) +
                                      " open, the process's limit" +
                                      seen_text(w, Resource::kDescriptors)});
  }
  bool grew = false;
  for (const guest::Difference& d : guest::differences(w.baseline, end)) {
    if (grows_in_number(d)) {
      grew = true;
    } else {
      found.push_back(Finding{true, d.text + seen_text(w, d.resource)});
    }
  }
  if (grew && !exhausted(end)) judge_growth(w, end, found);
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

// openssl_in_child: the host's digest and random draw in a process forked
// from the group's, since an OpenSSL cleaned up under the host may crash
// rather than fail; why they failed, or "".
std::string openssl_in_child() {
  constexpr int kWaitMs = 3000;
  const ForkedAnswer answer = ask_forked(host_openssl_failure, kWaitMs);
  if (!answer.forked || answer.answered) return answer.text;
  if (answer.signal != 0) return std::string("they crash (") + strsignal(answer.signal) + ")";
  return "no answer within " + std::to_string(kWaitMs / 1000) + " s";
}

std::vector<Finding> openssl_after(const std::string& before) {
  if (!before.empty()) {
    return {Finding{false,
                    "the host's OpenSSL is not checked after the candidate: it fails "
                    "before its first call (" +
                        before + ")"}};
  }
  const std::string why = openssl_in_child();
  if (why.empty()) return {};
  return {Finding{true,
                  "after the candidate's last free, the host's EVP SHA-256 digest and "
                  "RAND_bytes draw fail: " +
                      why}};
}

}  // namespace

void after_candidate_call(Op op, const Call* call) {
  if (t_watched && g_watch != nullptr) g_watch->traced(op, call);
}

GroupResult as_guest(const ProviderApi& candidate, const std::function<GroupResult()>& body) {
  // The host uses OpenSSL before the candidate, as many hosts do: a
  // candidate's cleanup then takes it from under the host.
  const std::string before = host_openssl_failure();
  // A runtime that starts a helper thread with the process's first thread
  // (a sanitizer's) does it now, before the baseline.
  std::thread([] {}).join();
  Watch watch(candidate);
  g_watch = &watch;
  t_watched = true;
  GroupResult r = body();
  t_watched = false;
  g_watch = nullptr;
  if (r.state == GroupState::kSkipped) return r;
  add(r, judge(watch));
  add(r, openssl_after(before));
  return r;
}

}  // namespace conform
