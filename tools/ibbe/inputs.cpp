// SPDX-License-Identifier: Apache-2.0
#include "inputs.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "blob_diagnosis.h"

namespace ketvo_ibbe_tool {
namespace {

// A master seed file larger than this is almost certainly the wrong file.
constexpr std::size_t kMaxSeedFile = std::size_t{1} << 20;
// A user key is 128 hex digits; a file far larger than that is the wrong file.
constexpr std::size_t kMaxUserKeyFile = std::size_t{1} << 16;
// This is 2^28, or 268435456 bytes, the limit that read_labels hands to read_file when labels come
// from standard input.
constexpr std::size_t kMaxLabelInput = std::size_t{1} << 28;

// The view borrows the bytes without copying them, so |contents| must stay alive and unchanged for
// as long as the view, or anything cut from it, is in use.
std::string_view text_of(const Bytes& contents) {
  return {reinterpret_cast<const char*>(contents.data()), contents.size()};
}

// read_file reads the file or standard input that |option| names.
int read_file(const Invocation& in, std::string_view option, const std::string& path,
              std::size_t limit, Bytes& out) {
  std::string error;
  auto contents = ketvo_cli::read_all(option, path, limit, error);
  if (!contents) return usage_error(in, error);
  // Assigned only after a complete read, so a failure leaves |out| as it was and the caller has
  // just the status to pass on.
  out = std::move(*contents);
  return kExitOk;
}

// decode_hex_text decodes the hex text of a file, surrounding whitespace (a
// final newline, say) ignored; offsets in a refusal are the file's.
int decode_hex_text(const Invocation& in, const std::string& what, const Bytes& contents,
                    Bytes& out) {
  // |start| is how far the trimmed text lies into the file. Passing it on makes offsets count from
  // the file's first byte: with two leading spaces, a bad first digit is reported from offset 2,
  // not 0.
  const auto [start, text] = ketvo_cli::trimmed_range(text_of(contents));
  std::string problem;
  auto bytes = ketvo_cli::decode_hex(text, start, problem);
  // The check for encapsulate's labelled lines runs only once decoding has failed. It looks at the
  // trimmed text, so leading blank lines do not hide the label.
  if (!bytes) {
    // What `encapsulate` prints without --header-out: two labelled lines.
    if (text.starts_with("header: ") || text.starts_with("secret: ")) {
      problem =
          "it holds the \"header: \" and \"secret: \" lines that encapsulate prints; write the "
          "header alone with encapsulate --header-out FILE";
    }
    return usage_error(in, what + " is not hex: " + problem);
  }
  out = std::move(*bytes);
  return kExitOk;
}

// source_of names a file option's source for messages: "--seed-file PATH".
std::string source_of(std::string_view option, const std::string& path) {
  // A lone "-" is spelled out because in a message it would be easy to overlook as a file name.
  return std::string(option) + " " + (path == "-" ? std::string("- (standard input)") : path);
}

}  // namespace

// Options are tried in kFileOptions order and the first one set to "-" wins. A second one goes
// unnoticed here; one_stdin_reader is what refuses that case.
std::string_view stdin_reader(const Args& args) {
  for (std::string_view option : kFileOptions) {
    const std::string* path = args.value(option);
    if (path != nullptr && *path == "-") return option;
  }
  return {};
}

int one_stdin_reader(const Invocation& in) {
  std::string_view first;
  for (std::string_view option : kFileOptions) {
    const std::string* path = in.args.value(option);
    if (path == nullptr || *path != "-") continue;
    // An empty |first| means no reader has been found yet, which works because no name in
    // kFileOptions is empty. The second match falls through to the refusal, which names both
    // options.
    if (first.empty()) {
      first = option;
      continue;
    }
    return usage_error(in, std::string(first) + " - and " + std::string(option) +
                               " - cannot both read standard input; give one of them a file");
  }
  return kExitOk;
}

// The text is used untrimmed and offsets count from 0, unlike decode_hex_text, since a
// command-line value has no final newline to forgive.
int decode_hex(const Invocation& in, std::string_view what, std::string_view text, Bytes& out) {
  std::string problem;
  auto bytes = ketvo_cli::decode_hex(text, 0, problem);
  if (!bytes) return usage_error(in, std::string(what) + " is not hex: " + problem);
  out = std::move(*bytes);
  return kExitOk;
}

int required_hex(const Invocation& in, std::string_view option, Bytes& out) {
  const std::string* text = in.args.value(option);
  if (text == nullptr) return usage_error(in, std::string(option) + " HEX is required");
  return decode_hex(in, option, *text, out);
}

int load_master_seed(const Invocation& in, Bytes& seed) {
  const std::string* path = in.args.value("--seed-file");
  if (path == nullptr) {
    return usage_error(in, "--seed-file PATH|- is required (the master seed is never an argument)");
  }
  Bytes contents;
  if (int s = read_file(in, "--seed-file", *path, kMaxSeedFile, contents); s != kExitOk) return s;
  // With --hex-seed the surrounding whitespace is dropped, so a final newline does no harm.
  // Without it each byte counts: a file holding "abc" and a newline gives a seed of four bytes.
  if (in.args.flag("--hex-seed")) {
    return decode_hex_text(in, "the master seed in " + source_of("--seed-file", *path), contents,
                           seed);
  }
  // `echo seed > file` leaves a line break that is part of the seed; the
  // bytes are used as they are, as documented, but that deserves a word.
  if (!contents.empty() && contents.back() == '\n') {
    note(in, "the master seed from " + source_of("--seed-file", *path) +
                 " ends in a line break, which is part of the seed (the file's bytes are used as "
                 "they are; write it with printf rather than echo, or as hex with --hex-seed)");
  }
  seed = std::move(contents);
  return kExitOk;
}

// A user key reveals as much as the master seed, so, like the seed, it never
// comes from the command line, where every user of the machine can read it.
int load_user_key(const Invocation& in, Bytes& user_key) {
  const std::string* path = in.args.value("--user-key-file");
  if (path == nullptr) {
    return usage_error(in, "--user-key-file PATH|- is required (a user key is never an argument)");
  }
  Bytes contents;
  if (int s = read_file(in, "--user-key-file", *path, kMaxUserKeyFile, contents); s != kExitOk) {
    return s;
  }
  return decode_hex_text(in, "the user key in " + source_of("--user-key-file", *path), contents,
                         user_key);
}

// Exactly one of the two forms must be given, and both refusals come before anything is read. The
// file option's name is derived by adding "-file", so "--blob" pairs with "--blob-file".
int load_hex_input(const Invocation& in, std::string_view option, std::size_t file_limit,
                   HexInput& out) {
  const std::string file_option = std::string(option) + "-file";
  const std::string* text = in.args.value(option);
  const std::string* path = in.args.value(file_option);
  if (text != nullptr && path != nullptr) {
    return usage_error(in, "give " + std::string(option) + " or " + file_option + ", not both");
  }
  if (text != nullptr) {
    out.source = std::string(option);
    return decode_hex(in, option, *text, out.bytes);
  }
  if (path == nullptr) {
    return usage_error(in, std::string(option) + " HEX or " + file_option + " PATH|- is required");
  }
  // The source is recorded with the path, such as "--blob-file ctx.hex", because blob_detail later
  // quotes it to say which input was refused.
  out.source = file_option + " " + *path;
  Bytes contents;
  if (int s = read_file(in, file_option, *path, file_limit, contents); s != kExitOk) return s;
  return decode_hex_text(in, "the hex text of " + source_of(file_option, *path), contents,
                         out.bytes);
}

// An empty seed is the one cause recognised here; any other gives an empty string, and the
// library's message then stands alone. The dereference needs --seed-file to be present, which
// holds once load_master_seed has succeeded.
std::string seed_detail(const Invocation& in, const Bytes& seed) {
  if (!seed.empty()) return {};
  return "the master seed from --seed-file " + *in.args.value("--seed-file") + " is empty";
}

int open_provider(const Invocation& in, std::uint32_t max_labels, ketvo::ibbe::Provider& provider) {
  Bytes seed;
  if (int status = load_master_seed(in, seed); status != kExitOk) return status;
  // The library decides whether seed and bound are acceptable. |provider| is replaced only on
  // success, so after a refusal the caller's handle is unchanged.
  auto created = ketvo::ibbe::Provider::create(seed, max_labels);
  if (!created) return refused_because(in, created.error(), seed_detail(in, seed));
  provider = std::move(created).value();
  return kExitOk;
}

std::string blob_detail(const ketvo::ibbe::Error& error, const HexInput& blob,
                        std::uint32_t max_labels) {
  const std::string of = "the blob of " + blob.source;
  if (auto problem = ketvo_cli::blob_problem(blob.bytes)) {
    return problem->library_message == error.message ? of + ": " + problem->detail : "";
  }
  if (error.message == "empty context") return of + " has no labels; a context needs one or more";
  if (error.message == "too many labels") {
    const std::uint32_t count = ketvo::ibbe::LabelsBlobReader(blob.bytes).count();
    return of + " has " + std::to_string(count) + " labels, more than --max-labels " +
           std::to_string(max_labels);
  }
  return {};
}

int max_labels_option(const Invocation& in, std::uint32_t& max_labels) {
  const std::string* text = in.args.value("--max-labels");
  // The default is stored before any check, so the caller has a usable bound when the option is
  // absent.
  max_labels = kNoLabelBound;
  if (text == nullptr) return kExitOk;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text->c_str(), &end, 10);
  // strtoull alone is too lenient: it skips leading spaces and accepts a sign, turning "-1" into a
  // huge value. Requiring a digit first refuses those, the end check refuses "12x", and errno,
  // cleared beforehand, catches numbers too large for the type.
  if (text->empty() || !std::isdigit(static_cast<unsigned char>((*text)[0])) || *end != '\0' ||
      errno != 0 || value > kNoLabelBound) {
    return usage_error(in, "--max-labels takes a number from 0 to 4294967295");
  }
  max_labels = static_cast<std::uint32_t>(value);
  return kExitOk;
}

int one_label(const Invocation& in, Bytes& label) {
  const auto& positional = in.args.positional();
  if (positional.size() != 1) return usage_error(in, "give exactly one LABEL");
  if (in.args.flag("--hex-label")) return decode_hex(in, "LABEL", positional[0], label);
  // Without --hex-label the argument's bytes are the label as they stand, with no trimming.
  label.assign(positional[0].begin(), positional[0].end());
  return kExitOk;
}

// Labels are appended in input order. When there are no arguments and |stdin_free| is false,
// nothing is added and the result is still kExitOk, so a caller that needs labels must check for
// an empty list.
int read_labels(const Invocation& in, bool stdin_free, std::vector<Bytes>& labels) {
  std::vector<std::string> texts = in.args.positional();
  bool from_lines = false;
  if (texts.empty() && stdin_free) {
    // Descriptor 0 is standard input. The prompt appears only when a person is typing, and goes
    // out before the read blocks.
    if (ketvo_cli::is_terminal(0)) {
      ketvo_cli::print_error(in.who +
                             ": reading labels from standard input, one per line; end with "
                             "Ctrl-D");
    }
    Bytes input;
    if (int s = read_file(in, "labels", "-", kMaxLabelInput, input); s != kExitOk) return s;
    texts = ketvo_cli::split_lines(input);
    from_lines = true;
  }
  const bool hex = in.args.flag("--hex-labels");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Bytes label;
    if (hex) {
      const std::string what = "label " + std::to_string(i) +
                               (from_lines ? " (line " + std::to_string(i + 1) + ")" : "");
      // Whitespace around hex is ignored for arguments and lines alike; |start| keeps reported
      // offsets relative to the untrimmed text.
      const auto [start, text] = ketvo_cli::trimmed_range(texts[i]);
      std::string problem;
      auto bytes = ketvo_cli::decode_hex(text, start, problem);
      if (!bytes) return usage_error(in, what + " is not hex: " + problem);
      label = std::move(*bytes);
    } else {
      label.assign(texts[i].begin(), texts[i].end());
    }
    labels.push_back(std::move(label));
  }
  return kExitOk;
}

std::vector<ketvo::ibbe::ByteView> labels_in_blob(const Bytes& blob) {
  ketvo::ibbe::LabelsBlobReader reader(blob);
  std::vector<ketvo::ibbe::ByteView> labels;
  for (const ketvo::ibbe::ByteView label : reader) labels.push_back(label);
  return labels;
}

}  // namespace ketvo_ibbe_tool
