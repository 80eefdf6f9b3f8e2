// SPDX-License-Identifier: Apache-2.0
#include "provider_library.h"

#include <dlfcn.h>

namespace conform {
namespace {

// Looks |name| up on the library's own handle. A miss adds the name to |missing| and leaves |out|
// as it was, null in a fresh ProviderApi, so one absent function does not stop the lookups after
// it. The cast takes the signature on trust from the member's type, since dlsym matches the name
// alone.
template <typename Fn>
void find(void* library, const char* name, Fn& out, std::vector<std::string>& missing) {
  dlerror();
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    missing.emplace_back(name);
    return;
  }
  out = reinterpret_cast<Fn>(symbol);
}

}  // namespace

// abi_version, info and self_test are left out, so a library that lacks only those still returns
// true.
bool ProviderApi::has_keyed_calls() const {
  return last_error != nullptr && create != nullptr && destroy != nullptr &&
         prepare_context != nullptr && extract_user_key != nullptr &&
         encapsulate_seeded != nullptr && decapsulate_label != nullptr;
}

std::unique_ptr<ProviderLibrary> ProviderLibrary::open(const std::string& path, std::string& error,
                                                       Role role) {
  // dlopen searches the library path for a name without a slash; a path is
  // what was asked for, so a bare file name means the current directory.
  const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW binds every undefined function here, so an unresolved one fails the open instead of a
  // later call.
  void* library = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror may return null, which must not reach the std::string assignment.
    const char* why = dlerror();
    error = why != nullptr ? why : "dlopen failed";
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<ProviderLibrary> lib(new ProviderLibrary());
  lib->path_ = path;
  ProviderApi& api = lib->api_;
  api.role = role;
  std::vector<std::string>& missing = lib->missing_;
  find(library, "ketvo_ibbe_provider_abi_version", api.abi_version, missing);
  find(library, "ketvo_ibbe_provider_last_error", api.last_error, missing);
  find(library, "ketvo_ibbe_provider_info", api.info, missing);
  find(library, "ketvo_ibbe_provider_new", api.create, missing);
  find(library, "ketvo_ibbe_provider_free", api.destroy, missing);
  find(library, "ketvo_ibbe_provider_prepare_context", api.prepare_context, missing);
  find(library, "ketvo_ibbe_provider_extract_user_key", api.extract_user_key, missing);
  find(library, "ketvo_ibbe_provider_encapsulate_seeded", api.encapsulate_seeded, missing);
  find(library, "ketvo_ibbe_provider_decapsulate_label", api.decapsulate_label, missing);
  find(library, "ketvo_ibbe_provider_self_test", api.self_test, missing);
  return lib;
}

}  // namespace conform
