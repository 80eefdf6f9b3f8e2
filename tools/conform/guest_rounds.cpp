// SPDX-License-Identifier: Apache-2.0
#include "guest_rounds.h"

#include <algorithm>

#include "groups.h"
#include "provider_call.h"

namespace conform {
namespace {

// every_operation: one call of each operation on a handle of their own,
// for a rise that no call of the group's main thread showed.
void every_operation(const ProviderApi& api, HandleCache& handles, const RunOptions& quiet) {
  const HandleRecipe h{bytes_of("ketvo-ibbe-conform guest round"), 64, 0};
  const std::vector<Bytes> labels = three_labels();
  const Bytes blob = encode_blob(labels);
  run_call(api, handles, new_call(h.master_seed, h.max_labels), quiet);
  run_call(api, handles, info_call(4096), quiet);
  run_call(api, handles, prepare_call(h, blob), quiet);
  const Outcome key = run_call(api, handles, extract_call(h, labels[0]), quiet);
  const Outcome sent = run_call(api, handles, encapsulate_call(h, blob, bytes_of("seed")), quiet);
  if (key.status == 0 && sent.status == 0) {
    run_call(api, handles, decapsulate_call(h, labels[0], key.outputs[0], blob, sent.outputs[0]),
             quiet);
  }
  if (api.self_test != nullptr) call_self_test(api);
}

bool repeatable(const Riser& r) { return r.call || r.op == Op::kSelfTest; }

bool needs_every_operation(const std::vector<Riser>& risers) {
  return risers.empty() ||
         std::any_of(risers.begin(), risers.end(), [](const Riser& r) { return !repeatable(r); });
}

}  // namespace

void repeat_round(const ProviderApi& api, const std::vector<Riser>& risers) {
  RunOptions quiet;
  quiet.read_error_text = false;
  HandleCache handles(api);
  for (const Riser& r : risers) {
    if (r.call) {
      run_call(api, handles, *r.call, quiet);
    } else if (r.op == Op::kSelfTest) {
      call_self_test(api);
    }
  }
  if (needs_every_operation(risers)) every_operation(api, handles, quiet);
}

std::string repeated_text(const std::vector<Riser>& risers) {
  std::string names;
  for (const Riser& r : risers) {
    if (repeatable(r)) names += (names.empty() ? "" : ", ") + std::string(op_name(r.op));
  }
  if (!needs_every_operation(risers)) return names;
  return names + (names.empty() ? "" : ", and ") + "a call of each operation";
}

}  // namespace conform
