// SPDX-License-Identifier: Apache-2.0
#include "error_priming.h"

#include <cstring>

#include "call_scope.h"
#include "isolated_run.h"
#include "leak_samples.h"

namespace conform {
namespace {

// The handle the "short labels blob" priming runs on when the call has none.
const HandleRecipe kPrimeHandle{bytes_of("ketvo-ibbe-conform priming"), 1, 0};

// mark_priming names the candidate's priming call for a crash report.
void mark_priming(const ProviderApi& api, const std::string& what) {
  if (api.role == Role::kCandidate) mark_candidate_call(what + ", priming the error text");
}

// prime_invalid_args makes new(master_seed="", max_labels=1) and returns its
// status; |fault| says so when a refusal wrote the handle slot.
std::int32_t prime_invalid_args(const ProviderApi& api, HandleCache& handles,
                                const std::string& what, std::string& fault) {
  static const std::uint8_t kSeed[1] = {1};
  static const Call kCall = new_call(Bytes{}, 1);
  auto* const sentinel = reinterpret_cast<ketvo_ibbe_provider*>(&handles);
  ketvo_ibbe_provider* slot = sentinel;
  std::int32_t status = 0;
  {
    mark_priming(api, what);
    const CallScope scope(api, Op::kNew, Work{}, &kCall);
    status = api.create(kSeed, 0, 1, &slot);
    keep_sample(api, scope, Op::kNew, kCall);
  }
  if (status == 0 && slot != sentinel && slot != nullptr) {
    const CallScope scope(api, Op::kFree);
    api.destroy(slot);
  }
  if (status == -1 && slot != sentinel) fault = "the priming call " + what + " wrote *out_provider";
  return status;
}

std::int32_t prime_short_blob(const ProviderApi& api, ketvo_ibbe_provider* handle,
                              const std::string& what) {
  static const std::uint8_t kShort[3] = {0, 0, 0};
  std::uint8_t copy[sizeof kShort];
  std::uint8_t digest[kDigestLen];
  std::size_t len = sizeof copy;
  mark_priming(api, what);
  const CallScope scope(api, Op::kPrepareContext, Work{0, sizeof kShort});
  return api.prepare_context(handle, kShort, sizeof kShort, copy, &len, digest);
}

}  // namespace

const char* priming_message(Priming priming) {
  return priming == Priming::kInvalidArgs ? "invalid args" : "short labels blob";
}

Priming first_priming(const std::string& expected_message) {
  return expected_message == priming_message(Priming::kInvalidArgs) ? Priming::kShortBlob
                                                                    : Priming::kInvalidArgs;
}

Priming other_priming(Priming priming) {
  return priming == Priming::kInvalidArgs ? Priming::kShortBlob : Priming::kInvalidArgs;
}

std::string prime_error_text(const ProviderApi& api, HandleCache& handles, const Call& call,
                             Priming priming) {
  std::int32_t status = 0;
  std::string what;
  if (priming == Priming::kInvalidArgs) {
    if (api.create == nullptr) return "";
    what = "new(master_seed=\"\", max_labels=1)";
    std::string fault;
    status = prime_invalid_args(api, handles, what, fault);
    if (!fault.empty()) return fault;
  } else {
    std::string error;
    const HandleRecipe& recipe = call.fn == Fn::kInfo || call.fn == Fn::kNew || call.null_handle
                                     ? kPrimeHandle
                                     : call.handle;
    ketvo_ibbe_provider* handle = handles.get(recipe, error);
    if (handle == nullptr) return "";
    what = "prepare_context(blob=000000)";
    status = prime_short_blob(api, handle, what);
  }
  if (status != -1) {
    return "the priming call " + what + " returned " + std::to_string(status) +
           ", where every backend fails with \"" + priming_message(priming) + "\"";
  }
  if (bounded_text(api.last_error()).empty()) {
    return "the priming call " + what + " failed without a message";
  }
  return "";
}

std::string bounded_text(const char* text, bool* within) {
  const std::size_t len = text == nullptr ? 0 : strnlen(text, kErrorTextBound);
  if (within != nullptr) *within = len < kErrorTextBound;
  return text == nullptr ? "" : std::string(text, len);
}

std::string ErrorPointer::read(const char* when) {
  const char* now = api_.last_error();
  if (now != first_ && fault_.empty()) {
    fault_ = std::string("last_error() gave another pointer ") + when +
             " than before: the error text must stay behind one pointer, before and after "
             "failures";
  }
  bool within = true;
  std::string text = bounded_text(now, &within);
  if (!within && fault_.empty()) {
    fault_ = std::string("last_error() ") + when + " gave a text with no NUL within its " +
             std::to_string(kErrorTextBound) + " bytes: \"" + printable(text.substr(0, 40)) + "\"…";
  }
  return text;
}

}  // namespace conform
