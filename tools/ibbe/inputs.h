// SPDX-License-Identifier: Apache-2.0
// The inputs that ketvo-ibbe's commands share, read and checked in one
// place: the master seed and a user key from files, blobs and headers as hex
// on the command line or in a file, labels from the arguments or standard
// input, and the numeric options. Each returns kExitOk, or the exit status
// after it has said what is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"

namespace ketvo_ibbe_tool {

// A blob file holds hex text: two digits a byte, so 128 MiB of blob at most.
inline constexpr std::size_t kMaxBlobFile = std::size_t{1} << 28;
// A header is 128 hex digits; a file far larger than that is the wrong file.
inline constexpr std::size_t kMaxHeaderFile = std::size_t{1} << 16;

// The options that read a file or, for "-", standard input.
inline constexpr std::string_view kFileOptions[] = {"--seed-file", "--user-key-file", "--blob-file",
                                                    "--header-file"};

// stdin_reader names the option that reads standard input, or is empty.
std::string_view stdin_reader(const Args& args);
// one_stdin_reader refuses two options that would both read standard input.
int one_stdin_reader(const Invocation& in);

// decode_hex decodes |text|, the value of |what|; a usage error says where
// and why it is not hex.
int decode_hex(const Invocation& in, std::string_view what, std::string_view text, Bytes& out);
// required_hex decodes the value of |option|, which must be given.
int required_hex(const Invocation& in, std::string_view option, Bytes& out);

// load_master_seed reads --seed-file: the file's bytes as they are, or its
// hex text with --hex-seed.
int load_master_seed(const Invocation& in, Bytes& seed);
// load_user_key reads --user-key-file, the hex text that `extract` prints.
int load_user_key(const Invocation& in, Bytes& user_key);

// HexInput is a byte string given as hex, on the command line (--blob HEX) or
// in a file (--blob-file PATH|-), with the name of where it came from.
struct HexInput {
  Bytes bytes;
  std::string source;
};
// load_hex_input reads |option| HEX or |option|-file PATH|-; the file holds
// the same hex text, surrounding whitespace (a final newline) ignored.
int load_hex_input(const Invocation& in, std::string_view option, std::size_t file_limit,
                   HexInput& out);

// open_provider reads the master seed and creates a handle with |max_labels|.
int open_provider(const Invocation& in, std::uint32_t max_labels, ketvo::ibbe::Provider& provider);
// seed_detail says why a master seed was refused when the reason is plain.
std::string seed_detail(const Invocation& in, const Bytes& seed);

// blob_detail explains a refused blob: where the first broken rule is, or how
// the label count misses the provider's bounds.
std::string blob_detail(const ketvo::ibbe::Error& error, const HexInput& blob,
                        std::uint32_t max_labels);

// max_labels_option reads --max-labels (default: no bound).
int max_labels_option(const Invocation& in, std::uint32_t& max_labels);
// one_label reads the single LABEL argument, as hex with --hex-label.
int one_label(const Invocation& in, Bytes& label);
// read_labels takes the labels from the arguments or, when there are none
// and |stdin_free|, from the lines of standard input.
int read_labels(const Invocation& in, bool stdin_free, std::vector<Bytes>& labels);
// labels_in_blob lists the labels of a blob that build_labels_blob made, in
// blob order.
std::vector<ketvo::ibbe::ByteView> labels_in_blob(const Bytes& blob);

}  // namespace ketvo_ibbe_tool
