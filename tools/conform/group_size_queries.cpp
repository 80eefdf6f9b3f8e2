// SPDX-License-Identifier: Apache-2.0
// Group 3: the size-query convention on every output buffer of every
// function. A null buffer reports the size with status 1; a buffer with a
// capacity of 0 or one byte short reports it with -1 and leaves the error
// text alone (status 1 comes only with a null buffer); exact and larger
// capacities succeed and touch nothing past the result; encapsulation
// settles its two buffers in argument order.
#include <cstdint>

#include "groups.h"

namespace conform {
namespace {

// The capacities tried on one buffer of |required| bytes. A null buffer's
// length starts at 0 once and at SIZE_MAX once, never at the size it must
// report, so a query that does not write the size is seen.
enum class Capacity { kNullFromZero, kNullFromMax, kZero, kOneShort, kExact, kLarger };
constexpr Capacity kCapacities[] = {Capacity::kNullFromZero, Capacity::kNullFromMax,
                                    Capacity::kZero,         Capacity::kOneShort,
                                    Capacity::kExact,        Capacity::kLarger};

Call with_capacity(Call call, std::size_t index, Capacity c) {
  OutputSlot& o = call.outputs[index];
  switch (c) {
    case Capacity::kNullFromZero:
      o.null_buffer = true;
      o.capacity = 0;
      break;
    case Capacity::kNullFromMax:
      o.null_buffer = true;
      o.capacity = SIZE_MAX;
      break;
    case Capacity::kZero:
      // A real buffer that holds nothing: not a size query.
      o.capacity = 0;
      break;
    case Capacity::kOneShort:
      o.capacity -= 1;
      break;
    case Capacity::kExact:
      break;
    case Capacity::kLarger:
      o.capacity += 37;
      break;
  }
  return call;
}

// Every capacity on every sized buffer of |call|, made on both sides with
// each side's own inputs.
void each_capacity(Session& s, const Call& ref_call, const Call& cand_call) {
  for (std::size_t i = 0; i < ref_call.outputs.size(); ++i) {
    if (ref_call.fn == Fn::kPrepareContext && i == 1) continue;  // the digest has no length
    for (const Capacity c : kCapacities) {
      s.both(with_capacity(ref_call, i, c), with_capacity(cand_call, i, c));
    }
  }
}

// info: the candidate's description has a length of its own, so its size
// query is checked against the size the candidate reports.
void check_info(Session& s) {
  // The description is each backend's own, so exact agreement leaves it out.
  if (s.level() == Level::kExact) return;
  Call null_out = info_call(0);
  null_out.outputs[0].null_buffer = true;
  const Outcome size = s.on_candidate(null_out);
  const std::size_t n = size.lengths[0];
  s.expect(size.status == 1 && n > 0 && size.error_after == size.error_before,
           describe_call(null_out) + ": reference 1 and the size; candidate " +
               describe_outcome(null_out, size));
  if (n == 0) return;
  struct InfoCase {
    std::size_t capacity;
    std::int32_t status;
  };
  for (const InfoCase& c :
       {InfoCase{0, -1}, InfoCase{n - 1, -1}, InfoCase{n, 0}, InfoCase{n + 39, 0}}) {
    const Call call = info_call(c.capacity);
    const Outcome got = s.on_candidate(call);
    s.expect(got.status == c.status && got.lengths[0] == n && got.damage.empty() &&
                 got.error_after == got.error_before,
             describe_call(call) + ": reference " + std::to_string(c.status) + " with length " +
                 std::to_string(n) + " and the error text unchanged; candidate " +
                 describe_outcome(call, got));
  }
  Call null_len = info_call(n);
  null_len.outputs[0].null_length = true;
  const Outcome got = s.on_candidate(null_len);
  s.expect(got.status == -1 && got.damage.empty() && got.error_after == got.error_before,
           describe_call(null_len) + ": reference -1, nothing written; candidate " +
               describe_outcome(null_len, got));
}

// Sizes are settled before the blob is parsed in encapsulation and
// decapsulation, after it in preparation.
void check_order_with_bad_blob(Session& s, const Bytes& key, const Bytes& ref_key,
                               const Bytes& header, const Bytes& ref_header) {
  const HandleRecipe h = default_handle();
  const Bytes bad = {0, 0, 0, 1, 0};
  Call encap = encapsulate_call(h, bad, bytes_of("seed"));
  encap.outputs[0].null_buffer = true;
  s.both(encap);
  encap.outputs[0].null_buffer = false;
  encap.outputs[1].null_buffer = true;
  s.both(encap);
  Call ref_decap = decapsulate_call(h, bytes_of("beta"), ref_key, bad, ref_header);
  Call decap = decapsulate_call(h, bytes_of("beta"), key, bad, header);
  ref_decap.outputs[0].null_buffer = decap.outputs[0].null_buffer = true;
  s.both(ref_decap, decap);
  Call prepare = prepare_call(h, bad);
  prepare.outputs[0].null_buffer = true;
  s.both(prepare);
}

// Both buffers of encapsulation at once: the header decides first.
void check_encapsulation_order(Session& s, const Bytes& blob) {
  const Call base = encapsulate_call(default_handle(), blob, bytes_of("seed"));
  for (const Capacity header :
       {Capacity::kNullFromZero, Capacity::kNullFromMax, Capacity::kZero, Capacity::kOneShort}) {
    for (const Capacity secret : kCapacities) {
      s.both(with_capacity(with_capacity(base, 0, header), 1, secret));
    }
  }
  s.both(with_capacity(with_capacity(base, 0, Capacity::kLarger), 1, Capacity::kLarger));
}

}  // namespace

void check_size_queries(Session& s, const GroupConfig&) {
  check_info(s);
  const HandleRecipe h = default_handle();
  const Bytes blob = encode_blob(three_labels());
  const Bytes label = bytes_of("beta");

  each_capacity(s, prepare_call(h, blob), prepare_call(h, blob));
  const Call extract = extract_call(h, label);
  each_capacity(s, extract, extract);
  const Bytes key = s.on_candidate(extract).outputs[0];
  each_capacity(s, encapsulate_call(h, blob, bytes_of("seed")),
                encapsulate_call(h, blob, bytes_of("seed")));
  check_encapsulation_order(s, blob);
  const Bytes header = s.on_candidate(encapsulate_call(h, blob, bytes_of("seed"))).outputs[0];

  // Decapsulation needs a key and a header that each side made itself.
  const Bytes ref_key = s.on_reference(extract).outputs[0];
  const Bytes ref_header = s.on_reference(encapsulate_call(h, blob, bytes_of("seed"))).outputs[0];
  each_capacity(s, decapsulate_call(h, label, ref_key, blob, ref_header),
                decapsulate_call(h, label, key, blob, header));
  check_order_with_bad_blob(s, key, ref_key, header, ref_header);
}

}  // namespace conform
