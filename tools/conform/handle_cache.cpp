// SPDX-License-Identifier: Apache-2.0
#include "handle_cache.h"

#include "call_description.h"
#include "call_scope.h"
#include "isolated_run.h"
#include "leak_samples.h"
#include "speed.h"

namespace conform {
namespace {

void destroy(const ProviderApi& api, const HandleRecipe& recipe, ketvo_ibbe_provider* handle) {
  const bool candidate = api.role == Role::kCandidate;
  if (candidate) mark_candidate_call(describe_free(recipe));
  {
    const CallScope scope(api, Op::kFree);
    api.destroy(handle);
  }
  if (candidate) end_candidate_call();
}

}  // namespace

HandleCache::~HandleCache() { clear(); }

void HandleCache::clear() {
  for (auto& [recipe, handle] : handles_) destroy(api_, recipe, handle);
  handles_.clear();
}

void HandleCache::release(const HandleRecipe& recipe) {
  const auto found = handles_.find(recipe);
  if (found == handles_.end()) return;
  destroy(api_, found->first, found->second);
  handles_.erase(found);
}

ketvo_ibbe_provider* HandleCache::create(const HandleRecipe& recipe, const Bytes& seed,
                                         std::string& error) {
  ketvo_ibbe_provider* handle = nullptr;
  const Call creation = new_call(recipe.master_seed, recipe.max_labels);
  std::int32_t status = 0;
  const bool candidate = api_.role == Role::kCandidate;
  {
    if (candidate) mark_candidate_call(describe_call(creation));
    const CallScope scope(api_, Op::kNew, work_of(creation), &creation);
    status = api_.create(seed.data(), seed.size(), recipe.max_labels, &handle);
    keep_sample(api_, scope, Op::kNew, creation);
  }
  if (candidate) end_candidate_call();
  if (status != 0 || handle == nullptr) {
    error = "ketvo_ibbe_provider_new refused master seed " + short_hex(recipe.master_seed) +
            ": \"" + printable(api_.last_error()) + "\"";
    return nullptr;
  }
  return handle;
}

ketvo_ibbe_provider* HandleCache::get(const HandleRecipe& recipe, std::string& error) {
  const auto found = handles_.find(recipe);
  if (found != handles_.end()) return found->second;
  // The map's key is the copy of the seed that outlives the handle.
  const auto made = handles_.emplace(recipe, nullptr).first;
  ketvo_ibbe_provider* handle = create(made->first, made->first.master_seed, error);
  if (handle == nullptr) {
    handles_.erase(made);
    return nullptr;
  }
  made->second = handle;
  return handle;
}

bool HandleCache::make_from(const HandleRecipe& recipe, const Bytes& seed, std::string& error) {
  release(recipe);
  ketvo_ibbe_provider* handle = create(recipe, seed, error);
  if (handle == nullptr) return false;
  handles_.emplace(recipe, handle);
  return true;
}

}  // namespace conform
