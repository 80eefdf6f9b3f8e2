// SPDX-License-Identifier: Apache-2.0
// ketvo-ibbe vectors: a known-answer file of one case, every member's
// decapsulation checked first.
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "inputs.h"
#include "kat_file.h"

namespace ketvo_ibbe_tool {
namespace {

// family_id_of picks the "family_id" value out of the library's description.
std::string family_id_of(const std::string& description) {
  // The parser's error text is dropped: a description that is not a JSON object, or that has no
  // string under "family_id", gives an empty string.
  std::string unused;
  const std::optional<Json> json = ketvo_json::parse_json(description, unused);
  if (!json || !json->is_object()) return {};
  const auto found = json->find("family_id");
  return found != json->end() && found->is_string() ? found->get<std::string>() : std::string{};
}

// digest_of_empty_context: context preparation refuses a blob without
// labels, so the digest of such a blob (SHA-256 of the family id, a zero
// byte and the blob) is computed here.
bool digest_of_empty_context(const std::string& family_id, const Bytes& blob, Bytes& digest) {
  // A context without labels has the blob 00000000, so the hashed input is the family id followed
  // by five zero bytes: the separator and the 4-byte count.
  Bytes input(family_id.begin(), family_id.end());
  input.push_back(0);
  input.insert(input.end(), blob.begin(), blob.end());
  // EVP_Digest writes straight into this storage, so it must have its full length before the call;
  // |len| then confirms that the hash filled it exactly.
  digest.assign(KETVO_IBBE_DIGEST_LEN, 0);
  unsigned int len = 0;
  return EVP_Digest(input.data(), input.size(), digest.data(), &len, EVP_sha256(), nullptr) == 1 &&
         len == digest.size();
}

// Fills c.context_digest from c.labels and c.blob, so both must be set before the call. An empty
// label list takes the local computation, any other the provider's.
int context_digest(const Invocation& in, const ketvo::ibbe::Provider& provider,
                   const std::string& family_id, ketvo_kat::KatCase& c) {
  if (c.labels.empty()) {
    if (!digest_of_empty_context(family_id, c.blob, c.context_digest)) {
      return refused(in, "SHA-256 of the empty context failed");
    }
    return kExitOk;
  }
  auto prepared = provider.prepare_context(c.blob);
  if (!prepared) return refused_because(in, prepared.error(), "");
  // User keys, header and secret are recorded next to c.blob, so the digest must belong to those
  // same bytes.
  if (prepared->blob != c.blob) return refused(in, "prepared copy differs from the blob");
  c.context_digest.assign(prepared->digest.begin(), prepared->digest.end());
  return kExitOk;
}

// MemberCheck is how many members `vectors` decapsulates as: every one, none,
// or a sample of a fixed size.
struct MemberCheck {
  // |sample| counts only with kSample; the other kinds ignore it.
  enum Kind { kAll, kNone, kSample } kind = kAll;
  std::uint64_t sample = 0;
};

// Parses --check-members into |check|, which is reset first, so an absent option means all
// members.
int member_check_option(const Invocation& in, MemberCheck& check) {
  const std::string* text = in.args.value("--check-members");
  check = {};
  if (text == nullptr || *text == "all") return kExitOk;
  if (*text == "none") {
    check.kind = MemberCheck::kNone;
    return kExitOk;
  }
  char* end = nullptr;
  // strtoull reports overflow only through errno and does not clear it on success, so a stale
  // value would refuse a good number.
  errno = 0;
  const unsigned long long value = std::strtoull(text->c_str(), &end, 10);
  // The digit test is needed because strtoull skips leading spaces and accepts a sign: "-1" would
  // wrap to 18446744073709551615. The test of |end| refuses trailing text such as "12x".
  if (text->empty() || !std::isdigit(static_cast<unsigned char>((*text)[0])) || *end != '\0' ||
      errno != 0) {
    return usage_error(in, "--check-members takes all, none or a number");
  }
  check.kind = MemberCheck::kSample;
  check.sample = value;
  return kExitOk;
}

// splitmix64 steps a fixed-seed generator, so a sample is the same every run.
std::uint64_t splitmix64(std::uint64_t& state) {
  // Unsigned arithmetic wraps modulo 2^64, which the generator relies on. Changing any constant or
  // shift changes which members a sample picks.
  std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

// members_to_check lists, in blob order, the indices of the members to
// decapsulate as: all of them, none, or |sample| of them drawn without
// repetition by a generator with a fixed seed.
std::vector<std::size_t> members_to_check(const MemberCheck& check, std::size_t count) {
  if (check.kind == MemberCheck::kNone) return {};
  std::vector<std::size_t> indices(count);
  std::iota(indices.begin(), indices.end(), std::size_t{0});
  // Returning here when the sample covers everyone also keeps count - i above zero in the loop
  // below, where it is a divisor.
  if (check.kind == MemberCheck::kAll || check.sample >= count) return indices;
  std::uint64_t state = 0x6b6574766f696262u;
  for (std::size_t i = 0; i < check.sample; ++i) {
    // One step of a partial Fisher-Yates shuffle: slots before i hold members already drawn, and j
    // falls in the rest. With count 5 and i 2, the remainder is 0 to 2, so j is 2 to 4.
    const std::size_t j = i + static_cast<std::size_t>(splitmix64(state) % (count - i));
    std::swap(indices[i], indices[j]);
  }
  indices.resize(static_cast<std::size_t>(check.sample));
  // The draws come out in random order; sorting restores blob order.
  std::sort(indices.begin(), indices.end());
  return indices;
}

// duration_text: "40 s", "12 min", "2 h 05 min".
std::string duration_text(double seconds) {
  // Rounds to the nearest second before choosing the unit: 119.6 becomes 120 and so prints as "2
  // min".
  const auto whole = static_cast<long long>(seconds + 0.5);
  char text[48];
  if (whole < 120) {
    std::snprintf(text, sizeof text, "%lld s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%lld min", (whole + 30) / 60);
  } else {
    // Rounds to whole minutes before splitting: 7500 s gives 125 minutes, printed as "2 h 05 min".
    const long long minutes = (whole + 30) / 60;
    std::snprintf(text, sizeof text, "%lld h %02lld min", minutes / 60, minutes % 60);
  }
  return text;
}

// Progress shows how far a long check is, on standard error: on a terminal,
// a line with the count, the rate and the time left, once the check has run
// for a while; wherever standard error goes, one hint about --check-members
// when the whole check would take long. It never touches standard output.
class Progress {
 public:
  // Keeps a reference to |in|, which must outlive this object. The clock starts here, so construct
  // it right before the checks.
  Progress(const Invocation& in, const MemberCheck& check, std::size_t total)
      : in_(in),
        check_(check),
        total_(total),
        shown_(ketvo_cli::is_terminal(2)),
        start_(Clock::now()),
        last_(start_) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { end(); }

  // end closes the progress line, so that what follows starts a line.
  void end() {
    // Clearing |printed_| makes repeated calls harmless, which matters because the destructor
    // calls end again.
    if (printed_) std::fputc('\n', stderr);
    printed_ = false;
  }

  // Call after each finished check with the number done so far. The time left is the average time
  // per check times the checks remaining: 2 s for 20 of 1020 members gives 0.1 s each and 100 s
  // left.
  void update(std::size_t done) {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double left =
        done == 0 ? 0 : elapsed / static_cast<double>(done) * static_cast<double>(total_ - done);
    // This comes before the |shown_| test so that the hint also reaches a redirected standard
    // error. |hinted_| is set even when the estimate is short, so the estimate is judged once per
    // run.
    if (!hinted_ && now - start_ >= kEstimateAfter && done < total_) {
      hinted_ = true;
      if (left > kLongCheck) hint(elapsed + left);
    }
    if (!shown_) return;
    // The last update skips the interval, so the line ends on the full count, but not the initial
    // delay: a check that finishes within half a second draws nothing.
    if (now - start_ < kDelay || (now - last_ < kInterval && done != total_)) return;
    last_ = now;
    printed_ = true;
    const double rate = static_cast<double>(done) / std::max(elapsed, 1e-9);
    // The carriage return and erase sequence redraw the same line, so no line break is written
    // until end is called. Rates below 10 get one decimal.
    std::fprintf(stderr, "\r\033[K%s: checked %zu of %zu members, %.*f a second, about %s left",
                 in_.who.c_str(), done, total_, rate < 10 ? 1 : 0, rate,
                 duration_text(left).c_str());
    std::fflush(stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kDelay = std::chrono::milliseconds(500);
  static constexpr auto kInterval = std::chrono::milliseconds(200);
  // The estimate comes from the first second of checks; a check of more
  // than a minute deserves the hint.
  static constexpr auto kEstimateAfter = std::chrono::seconds(1);
  static constexpr double kLongCheck = 60;

  // Closes any open progress line first, since note would otherwise continue on it.
  void hint(double seconds) {
    end();
    const std::string sample =
        check_.kind == MemberCheck::kSample ? "a smaller --check-members N" : "--check-members N";
    note(in_, "checking " + std::to_string(total_) + " members takes about " +
                  duration_text(seconds) +
                  " here (each check reads the whole blob, so the time grows with the square of "
                  "the label count); " +
                  sample + " checks a sample of N members, --check-members none skips the checks");
  }

  const Invocation& in_;
  MemberCheck check_;
  std::size_t total_;
  bool shown_;
  bool printed_ = false;
  bool hinted_ = false;
  // Must stay declared before |last_|, whose initializer copies it: members are initialized in
  // declaration order.
  Clock::time_point start_;
  Clock::time_point last_;
};

// check_members decapsulates as the chosen members; each must recover the
// secret.
int check_members(const Invocation& in, const ketvo::ibbe::Provider& provider,
                  const ketvo_kat::KatCase& c, const MemberCheck& check) {
  // The indices refer to c.user_keys, which must already hold one entry per label in blob order.
  const std::vector<std::size_t> chosen = members_to_check(check, c.user_keys.size());
  Progress progress(in, check, chosen.size());
  for (std::size_t done = 0; done < chosen.size(); ++done) {
    const ketvo_kat::KatUserKey& member = c.user_keys[chosen[done]];
    auto secret = provider.decapsulate(member.label, member.user_key, c.blob, c.header);
    // |secret| is tested before it is dereferenced, and the four-iterator std::equal also compares
    // the lengths, so a shorter match does not pass.
    const bool same =
        secret && std::equal(secret->begin(), secret->end(), c.secret.begin(), c.secret.end());
    // The progress line has to be closed before either error message below is printed.
    if (!same) progress.end();
    if (!secret) return refused_because(in, secret.error(), "");
    if (!same) {
      return refused(in,
                     "member " + ketvo_cli::to_hex(member.label) + " recovers a different secret");
    }
    progress.update(done + 1);
  }
  return kExitOk;
}

// Refuses empty text too. Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or
// unsigned (above 0x7e).
bool printable_ascii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return !text.empty();
}

// Builds one KatCase step by step and prints it at the very end, so a failure on the way leaves no
// partial file on standard output. Options and inputs come first; then the blob, digest, user keys
// and encapsulation follow in that order, because each later step reads fields that earlier ones
// filled.
int run_vectors(const Invocation& in) {
  ketvo_kat::KatCase c;
  const std::string* name = in.args.value("--name");
  c.name = name != nullptr ? *name : "case";
  if (!printable_ascii(c.name)) return usage_error(in, "--name must be printable ASCII");
  MemberCheck check;
  if (int s = member_check_option(in, check); s != kExitOk) return s;
  if (int s = required_hex(in, "--encap-seed", c.encap_seed); s != kExitOk) return s;
  if (int s = load_master_seed(in, c.master_seed); s != kExitOk) return s;
  std::vector<Bytes> labels;
  // An empty stdin_reader result means that no option has claimed standard input, so labels may be
  // read from it.
  if (int s = read_labels(in, stdin_reader(in.args).empty(), labels); s != kExitOk) return s;

  auto description = ketvo::ibbe::info();
  if (!description) return refused_because(in, description.error(), "");
  ketvo_kat::KatFile file;
  file.family_id = family_id_of(*description);
  // The provider is created directly from the loaded seed because the seed itself is also recorded
  // in the case.
  auto provider = ketvo::ibbe::Provider::create(c.master_seed, kNoLabelBound);
  if (!provider) {
    return refused_because(in, provider.error(), seed_detail(in, c.master_seed));
  }
  auto blob = ketvo::ibbe::build_labels_blob(labels);
  if (!blob) return refused_because(in, blob.error(), "");
  c.blob = std::move(*blob);
  // Labels are copied back out of the blob so that c.labels, and the user keys built from it,
  // follow blob order instead of argument order.
  for (const ketvo::ibbe::ByteView label : labels_in_blob(c.blob)) {
    c.labels.emplace_back(label.begin(), label.end());
  }
  if (int s = context_digest(in, *provider, file.family_id, c); s != kExitOk) return s;
  for (const Bytes& label : c.labels) {
    auto key = provider->extract_user_key(label);
    if (!key) return refused_because(in, key.error(), "");
    c.user_keys.push_back({label, Bytes(key->begin(), key->end())});
  }
  auto encapsulation = provider->encapsulate(c.blob, c.encap_seed);
  if (!encapsulation) return refused_because(in, encapsulation.error(), "");
  c.header.assign(encapsulation->header.begin(), encapsulation->header.end());
  c.secret.assign(encapsulation->secret.begin(), encapsulation->secret.end());
  if (int s = check_members(in, *provider, c, check); s != kExitOk) return s;
  // |c| is moved from here and must not be read afterwards.
  file.cases.push_back(std::move(c));
  ketvo_cli::print(ketvo_kat::kat_file_text(file));
  return ketvo_cli::finish_output(in.who);
}

constexpr ketvo_cli::Option kOptions[] = {
    {"--seed-file", true},   {"--hex-seed", false},     {"--encap-seed", true}, {"--name", true},
    {"--hex-labels", false}, {"--check-members", true}, {"--json", false}};
constexpr ketvo_cli::HelpLine kHelp[] = {
    {"--encap-seed HEX", "the encapsulation seed, may be empty (--encap-seed=)"},
    {"--name NAME", "the case's name, printable ASCII (default: case)"},
    {"--hex-labels", "every label is given as hex"},
    {"--check-members all|none|N",
     "decapsulate as every member (all, the default), as no\n"
     "member, or as N members of a sample that is the same\n"
     "on every run. Each check reads the whole blob, so all\n"
     "costs the square of the label count: about 5 s for\n"
     "2,500 labels and 5 minutes for 20,000. On a terminal\n"
     "a long check shows its rate and the time left, and a\n"
     "check that would take more than a minute says so"},
    {"--json", "accepted; the output is always JSON"},
};

}  // namespace

const Command kVectorsCommand{
    "vectors",
    "known-answer vectors as JSON",
    "vectors --seed-file PATH|- [--hex-seed] [--hex-labels] [--name NAME]\n"
    "               [--check-members all|none|N] --encap-seed HEX [LABEL...]",
    "Print a known-answer file with one case, in the layout of ibbe_kat.json\n"
    "(described in the FORMAT.md named below): the labels blob of the labels,\n"
    "its context digest, every member's user key, the header and the secret.\n"
    "The members' decapsulations (see --check-members) are checked before\n"
    "anything is printed. With no LABEL the labels are the lines of standard\n"
    "input, a final CR of a line dropped, unless standard input holds the\n"
    "master seed; then the context has no labels.\n\n",
    kHelp,
    kOptions,
    run_vectors,
    /*keyed=*/true,
    /*takes_arguments=*/true,
    /*reads_hex_files=*/false,
    /*writes_kat_file=*/true};

}  // namespace ketvo_ibbe_tool
