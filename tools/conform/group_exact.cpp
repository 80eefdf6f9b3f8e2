// SPDX-License-Identifier: Apache-2.0
// Group 9: exact agreement. Every call of groups 3 to 8 is made on both
// libraries and must give the same status, message and bytes; then every
// answer of the known-answer file must come out exactly.
#include <algorithm>

#include "groups.h"
#include "kat_file.h"

namespace conform {
namespace {

using ketvo_kat::KatCase;
using ketvo_kat::KatUserKey;

std::string answer_text(const std::string& name, const Call& call, const Outcome& got,
                        const std::string& field, const Bytes& want) {
  return "known answer \"" + name + "\": " + describe_call(call) + ": file " + field + "=" +
         short_hex(want) + "; candidate " + describe_outcome(call, got);
}

void check_known_answer(Session& s, const KatCase& c) {
  HandleRecipe h{c.master_seed,
                 std::max<std::uint32_t>(64, static_cast<std::uint32_t>(c.labels.size())), 0};
  const Call prepare = prepare_call(h, c.blob);
  const Outcome prepared = s.on_candidate(prepare);
  if (!c.labels.empty()) {
    s.require(prepared.status == 0 && prepared.outputs[0] == c.blob &&
                  prepared.outputs[1] == c.context_digest,
              answer_text(c.name, prepare, prepared, "context_digest", c.context_digest));
  }
  for (const KatUserKey& k : c.user_keys) {
    const Call extract = extract_call(h, k.label);
    const Outcome key = s.on_candidate(extract);
    s.require(key.status == 0 && key.outputs[0] == k.user_key,
              answer_text(c.name, extract, key, "user_key", k.user_key));
  }
  const Call encapsulate = encapsulate_call(h, c.blob, c.encap_seed);
  const Outcome sent = s.on_candidate(encapsulate);
  s.require(sent.status == 0 && sent.outputs[0] == c.header && sent.outputs[1] == c.secret,
            answer_text(c.name, encapsulate, sent, "header", c.header));
  for (const KatUserKey& k : c.user_keys) {
    const Call decapsulate = decapsulate_call(h, k.label, k.user_key, c.blob, c.header);
    const Outcome received = s.on_candidate(decapsulate);
    s.require(received.status == 0 && received.outputs[0] == c.secret,
              answer_text(c.name, decapsulate, received, "secret", c.secret));
  }
}

}  // namespace

void check_exact(Session& s, const GroupConfig& config) {
  check_size_queries(s, config);
  check_refusals(s, config);
  check_determinism(s, config);
  check_round_trips(s, config);
  check_threads(s, config);
  if (config.vectors_path.empty()) return;
  std::string error;
  const std::optional<ketvo_kat::KatFile> file =
      ketvo_kat::load_kat_file(config.vectors_path, error);
  s.require(file.has_value(), "known answers: " + error);
  if (!file) return;
  for (const KatCase& c : file->cases) check_known_answer(s, c);
}

}  // namespace conform
