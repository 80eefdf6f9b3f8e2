// SPDX-License-Identifier: Apache-2.0
// A provider library opened by path, as a host opens it: dlopen with
// RTLD_NOW | RTLD_LOCAL, so that neither the candidate's nor the reference's
// names enter the process's global scope, and every function reached through
// a pointer that dlsym found on that library's own handle.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ketvo_ibbe_provider.h"

namespace conform {

// Which side of the comparison a library is: the candidate's heap and time
// are counted, the reference's never.
enum class Role { kReference, kCandidate };

// The ten entry points; a null member is one the library does not export.
struct ProviderApi {
  Role role = Role::kReference;
  decltype(&ketvo_ibbe_provider_abi_version) abi_version = nullptr;
  decltype(&ketvo_ibbe_provider_last_error) last_error = nullptr;
  decltype(&ketvo_ibbe_provider_info) info = nullptr;
  decltype(&ketvo_ibbe_provider_new) create = nullptr;
  decltype(&ketvo_ibbe_provider_free) destroy = nullptr;
  decltype(&ketvo_ibbe_provider_prepare_context) prepare_context = nullptr;
  decltype(&ketvo_ibbe_provider_extract_user_key) extract_user_key = nullptr;
  decltype(&ketvo_ibbe_provider_encapsulate_seeded) encapsulate_seeded = nullptr;
  decltype(&ketvo_ibbe_provider_decapsulate_label) decapsulate_label = nullptr;
  decltype(&ketvo_ibbe_provider_self_test) self_test = nullptr;

  // has_keyed_calls: every function that the handle-based groups call.
  bool has_keyed_calls() const;
};

class ProviderLibrary {
 public:
  // open loads |path|; null with |error| set when dlopen refuses it. A
  // library that loads but lacks some functions opens, and missing() names
  // them.
  static std::unique_ptr<ProviderLibrary> open(const std::string& path, std::string& error,
                                               Role role = Role::kReference);

  // The library is never unloaded: a candidate's destructors are not worth
  // the risk at the end of a run, and the process ends soon after anyway.
  ~ProviderLibrary() = default;

  const ProviderApi& api() const { return api_; }
  const std::vector<std::string>& missing() const { return missing_; }
  const std::string& path() const { return path_; }

 private:
  ProviderLibrary() = default;
  ProviderApi api_;
  std::vector<std::string> missing_;
  std::string path_;
};

inline constexpr int kExportedFunctionCount = 10;

}  // namespace conform
