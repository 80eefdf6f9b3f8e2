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
  // It is made from the cache's own copy of the master seed, which stays as
  // it was for the handle's whole life: a backend that keeps a pointer to the
  // seed instead of a copy is caught by the check that overwrites it
  // (make_from), not by chance in whichever group frees a caller's buffer.
  ketvo_ibbe_provider* get(const HandleRecipe& recipe, std::string& error);
  // make_from creates |recipe|'s handle from |seed| (the recipe's master
  // seed, in a buffer of the caller's that the caller may overwrite once
  // this returns), in place of any handle of that recipe; the calls that
  // name |recipe| use it from then on. False with |error| set when creation
  // failed.
  bool make_from(const HandleRecipe& recipe, const Bytes& seed, std::string& error);
  // release frees |recipe|'s handle, when there is one.
  void release(const HandleRecipe& recipe);
  // clear frees every handle.
  void clear();

 private:
  ketvo_ibbe_provider* create(const HandleRecipe& recipe, const Bytes& seed, std::string& error);

  const ProviderApi& api_;
  std::map<HandleRecipe, ketvo_ibbe_provider*> handles_;
};

}  // namespace conform
