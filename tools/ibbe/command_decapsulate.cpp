// SPDX-License-Identifier: Apache-2.0
// ketvo-ibbe decapsulate: the secret of a header, as one member of the blob.
#include "inputs.h"

namespace ketvo_ibbe_tool {
namespace {

// decapsulation_detail adds the sizes to a length refusal, or explains a
// refused blob.
std::string decapsulation_detail(const ketvo::ibbe::Error& error, const Bytes& user_key,
                                 const HexInput& blob, const HexInput& header) {
  // The library's message text selects the explanation, so this string must match it exactly. With
  // any other wording a length refusal would be handed to blob_detail, which is not given the key
  // or the header.
  if (error.message == "bad key or header length") {
    return "the user key has " + std::to_string(user_key.size()) + " bytes and the header (" +
           header.source + ") " + std::to_string(header.bytes.size()) + "; a user key has " +
           std::to_string(KETVO_IBBE_USER_KEY_LEN) + " bytes and a header " +
           std::to_string(KETVO_IBBE_HEADER_LEN);
  }
  // The bound must be the one run_decapsulate opens the provider with, so that the explanation
  // applies the same limit as the library did.
  return blob_detail(error, blob, kNoLabelBound);
}

// Collects four inputs, opens a provider and asks it for the secret. Each step returns its own
// exit status as soon as it fails, so the first bad input decides the message and the provider is
// opened only once the label, user key, blob and header have all been loaded.
int run_decapsulate(const Invocation& in) {
  Bytes label;
  Bytes user_key;
  HexInput blob;
  HexInput header;
  if (int s = one_label(in, label); s != kExitOk) return s;
  if (int s = load_user_key(in, user_key); s != kExitOk) return s;
  if (int s = load_hex_input(in, "--blob", kMaxBlobFile, blob); s != kExitOk) return s;
  if (int s = load_hex_input(in, "--header", kMaxHeaderFile, header); s != kExitOk) return s;
  ketvo::ibbe::Provider provider;
  // 4294967295 is the largest value that the blob's 4-byte count can hold, so the handle's bound
  // never rules out a blob for having too many labels.
  if (int s = open_provider(in, kNoLabelBound, provider); s != kExitOk) return s;
  auto secret = provider.decapsulate(label, user_key, blob.bytes, header.bytes);
  if (!secret) {
    // The sizes and sources of the inputs are still at hand here, which lets the detail name
    // actual lengths beside the library's fixed message.
    return refused_because(in, secret.error(),
                           decapsulation_detail(secret.error(), user_key, blob, header));
  }
  const std::string hex = ketvo_cli::to_hex(*secret);
  return answer(in, Json{{"secret", hex}}, hex);
}

// The flag after each name tells whether the option takes a value. The blob and the header each
// have two spellings, hex on the command line or a file, while the user key has only the file
// form.
constexpr ketvo_cli::Option kOptions[] = {
    {"--seed-file", true},     {"--hex-seed", false},   {"--hex-label", false},
    {"--user-key-file", true}, {"--blob", true},        {"--blob-file", true},
    {"--header", true},        {"--header-file", true}, {"--json", false}};
constexpr ketvo_cli::HelpLine kHelp[] = {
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
     "standard input for -, as encapsulate --header-out\n"
     "writes it"},
    {"--hex-label", "LABEL is given as hex"},
    {"--json", "print {\"secret\":HEX}"},
};

}  // namespace

const Command kDecapsulateCommand{
    "decapsulate",
    "the secret of a header, as one label of the blob",
    "decapsulate --seed-file PATH|- [--hex-seed] [--hex-label] [--json]\n"
    "                   --user-key-file PATH|- (--blob HEX | --blob-file PATH|-)\n"
    "                   (--header HEX | --header-file PATH|-) LABEL",
    "Print the 32-byte secret that the member LABEL of the labels blob recovers\n"
    "from the header with its user key. The master seed must be the sender's:\n"
    "with another seed the library still answers, with status 0 and a different\n"
    "secret, so a wrong seed shows only as a secret that does not match. The\n"
    "user key reveals as much as the master seed, so it is read from a file,\n"
    "never from the command line.\n\n",
    kHelp,
    kOptions,
    run_decapsulate,
    /*keyed=*/true,
    /*takes_arguments=*/true,
    /*reads_hex_files=*/true};

}  // namespace ketvo_ibbe_tool
