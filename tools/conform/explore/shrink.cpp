// SPDX-License-Identifier: Apache-2.0
#include "shrink.h"

#include <algorithm>

namespace conform::explore {
namespace {

// chunks_removed: |b| with one chunk taken out, for chunk sizes halving
// down to one byte, at a few places each.
std::vector<Bytes> chunks_removed(const Bytes& b) {
  std::vector<Bytes> out;
  for (std::size_t chunk = b.size(); chunk >= 1; chunk /= 2) {
    const std::size_t step = std::max(chunk, b.size() / 8);
    for (std::size_t at = 0; at + chunk <= b.size(); at += step) {
      Bytes smaller = b;
      smaller.erase(smaller.begin() + static_cast<std::ptrdiff_t>(at),
                    smaller.begin() + static_cast<std::ptrdiff_t>(at + chunk));
      out.push_back(std::move(smaller));
    }
  }
  return out;
}

// smaller_programs: the one-step simplifications of |p|, smallest change
// first.
std::vector<Program> smaller_programs(const Program& p) {
  std::vector<Program> out;
  auto with = [&](auto change) {
    Program q = p;
    change(q);
    out.push_back(std::move(q));
  };
  if (p.action == Action::kBroadcast) {
    for (const Action a :
         {Action::kDecapsulate, Action::kEncapsulate, Action::kPrepare, Action::kExtract}) {
      with([a](Program& q) { q.action = a; });
    }
  }
  if (p.outsider) with([](Program& q) { q.outsider = false; });
  for (Given Program::*g : {&Program::key, &Program::header}) {
    if ((p.*g).literal) with([g](Program& q) { (q.*g).literal = false; });
    for (std::size_t i = 0; i < (p.*g).changes.size(); ++i) {
      with([g, i](Program& q) {
        (q.*g).changes.erase((q.*g).changes.begin() + static_cast<std::ptrdiff_t>(i));
      });
    }
  }
  for (std::size_t i = 0; i < 2; ++i) {
    if (p.buffers[i] != Buffer::kExact) with([i](Program& q) { q.buffers[i] = Buffer::kExact; });
  }
  if (p.own_master_seed) with([](Program& q) { q.own_master_seed = false; });
  if (p.max_labels != 64) with([](Program& q) { q.max_labels = 64; });
  if (p.labels.size() > 1) {
    with([](Program& q) { q.labels.resize(q.labels.size() / 2); });
    with([](Program& q) {
      q.labels.erase(q.labels.begin(),
                     q.labels.begin() + static_cast<std::ptrdiff_t>(q.labels.size() / 2));
    });
  }
  for (std::size_t i = 0; i < p.labels.size(); ++i) {
    with([i](Program& q) { q.labels.erase(q.labels.begin() + static_cast<std::ptrdiff_t>(i)); });
  }
  auto shorter = [&](Bytes Program::*field) {
    for (Bytes& b : chunks_removed(p.*field)) with([&](Program& q) { q.*field = std::move(b); });
  };
  if (p.raw_blob) shorter(&Program::blob);
  shorter(&Program::seed);
  if (p.outsider) shorter(&Program::label);
  if (p.own_master_seed) shorter(&Program::master_seed);
  for (std::size_t i = 0; i < p.labels.size(); ++i) {
    for (Bytes& b : chunks_removed(p.labels[i])) {
      with([&](Program& q) {
        q.labels[i] = std::move(b);
        q.labels = canonical(q.labels);
      });
    }
  }
  return out;
}

}  // namespace

Program shrink(Program p, const std::function<bool(const Program&)>& fails_the_same,
               const ShrinkBudget& budget) {
  const auto start = std::chrono::steady_clock::now();
  std::size_t replays = 0;
  for (bool smaller = true; smaller;) {
    smaller = false;
    for (const Program& q : smaller_programs(p)) {
      if (replays++ >= budget.replays || std::chrono::steady_clock::now() - start > budget.time) {
        return p;
      }
      if (fails_the_same(q)) {
        p = q;
        smaller = true;
        break;
      }
    }
  }
  return p;
}

}  // namespace conform::explore
