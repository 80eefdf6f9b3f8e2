// SPDX-License-Identifier: Apache-2.0
#include "random_cases.h"

#include <algorithm>

#include "cases.h"
#include "groups.h"
#include "isolated_run.h"
#include "ketvo_ibbe_provider.hpp"
#include "leak_check.h"
#include "session.h"

namespace conform {
namespace {

// How a key or header that a side made for itself is changed before use.
// Only the exact level changes them: what a changed half does is the
// reference's semantics, not the family's contract.
enum class Mutation { kNone, kFlipByte, kUnreducedFirstHalf, kRandomFirstHalf };

// One generated case, kept as a recipe rather than a finished call. For a decapsulation with
// side_key or side_header set, inputs[1] or inputs[3] of |call| hold random bytes only until a
// side's own output replaces them. The mutations, flip_at and random_half are drawn once and kept
// here, so that both sides get the same change and a replay repeats it.
struct RandomCase {
  Call call;
  Bytes valid_blob;          // the context the side-made key and header belong to
  bool side_key = false;     // decapsulation: the side extracts the key itself
  bool side_header = false;  // decapsulation: the side encapsulates the header itself
  Mutation key_mutation = Mutation::kNone;
  Mutation header_mutation = Mutation::kNone;
  std::size_t flip_at = 0;
  Bytes random_half;
};

void mutate(Bytes& value, const RandomCase& rc, Mutation m) {
  // A value is empty when the call that should have made it gave no output. It stays empty, and
  // the modulo below never divides by zero.
  if (value.empty()) return;
  switch (m) {
    case Mutation::kNone:
      break;
    case Mutation::kFlipByte:
      // flip_at is drawn without knowing the value's length, so it wraps: 50 in a 48-byte value
      // flips the lowest bit of byte 2.
      value[rc.flip_at % value.size()] ^= 0x01;
      break;
    case Mutation::kUnreducedFirstHalf:
      // Left as it is where the sum does not fit in 32 bytes.
      add_order(value, 0, 1);
      break;
    case Mutation::kRandomFirstHalf:
      // At most the 32 bytes of random_half are written, fewer into a shorter value; what follows
      // them stays as the side made it.
      std::copy(rc.random_half.begin(),
                rc.random_half.begin() + std::min(value.size(), rc.random_half.size()),
                value.begin());
      break;
  }
}

// mutated_blob changes the blob of |labels| where its layout makes a parser
// refuse it, or not: a bit, its length, its count field, its label order.
Bytes mutated_blob(Rng& rng, const std::vector<Bytes>& labels) {
  using ketvo::ibbe::kLabelCountBytes;
  Bytes blob = encode_blob(labels);
  switch (rng.below(7)) {
    case 0:
      blob[rng.below(blob.size())] ^= static_cast<std::uint8_t>(1u << rng.below(8));
      break;
    case 1:
      blob.resize(rng.below(blob.size()));
      break;
    case 2:
      for (std::uint64_t n = 1 + rng.below(3); n > 0; --n) {
        blob.push_back(static_cast<std::uint8_t>(rng.next()));
      }
      break;
    case 3:
      for (std::size_t i = 0; i < kLabelCountBytes; ++i) {
        blob[i] = static_cast<std::uint8_t>(rng.next());
      }
      break;
    case 4:
      blob.insert(blob.begin() + static_cast<std::ptrdiff_t>(rng.below(blob.size() + 1)),
                  static_cast<std::uint8_t>(rng.next()));
      break;
    case 5:
      if (!labels.empty()) {
        std::vector<Bytes> doubled = labels;
        doubled.push_back(labels[rng.below(labels.size())]);
        blob = unchecked_blob(doubled);
      }
      break;
    default:
      std::reverse(blob.begin() + kLabelCountBytes, blob.end());
  }
  return blob;
}

Mutation pick_mutation(Rng& rng, bool exact) {
  // At the contract level the test stops at !exact and draws nothing. The draws that follow in
  // generate therefore differ between the two levels.
  if (!exact || rng.below(3) != 0) return Mutation::kNone;
  // 1 to 3 are the enumerators after kNone, so this range has to follow any change to Mutation.
  return static_cast<Mutation>(1 + rng.below(3));
}

void randomize_buffers(Rng& rng, Call& call) {
  for (std::size_t i = 0; i < call.outputs.size(); ++i) {
    OutputSlot& o = call.outputs[i];
    // The digest is always 32 bytes and has no length to report a size in.
    const bool digest = call.fn == Fn::kPrepareContext && i == 1;
    // The digest takes the value 7 without a draw and falls to the default. For the other outputs
    // 3 to 7 do the same, so five in eight keep their capacity.
    switch (digest ? 7 : rng.below(8)) {
      case 0:
        o.null_buffer = true;
        break;
      case 1:
        if (o.capacity > 0) o.capacity -= 1;
        break;
      case 2:
        o.capacity += 1 + rng.below(50);
        break;
      default:
        break;
    }
  }
  // One case in sixteen also gets a null pointer. The pick runs over the handle, then the inputs,
  // then the outputs: with four inputs, 0 is the handle, 1 to 4 are inputs 0 to 3, and 5 is output
  // 0, from 5 - 1 - 4. A kNew call has no handle to leave out, so 0 changes nothing there.
  if (rng.below(16) == 0) {
    const std::uint64_t pick = rng.below(1 + call.inputs.size() + call.outputs.size());
    if (pick == 0 && call.fn != Fn::kNew) {
      call.null_handle = true;
    } else if (pick >= 1 && pick <= call.inputs.size()) {
      call.null_inputs[pick - 1] = true;
    } else if (pick > call.inputs.size()) {
      call.outputs[pick - 1 - call.inputs.size()].null_length = true;
    }
  }
}

// Builds case |index| from the seed and the index alone, without running the cases before it,
// which is what makes a replay of one case possible. The order and number of draws are part of
// that: a draw added, removed or moved changes what existing seeds and case numbers stand for.
RandomCase generate(const RandomConfig& config, std::uint64_t index) {
  Rng rng = Rng::from_bytes(config.seed, 1000 + index);
  RandomCase rc;
  HandleRecipe h = default_handle();
  if (rng.below(4) == 0) h.master_seed = rng.bytes(1 + rng.below(40));
  const std::uint32_t bounds[] = {0, 1, 2, 3, 5, 64, 4294967295u};
  h.max_labels = bounds[rng.below(std::size(bounds))];
  // At most four labels are asked for, so the bounds above lie on both sides of the count.
  const std::vector<Bytes> labels = generated_labels(rng, rng.below(5), 1, 12);
  rc.valid_blob = encode_blob(labels);
  const Bytes context = rng.below(2) == 0 ? rc.valid_blob : mutated_blob(rng, labels);
  rc.flip_at = rng.below(64);
  rc.random_half = rng.bytes(32);
  // Of thirteen equal chances, one makes a kNew call, three prepare, two extract, three
  // encapsulate and the remaining four decapsulate.
  switch (rng.below(13)) {
    case 0:
      rc.call = new_call(rng.bytes(rng.below(40)), h.max_labels);
      break;
    case 1:
    case 2:
    case 3:
      rc.call = prepare_call(h, context);
      break;
    case 4:
    case 5:
      rc.call = extract_call(h, rng.bytes(rng.below(21)));
      break;
    case 6:
    case 7:
    case 8:
      rc.call = encapsulate_call(h, context, rng.bytes(rng.below(41)));
      break;
    default: {
      // Two in three labels come from the list when it has any. The others are random, up to 12
      // bytes and possibly empty.
      const bool member = !labels.empty() && rng.below(3) != 0;
      const Bytes label = member ? labels[rng.below(labels.size())] : rng.bytes(rng.below(13));
      rc.side_key = rng.below(4) != 0;
      rc.side_header = rng.below(4) != 0;
      // 64 stands twice among the five, so two picks in five have that length. These random values
      // are drawn even when the side will make its own, and are then overwritten.
      const std::size_t wrong_lengths[] = {64, 64, 63, 65, 0};
      const Bytes key = rng.bytes(wrong_lengths[rng.below(std::size(wrong_lengths))]);
      const Bytes header = rng.bytes(wrong_lengths[rng.below(std::size(wrong_lengths))]);
      rc.key_mutation = pick_mutation(rng, config.exact);
      rc.header_mutation = pick_mutation(rng, config.exact);
      rc.call = decapsulate_call(h, label, key, context, header);
    }
  }
  randomize_buffers(rng, rc.call);
  return rc;
}

// side_call fills in the key and header that one side makes for itself,
// for a written file of calls (the comparison makes them call by call).
Call side_call(const RandomCase& rc, const ProviderApi& api, HandleCache& handles) {
  Call call = rc.call;
  // Only a decapsulation has inputs that a side makes; every other call is already complete.
  if (call.fn != Fn::kDecapsulateLabel) return call;
  HandleRecipe h = call.handle;
  if (rc.side_key) {
    Outcome key = run_call(api, handles, extract_call(h, call.inputs[0]));
    call.inputs[1] = key.outputs.empty() ? Bytes{} : key.outputs[0];
    mutate(call.inputs[1], rc, rc.key_mutation);
  }
  if (rc.side_header) {
    // The header is made for valid_blob, not for the context in inputs[2], which may be a mutated
    // one. Such a case pairs a header from the intact context with a changed context.
    Outcome header = run_call(api, handles, encapsulate_call(h, rc.valid_blob, bytes_of("hdr")));
    call.inputs[3] = header.outputs.empty() ? Bytes{} : header.outputs[0];
    mutate(call.inputs[3], rc, rc.header_mutation);
  }
  return call;
}

Origin origin_of(bool side_made, Mutation m) {
  if (!side_made) return Origin::kForeign;
  return m == Mutation::kNone ? Origin::kOwn : Origin::kChanged;
}

// origins_of: where a decapsulation's key and header come from, for the
// candidate: its own, changed, or random bytes it never made.
InputOrigins origins_of(const RandomCase& rc) {
  InputOrigins origins;
  if (rc.call.fn != Fn::kDecapsulateLabel) return origins;
  origins.user_key = origin_of(rc.side_key, rc.key_mutation);
  origins.header = origin_of(rc.side_header, rc.header_mutation);
  return origins;
}

// is_own_round_trip: a decapsulation with the side's own key and header,
// unchanged, in the context the header was made for.
bool is_own_round_trip(const RandomCase& rc) {
  const InputOrigins origins = origins_of(rc);
  return rc.call.fn == Fn::kDecapsulateLabel && origins.user_key == Origin::kOwn &&
         origins.header == Origin::kOwn && !rc.call.null_inputs[2] &&
         rc.call.inputs[2] == rc.valid_blob;
}

class Comparer {
 public:
  Comparer(const ProviderApi& reference, const ProviderApi& candidate, bool exact)
      : reference_(reference),
        candidate_(candidate),
        level_(exact ? Level::kExact : Level::kContract),
        ref_handles_(reference),
        cand_handles_(candidate) {}

  // compare returns the mismatch text of the first call that differs, or ""
  // when the two agree on every call of the case. A decapsulation's key and
  // header, which each side makes for itself, are compared on the way, so a
  // wrong key is reported as the extraction that made it; a member's
  // decapsulation with the candidate's own key and header for the context
  // they were made for must give the secret of that header.
  std::string compare(const RandomCase& rc) {
    Call ref_call = rc.call;
    Call cand_call = rc.call;
    Outcome sent;
    if (rc.call.fn == Fn::kDecapsulateLabel) {
      const HandleRecipe& h = rc.call.handle;
      if (rc.side_key) {
        std::string why = side(extract_call(h, rc.call.inputs[0]), 1, ref_call, cand_call);
        if (!why.empty()) return why;
        mutate(ref_call.inputs[1], rc, rc.key_mutation);
        mutate(cand_call.inputs[1], rc, rc.key_mutation);
      }
      if (rc.side_header) {
        std::string why = side(encapsulate_call(h, rc.valid_blob, bytes_of("hdr")), 3, ref_call,
                               cand_call, &sent);
        if (!why.empty()) return why;
        mutate(ref_call.inputs[3], rc, rc.header_mutation);
        mutate(cand_call.inputs[3], rc, rc.header_mutation);
      }
    }
    const Outcome received = made(ref_call, cand_call, origins_of(rc));
    if (!last_failure_.empty() || !is_own_round_trip(rc) || received.status != 0 ||
        sent.outputs.size() < 2 || received.outputs[0] == sent.outputs[1]) {
      return last_failure_;
    }
    last_call_ = cand_call;
    return describe_call(cand_call) +
           ": candidate 0, out_secret=" + short_hex(received.outputs[0]) + ", not the secret " +
           short_hex(sent.outputs[1]) +
           " of its own encapsulation for the context (round trip fails)";
  }
  const Call& last_call() const { return last_call_; }
  const Tally& tally() const { return tally_; }
  void free_handles() {
    ref_handles_.clear();
    cand_handles_.clear();
  }

 private:
  // side makes a call whose first output becomes input |slot| of the
  // decapsulation on each side; |kept| keeps the candidate's outcome.
  std::string side(const Call& call, std::size_t slot, Call& ref_call, Call& cand_call,
                   Outcome* kept = nullptr) {
    const Outcome ref = run_call(reference_, ref_handles_, call);
    RunOptions options;
    options.expected_message = expected_message(call, ref);
    const Outcome cand = run_call(candidate_, cand_handles_, call, options);
    ref_call.inputs[slot] = ref.outputs.empty() ? Bytes{} : ref.outputs[0];
    cand_call.inputs[slot] = cand.outputs.empty() ? Bytes{} : cand.outputs[0];
    if (kept != nullptr) *kept = cand;
    return judge(call, call, ref, cand);
  }

  // made makes the case's own call; its mismatch, if any, is left in
  // last_failure_.
  Outcome made(const Call& ref_call, const Call& cand_call, InputOrigins origins) {
    const Outcome ref = run_call(reference_, ref_handles_, ref_call);
    RunOptions options;
    options.expected_message = expected_message(ref_call, ref);
    const Outcome cand = run_call(candidate_, cand_handles_, cand_call, options);
    origins.own_answer = [&] { return own_made_answer(reference_, ref_handles_, ref_call); };
    last_failure_ = judge(ref_call, cand_call, ref, cand, origins);
    return cand;
  }

  std::string judge(const Call& ref_call, const Call& cand_call, const Outcome& ref,
                    const Outcome& cand, const InputOrigins& origins = {}) {
    const std::string why = difference(level_, ref_call, ref, cand);
    if (why.empty()) return "";
    const std::string alternative = allowed_alternative(level_, ref_call, ref, cand, origins);
    if (!alternative.empty()) {
      tally_.accept(alternative, describe_call(cand_call));
      return "";
    }
    last_call_ = cand_call;
    return mismatch_text(cand_call, ref, cand, why);
  }

  const ProviderApi& reference_;
  const ProviderApi& candidate_;
  Level level_;
  HandleCache ref_handles_;
  HandleCache cand_handles_;
  Call last_call_;
  std::string last_failure_;
  Tally tally_;
};

std::size_t input_bytes(const Call& call) {
  std::size_t n = 0;
  for (const Bytes& b : call.inputs) n += b.size();
  return n;
}

// shrink tries smaller forms of a failing case (shorter inputs, the default
// handle, exact buffers, no null pointer) and keeps each one that still
// fails, until nothing smaller fails or the budget is spent.
RandomCase shrink(Comparer& comparer, RandomCase rc, std::string& failure) {
  int budget = 400;
  // Any mismatch counts, not just the one first seen, so |failure| is replaced along with each
  // accepted attempt. An attempt past the budget is treated as passing, without making a call.
  auto still_fails = [&](const RandomCase& attempt) {
    if (budget-- <= 0) return false;
    const std::string why = comparer.compare(attempt);
    if (why.empty()) return false;
    failure = why;
    return true;
  };
  for (bool progress = true; progress && budget > 0;) {
    progress = false;
    std::vector<RandomCase> attempts;
    RandomCase plain = rc;
    // max_labels is kept, so this attempt differs in the other fields of the handle only. It is
    // skipped once the handle already has this form, or the loop would accept it again and again.
    plain.call.handle = HandleRecipe{default_handle().master_seed, rc.call.handle.max_labels, 0};
    if (plain.call.handle != rc.call.handle) attempts.push_back(plain);
    if (rc.call.null_handle) {
      RandomCase with_handle = rc;
      with_handle.call.null_handle = false;
      attempts.push_back(with_handle);
    }
    for (std::size_t i = 0; i < rc.call.outputs.size(); ++i) {
      const OutputSlot& o = rc.call.outputs[i];
      if (!o.null_buffer && !o.null_length) continue;
      RandomCase with_buffer = rc;
      with_buffer.call.outputs[i].null_buffer = false;
      with_buffer.call.outputs[i].null_length = false;
      attempts.push_back(with_buffer);
    }
    for (std::size_t i = 0; i < rc.call.inputs.size(); ++i) {
      // compare overwrites these inputs with what each side makes, so shortening them would change
      // nothing and use up budget.
      const bool side_made = rc.call.fn == Fn::kDecapsulateLabel &&
                             ((i == 1 && rc.side_key) || (i == 3 && rc.side_header));
      if (side_made) continue;
      const Bytes& input = rc.call.inputs[i];
      // Larger cuts come first. For a 5-byte input the chunks are 5, 2 and 1: one attempt removes
      // everything, two remove bytes 0-1 or 2-3, and five remove a single byte. An empty input
      // gives no attempt.
      for (std::size_t chunk = input.size(); chunk >= 1; chunk /= 2) {
        for (std::size_t at = 0; at + chunk <= input.size(); at += chunk) {
          RandomCase smaller = rc;
          Bytes& b = smaller.call.inputs[i];
          b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                  b.begin() + static_cast<std::ptrdiff_t>(at + chunk));
          attempts.push_back(smaller);
        }
      }
    }
    for (const RandomCase& attempt : attempts) {
      if (still_fails(attempt)) {
        // The other attempts were derived from the old case, so the search stops here and builds a
        // new list from the smaller one.
        rc = attempt;
        progress = true;
        break;
      }
    }
  }
  return rc;
}

// accepted_note: the alternatives the run accepted, after the replay's note.
std::string accepted_note(const std::string& note) { return note.empty() ? "" : "; " + note; }

}  // namespace

GroupResult run_random_cases(const ProviderApi& reference, const ProviderApi& candidate,
                             const RandomConfig& config) {
  Comparer comparer(reference, candidate, config.exact);
  GroupResult result;
  std::uint64_t first = 0;
  std::uint64_t end = config.count;
  if (config.only_case) {
    first = *config.only_case;
    end = first + 1;
  }
  std::optional<std::uint64_t> failing;
  std::string failing_why;
  Call failing_call;
  for (std::uint64_t i = first; i < end; ++i) {
    ++result.cases;
    const std::string why = comparer.compare(generate(config, i));
    if (!why.empty() && result.failures++ == 0) {
      failing = i;
      failing_why = why;
      failing_call = comparer.last_call();
      result.first_failure = "case " + std::to_string(i) + ": " + why;
    }
    report_tally(result.cases, result.failures, result.first_failure);
  }
  result.note = comparer.tally().summary();
  comparer.free_handles();
  const std::vector<std::string> leaks = find_leaks(candidate);
  for (const std::string& leak : leaks) {
    ++result.cases;
    if (result.failures++ == 0) result.first_failure = leak;
    result.state = GroupState::kFailed;
  }
  if (!failing) return result;
  result.state = GroupState::kFailed;
  const std::string accepted = accepted_note(result.note);
  const RandomCase original = generate(config, *failing);
  std::string failure = comparer.compare(original);
  if (failure.empty()) {
    // What failed depends on the calls before it (state the candidate keeps
    // between calls): alone the case passes, so it is not shrunk, and only
    // the cases up to it replay it.
    result.first_failure = "case " + std::to_string(*failing) + ": " + failing_why +
                           " (made again alone, on handles of its own, it passed: it fails only "
                           "after the calls of the cases before it)";
    result.note =
        "replay: --seed " + config.seed_hex + " --random " + std::to_string(*failing + 1) +
        ", the cases up to it; the failing call in full: " + describe_call(failing_call, true) +
        accepted;
    return result;
  }
  const std::size_t before = input_bytes(comparer.last_call());
  const RandomCase small = shrink(comparer, original, failure);
  comparer.compare(small);
  result.first_failure =
      "case " + std::to_string(*failing) + ", shrunk from " + std::to_string(before) + " to " +
      std::to_string(input_bytes(comparer.last_call())) + " input bytes: " + failure;
  result.note = "replay: --seed " + config.seed_hex + " --random " + std::to_string(config.count) +
                " --random-case " + std::to_string(*failing) +
                "; shrunk case in full: " + describe_call(comparer.last_call(), true) + accepted;
  return result;
}

void record_random_cases(
    const ProviderApi& reference, const RandomConfig& config,
    const std::function<void(std::uint64_t, const Call&, const Outcome&)>& record) {
  // One cache serves the side-made values and the recorded calls alike. only_case is not looked
  // at, so all of config.count is recorded.
  HandleCache handles(reference);
  for (std::uint64_t i = 0; i < config.count; ++i) {
    const Call call = side_call(generate(config, i), reference, handles);
    record(i, call, run_call(reference, handles, call));
  }
}

}  // namespace conform
