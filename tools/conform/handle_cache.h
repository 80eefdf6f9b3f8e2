// SPDX-License-Identifier: Apache-2.0
// The provider handles of a group, each made once from its recipe.
#pragma once

#include <map>
#include <string>

#include "call.h"
#include "provider_library.h"

namespace conform {

// HandleCache creates each named handle once, on first use, and frees them
// all at the end. Once every handle a thread needs exists, get() only reads
// the map, so threads may share the cache.
class HandleCache {
 public:
  explicit HandleCache(const ProviderApi& api) : api_(api) {}
  ~HandleCache();
  HandleCache(const HandleCache&) = delete;
  HandleCache& operator=(const HandleCache&) = delete;
  // get returns the handle, or null with |error| set when creation failed.
  ketvo_ibbe_provider* get(const HandleRecipe& recipe, std::string& error);
  // clear frees every handle.
  void clear();

 private:
  const ProviderApi& api_;
  std::map<HandleRecipe, ketvo_ibbe_provider*> handles_;
};

}  // namespace conform
