// SPDX-License-Identifier: Apache-2.0
// The secrets of one broadcast, worked out with OpenSSL alone, in every form
// in which they may lie in memory, and a scan of memory for them: what the
// tests of the library's wiping look for in freed blocks and on dead stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "test_support.h"

namespace ketvo_test {

// The inputs of one broadcast: a handle from |master_seed|, the user key of
// |member|, and an encapsulation for |blob| with |encap_seed|.
struct BroadcastInputs {
  Bytes master_seed;
  Bytes member;
  Bytes blob;
  Bytes encap_seed;
};

// The secret values of a broadcast. The expansions are the blocks of
// expand_message_xmd that the derivations of gamma and of k go through.
enum class Secret {
  kMasterSeed,
  kEncapSeed,
  kGammaExpansion,
  kGamma,
  kGammaMontgomery,
  kGammaOverR,  // gamma·R^-1: gamma / R^2 as held, and gamma's hash half reduced
  kGammaPlusX,  // the number d is the inverse of
  kD,
  kDMontgomery,
  kKExpansion,
  kK,
  kKMontgomery,
  kKOverR,  // k·R^-1: k's hash half reduced
};

// The numbers of a broadcast as 32 big-endian bytes each, for checking them
// against what the library hands out: x and d are the member's user key, k
// the encapsulated secret.
struct BroadcastValues {
  Bytes gamma;
  Bytes x;
  Bytes d;
  Bytes k;
};
BroadcastValues broadcast_values(const BroadcastInputs& in);

// encapsulation_input is what k is hashed from: the blob's context digest
// followed by the encapsulation seed.
Bytes encapsulation_input(const BroadcastInputs& in);

// One way in which a secret may lie in memory, named for messages.
struct SecretForm {
  Secret of;
  std::string name;
  Bytes bytes;
};

// secret_forms lists, for every secret of the broadcast: the seeds as bytes;
// every number of Fr as its 32 big-endian bytes (the ABI's form) and as
// little-endian words (the form of OpenSSL's and GMP's limbs on the machines
// this runs on), with its Montgomery form (a·2^256 mod r) for gamma, d and k,
// and the negation mod r of each; and for each expansion its b_0, b_0 XOR b_1,
// b_1 and b_2, b_1 || b_2 as a 512-bit number in little-endian words, and
// b_0, b_1 and b_2 as the words of the SHA-256 state that made them. A
// new form of a value is one more entry here; every scan picks it up.
std::vector<SecretForm> secret_forms(const BroadcastInputs& in);

// without drops the forms of the |held| secrets: the ones a piece of code
// under test keeps on purpose.
std::vector<SecretForm> without(std::vector<SecretForm> forms, std::span<const Secret> held);

// A place where memory holds part of a secret.
struct Residue {
  std::string form;
  std::size_t offset;
};

// Any kResidueWindow bytes of a form in a row count as a residue of it (the
// whole form when it is shorter), so a wipe that stops short is seen too.
inline constexpr std::size_t kResidueWindow = 8;

// find_residues returns, for each form that |memory| holds a residue of, the
// first offset at which it does.
std::vector<Residue> find_residues(std::span<const std::uint8_t> memory,
                                   const std::vector<SecretForm>& forms);

// describe lists residues as "name at offset" lines, for failure messages.
std::string describe(const std::vector<Residue>& residues);

}  // namespace ketvo_test
