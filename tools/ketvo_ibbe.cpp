// SPDX-License-Identifier: Apache-2.0
// ketvo-ibbe: the provider library from a shell, through its C++ interface.
// See `ketvo-ibbe --help`. Exit status: 0 success, 1 the library (or the
// labels blob builder) refused the input, with its message on standard
// error, 2 usage error.
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blob_diagnosis.h"
#include "cli.h"
#include "ketvo_ibbe_provider.hpp"

namespace {

using ketvo::ibbe::Provider;
using ketvo_cli::Args;
using ketvo_cli::Bytes;
using ketvo_cli::from_hex;
using ketvo_cli::json_string;
using ketvo_cli::kExitOk;
using ketvo_cli::kExitRefused;
using ketvo_cli::kExitUsage;
using ketvo_cli::Option;
using ketvo_cli::print;
using ketvo_cli::print_line;
using ketvo_cli::to_hex;

// A master seed file larger than this is almost certainly the wrong file.
constexpr std::size_t kMaxSeedFile = std::size_t{1} << 20;
// A user key is 128 hex digits; a file far larger than that is the wrong file.
constexpr std::size_t kMaxUserKeyFile = std::size_t{1} << 16;
constexpr std::size_t kMaxLabelInput = std::size_t{1} << 28;
// A blob file holds hex text: two digits a byte, so 128 MiB of blob at most.
constexpr std::size_t kMaxBlobFile = std::size_t{1} << 28;
// A header is 128 hex digits.
constexpr std::size_t kMaxHeaderFile = std::size_t{1} << 16;
constexpr std::uint32_t kNoLabelBound = 4294967295u;

// Invocation is one run of one subcommand.
struct Invocation {
  std::string_view command;
  const Args& args;
};

int refused(const Invocation& in, std::string_view message) {
  std::fprintf(stderr, "%s %.*s: %.*s\n", ketvo_cli::kProgram.data(),
               static_cast<int>(in.command.size()), in.command.data(),
               static_cast<int>(message.size()), message.data());
  return kExitRefused;
}

int refused(const Invocation& in, const ketvo::ibbe::Error& error) {
  return refused(in, error.message);
}

// refused_because prints the library's fixed message first, then what the
// tool knows about the cause, so the library's text stays whole.
int refused_because(const Invocation& in, const ketvo::ibbe::Error& error,
                    const std::string& detail) {
  if (detail.empty()) return refused(in, error);
  return refused(in, error.message + "; " + detail);
}

// The options that read a file or, for "-", standard input.
constexpr std::string_view kFileOptions[] = {"--seed-file", "--user-key-file", "--blob-file",
                                             "--header-file"};

// stdin_reader names the option that reads standard input, or is empty.
std::string_view stdin_reader(const Args& args) {
  for (std::string_view option : kFileOptions) {
    const std::string* path = args.value(option);
    if (path != nullptr && *path == "-") return option;
  }
  return {};
}

// one_stdin_reader refuses two options that would both read standard input.
int one_stdin_reader(const Invocation& in) {
  std::string_view first;
  for (std::string_view option : kFileOptions) {
    const std::string* path = in.args.value(option);
    if (path == nullptr || *path != "-") continue;
    if (first.empty()) {
      first = option;
      continue;
    }
    return ketvo_cli::usage_error(in.command, std::string(first) + " - and " + std::string(option) +
                                                  " - cannot both read standard input; give "
                                                  "one of them a file");
  }
  return kExitOk;
}

// ---- inputs -------------------------------------------------------------------

int decode_hex(const Invocation& in, std::string_view what, std::string_view text, Bytes& out) {
  auto bytes = from_hex(text);
  if (!bytes) return ketvo_cli::usage_error(in.command, std::string(what) + " is not hex");
  out = std::move(*bytes);
  return kExitOk;
}

int required_hex(const Invocation& in, std::string_view option, Bytes& out) {
  const std::string* text = in.args.value(option);
  if (text == nullptr) {
    return ketvo_cli::usage_error(in.command, std::string(option) + " HEX is required");
  }
  return decode_hex(in, option, *text, out);
}

// decode_hex_text decodes the hex text of a file, surrounding whitespace (a
// final newline, say) ignored.
int decode_hex_text(const Invocation& in, std::string_view what, const Bytes& contents,
                    Bytes& out) {
  const std::string text = ketvo_cli::trim_space(
      std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()));
  return decode_hex(in, what, text, out);
}

int load_master_seed(const Invocation& in, Bytes& seed) {
  const std::string* path = in.args.value("--seed-file");
  if (path == nullptr) {
    return ketvo_cli::usage_error(
        in.command, "--seed-file PATH|- is required (the master seed is never an argument)");
  }
  auto contents = ketvo_cli::read_all(in.command, "--seed-file", *path, kMaxSeedFile);
  if (!contents) return kExitUsage;
  if (!in.args.flag("--hex-seed")) {
    seed = std::move(*contents);
    return kExitOk;
  }
  return decode_hex_text(in, "the master seed", *contents, seed);
}

// load_user_key reads a member's user key as the hex text `extract` prints.
// A user key reveals as much as the master seed, so, like the seed, it never
// comes from the command line, where every user of the machine can read it.
int load_user_key(const Invocation& in, Bytes& user_key) {
  const std::string* path = in.args.value("--user-key-file");
  if (path == nullptr) {
    return ketvo_cli::usage_error(
        in.command, "--user-key-file PATH|- is required (a user key is never an argument)");
  }
  auto contents = ketvo_cli::read_all(in.command, "--user-key-file", *path, kMaxUserKeyFile);
  if (!contents) return kExitUsage;
  return decode_hex_text(in, "the user key", *contents, user_key);
}

// HexInput is a byte string given as hex, on the command line (--blob HEX) or
// in a file (--blob-file PATH|-), with the name of where it came from.
struct HexInput {
  Bytes bytes;
  std::string source;
};

// load_hex_input reads |option| HEX or |option|-file PATH|-; the file holds
// the same hex text, surrounding whitespace (a final newline) ignored.
int load_hex_input(const Invocation& in, std::string_view option, std::size_t file_limit,
                   HexInput& out) {
  const std::string file_option = std::string(option) + "-file";
  const std::string* text = in.args.value(option);
  const std::string* path = in.args.value(file_option);
  if (text != nullptr && path != nullptr) {
    return ketvo_cli::usage_error(
        in.command, "give " + std::string(option) + " or " + file_option + ", not both");
  }
  if (text != nullptr) {
    out.source = std::string(option);
    return decode_hex(in, option, *text, out.bytes);
  }
  if (path == nullptr) {
    return ketvo_cli::usage_error(
        in.command, std::string(option) + " HEX or " + file_option + " PATH|- is required");
  }
  out.source = file_option + " " + *path;
  auto contents = ketvo_cli::read_all(in.command, file_option, *path, file_limit);
  if (!contents) return kExitUsage;
  return decode_hex_text(in, "the hex text of " + file_option, *contents, out.bytes);
}

// seed_detail says why a master seed was refused when the reason is plain.
std::string seed_detail(const Invocation& in, const Bytes& seed) {
  if (!seed.empty()) return {};
  return "the master seed from --seed-file " + *in.args.value("--seed-file") + " is empty";
}

int open_provider(const Invocation& in, std::uint32_t max_labels, Provider& provider) {
  Bytes seed;
  if (int status = load_master_seed(in, seed); status != kExitOk) return status;
  auto created = Provider::create(seed, max_labels);
  if (!created) return refused_because(in, created.error(), seed_detail(in, seed));
  provider = std::move(created).value();
  return kExitOk;
}

// blob_detail explains a refused blob: where the first broken rule is, or how
// the label count misses the provider's bounds.
std::string blob_detail(const ketvo::ibbe::Error& error, const HexInput& blob,
                        std::uint32_t max_labels) {
  const std::string of = "the blob of " + blob.source;
  if (auto problem = ketvo_cli::blob_problem(blob.bytes)) {
    return problem->library_message == error.message ? of + ": " + problem->detail : "";
  }
  const std::uint32_t count = ketvo_cli::blob_label_count(blob.bytes);
  if (error.message == "empty context") return of + " has no labels; a context needs one or more";
  if (error.message == "too many labels") {
    return of + " has " + std::to_string(count) + " labels, more than --max-labels " +
           std::to_string(max_labels);
  }
  return {};
}

int max_labels_option(const Invocation& in, std::uint32_t& max_labels) {
  const std::string* text = in.args.value("--max-labels");
  max_labels = kNoLabelBound;
  if (text == nullptr) return kExitOk;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text->c_str(), &end, 10);
  if (text->empty() || !std::isdigit(static_cast<unsigned char>((*text)[0])) || *end != '\0' ||
      errno != 0 || value > kNoLabelBound) {
    return ketvo_cli::usage_error(in.command, "--max-labels takes a number from 0 to 4294967295");
  }
  max_labels = static_cast<std::uint32_t>(value);
  return kExitOk;
}

int one_label(const Invocation& in, Bytes& label) {
  const auto& positional = in.args.positional();
  if (positional.size() != 1) return ketvo_cli::usage_error(in.command, "give exactly one LABEL");
  if (in.args.flag("--hex-label")) return decode_hex(in, "LABEL", positional[0], label);
  label.assign(positional[0].begin(), positional[0].end());
  return kExitOk;
}

// read_labels takes the labels from the arguments or, when there are none
// and standard input is free, from its lines.
int read_labels(const Invocation& in, bool stdin_free, std::vector<Bytes>& labels) {
  std::vector<std::string> texts = in.args.positional();
  if (texts.empty() && stdin_free) {
    if (ketvo_cli::is_terminal(0)) {
      std::fprintf(stderr,
                   "%s %.*s: reading labels from standard input, one per line; end with "
                   "Ctrl-D\n",
                   ketvo_cli::kProgram.data(), static_cast<int>(in.command.size()),
                   in.command.data());
    }
    auto input = ketvo_cli::read_all(in.command, "labels", "-", kMaxLabelInput);
    if (!input) return kExitUsage;
    texts = ketvo_cli::split_lines(*input);
  }
  const bool hex = in.args.flag("--hex-labels");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Bytes label;
    if (hex) {
      const std::string what = "label " + std::to_string(i);
      if (int s = decode_hex(in, what, ketvo_cli::trim_space(texts[i]), label); s != kExitOk) {
        return s;
      }
    } else {
      label.assign(texts[i].begin(), texts[i].end());
    }
    labels.push_back(std::move(label));
  }
  return kExitOk;
}

// labels_in_blob lists the labels of a blob that build_labels_blob made, in
// blob order.
std::vector<ketvo::ibbe::ByteView> labels_in_blob(const Bytes& blob) {
  std::vector<ketvo::ibbe::ByteView> labels;
  std::size_t pos = 4;
  while (pos + 2 <= blob.size()) {
    const std::size_t len = std::size_t{blob[pos]} << 8 | blob[pos + 1];
    labels.emplace_back(blob.data() + pos + 2, len);
    pos += 2 + len;
  }
  return labels;
}

std::string hex_array(const std::vector<ketvo::ibbe::ByteView>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i == 0 ? "\"" : ",\"") + to_hex(items[i]) + "\"";
  }
  return out + "]";
}

// ---- info, self-test, blob ------------------------------------------------------

int run_info(const Invocation& in) {
  auto description = ketvo::ibbe::info();
  if (!description) return refused(in, description.error());
  const std::string abi = std::to_string(ketvo::ibbe::abi_version());
  if (in.args.flag("--json")) {
    print_line("{\"abi_version\":" + abi + ",\"description\":" + *description + "}");
  } else {
    print_line("abi_version: " + abi);
    print_line("description: " + *description);
  }
  return ketvo_cli::finish_output();
}

int run_self_test(const Invocation& in) {
  auto passed = ketvo::ibbe::self_test();
  if (!passed) return refused(in, passed.error());
  print_line(in.args.flag("--json") ? "{\"self_test\":\"pass\"}" : "self-test: pass");
  return ketvo_cli::finish_output();
}

int run_blob(const Invocation& in) {
  std::vector<Bytes> labels;
  if (int s = read_labels(in, /*stdin_free=*/true, labels); s != kExitOk) return s;
  auto blob = ketvo::ibbe::build_labels_blob(labels);
  if (!blob) return refused(in, blob.error());
  if (in.args.flag("--json")) {
    print_line("{\"labels\":" + hex_array(labels_in_blob(*blob)) + ",\"blob\":\"" + to_hex(*blob) +
               "\"}");
  } else {
    print_line(to_hex(*blob));
  }
  return ketvo_cli::finish_output();
}

// ---- keyed operations -------------------------------------------------------------

int run_extract(const Invocation& in) {
  Bytes label;
  if (int s = one_label(in, label); s != kExitOk) return s;
  Provider provider;
  if (int s = open_provider(in, kNoLabelBound, provider); s != kExitOk) return s;
  auto key = provider.extract_user_key(label);
  if (!key) return refused(in, key.error());
  if (in.args.flag("--json")) {
    print_line("{\"label\":\"" + to_hex(label) + "\",\"user_key\":\"" + to_hex(*key) + "\"}");
  } else {
    print_line(to_hex(*key));
  }
  return ketvo_cli::finish_output();
}

int run_prepare(const Invocation& in) {
  std::uint32_t max_labels = 0;
  HexInput blob;
  if (int s = max_labels_option(in, max_labels); s != kExitOk) return s;
  if (int s = load_hex_input(in, "--blob", kMaxBlobFile, blob); s != kExitOk) return s;
  Provider provider;
  if (int s = open_provider(in, max_labels, provider); s != kExitOk) return s;
  auto prepared = provider.prepare_context(blob.bytes);
  if (!prepared) {
    return refused_because(in, prepared.error(), blob_detail(prepared.error(), blob, max_labels));
  }
  if (in.args.flag("--json")) {
    print_line("{\"blob\":\"" + to_hex(prepared->blob) + "\",\"context_digest\":\"" +
               to_hex(prepared->digest) + "\"}");
  } else {
    print_line(to_hex(prepared->digest));
  }
  return ketvo_cli::finish_output();
}

int run_encapsulate(const Invocation& in) {
  HexInput blob;
  Bytes encap_seed;
  if (int s = load_hex_input(in, "--blob", kMaxBlobFile, blob); s != kExitOk) return s;
  if (int s = required_hex(in, "--encap-seed", encap_seed); s != kExitOk) return s;
  Provider provider;
  if (int s = open_provider(in, kNoLabelBound, provider); s != kExitOk) return s;
  auto result = provider.encapsulate(blob.bytes, encap_seed);
  if (!result) {
    return refused_because(in, result.error(), blob_detail(result.error(), blob, kNoLabelBound));
  }
  if (in.args.flag("--json")) {
    print_line("{\"header\":\"" + to_hex(result->header) + "\",\"secret\":\"" +
               to_hex(result->secret) + "\"}");
  } else {
    print_line("header: " + to_hex(result->header));
    print_line("secret: " + to_hex(result->secret));
  }
  return ketvo_cli::finish_output();
}

// decapsulation_detail adds the sizes to a length refusal, or explains a
// refused blob.
std::string decapsulation_detail(const ketvo::ibbe::Error& error, const Bytes& user_key,
                                 const HexInput& blob, const HexInput& header) {
  if (error.message == "bad key or header length") {
    return "the user key has " + std::to_string(user_key.size()) + " bytes and the header (" +
           header.source + ") " + std::to_string(header.bytes.size()) + "; a user key has " +
           std::to_string(KETVO_IBBE_USER_KEY_LEN) + " bytes and a header " +
           std::to_string(KETVO_IBBE_HEADER_LEN);
  }
  return blob_detail(error, blob, kNoLabelBound);
}

int run_decapsulate(const Invocation& in) {
  Bytes label;
  Bytes user_key;
  HexInput blob;
  HexInput header;
  if (int s = one_label(in, label); s != kExitOk) return s;
  if (int s = load_user_key(in, user_key); s != kExitOk) return s;
  if (int s = load_hex_input(in, "--blob", kMaxBlobFile, blob); s != kExitOk) return s;
  if (int s = load_hex_input(in, "--header", kMaxHeaderFile, header); s != kExitOk) return s;
  Provider provider;
  if (int s = open_provider(in, kNoLabelBound, provider); s != kExitOk) return s;
  auto secret = provider.decapsulate(label, user_key, blob.bytes, header.bytes);
  if (!secret) {
    return refused_because(in, secret.error(),
                           decapsulation_detail(secret.error(), user_key, blob, header));
  }
  if (in.args.flag("--json")) {
    print_line("{\"secret\":\"" + to_hex(*secret) + "\"}");
  } else {
    print_line(to_hex(*secret));
  }
  return ketvo_cli::finish_output();
}

// ---- vectors ------------------------------------------------------------------------

struct UserKeyEntry {
  ketvo::ibbe::ByteView label;
  ketvo::ibbe::UserKey key;
};

// VectorCase is one case of the known-answer file, every field computed.
struct VectorCase {
  std::string name;
  Bytes master_seed;
  Bytes blob;
  std::vector<ketvo::ibbe::ByteView> labels;  // blob order, views into blob
  ketvo::ibbe::Digest context_digest{};
  Bytes encap_seed;
  ketvo::ibbe::Encapsulation encapsulation;
  std::vector<UserKeyEntry> user_keys;
};

// family_id_of picks the "family_id" value out of the library's description.
std::string family_id_of(const std::string& description) {
  constexpr std::string_view kKey = "\"family_id\":\"";
  const std::size_t start = description.find(kKey);
  if (start == std::string::npos) return {};
  const std::size_t begin = start + kKey.size();
  const std::size_t end = description.find('"', begin);
  return end == std::string::npos ? std::string{} : description.substr(begin, end - begin);
}

// digest_of_empty_context: context preparation refuses a blob without
// labels, so the digest of such a blob (SHA-256 of the family id, a zero
// byte and the blob) is computed here.
bool digest_of_empty_context(const std::string& family_id, const Bytes& blob,
                             ketvo::ibbe::Digest& digest) {
  Bytes input(family_id.begin(), family_id.end());
  input.push_back(0);
  input.insert(input.end(), blob.begin(), blob.end());
  unsigned int len = 0;
  return EVP_Digest(input.data(), input.size(), digest.data(), &len, EVP_sha256(), nullptr) == 1 &&
         len == digest.size();
}

int context_digest(const Invocation& in, const Provider& provider, const std::string& family_id,
                   VectorCase& vc) {
  if (vc.labels.empty()) {
    if (!digest_of_empty_context(family_id, vc.blob, vc.context_digest)) {
      return refused(in, "SHA-256 of the empty context failed");
    }
    return kExitOk;
  }
  auto prepared = provider.prepare_context(vc.blob);
  if (!prepared) return refused(in, prepared.error());
  if (prepared->blob != vc.blob) return refused(in, "prepared copy differs from the blob");
  vc.context_digest = prepared->digest;
  return kExitOk;
}

// MemberCheck is how many members `vectors` decapsulates as: every one, none,
// or a sample of a fixed size.
struct MemberCheck {
  enum Kind { kAll, kNone, kSample } kind = kAll;
  std::uint64_t sample = 0;
};

int member_check_option(const Invocation& in, MemberCheck& check) {
  const std::string* text = in.args.value("--check-members");
  check = {};
  if (text == nullptr || *text == "all") return kExitOk;
  if (*text == "none") {
    check.kind = MemberCheck::kNone;
    return kExitOk;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text->c_str(), &end, 10);
  if (text->empty() || !std::isdigit(static_cast<unsigned char>((*text)[0])) || *end != '\0' ||
      errno != 0) {
    return ketvo_cli::usage_error(in.command, "--check-members takes all, none or a number");
  }
  check.kind = MemberCheck::kSample;
  check.sample = value;
  return kExitOk;
}

// splitmix64 steps a fixed-seed generator, so a sample is the same every run.
std::uint64_t splitmix64(std::uint64_t& state) {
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
  if (check.kind == MemberCheck::kAll || check.sample >= count) return indices;
  std::uint64_t state = 0x6b6574766f696262u;
  for (std::size_t i = 0; i < check.sample; ++i) {
    const std::size_t j = i + static_cast<std::size_t>(splitmix64(state) % (count - i));
    std::swap(indices[i], indices[j]);
  }
  indices.resize(static_cast<std::size_t>(check.sample));
  std::sort(indices.begin(), indices.end());
  return indices;
}

// Progress shows how far a long check is on standard error, when that is a
// terminal and the check has run for a while; it never touches standard
// output.
class Progress {
 public:
  Progress(std::string_view command, std::size_t total)
      : command_(command),
        total_(total),
        shown_(ketvo_cli::is_terminal(2)),
        start_(Clock::now()),
        last_(start_) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { end(); }

  // end closes the progress line, so that what follows starts a line.
  void end() {
    if (printed_) std::fputc('\n', stderr);
    printed_ = false;
  }

  void update(std::size_t done) {
    if (!shown_) return;
    const auto now = Clock::now();
    if (now - start_ < kDelay || (now - last_ < kInterval && done != total_)) return;
    last_ = now;
    printed_ = true;
    std::fprintf(stderr, "\r%s %.*s: checked %zu of %zu members", ketvo_cli::kProgram.data(),
                 static_cast<int>(command_.size()), command_.data(), done, total_);
    std::fflush(stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kDelay = std::chrono::milliseconds(500);
  static constexpr auto kInterval = std::chrono::milliseconds(200);
  std::string_view command_;
  std::size_t total_;
  bool shown_;
  bool printed_ = false;
  Clock::time_point start_;
  Clock::time_point last_;
};

// check_members decapsulates as the chosen members; each must recover the
// secret.
int check_members(const Invocation& in, const Provider& provider, const VectorCase& vc,
                  const MemberCheck& check) {
  const std::vector<std::size_t> chosen = members_to_check(check, vc.user_keys.size());
  Progress progress(in.command, chosen.size());
  for (std::size_t done = 0; done < chosen.size(); ++done) {
    const UserKeyEntry& member = vc.user_keys[chosen[done]];
    auto secret = provider.decapsulate(member.label, member.key, vc.blob, vc.encapsulation.header);
    if (!secret || *secret != vc.encapsulation.secret) progress.end();
    if (!secret) return refused(in, secret.error());
    if (*secret != vc.encapsulation.secret) {
      return refused(in, "member " + to_hex(member.label) + " recovers a different secret");
    }
    progress.update(done + 1);
  }
  return kExitOk;
}

void append_member(std::string& out, int indent, std::string_view key, const std::string& value,
                   bool last) {
  out.append(static_cast<std::size_t>(indent), ' ');
  out += json_string(key) + ": " + value + (last ? "\n" : ",\n");
}

// vectors_json lays out the case as the known-answer file does: one space of
// indentation per level, keys in the file's order.
std::string vectors_json(const std::string& family_id, const VectorCase& vc) {
  auto hex = [](ketvo::ibbe::ByteView bytes) { return "\"" + to_hex(bytes) + "\""; };
  std::string out = "{\n";
  append_member(out, 1, "format", "\"ketvo-ibbe-kat-v1\"", false);
  append_member(out, 1, "family_id", json_string(family_id), false);
  out += " \"cases\": [\n  {\n";
  append_member(out, 3, "name", json_string(vc.name), false);
  append_member(out, 3, "master_seed", hex(vc.master_seed), false);
  if (vc.labels.empty()) {
    out += "   \"labels\": [],\n";
  } else {
    out += "   \"labels\": [\n";
    for (std::size_t i = 0; i < vc.labels.size(); ++i) {
      out += "    " + hex(vc.labels[i]) + (i + 1 == vc.labels.size() ? "\n" : ",\n");
    }
    out += "   ],\n";
  }
  append_member(out, 3, "blob", hex(vc.blob), false);
  append_member(out, 3, "context_digest", hex(vc.context_digest), false);
  append_member(out, 3, "encap_seed", hex(vc.encap_seed), false);
  append_member(out, 3, "header", hex(vc.encapsulation.header), false);
  append_member(out, 3, "secret", hex(vc.encapsulation.secret), false);
  if (vc.user_keys.empty()) {
    out += "   \"user_keys\": []\n";
  } else {
    out += "   \"user_keys\": [\n";
    for (std::size_t i = 0; i < vc.user_keys.size(); ++i) {
      out += "    {\n";
      append_member(out, 5, "label", hex(vc.user_keys[i].label), false);
      append_member(out, 5, "user_key", hex(vc.user_keys[i].key), true);
      out += i + 1 == vc.user_keys.size() ? "    }\n" : "    },\n";
    }
    out += "   ]\n";
  }
  out += "  }\n ]\n}\n";
  return out;
}

bool printable_ascii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return !text.empty();
}

int run_vectors(const Invocation& in) {
  VectorCase vc;
  const std::string* name = in.args.value("--name");
  vc.name = name != nullptr ? *name : "case";
  if (!printable_ascii(vc.name)) {
    return ketvo_cli::usage_error(in.command, "--name must be printable ASCII");
  }
  MemberCheck check;
  if (int s = member_check_option(in, check); s != kExitOk) return s;
  if (int s = required_hex(in, "--encap-seed", vc.encap_seed); s != kExitOk) return s;
  if (int s = load_master_seed(in, vc.master_seed); s != kExitOk) return s;
  std::vector<Bytes> labels;
  if (int s = read_labels(in, stdin_reader(in.args).empty(), labels); s != kExitOk) return s;

  auto description = ketvo::ibbe::info();
  if (!description) return refused(in, description.error());
  const std::string family_id = family_id_of(*description);
  auto provider = Provider::create(vc.master_seed, kNoLabelBound);
  if (!provider) return refused_because(in, provider.error(), seed_detail(in, vc.master_seed));
  auto blob = ketvo::ibbe::build_labels_blob(labels);
  if (!blob) return refused(in, blob.error());
  vc.blob = std::move(*blob);
  vc.labels = labels_in_blob(vc.blob);
  if (int s = context_digest(in, *provider, family_id, vc); s != kExitOk) return s;
  for (ketvo::ibbe::ByteView label : vc.labels) {
    auto key = provider->extract_user_key(label);
    if (!key) return refused(in, key.error());
    vc.user_keys.push_back({label, *key});
  }
  auto encapsulation = provider->encapsulate(vc.blob, vc.encap_seed);
  if (!encapsulation) return refused(in, encapsulation.error());
  vc.encapsulation = *encapsulation;
  if (int s = check_members(in, *provider, vc, check); s != kExitOk) return s;
  print(vectors_json(family_id, vc));
  return ketvo_cli::finish_output();
}

// ---- commands and help ----------------------------------------------------------

using ketvo_cli::HelpLine;

constexpr Option kJson[] = {{"--json", false}};
constexpr Option kBlobOptions[] = {{"--hex-labels", false}, {"--json", false}};
constexpr Option kExtractOptions[] = {
    {"--seed-file", true}, {"--hex-seed", false}, {"--hex-label", false}, {"--json", false}};
constexpr Option kPrepareOptions[] = {{"--seed-file", true},  {"--hex-seed", false},
                                      {"--blob", true},       {"--blob-file", true},
                                      {"--max-labels", true}, {"--json", false}};
constexpr Option kEncapsulateOptions[] = {{"--seed-file", true},  {"--hex-seed", false},
                                          {"--blob", true},       {"--blob-file", true},
                                          {"--encap-seed", true}, {"--json", false}};
constexpr Option kDecapsulateOptions[] = {
    {"--seed-file", true},     {"--hex-seed", false},   {"--hex-label", false},
    {"--user-key-file", true}, {"--blob", true},        {"--blob-file", true},
    {"--header", true},        {"--header-file", true}, {"--json", false}};
constexpr Option kVectorsOptions[] = {
    {"--seed-file", true},   {"--hex-seed", false},     {"--encap-seed", true}, {"--name", true},
    {"--hex-labels", false}, {"--check-members", true}, {"--json", false}};

constexpr HelpLine kSeedHelp[] = {
    {"--seed-file PATH|-",
     "read the master seed from PATH, or from standard input\n"
     "for -; the file's bytes are the seed, as they are"},
    {"--hex-seed", "the seed file holds the seed as hex text instead"},
    {"--help", "print this help"},
};
constexpr HelpLine kHelpOnly[] = {{"--help", "print this help"}};

constexpr HelpLine kInfoHelp[] = {{"--json", "print {\"abi_version\":N,\"description\":{...}}"}};
constexpr HelpLine kSelfTestHelp[] = {{"--json", "print {\"self_test\":\"pass\"}"}};
constexpr HelpLine kBlobHelp[] = {
    {"--hex-labels", "every label is given as hex"},
    {"--json", "print {\"labels\":[HEX,...],\"blob\":HEX}, labels in blob order"},
};
constexpr HelpLine kExtractHelp[] = {
    {"--hex-label", "LABEL is given as hex"},
    {"--json", "print {\"label\":HEX,\"user_key\":HEX}"},
};
constexpr HelpLine kPrepareHelp[] = {
    {"--blob HEX", "the labels blob, as made by `ketvo-ibbe blob`"},
    {"--blob-file PATH|-",
     "read the blob's hex text from PATH, or from standard\n"
     "input for -, for blobs too long for the command line"},
    {"--max-labels N", "the provider's label bound (default 4294967295)"},
    {"--json", "print {\"blob\":HEX,\"context_digest\":HEX}"},
};
constexpr HelpLine kEncapsulateHelp[] = {
    {"--blob HEX", "the labels blob"},
    {"--blob-file PATH|-",
     "read the blob's hex text from PATH, or from standard\n"
     "input for -"},
    {"--encap-seed HEX", "the encapsulation seed, may be empty (--encap-seed=)"},
    {"--json", "print {\"header\":HEX,\"secret\":HEX}"},
};
constexpr HelpLine kDecapsulateHelp[] = {
    {"--user-key-file PATH|-",
     "read the member's 64-byte user key from PATH, or from\n"
     "standard input for -, as the hex text that\n"
     "`ketvo-ibbe extract` prints"},
    {"--blob HEX", "the labels blob the header was made for"},
    {"--blob-file PATH|-",
     "read the blob's hex text from PATH, or from standard\n"
     "input for -"},
    {"--header HEX", "the 64-byte header, from `ketvo-ibbe encapsulate`"},
    {"--header-file PATH|-",
     "read the header's hex text from PATH, or from\n"
     "standard input for -"},
    {"--hex-label", "LABEL is given as hex"},
    {"--json", "print {\"secret\":HEX}"},
};
constexpr HelpLine kVectorsHelp[] = {
    {"--encap-seed HEX", "the encapsulation seed, may be empty (--encap-seed=)"},
    {"--name NAME", "the case's name, printable ASCII (default: case)"},
    {"--hex-labels", "every label is given as hex"},
    {"--check-members all|none|N",
     "decapsulate as every member (all, the default), as no\n"
     "member, or as N members of a sample that is the same\n"
     "on every run. Each check reads the whole blob, so all\n"
     "costs the square of the label count: about 5 s for\n"
     "2,500 labels and 5 minutes for 20,000; a check that\n"
     "runs for long shows its progress on standard error\n"
     "when that is a terminal"},
    {"--json", "accepted; the output is always JSON"},
};

struct Command {
  std::string_view name;
  std::string_view summary;
  std::string_view usage;
  std::string_view details;
  std::span<const HelpLine> help;
  std::span<const Option> options;
  int (*run)(const Invocation&);
  bool keyed;            // reads a master seed
  bool takes_arguments;  // LABEL arguments; the others take none
};

constexpr std::string_view kFileInputs =
    "--blob-file and --header-file read the same hex text as --blob and --header\n"
    "(surrounding whitespace ignored) from a file, or from standard input for -,\n"
    "for values too long for the command line. One option at most reads\n"
    "standard input.\n\n";

const Command kCommands[] = {
    {"info", "the ABI version and the library's description", "info [--json]",
     "Print the library's ABI version and its one-line JSON description.\n\n", kInfoHelp, kJson,
     run_info, false, false},
    {"self-test", "run the library's built-in self-test", "self-test [--json]",
     "Run the library's own broadcast with fixed inputs; exit 0 when it passes.\n\n", kSelfTestHelp,
     kJson, run_self_test, false, false},
    {"blob", "the canonical labels blob of a set of labels",
     "blob [--hex-labels] [--json] [LABEL...]",
     "Print, as hex, the one labels blob of the given labels, in any order:\n"
     "sorted by unsigned bytes (a proper prefix first) and encoded as a 4-byte\n"
     "count, then per label a 2-byte length and its bytes. With no LABEL the\n"
     "labels are the lines of standard input (no labels at all gives 00000000);\n"
     "a line's final CR (a CRLF file) is not part of its label, so give a label\n"
     "that ends in CR with --hex-labels. Empty, duplicate and over-long (> 65535\n"
     "bytes) labels are refused.\n\n",
     kBlobHelp, kBlobOptions, run_blob, false, true},
    {"extract", "the user key of a label",
     "extract --seed-file PATH|- [--hex-seed] [--hex-label] [--json] LABEL",
     "Print the 64-byte user key x||d of LABEL under the master seed.\n\n", kExtractHelp,
     kExtractOptions, run_extract, true, true},
    {"prepare", "validate a labels blob and print its context digest",
     "prepare --seed-file PATH|- [--hex-seed] [--max-labels N] [--json]\n"
     "               (--blob HEX | --blob-file PATH|-)",
     "Pass the labels blob through context preparation (1 to N labels, canonical)\n"
     "and print its 32-byte context digest. A refused blob is explained: which\n"
     "label, at which byte offset, breaks which rule.\n\n",
     kPrepareHelp, kPrepareOptions, run_prepare, true, false},
    {"encapsulate", "a header and secret for a labels blob and a seed",
     "encapsulate --seed-file PATH|- [--hex-seed] [--json]\n"
     "                   (--blob HEX | --blob-file PATH|-) --encap-seed HEX",
     "Print the 64-byte header and the 32-byte secret for the labels blob and the\n"
     "encapsulation seed, as the lines `header: HEX` and `secret: HEX`. The same\n"
     "inputs always give the same output; the encapsulation seed and the blob\n"
     "alone determine the secret, so keep the seed as secret as the secret.\n\n",
     kEncapsulateHelp, kEncapsulateOptions, run_encapsulate, true, false},
    {"decapsulate", "the secret of a header, as one label of the blob",
     "decapsulate --seed-file PATH|- [--hex-seed] [--hex-label] [--json]\n"
     "                   --user-key-file PATH|- (--blob HEX | --blob-file PATH|-)\n"
     "                   (--header HEX | --header-file PATH|-) LABEL",
     "Print the 32-byte secret that the member LABEL of the labels blob recovers\n"
     "from the header with its user key. The master seed must be the sender's:\n"
     "with another seed the library still answers, with status 0 and a different\n"
     "secret, so a wrong seed shows only as a secret that does not match. The\n"
     "user key reveals as much as the master seed, so it is read from a file,\n"
     "never from the command line.\n\n",
     kDecapsulateHelp, kDecapsulateOptions, run_decapsulate, true, true},
    {"vectors", "known-answer vectors as JSON",
     "vectors --seed-file PATH|- [--hex-seed] [--hex-labels] [--name NAME]\n"
     "               [--check-members all|none|N] --encap-seed HEX [LABEL...]",
     "Print a known-answer file with one case, in the layout of\n"
     "tests/vectors/ibbe_kat.json (see tests/vectors/FORMAT.md): the labels blob\n"
     "of the labels, its context digest, every member's user key, the header and\n"
     "the secret. The members' decapsulations (see --check-members) are checked\n"
     "before anything is printed. With no LABEL the labels are the lines of\n"
     "standard input, a final CR of a line dropped, unless standard input holds\n"
     "the master seed; then the context has no labels.\n\n",
     kVectorsHelp, kVectorsOptions, run_vectors, true, true},
};

std::string tool_version() {
  return std::string(ketvo_cli::kProgram) + " " + KETVO_IBBE_TOOL_VERSION +
         "\nbuilt with libketvo_ibbe_provider " + KETVO_IBBE_TOOL_VERSION + " (ABI version " +
         std::to_string(KETVO_IBBE_ABI_VERSION) + ")\nloaded library: ABI version " +
         std::to_string(ketvo::ibbe::abi_version()) + "\n";
}

void print_tool_help() {
  std::string text =
      "Usage: ketvo-ibbe COMMAND [OPTIONS]\n"
      "       ketvo-ibbe COMMAND --help\n"
      "       ketvo-ibbe --version\n\n"
      "Drive libketvo_ibbe_provider from a shell. Byte strings go in and out as\n"
      "hex; labels are text unless --hex-label(s) is given. The master seed and\n"
      "user keys are read from a file or standard input (--seed-file PATH|-,\n"
      "--user-key-file PATH|-), never from the command line, which every user of\n"
      "the machine can read.\n\n"
      "Commands:\n";
  for (const Command& command : kCommands) {
    std::string name(command.name);
    name.resize(13, ' ');
    text += "  " + name + std::string(command.summary) + "\n";
  }
  text +=
      "\nExit status: 0 success, 1 the library refused the input (its message on\n"
      "standard error), 2 usage error.\n";
  print(text);
}

void print_command_help(const Command& command) {
  std::string text =
      "Usage: ketvo-ibbe " + std::string(command.usage) + "\n\n" + std::string(command.details);
  const bool reads_files =
      command.name == "prepare" || command.name == "encapsulate" || command.name == "decapsulate";
  if (reads_files) text += std::string(kFileInputs);
  std::vector<HelpLine> lines(command.help.begin(), command.help.end());
  const std::span<const HelpLine> tail =
      command.keyed ? std::span<const HelpLine>(kSeedHelp) : std::span<const HelpLine>(kHelpOnly);
  lines.insert(lines.end(), tail.begin(), tail.end());
  text += ketvo_cli::format_help(lines);
  print(text);
}

const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

bool asks_for_help(std::span<char* const> args) {
  for (const char* arg : args) {
    const std::string_view a = arg;
    if (a == "--") return false;
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

int run_command(const Command& command, std::span<char* const> args) {
  if (asks_for_help(args)) {
    print_command_help(command);
    return ketvo_cli::finish_output();
  }
  auto parsed = ketvo_cli::parse_args(command.name, command.options, args);
  if (!parsed) return kExitUsage;
  const Invocation in{command.name, *parsed};
  if (int s = one_stdin_reader(in); s != kExitOk) return s;
  if (!command.takes_arguments && !parsed->positional().empty()) {
    return ketvo_cli::usage_error(command.name, "unexpected argument " + parsed->positional()[0]);
  }
  if (!ketvo::ibbe::abi_compatible()) {
    return refused(in, "the library has ABI version " + std::to_string(ketvo::ibbe::abi_version()) +
                           ", this tool was built for " + std::to_string(KETVO_IBBE_ABI_VERSION));
  }
  return command.run(in);
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char* const> args(argv + (argc > 0 ? 1 : 0), argc > 1 ? argc - 1 : 0);
  if (args.empty()) return ketvo_cli::usage_error("", "no command given");
  const std::string_view first = args[0];
  if (first == "--version") {
    print(tool_version());
    return ketvo_cli::finish_output();
  }
  if (first == "--help" || first == "-h" || first == "help") {
    const Command* command = args.size() > 1 ? find_command(args[1]) : nullptr;
    if (command != nullptr) {
      print_command_help(*command);
    } else {
      print_tool_help();
    }
    return ketvo_cli::finish_output();
  }
  const Command* command = find_command(first);
  if (command == nullptr)
    return ketvo_cli::usage_error("", "unknown command " + std::string(first));
  return run_command(*command, args.subspan(1));
}
