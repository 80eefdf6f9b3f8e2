// SPDX-License-Identifier: Apache-2.0
// RFC 9380 expand_message_xmd (SHA-256, 64 bytes) and hash_to_field with
// L = 64 over OpenSSL's EVP digest and big numbers, sharing no code with the
// library.
#include "broadcast_secrets.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "openssl_owners.h"

namespace ketvo_test {
namespace {

// Recomputes the numbers of one broadcast from its inputs, then searches raw memory for traces of
// them. Seeds and labels are expanded by hashing, reduced modulo the group order and combined;
// each result is then spelled in several encodings, and that list, less the entries a test
// expects, drives the scan. Between helpers numbers travel as 32 big-endian bytes, and no mutable
// state is shared. OpenSSL failures are recorded as test expectations without stopping the run, so
// results mean something only while those expectations hold.
constexpr char kModulusHex[] = "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001";
constexpr std::string_view kGammaTag = "KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/GAMMA/v27";
constexpr std::string_view kIdentityTag = "KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/H-ID/v27";
constexpr std::string_view kEncapTag = "KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/ENCAP/v27";
constexpr std::string_view kFamilyId = "ibbe_delerablee_bls12_381_mcl_v1";
constexpr std::size_t kFrBytes = 32;

Bytes sha256_of(std::initializer_list<Bytes> pieces) {
  Bytes out(32);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int len = 0;
  // Once a step fails, the short-circuit keeps later calls from running, so a null context is
  // never used; freeing null is harmless.
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  for (const Bytes& piece : pieces) {
    ok = ok && EVP_DigestUpdate(ctx, piece.data(), piece.size()) == 1;
  }
  ok = ok && EVP_DigestFinal_ex(ctx, out.data(), &len) == 1 && len == out.size();
  EVP_MD_CTX_free(ctx);
  EXPECT_TRUE(ok) << "OpenSSL SHA-256 failed";
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes xor_of(const Bytes& a, const Bytes& b) {
  // The first operand sets the length, so the second must be at least as long; here both are
  // 32-byte digests.
  Bytes out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

// The blocks of one 64-byte expansion: uniform = b1 || b2.
struct Expansion {
  Bytes b0, b1, b2;
};

Expansion expand(const Bytes& msg, std::string_view tag) {
  Bytes dst_prime(tag.begin(), tag.end());
  // The tag's length goes in one byte, so a tag may have at most 255 bytes. The gamma tag has 51,
  // which appends 0x33.
  dst_prime.push_back(static_cast<std::uint8_t>(tag.size()));
  Expansion e;
  // The 64 zero bytes fill one SHA-256 input block, 0x00 0x40 is the output length 64 in two
  // bytes, and the last 0x00 is the block counter.
  e.b0 = sha256_of({Bytes(64, 0), msg, Bytes{0x00, 0x40, 0x00}, dst_prime});
  e.b1 = sha256_of({e.b0, Bytes{0x01}, dst_prime});
  // Mixing b0 back in chains the blocks. Two 32-byte digests make up the 64 bytes asked for, so
  // the expansion ends here.
  e.b2 = sha256_of({xor_of(e.b0, e.b1), Bytes{0x02}, dst_prime});
  return e;
}

Bn modulus() {
  BIGNUM* r = nullptr;
  // With a null pointer BN_hex2bn allocates the number, and it returns the digits read: 64 for the
  // whole constant.
  EXPECT_EQ(BN_hex2bn(&r, kModulusHex), 64);
  return Bn(r);
}

Bn number(const Bytes& big_endian) {
  return Bn(BN_bin2bn(big_endian.data(), static_cast<int>(big_endian.size()), nullptr));
}

Bytes fr_bytes(const BIGNUM* a) {
  Bytes out(kFrBytes);
  // Pads with leading zeros, so 5 becomes 31 zero bytes and 0x05; a number too wide for 32 bytes
  // returns -1 and fails the expectation.
  EXPECT_EQ(BN_bn2binpad(a, out.data(), static_cast<int>(out.size())), 32);
  return out;
}

// hash_to_fr with the library's rule for gamma and k: 0 becomes 1.
Bn reduce_uniform(const Expansion& e, bool zero_to_one) {
  // b1 is the high half of a 512-bit big-endian number; swapping the halves would give another
  // residue.
  const Bn v = number(concat(e.b1, e.b2));
  const Bn r = modulus();
  const BnCtx ctx(BN_CTX_new());
  Bn out(BN_new());
  EXPECT_EQ(BN_nnmod(out.get(), v.get(), r.get(), ctx.get()), 1);
  if (zero_to_one && BN_is_zero(out.get())) BN_one(out.get());
  return out;
}

using BinaryOp = int (*)(BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*);

Bytes fr_op(BinaryOp op, const Bytes& a, const Bytes& b) {
  const Bn x = number(a), y = number(b), r = modulus(), out(BN_new());
  const BnCtx ctx(BN_CTX_new());
  EXPECT_EQ(op(out.get(), x.get(), y.get(), r.get(), ctx.get()), 1);
  return fr_bytes(out.get());
}

Bytes fr_inverse(const Bytes& a) {
  const Bn x = number(a), r = modulus();
  const BnCtx ctx(BN_CTX_new());
  const Bn out(BN_mod_inverse(nullptr, x.get(), r.get(), ctx.get()));
  EXPECT_NE(out, nullptr);
  // Zero has no inverse: the expectation fails and 32 zero bytes keep the result's length valid.
  return out ? fr_bytes(out.get()) : Bytes(kFrBytes);
}

// Computes 0 - a mod r, so 1 becomes r - 1 and 0 stays 0.
Bytes fr_negation(const Bytes& a) { return fr_op(BN_mod_sub, Bytes(kFrBytes), a); }

// a·2^256 mod r.
Bytes montgomery_form(const Bytes& a) {
  const Bn x = number(a), r = modulus();
  const BnCtx ctx(BN_CTX_new());
  // The shift comes before the reduction, so the number may grow to 512 bits. For a = 1 the result
  // is 2^256 - 2r.
  EXPECT_EQ(BN_lshift(x.get(), x.get(), 256), 1);
  EXPECT_EQ(BN_nnmod(x.get(), x.get(), r.get(), ctx.get()), 1);
  return fr_bytes(x.get());
}

// a·R^-1 mod r, R = 2^256: the held form of a / R^2.
Bytes over_r(const Bytes& a) {
  const Bn x = number(a), r = modulus(), big_r(BN_new()), r_inverse(BN_new());
  const BnCtx ctx(BN_CTX_new());
  EXPECT_TRUE(big_r && r_inverse && BN_set_bit(big_r.get(), 256) == 1);
  EXPECT_NE(BN_mod_inverse(r_inverse.get(), big_r.get(), r.get(), ctx.get()), nullptr);
  EXPECT_EQ(BN_mod_mul(x.get(), x.get(), r_inverse.get(), r.get(), ctx.get()), 1);
  return fr_bytes(x.get());
}

// Reversing the whole number puts its least significant byte first, which matches little-endian
// limbs of any width stored lowest first.
Bytes reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

// A number of Fr and its negation, each in both byte orders.
void add_number(std::vector<SecretForm>& out, Secret of, const std::string& name,
                const Bytes& big_endian) {
  const Bytes negation = fr_negation(big_endian);
  out.push_back({of, name + " (big-endian)", big_endian});
  out.push_back({of, name + " (little-endian words)", reversed(big_endian)});
  out.push_back({of, "-" + name + " (big-endian)", negation});
  out.push_back({of, "-" + name + " (little-endian words)", reversed(negation)});
}

// A digest as a SHA-256 state holds it once the digest is done: its eight
// 32-bit words, each in the machine's order.
Bytes as_state_words(const Bytes& digest) {
  Bytes out(digest.size());
  for (std::size_t i = 0; i < digest.size(); i += 4) {
    // Bytes turn round inside each word while the words keep their order: 01 02 03 04 becomes 04
    // 03 02 01. The length must be a multiple of 4.
    for (std::size_t j = 0; j < 4; ++j) out[i + j] = digest[i + 3 - j];
  }
  return out;
}

void add_expansion(std::vector<SecretForm>& out, Secret of, const std::string& name,
                   const Expansion& e) {
  out.push_back({of, name + " b_0", e.b0});
  out.push_back({of, name + " b_0 XOR b_1", xor_of(e.b0, e.b1)});
  out.push_back({of, name + " b_1", e.b1});
  out.push_back({of, name + " b_2", e.b2});
  out.push_back({of, name + " b_1 || b_2 (little-endian words)", reversed(concat(e.b1, e.b2))});
  for (const auto& [block, digest] : {std::pair{"b_0", &e.b0}, {"b_1", &e.b1}, {"b_2", &e.b2}}) {
    out.push_back({of, name + " " + block + " as a SHA-256 state", as_state_words(*digest)});
  }
}

// The copy allows any alignment. Forms and memory are both read this way, so equal bytes give
// equal words on any machine.
std::uint64_t window_at(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
static_assert(kResidueWindow == sizeof(std::uint64_t), "a window is read as one word");

}  // namespace

Bytes encapsulation_input(const BroadcastInputs& in) {
  Bytes family(kFamilyId.begin(), kFamilyId.end());
  // The zero byte separates the family name from the blob in the digest's input.
  family.push_back(0x00);
  return concat(sha256_of({family, in.blob}), in.encap_seed);
}

BroadcastValues broadcast_values(const BroadcastInputs& in) {
  BroadcastValues v;
  v.gamma = fr_bytes(reduce_uniform(expand(in.master_seed, kGammaTag), true).get());
  // x may stay 0, since gamma is never 0 and gamma + x can then still be inverted.
  v.x = fr_bytes(reduce_uniform(expand(in.member, kIdentityTag), false).get());
  v.d = fr_inverse(fr_op(BN_mod_add, v.gamma, v.x));
  v.k = fr_bytes(reduce_uniform(expand(encapsulation_input(in), kEncapTag), true).get());
  return v;
}

std::vector<SecretForm> secret_forms(const BroadcastInputs& in) {
  const BroadcastValues v = broadcast_values(in);
  std::vector<SecretForm> forms;
  forms.push_back({Secret::kMasterSeed, "the master seed", in.master_seed});
  forms.push_back({Secret::kEncapSeed, "the encapsulation seed", in.encap_seed});
  add_expansion(forms, Secret::kGammaExpansion, "gamma's expansion",
                expand(in.master_seed, kGammaTag));
  add_number(forms, Secret::kGamma, "gamma", v.gamma);
  add_number(forms, Secret::kGammaMontgomery, "gamma in Montgomery form", montgomery_form(v.gamma));
  add_number(forms, Secret::kGammaOverR, "gamma / R", over_r(v.gamma));
  add_number(forms, Secret::kGammaPlusX, "gamma + x", fr_op(BN_mod_add, v.gamma, v.x));
  add_number(forms, Secret::kD, "d", v.d);
  add_number(forms, Secret::kDMontgomery, "d in Montgomery form", montgomery_form(v.d));
  add_expansion(forms, Secret::kKExpansion, "k's expansion",
                expand(encapsulation_input(in), kEncapTag));
  add_number(forms, Secret::kK, "k", v.k);
  add_number(forms, Secret::kKMontgomery, "k in Montgomery form", montgomery_form(v.k));
  add_number(forms, Secret::kKOverR, "k / R", over_r(v.k));
  return forms;
}

std::vector<SecretForm> without(std::vector<SecretForm> forms, std::span<const Secret> held) {
  // Matches the kind of secret, not its bytes: holding kGamma drops its four forms but leaves
  // those of kGammaMontgomery.
  std::erase_if(forms, [&](const SecretForm& f) {
    return std::find(held.begin(), held.end(), f.of) != held.end();
  });
  return forms;
}

// Every window of every form goes into one table, so memory is read once,
// one word at each offset.
std::vector<Residue> find_residues(std::span<const std::uint8_t> memory,
                                   const std::vector<SecretForm>& forms) {
  // A multimap, because forms can share a window and each of them must be reported.
  std::unordered_multimap<std::uint64_t, std::size_t> windows;
  std::vector<std::size_t> short_forms;
  for (std::size_t f = 0; f < forms.size(); ++f) {
    const Bytes& b = forms[f].bytes;
    if (b.size() < kResidueWindow) {
      short_forms.push_back(f);
      continue;
    }
    // Windows overlap at every byte, so a 32-byte form gives 25 of them and a surviving piece is
    // found wherever it begins.
    for (std::size_t i = 0; i + kResidueWindow <= b.size(); ++i) {
      // Zero bytes say nothing of a secret: memory is mostly made of them.
      if (const std::uint64_t w = window_at(b.data() + i); w != 0) windows.emplace(w, f);
    }
  }
  // The memory's size is no valid offset, so it marks a form not found.
  std::vector<std::size_t> first(forms.size(), memory.size());
  // Steps by one byte, as a residue may lie at any alignment; adding on the left avoids underflow
  // when memory is shorter than a window.
  for (std::size_t at = 0; at + kResidueWindow <= memory.size(); ++at) {
    const std::uint64_t w = window_at(memory.data() + at);
    if (w == 0) continue;
    const auto [begin, end] = windows.equal_range(w);
    for (auto it = begin; it != end; ++it) first[it->second] = std::min(first[it->second], at);
  }
  for (std::size_t f : short_forms) {
    const Bytes& b = forms[f].bytes;
    const auto it = std::search(memory.begin(), memory.end(), b.begin(), b.end());
    // Searching for an empty form would match at the start, so it is ruled out here.
    if (!b.empty() && it != memory.end()) {
      first[f] = static_cast<std::size_t>(it - memory.begin());
    }
  }
  std::vector<Residue> found;
  for (std::size_t f = 0; f < forms.size(); ++f) {
    // Results follow the order of the forms, not of the offsets.
    if (first[f] < memory.size()) found.push_back({forms[f].name, first[f]});
  }
  return found;
}

std::string describe(const std::vector<Residue>& residues) {
  std::string text;
  // Each entry starts with a newline, so the text can follow a message directly; no residues give
  // an empty string.
  for (const Residue& r : residues) {
    text += "\n  " + r.form + " at offset " + std::to_string(r.offset);
  }
  return text;
}

}  // namespace ketvo_test
