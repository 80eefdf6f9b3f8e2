// SPDX-License-Identifier: Apache-2.0
#include "handle_cache.h"

#include "call_description.h"
#include "call_scope.h"
#include "isolated_run.h"
#include "leak_samples.h"
#include "speed.h"

namespace conform {

HandleCache::~HandleCache() { clear(); }

void HandleCache::clear() {
  for (auto& [recipe, handle] : handles_) {
    const bool candidate = api_.role == Role::kCandidate;
    if (candidate) mark_candidate_call(describe_free(recipe));
    {
      const CallScope scope(api_, Op::kFree);
      api_.destroy(handle);
    }
    if (candidate) end_candidate_call();
  }
  handles_.clear();
}

ketvo_ibbe_provider* HandleCache::get(const HandleRecipe& recipe, std::string& error) {
  const auto found = handles_.find(recipe);
  if (found != handles_.end()) return found->second;
  ketvo_ibbe_provider* handle = nullptr;
  const Call creation = new_call(recipe.master_seed, recipe.max_labels);
  std::int32_t status = 0;
  const bool candidate = api_.role == Role::kCandidate;
  {
    if (candidate) mark_candidate_call(describe_call(creation));
    const CallScope scope(api_, Op::kNew, work_of(creation), &creation);
    status = api_.create(recipe.master_seed.data(), recipe.master_seed.size(), recipe.max_labels,
                         &handle);
    keep_sample(api_, scope, Op::kNew, creation);
  }
  if (candidate) end_candidate_call();
  if (status != 0 || handle == nullptr) {
    error = "ketvo_ibbe_provider_new refused master seed " + short_hex(recipe.master_seed) +
            ": \"" + printable(api_.last_error()) + "\"";
    return nullptr;
  }
  handles_.emplace(recipe, handle);
  return handle;
}

}  // namespace conform
