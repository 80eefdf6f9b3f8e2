// SPDX-License-Identifier: Apache-2.0
#include "vectors_writer.h"

#include <algorithm>
#include <optional>
#include <set>

#include "cases.h"
#include "json_text.h"
#include "kat_file.h"

namespace conform {
namespace {

using ketvo_json::Json;

constexpr char kFamilyId[] = "ibbe_delerablee_bls12_381_mcl_v1";

bool has_handle(const Call& call) { return call.fn != Fn::kInfo; }
// The digest of prepare_context is the one output buffer without a length,
// and a new handle is no buffer at all.
bool has_length(const Call& call, std::size_t i) {
  return call.fn != Fn::kNew && !(call.fn == Fn::kPrepareContext && i == 1);
}

// call_json lays out one call and its answer; |prime| is the call that set
// the error text before it, if any.
Json call_json(const Call& call, const Outcome& outcome, const Json* prime) {
  Json out{{"call", fn_name(call.fn)}};
  if (has_handle(call)) {
    out["master_seed"] = hex(call.handle.master_seed);
    out["max_labels"] = std::to_string(call.handle.max_labels);
  }
  Json null = Json::array();
  if (call.null_handle) null.push_back("provider");
  for (std::size_t i = 0; i < call.inputs.size(); ++i) {
    if (call.null_inputs[i]) null.push_back(input_name(call.fn, i));
  }
  for (std::size_t i = 0; i < call.outputs.size(); ++i) {
    if (call.outputs[i].null_buffer) null.push_back(output_name(call.fn, i));
    if (call.outputs[i].null_length && has_length(call, i)) {
      null.push_back(output_name(call.fn, i) + "_len");
    }
  }
  out["null"] = null;
  for (std::size_t i = 0; i < call.inputs.size(); ++i) {
    if (call.fn == Fn::kNew && i == 0) continue;  // written as master_seed
    if (!call.null_inputs[i]) out[input_name(call.fn, i)] = hex(call.inputs[i]);
  }
  // What each length holds as the call starts: a buffer's capacity, or for a
  // null buffer the value its size query starts from.
  Json capacity = Json::object();
  for (std::size_t i = 0; i < call.outputs.size(); ++i) {
    const OutputSlot& o = call.outputs[i];
    if (call.fn == Fn::kNew || (o.null_buffer && (o.null_length || !has_length(call, i)))) continue;
    capacity[output_name(call.fn, i)] = std::to_string(o.capacity);
  }
  out["capacity"] = capacity;
  if (prime != nullptr) out["prime"] = *prime;
  out["status"] = std::to_string(outcome.status);
  if (gives_message(call, outcome)) out["message"] = ketvo_json::valid_utf8(outcome.error_after);
  Json lengths = Json::object();
  for (std::size_t i = 0; i < call.outputs.size(); ++i) {
    if (!has_length(call, i) || call.outputs[i].null_length) continue;
    lengths[output_name(call.fn, i) + "_len"] = std::to_string(outcome.lengths[i]);
  }
  out["lengths"] = lengths;
  Json outputs = Json::object();
  if (outcome.status == 0 && call.fn != Fn::kNew) {
    for (std::size_t i = 0; i < call.outputs.size(); ++i) {
      outputs[output_name(call.fn, i)] = hex(outcome.outputs[i]);
    }
  }
  out["outputs"] = outputs;
  return out;
}

// The call that primed the error text, told by the text it left: a
// creation with an empty master seed ("invalid args"), or a preparation of
// the 3-byte blob 000000 ("short labels blob") on the call's handle, or for a
// call without one on the handle below. Any other text (none) means the call
// was not primed.
const HandleRecipe kPrimeHandle{bytes_of("ketvo-ibbe-conform priming"), 1, 0};

std::optional<Call> priming_call(const Call& call, const std::string& primed_text) {
  if (primed_text == "invalid args") return new_call(Bytes{}, 1);
  if (primed_text != "short labels blob") return std::nullopt;
  const bool own_handle = call.fn != Fn::kInfo && call.fn != Fn::kNew && !call.null_handle;
  return prepare_call(own_handle ? call.handle : kPrimeHandle, Bytes{0, 0, 0});
}

// One broadcast in the layout of a known-answer case, from the reference.
ketvo_kat::KatCase broadcast(Session& s, const std::string& name, const Bytes& master_seed,
                             const std::vector<Bytes>& labels, const Bytes& encap_seed) {
  HandleRecipe h = default_handle();
  h.master_seed = master_seed;
  h.max_labels = std::max<std::uint32_t>(64, static_cast<std::uint32_t>(labels.size()));
  ketvo_kat::KatCase c;
  c.name = name;
  c.master_seed = master_seed;
  c.labels = labels;
  c.blob = encode_blob(labels);
  c.context_digest = s.on_reference(prepare_call(h, c.blob)).outputs[1];
  c.encap_seed = encap_seed;
  const Outcome sent = s.on_reference(encapsulate_call(h, c.blob, encap_seed));
  c.header = sent.outputs[0];
  c.secret = sent.outputs[1];
  for (const Bytes& label : labels) {
    c.user_keys.push_back({label, s.on_reference(extract_call(h, label)).outputs[0]});
  }
  return c;
}

}  // namespace

Json written_call(const Call& call, const Outcome& outcome) {
  const std::optional<Call> prime = priming_call(call, outcome.error_before);
  if (!prime) return call_json(call, outcome, nullptr);
  Outcome primed;
  primed.status = -1;
  primed.error_after = outcome.error_before;
  primed.lengths.assign(prime->outputs.size(), 0);
  for (std::size_t i = 0; i < prime->outputs.size(); ++i) {
    primed.lengths[i] = prime->outputs[i].capacity;
  }
  const Json prime_json = call_json(*prime, primed, nullptr);
  return call_json(call, outcome, &prime_json);
}

std::optional<VectorsFile> vectors_file(const ProviderApi& reference, const GroupConfig& config,
                                        const RandomConfig& random, std::string& error) {
  std::optional<ketvo_kat::KatFile> kat;
  if (!config.vectors_path.empty()) {
    kat = ketvo_kat::load_kat_file(config.vectors_path, error);
    if (!kat) return std::nullopt;
  }
  std::vector<RecordedCall> calls;
  Session s(Level::kExact, reference, reference);
  s.record_into(&calls);
  check_size_queries(s, config);
  check_refusals(s, config);
  check_determinism(s, config);
  // The block-boundary labels stop at 1,025 bytes in the file: up to 65,535
  // bytes, as the checker runs them, they would make it gigabytes long; the
  // contexts of 65,536 labels and more are left out for the same reason.
  GroupConfig shorter = config;
  shorter.longest_boundary_label = 1025;
  shorter.wide_contexts = false;
  check_round_trips(s, shorter);
  check_threads(s, config);
  check_unreduced_halves(s);
  s.record_into(nullptr);

  VectorsFile file;
  Json cases = Json::array();
  Rng rng = Rng::from_bytes(config.seed, 6);
  for (const std::vector<Bytes>& labels : round_trip_contexts(rng, config.max_size)) {
    const std::string name =
        "round-trip-" + std::to_string(labels.size()) + "-labels-" + std::to_string(cases.size());
    cases.push_back(ketvo_kat::case_json(
        broadcast(s, name, default_handle().master_seed, labels, rng.bytes(16))));
  }
  // The known-answer file's cases too, answered by the reference. No call
  // hands out the digest of a context without labels, which preparation
  // refuses; that case stays in the known-answer file alone.
  for (const ketvo_kat::KatCase& c : kat ? kat->cases : std::vector<ketvo_kat::KatCase>{}) {
    if (c.labels.empty()) continue;
    cases.push_back(
        ketvo_kat::case_json(broadcast(s, c.name, c.master_seed, c.labels, c.encap_seed)));
  }
  file.broadcasts = cases.size();

  // The same call with the same answer is written once.
  Json written = Json::array();
  std::set<std::string> seen;
  for (const RecordedCall& r : calls) {
    Json one = written_call(r.call, r.outcome);
    if (seen.insert(ketvo_json::dump(one)).second) written.push_back(std::move(one));
  }
  // Each random case as it came, with the number that replays it.
  record_random_cases(reference, random,
                      [&](std::uint64_t index, const Call& call, const Outcome& outcome) {
                        Json one = written_call(call, outcome);
                        one["random_case"] = std::to_string(index);
                        written.push_back(std::move(one));
                      });
  file.calls = written.size();
  const Json root{{"format", "ketvo-ibbe-calls-v1"},
                  {"family_id", kFamilyId},
                  {"cases", cases},
                  {"calls", written}};
  file.text = ketvo_json::dump(root, 1) + "\n";
  return file;
}

}  // namespace conform
