// SPDX-License-Identifier: Apache-2.0
// The checks of a conformance run's groups (group_table.h lists the groups).
// Groups 1 to 8 are the contract that every backend of the family owes a
// host; group 9 is exact agreement with the reference, for backends that
// claim its semantics; group 10 refuses the candidate's allocations, at the
// level it declares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "group_result.h"
#include "provider_call.h"
#include "provider_library.h"
#include "session.h"

namespace conform {

struct GroupConfig {
  Bytes seed;                  // picks the generated cases
  std::uint32_t max_size = 0;  // one more context of this many labels; 0 for none
  unsigned threads = 0;        // group 7's threads; 0: twice the processors, 8 to 64
  std::string vectors_path;    // the known-answer file; empty when none
  // The longest label of the block-boundary round trips (at most 65,535).
  std::size_t longest_boundary_label = 65535;
  // The round trips over contexts of 65,536 and 65,537 labels, which a
  // file of written calls leaves out (megabytes of blobs).
  bool wide_contexts = true;
  // Exact agreement runs in this run too: the contract's round trips leave
  // the block-boundary labels above 200 bytes to it, which compares their
  // bytes (and so everything the round trips would check) at less cost.
  bool exact_level_follows = false;
  // The self-test group passed in this run: a self-test that fails or hangs
  // is its fault, so the out-of-memory group refuses the self-test's
  // allocations only then.
  bool self_test_passed = false;
};

// The handle most cases run on, and the well-formed context they use.
HandleRecipe default_handle();
std::vector<Bytes> three_labels();

GroupResult check_loading(const ProviderLibrary& candidate);
// claims_reference_semantics: the candidate's description declares the
// reference's header_semantics and user_key_semantics.
bool claims_reference_semantics(const ProviderApi& reference, const ProviderApi& candidate);
// declared_semantics shows what a description declares, for the report.
std::string declared_semantics(const ProviderApi& api);
void check_frame(Session& s, const ProviderApi& reference);
// check_fresh_frame: free(NULL), the error text before any failure, the key
// of the empty label and a context without labels, as the first calls into
// a freshly loaded candidate.
void check_fresh_frame(Session& s);
void check_size_queries(Session& s, const GroupConfig& config);
void check_refusals(Session& s, const GroupConfig& config);
// check_error_text_tails: a failure's error text is the same after every
// other failure, with a longer message or a shorter one.
void check_error_text_tails(Session& s);
void check_determinism(Session& s, const GroupConfig& config);
// check_independent_handles: two live handles from different master seeds,
// used in turn, and the buffer of a seed overwritten after new: a handle's
// answers never change.
void check_independent_handles(Session& s);
void check_round_trips(Session& s, const GroupConfig& config);
// check_block_boundaries: the part of the round trips whose labels and seeds
// have every length next to a SHA-256 block boundary.
void check_block_boundaries(Session& s, const GroupConfig& config);
void check_threads(Session& s, const GroupConfig& config);
void check_self_test(Session& s);
// check_out_of_memory: every operation on a small case with each of its
// heap allocations refused in turn; needs the heap count.
void check_out_of_memory(Session& s, const GroupConfig& config);
// check_leak_batches: each operation's small case in batches of many calls
// on one handle; the heap it holds must not grow over each batch after the
// first. Needs the heap count.
void check_leak_batches(Session& s);
// check_exact runs the cases of groups 3 to 8 at the exact level, then the
// unreduced halves and the known-answer file when there is one.
void check_exact(Session& s, const GroupConfig& config);
// check_unreduced_halves: decapsulations with one half of the key or the
// header unreduced (plus r, plus 2r, all bits set) or with one byte changed.
void check_unreduced_halves(Session& s);

// The malformed labels blobs that every parser of the family refuses.
struct MalformedBlob {
  const char* what;
  Bytes blob;
};
std::vector<MalformedBlob> malformed_blobs();

}  // namespace conform
