// SPDX-License-Identifier: Apache-2.0
#include "vectors_writer.h"

#include <cstdio>
#include <fstream>
#include <set>

#include "cases.h"
#include "json.h"
#include "kat_file.h"

namespace conform {
namespace {

constexpr char kFamilyId[] = "ibbe_delerablee_bls12_381_mcl_v1";

// Writes JSON in the layout of the known-answer file: objects, arrays and
// strings only, one space of indentation per level.
class JsonOut {
 public:
  void open(char bracket) {
    item();
    text_ += bracket;
    ++depth_;
    first_ = true;
  }
  void close(char bracket) {
    --depth_;
    text_ += '\n' + std::string(depth_, ' ') + bracket;
    first_ = false;
  }
  void key(std::string_view k) {
    item();
    text_ += json_quote(k) + ": ";
    pending_key_ = true;
  }
  void string(std::string_view v) {
    item();
    text_ += json_quote(v);
  }
  void field(std::string_view k, std::string_view v) {
    key(k);
    string(v);
  }
  std::string finish() { return text_ + "\n"; }

 private:
  // Every value but the one right after its key starts a line.
  void item() {
    if (pending_key_) {
      pending_key_ = false;
      return;
    }
    if (depth_ > 0) text_ += first_ ? "\n" : ",\n";
    text_ += std::string(depth_, ' ');
    first_ = false;
  }
  std::string text_;
  int depth_ = 0;
  bool first_ = true;
  bool pending_key_ = false;
};

bool has_handle(const Call& call) { return call.fn != Fn::kInfo; }

void write_call(JsonOut& out, const Call& call, const Outcome& outcome) {
  out.open('{');
  out.field("call", fn_name(call.fn));
  if (has_handle(call)) {
    out.field("master_seed", hex(call.handle.master_seed));
    out.field("max_labels", std::to_string(call.handle.max_labels));
  }
  out.key("null");
  out.open('[');
  if (call.null_handle) out.string("provider");
  for (std::size_t i = 0; i < call.inputs.size(); ++i) {
    if (call.null_inputs[i]) out.string(input_name(call.fn, i));
  }
  for (std::size_t i = 0; i < call.outputs.size(); ++i) {
    const bool digest = call.fn == Fn::kPrepareContext && i == 1;
    if (call.outputs[i].null_buffer) out.string(output_name(call.fn, i));
    if (call.outputs[i].null_length && !digest && call.fn != Fn::kNew) {
      out.string(output_name(call.fn, i) + "_len");
    }
  }
  out.close(']');
  for (std::size_t i = 0; i < call.inputs.size(); ++i) {
    if (call.fn == Fn::kNew && i == 0) continue;  // written as master_seed
    if (!call.null_inputs[i]) out.field(input_name(call.fn, i), hex(call.inputs[i]));
  }
  out.key("capacity");
  out.open('{');
  for (std::size_t i = 0; i < call.outputs.size(); ++i) {
    if (call.fn == Fn::kNew || call.outputs[i].null_buffer) continue;
    out.field(output_name(call.fn, i), std::to_string(call.outputs[i].capacity));
  }
  out.close('}');
  out.field("status", std::to_string(outcome.status));
  if (gives_message(call, outcome)) out.field("message", outcome.error_after);
  out.key("lengths");
  out.open('{');
  for (std::size_t i = 0; i < call.outputs.size(); ++i) {
    const bool digest = call.fn == Fn::kPrepareContext && i == 1;
    if (call.fn == Fn::kNew || digest || call.outputs[i].null_length) continue;
    out.field(output_name(call.fn, i) + "_len", std::to_string(outcome.lengths[i]));
  }
  out.close('}');
  out.key("outputs");
  out.open('{');
  if (outcome.status == 0 && call.fn != Fn::kNew) {
    for (std::size_t i = 0; i < call.outputs.size(); ++i) {
      out.field(output_name(call.fn, i), hex(outcome.outputs[i]));
    }
  }
  out.close('}');
  out.close('}');
}

// One broadcast in the layout of a known-answer case, from the reference.
void write_broadcast(JsonOut& out, Session& s, const std::string& name, const Bytes& master_seed,
                     const std::vector<Bytes>& labels, const Bytes& encap_seed) {
  HandleRecipe h = default_handle();
  h.master_seed = master_seed;
  h.max_labels = std::max<std::uint32_t>(64, static_cast<std::uint32_t>(labels.size()));
  const Bytes blob = encode_blob(labels);
  const Outcome prepared = s.on_reference(prepare_call(h, blob));
  const Outcome sent = s.on_reference(encapsulate_call(h, blob, encap_seed));
  out.open('{');
  out.field("name", name);
  out.field("master_seed", hex(h.master_seed));
  out.key("labels");
  out.open('[');
  for (const Bytes& label : labels) out.string(hex(label));
  out.close(']');
  out.field("blob", hex(blob));
  out.field("context_digest", hex(prepared.outputs[1]));
  out.field("encap_seed", hex(encap_seed));
  out.field("header", hex(sent.outputs[0]));
  out.field("secret", hex(sent.outputs[1]));
  out.key("user_keys");
  out.open('[');
  for (const Bytes& label : labels) {
    out.open('{');
    out.field("label", hex(label));
    out.field("user_key", hex(s.on_reference(extract_call(h, label)).outputs[0]));
    out.close('}');
  }
  out.close(']');
  out.close('}');
}

}  // namespace

bool write_vectors(const std::string& path, const ProviderApi& reference,
                   const GroupConfig& config) {
  std::vector<RecordedCall> calls;
  Session s(Level::kExact, reference, reference);
  s.record_into(&calls);
  check_size_queries(s, config);
  check_refusals(s, config);
  check_determinism(s, config);
  // The block-boundary labels stop at 1,025 bytes in the file: up to 65,535
  // bytes, as the checker runs them, they would make it gigabytes long.
  GroupConfig shorter = config;
  shorter.longest_boundary_label = 1025;
  check_round_trips(s, shorter);
  check_threads(s, config);
  check_unreduced_halves(s);
  s.record_into(nullptr);

  JsonOut out;
  out.open('{');
  out.field("format", "ketvo-ibbe-calls-v1");
  out.field("family_id", kFamilyId);
  out.key("cases");
  out.open('[');
  Rng rng = Rng::from_bytes(config.seed, 6);
  int n = 0;
  for (const std::vector<Bytes>& labels : round_trip_contexts(rng, config.max_size)) {
    const std::string name =
        "round-trip-" + std::to_string(labels.size()) + "-labels-" + std::to_string(n++);
    write_broadcast(out, s, name, default_handle().master_seed, labels, rng.bytes(16));
  }
  // The known-answer file's cases too, answered by the reference.
  if (!config.vectors_path.empty()) {
    std::string error;
    const std::optional<std::vector<KatCase>> kat = load_kat_file(config.vectors_path, error);
    if (!kat) {
      std::fprintf(stderr, "ketvo-ibbe-conform: %s\n", error.c_str());
      return false;
    }
    for (const KatCase& c : *kat) {
      // No call hands out the digest of a context without labels, which
      // preparation refuses; that case stays in the known-answer file alone.
      if (c.labels.empty()) continue;
      write_broadcast(out, s, c.name, c.master_seed, c.labels, c.encap_seed);
      ++n;
    }
  }
  out.close(']');
  out.key("calls");
  out.open('[');
  // The same call with the same answer is written once.
  std::set<std::string> seen;
  for (const RecordedCall& r : calls) {
    JsonOut one;
    write_call(one, r.call, r.outcome);
    if (!seen.insert(one.finish()).second) continue;
    write_call(out, r.call, r.outcome);
  }
  out.close(']');
  out.close('}');

  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << out.finish();
  file.close();
  if (!file) {
    std::fprintf(stderr, "ketvo-ibbe-conform: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("ketvo-ibbe-conform: wrote %zu calls and %d broadcasts to %s\n", seen.size(), n,
              path.c_str());
  return true;
}

}  // namespace conform
