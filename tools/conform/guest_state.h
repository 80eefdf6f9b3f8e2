// SPDX-License-Identifier: Apache-2.0
// What a loaded library can change in its host's process, where the host
// sees it: open file descriptors, threads, every signal's disposition and
// the blocked mask, the locale, the environment, the umask and the working
// directory. A Snapshot is taken before the candidate's first call and after
// its calls; differences() names each change in words.
//
// Many libraries open a fixed set of descriptors or start a fixed pool of
// threads once and keep them until they are unloaded, which a host can live
// with; a set that grows with the calls it cannot. growth() tells the two
// apart from snapshots taken after repeated rounds of the same calls.
//
// A snapshot reads the process from /proc and the C library. It allocates
// on the heap, so it is taken outside any candidate call (no heap::Scope
// open on the thread), where the heap count does not see its blocks; the
// descriptor it reads /proc/self/fd through is never listed, and every
// other one it opens is closed before it lists the descriptors. The blocked
// mask and the thread's locale are the calling thread's: take every
// snapshot of a series on the thread that calls the candidate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace conform::guest {

// Item is an open descriptor (its number and what /proc/self/fd/N names:
// a path, "socket:[1234]", "pipe:[5678]", "anon_inode:[eventfd]") or a
// thread (its id and its name, from /proc/self/task/N/comm).
struct Item {
  long id = 0;
  std::string name;
  bool operator==(const Item&) const = default;
};

// Signal sets are bit masks: bit s - 1 stands for signal s (1 to 64).
inline constexpr int kSignalsInMasks = 64;
struct Disposition {
  int signal = 0;
  std::uintptr_t handler = 0;  // SIG_DFL is 0, SIG_IGN 1, else the handler's address
  int flags = 0;               // SA_*, without the C library's own SA_RESTORER
  std::uint64_t mask = 0;      // blocked while the handler runs
  bool operator==(const Disposition&) const = default;
};

struct LocaleName {
  std::string category;  // "LC_NUMERIC"
  std::string name;      // "C", "de_DE.UTF-8"
  bool operator==(const LocaleName&) const = default;
};

struct Snapshot {
  std::vector<Item> descriptors;  // by number
  std::vector<Item> threads;      // by id
  // Every signal but SIGKILL and SIGSTOP whose disposition sigaction reads
  // (the C library keeps two for itself), by number.
  std::vector<Disposition> dispositions;
  std::uint64_t blocked = 0;       // the calling thread's blocked signals
  std::vector<LocaleName> locale;  // the global locale, each category
  // The calling thread's own locale (uselocale), each category; empty
  // when the thread uses the global locale.
  std::vector<LocaleName> thread_locale;
  std::vector<std::string> environment;  // every entry, "NAME=value", sorted
  unsigned umask = 0;
  std::string working_directory;
  // What could not be read, and why ("/proc/self/fd: No such file or
  // directory"); a caller notes these, since a part not read shows no
  // change.
  std::vector<std::string> unreadable;
};

// take_snapshot reads the process's state now.
Snapshot take_snapshot();

enum class Resource : unsigned char {
  kDescriptors,
  kThreads,
  kSignals,
  kLocale,
  kEnvironment,
  kUmask,
  kWorkingDirectory,
};
enum class Change : unsigned char { kAdded, kRemoved, kChanged };

struct Difference {
  Resource resource;
  // kAdded for descriptors opened and threads started: what growth()
  // judges. Everything else is a change the host sees as it is.
  Change change;
  // "file descriptor 7 (socket:[1234]) opened", "2 threads more
  // (ketvo-pool, ketvo-pool)", "SIGPIPE's handler changed from SIG_DFL to
  // 0x7f3a5c2d1e40 in libother.so and its flags from 0 to SA_SIGINFO"
  // (one line a signal), "LC_NUMERIC changed from C to
  // de_DE.UTF-8", "environment variable FOO added", "umask changed from
  // 022 to 077", "working directory changed from /a to /b".
  std::string text;
};

// differences lists every change from |before| to |after|: descriptors one
// each, threads in one line for those started and one for those gone, and
// then signals, locale, environment, umask and working directory.
std::vector<Difference> differences(const Snapshot& before, const Snapshot& after);

enum class GrowthKind : unsigned char {
  kNone,      // no more than at the baseline
  kOnce,      // more than at the baseline, a number that stays
  kPerRound,  // more with every round
};

struct Growth {
  Resource resource;  // kDescriptors or kThreads
  GrowthKind kind = GrowthKind::kNone;
  std::size_t baseline = 0;               // items before the first call
  std::vector<std::size_t> after_rounds;  // items after each round
  // "2 file descriptors opened once and kept (7: socket:[1234], 8:
  // /dev/urandom)", or "threads grow with the calls: 1 more per round (4
  // rounds: 1, 2, 3, 4 more than before the first call; added since round
  // 2: ketvo-worker, ketvo-worker)"; empty for kNone.
  std::string text;
};

// growth judges the descriptors and the threads (one Growth each, in that
// order) from |baseline|, taken before the first call, and |rounds|, taken
// after each of several rounds of the same calls. A number of items that
// rises over the later half of the rounds (from round ceil(m/2) to round m
// of m) grows per round; what the first rounds add and the later half keeps
// was opened once, even a pool that takes a round or two to fill. Two
// rounds at least tell them apart; with one, any rise is taken as once.
std::vector<Growth> growth(const Snapshot& baseline, std::span<const Snapshot> rounds);

}  // namespace conform::guest
