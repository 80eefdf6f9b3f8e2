// SPDX-License-Identifier: Apache-2.0
// Two snapshots compared: each change in words, and growth over rounds.
#include <dlfcn.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "bytes.h"
#include "guest_state.h"

namespace conform::guest {
namespace {

// --- Signals ---

std::string signal_name(int s) {
  if (s >= SIGRTMIN && s <= SIGRTMAX) {
    return s == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(s - SIGRTMIN);
  }
  const char* abbreviation = sigabbrev_np(s);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                 : "signal " + std::to_string(s);
}

std::string set_text(std::uint64_t mask) {
  std::string text = "{";
  for (int s = 1; s <= kSignalsInMasks; ++s) {
    if ((mask >> (s - 1) & 1) == 0) continue;
    if (text.size() > 1) text += ", ";
    text += signal_name(s);
  }
  return text + "}";
}

std::string handler_text(std::uintptr_t handler) {
  if (handler == reinterpret_cast<std::uintptr_t>(SIG_DFL)) return "SIG_DFL";
  if (handler == reinterpret_cast<std::uintptr_t>(SIG_IGN)) return "SIG_IGN";
  char text[32];
  std::snprintf(text, sizeof text, "%#jx", static_cast<std::uintmax_t>(handler));
  // Which library the handler lies in names the one that installed it.
  Dl_info where{};
  if (dladdr(reinterpret_cast<void*>(handler), &where) == 0 || where.dli_fname == nullptr) {
    return text;
  }
  const std::string_view file = where.dli_fname;
  const std::size_t slash = file.rfind('/');
  return std::string(text) + " in " +
         std::string(slash == std::string_view::npos ? file : file.substr(slash + 1));
}

std::string flags_text(int flags) {
  struct Flag {
    unsigned bit;
    const char* name;
  };
  static constexpr Flag kFlags[] = {{SA_NOCLDSTOP, "SA_NOCLDSTOP"}, {SA_NOCLDWAIT, "SA_NOCLDWAIT"},
                                    {SA_SIGINFO, "SA_SIGINFO"},     {SA_ONSTACK, "SA_ONSTACK"},
                                    {SA_RESTART, "SA_RESTART"},     {SA_NODEFER, "SA_NODEFER"},
                                    {SA_RESETHAND, "SA_RESETHAND"}};
  std::string text;
  auto rest = static_cast<unsigned>(flags);
  for (const Flag& f : kFlags) {
    if ((rest & f.bit) == 0) continue;
    text += text.empty() ? "" : "|";
    text += f.name;
    rest &= ~f.bit;
  }
  if (rest != 0) {
    char other[16];
    std::snprintf(other, sizeof other, "%#x", rest);
    text += (text.empty() ? "" : "|") + std::string(other);
  }
  return text.empty() ? "0" : text;
}

// disposition_change: "SIGPIPE's handler changed from SIG_DFL to SIG_IGN,
// its flags from 0 to SA_RESTART and its mask from {} to {SIGPIPE}", the
// parts that differ in that order.
std::string disposition_change(const Disposition& b, const Disposition& a) {
  struct Part {
    bool differs;
    const char* what;
    std::string from, to;
  };
  const Part parts[] = {
      {a.handler != b.handler, "handler", handler_text(b.handler), handler_text(a.handler)},
      {a.flags != b.flags, "flags", flags_text(b.flags), flags_text(a.flags)},
      {a.mask != b.mask, "mask", set_text(b.mask), set_text(a.mask)}};
  std::vector<std::string> said;
  for (const Part& p : parts) {
    if (!p.differs) continue;
    said.push_back((said.empty() ? std::string("'s ") : std::string("its ")) + p.what +
                   (said.empty() ? " changed from " : " from ") + p.from + " to " + p.to);
  }
  std::string text = signal_name(b.signal) + said[0];
  for (std::size_t i = 1; i < said.size(); ++i) {
    text += (i + 1 == said.size() ? " and " : ", ") + said[i];
  }
  return text;
}

void compare_signals(const Snapshot& before, const Snapshot& after, std::vector<Difference>& out) {
  for (const Disposition& b : before.dispositions) {
    const auto a = std::find_if(after.dispositions.begin(), after.dispositions.end(),
                                [&](const Disposition& d) { return d.signal == b.signal; });
    if (a == after.dispositions.end() || *a == b) continue;
    out.push_back(Difference{Resource::kSignals, Change::kChanged, disposition_change(b, *a)});
  }
  if (after.blocked != before.blocked) {
    out.push_back(Difference{Resource::kSignals, Change::kChanged,
                             "the calling thread's blocked signals changed from " +
                                 set_text(before.blocked) + " to " + set_text(after.blocked)});
  }
}

// --- Locale ---

// names_text lists the categories of |names| whose names differ from
// |other|'s: "LC_NUMERIC de_DE.UTF-8, LC_TIME de_DE.UTF-8".
std::string names_text(const std::vector<LocaleName>& names, const std::vector<LocaleName>& other) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i < other.size() && names[i] == other[i]) continue;
    text += (text.empty() ? "" : ", ") + names[i].category + " " + names[i].name;
  }
  return text.empty() ? "the same names as the global locale" : text;
}

void compare_locale(const Snapshot& before, const Snapshot& after, std::vector<Difference>& out) {
  auto add = [&](std::string text) {
    out.push_back(Difference{Resource::kLocale, Change::kChanged, std::move(text)});
  };
  for (std::size_t i = 0; i < before.locale.size() && i < after.locale.size(); ++i) {
    if (before.locale[i].name == after.locale[i].name) continue;
    add(before.locale[i].category + " changed from " + before.locale[i].name + " to " +
        after.locale[i].name);
  }
  const std::vector<LocaleName>& was = before.thread_locale;
  const std::vector<LocaleName>& is = after.thread_locale;
  if (was.empty() && !is.empty()) {
    add("the calling thread changed from the global locale to a locale of its own (" +
        names_text(is, after.locale) + ")");
  } else if (!was.empty() && is.empty()) {
    add("the calling thread changed from a locale of its own to the global locale");
  } else {
    for (std::size_t i = 0; i < was.size() && i < is.size(); ++i) {
      if (was[i].name == is[i].name) continue;
      add("the calling thread's " + was[i].category + " changed from " + was[i].name + " to " +
          is[i].name);
    }
  }
}

// --- Environment, umask, working directory ---

std::map<std::string_view, std::string_view> by_name(const std::vector<std::string>& entries) {
  std::map<std::string_view, std::string_view> named;
  for (const std::string& entry : entries) {
    const std::string_view e = entry;
    const std::size_t equals = e.find('=');
    named.emplace(e.substr(0, equals),
                  equals == std::string_view::npos ? "" : e.substr(equals + 1));
  }
  return named;
}

// quoted shows a value short enough for a report line, escaped.
std::string quoted(std::string_view value) {
  constexpr std::size_t kShown = 60;
  const std::string shown = printable(value.substr(0, kShown));
  return "'" + shown + (value.size() > kShown ? "…" : "") + "'";
}

void compare_environment(const Snapshot& before, const Snapshot& after,
                         std::vector<Difference>& out) {
  const auto was = by_name(before.environment);
  const auto is = by_name(after.environment);
  auto add = [&](Change change, std::string_view name, const std::string& what) {
    out.push_back(Difference{Resource::kEnvironment, change,
                             "environment variable " + printable(name) + " " + what});
  };
  for (const auto& [name, value] : is) {
    const auto old = was.find(name);
    if (old == was.end()) {
      add(Change::kAdded, name, "added");
    } else if (old->second != value) {
      add(Change::kChanged, name, "changed from " + quoted(old->second) + " to " + quoted(value));
    }
  }
  for (const auto& [name, value] : was) {
    if (is.find(name) == is.end()) add(Change::kRemoved, name, "removed");
  }
}

void compare_scalars(const Snapshot& before, const Snapshot& after, std::vector<Difference>& out) {
  if (before.umask != after.umask) {
    char text[64];
    std::snprintf(text, sizeof text, "umask changed from %03o to %03o", before.umask, after.umask);
    out.push_back(Difference{Resource::kUmask, Change::kChanged, text});
  }
  if (before.working_directory != after.working_directory) {
    out.push_back(Difference{Resource::kWorkingDirectory, Change::kChanged,
                             "working directory changed from " +
                                 printable(before.working_directory) + " to " +
                                 printable(after.working_directory)});
  }
}

// --- Descriptors and threads: sets of items ---

struct ItemWords {
  Resource resource;
  const char* one;   // "file descriptor"
  const char* many;  // "file descriptors"
  const char* kept;  // "opened once and kept"
  bool numbered;     // an item is shown with its number
};
constexpr ItemWords kDescriptorWords{Resource::kDescriptors, "file descriptor", "file descriptors",
                                     "opened once and kept", true};
constexpr ItemWords kThreadWords{Resource::kThreads, "thread", "threads", "started once and kept",
                                 false};

std::string item_text(const ItemWords& words, const Item& item) {
  return words.numbered ? std::to_string(item.id) + ": " + printable(item.name)
                        : printable(item.name);
}

// list_text: "(ketvo-pool, ketvo-pool)", the first few of |items|.
std::string list_text(const ItemWords& words, const std::vector<Item>& items) {
  constexpr std::size_t kShown = 8;
  std::string text;
  for (std::size_t i = 0; i < items.size() && i < kShown; ++i) {
    text += (i == 0 ? "" : ", ") + item_text(words, items[i]);
  }
  return "(" + text + (items.size() > kShown ? ", …" : "") + ")";
}

std::string count_text(const ItemWords& words, std::size_t n) {
  return std::to_string(n) + " " + (n == 1 ? words.one : words.many);
}

// missing: the items of |from| whose id |in| does not hold.
std::vector<Item> missing(const std::vector<Item>& from, const std::vector<Item>& in) {
  std::vector<Item> gone;
  for (const Item& item : from) {
    if (std::none_of(in.begin(), in.end(), [&](const Item& i) { return i.id == item.id; })) {
      gone.push_back(item);
    }
  }
  return gone;
}

void compare_descriptors(const Snapshot& before, const Snapshot& after,
                         std::vector<Difference>& out) {
  const ItemWords& w = kDescriptorWords;
  auto add = [&](Change change, const std::string& text) {
    out.push_back(Difference{w.resource, change, std::string(w.one) + " " + text});
  };
  for (const Item& b : before.descriptors) {
    const auto a = std::find_if(after.descriptors.begin(), after.descriptors.end(),
                                [&](const Item& i) { return i.id == b.id; });
    if (a == after.descriptors.end()) {
      add(Change::kRemoved, std::to_string(b.id) + " (" + printable(b.name) + ") closed");
    } else if (a->name != b.name) {
      add(Change::kChanged, std::to_string(b.id) + " changed from " + printable(b.name) + " to " +
                                printable(a->name));
    }
  }
  for (const Item& a : missing(after.descriptors, before.descriptors)) {
    add(Change::kAdded, std::to_string(a.id) + " (" + printable(a.name) + ") opened");
  }
}

void compare_threads(const Snapshot& before, const Snapshot& after, std::vector<Difference>& out) {
  const ItemWords& w = kThreadWords;
  const std::vector<Item> started = missing(after.threads, before.threads);
  const std::vector<Item> ended = missing(before.threads, after.threads);
  if (!started.empty()) {
    out.push_back(Difference{w.resource, Change::kAdded,
                             count_text(w, started.size()) + " more " + list_text(w, started)});
  }
  if (!ended.empty()) {
    out.push_back(Difference{w.resource, Change::kRemoved,
                             count_text(w, ended.size()) + " fewer " + list_text(w, ended)});
  }
  for (const Item& b : before.threads) {
    for (const Item& a : after.threads) {
      if (a.id != b.id || a.name == b.name) continue;
      out.push_back(Difference{w.resource, Change::kChanged,
                               "thread " + std::to_string(b.id) + "'s name changed from " +
                                   printable(b.name) + " to " + printable(a.name)});
    }
  }
}

Growth growth_of(const ItemWords& words, const std::vector<Item> Snapshot::*items,
                 const Snapshot& baseline, std::span<const Snapshot> rounds) {
  Growth g;
  g.resource = words.resource;
  g.baseline = (baseline.*items).size();
  for (const Snapshot& round : rounds) g.after_rounds.push_back((round.*items).size());
  if (rounds.empty()) return g;
  const std::size_t m = rounds.size();
  const std::size_t half = (m + 1) / 2;  // round ceil(m/2), counted from 1
  const std::vector<Item>& last = rounds[m - 1].*items;
  const std::vector<Item>& settled = rounds[half - 1].*items;
  if (last.size() > settled.size()) {
    g.kind = GrowthKind::kPerRound;
    const double per_round =
        static_cast<double>(last.size() - settled.size()) / static_cast<double>(m - half);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.3g", per_round);
    std::string counts;
    for (const std::size_t n : g.after_rounds) {
      counts += (counts.empty() ? "" : ", ") +
                std::to_string(static_cast<long long>(n) - static_cast<long long>(g.baseline));
    }
    const std::string added = list_text(words, missing(last, settled));
    g.text = std::string(words.many) + " grow with the calls: " + rate + " more per round (" +
             std::to_string(m) + " rounds: " + counts +
             " more than before the first call; added since round " + std::to_string(half) + ": " +
             added.substr(1);
    return g;
  }
  if (last.size() <= g.baseline) return g;
  const std::vector<Item> kept = missing(last, baseline.*items);
  g.kind = GrowthKind::kOnce;
  g.text = count_text(words, kept.size()) + " " + words.kept + " " + list_text(words, kept);
  return g;
}

}  // namespace

std::vector<Difference> differences(const Snapshot& before, const Snapshot& after) {
  std::vector<Difference> out;
  compare_descriptors(before, after, out);
  compare_threads(before, after, out);
  compare_signals(before, after, out);
  compare_locale(before, after, out);
  compare_environment(before, after, out);
  compare_scalars(before, after, out);
  return out;
}

std::vector<Growth> growth(const Snapshot& baseline, std::span<const Snapshot> rounds) {
  return {growth_of(kDescriptorWords, &Snapshot::descriptors, baseline, rounds),
          growth_of(kThreadWords, &Snapshot::threads, baseline, rounds)};
}

}  // namespace conform::guest
