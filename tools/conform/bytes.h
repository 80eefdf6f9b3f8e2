// SPDX-License-Identifier: Apache-2.0
// Byte strings, hex text, labels blobs and the seeded generator that every
// group of the conformance run draws its cases from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace conform {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text);
std::string hex(const Bytes& bytes);
// short_hex shows at most the first 8 bytes and, when it cuts, the length, so
// that a report line stays readable: "616c706861" or "00000003…[24]".
std::string short_hex(const Bytes& bytes);
// byte_difference shows where two byte strings part: the first differing
// offset and the bytes around it on both sides, "at byte 37 of 64:
// reference …0a0b[0c]0d0e…, candidate …0a0b[ff]0d0e…", or how their lengths
// differ; "" when they are equal. |names| are the two sides' names.
struct SideNames {
  std::string_view first = "reference";
  std::string_view second = "candidate";
};
std::string byte_difference(const Bytes& reference, const Bytes& candidate,
                            const SideNames& names = {});
// from_hex accepts upper- and lower-case digits; nullopt for anything else.
std::optional<Bytes> from_hex(std::string_view text);

// printable escapes every byte outside printable ASCII as \xNN, so that text
// a candidate hands back cannot break a report line.
std::string printable(std::string_view text);

// encode_blob is the labels blob of |labels|, a set that a blob holds (each
// label of 1 to 65,535 bytes, no two equal) given in blob order, as
// build_labels_blob of ketvo_ibbe_provider.hpp encodes it. Any other list is
// a mistake of the checker's own and throws std::logic_error.
Bytes encode_blob(const std::vector<Bytes>& labels);
// unchecked_blob writes |labels| as a blob in the order given, counted and
// without checks: for blobs that break the format on purpose.
Bytes unchecked_blob(const std::vector<Bytes>& labels);
// canonical puts |labels| in blob order, as build_labels_blob orders them,
// and drops duplicates; an empty label, which no blob holds, comes first.
std::vector<Bytes> canonical(std::vector<Bytes> labels);
// count_field is the count that opens |blob|, as LabelsBlobReader reads it;
// 0 for a blob too short to hold one.
std::uint32_t count_field(const Bytes& blob);
Bytes concat(const Bytes& a, const Bytes& b);

// add_order adds |times| * r, r the order of the scalar field, to the 32-byte
// big-endian number at |offset| of |value|: the same residue, unreduced.
// Returns false, with |value| unchanged, when the sum needs more than 32
// bytes.
bool add_order(Bytes& value, std::size_t offset, unsigned times);

// Rng is splitmix64: small, fast and the same on every platform, so a seed
// names the same cases everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  static Rng from_bytes(const Bytes& seed, std::uint64_t stream);
  std::uint64_t next();
  // below returns a value in [0, bound); bound must be positive.
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }
  Bytes bytes(std::size_t len);

 private:
  std::uint64_t state_;
};

}  // namespace conform
