// SPDX-License-Identifier: Apache-2.0
// Group 2, first part: the frame as a host meets it right after loading the
// library, before any call has failed, and the error text as one buffer for
// the whole process. The group's process has loaded the candidate and called
// nothing else yet, so state that a backend sets up on its first failure, or
// lazily on some first call, is not there to hide a fault.
#include <string>
#include <thread>

#include "call_scope.h"
#include "groups.h"
#include "isolated_run.h"

namespace conform {
namespace {

// direct makes |make|, a direct call of the candidate's that the call layer
// would describe as |call|: named for a crash report and bracketed as that
// call. Returns its status.
template <typename Make>
std::int32_t direct(const ProviderApi& api, const Call& call, Make make) {
  mark_candidate_call(describe_call(call));
  std::int32_t status = 0;
  {
    const CallScope scope(api, op_of(call.fn), work_of(call), &call);
    status = make();
  }
  end_candidate_call();
  return status;
}

// direct_free frees |handle|, named as |name|.
void direct_free(const ProviderApi& api, ketvo_ibbe_provider* handle, const std::string& name) {
  mark_candidate_call(name);
  {
    const CallScope scope(api, Op::kFree);
    api.destroy(handle);
  }
  end_candidate_call();
}

// ErrorText reads the candidate's error text and checks that it is the
// empty text behind the same pointer as the first time.
class ErrorText {
 public:
  explicit ErrorText(Session& s) : s_(s), api_(s.candidate()) {}

  void check(const std::string& when) {
    mark_candidate_call("last_error() " + when);
    const char* text = api_.last_error();
    end_candidate_call();
    if (first_ == nullptr) first_ = text;
    s_.expect(text != nullptr, "last_error() " + when + " gave a null pointer");
    if (text == nullptr) return;
    s_.expect(text[0] == '\0', "last_error() " + when + " gave \"" + printable(text) +
                                   "\", not the empty text: no call has failed yet");
    s_.expect(text == first_, "last_error() " + when +
                                  " gave another pointer than the first time: it must be "
                                  "the same on every call");
  }

 private:
  Session& s_;
  const ProviderApi& api_;
  const char* first_ = nullptr;
};

// A new handle extracts the key of the empty label and encapsulates for a
// context without labels; both succeed.
void first_calls(Session& s) {
  const ProviderApi& api = s.candidate();
  const HandleRecipe h = default_handle();
  const Bytes& seed = h.master_seed;
  ketvo_ibbe_provider* handle = nullptr;
  const std::int32_t made = direct(api, new_call(seed, h.max_labels), [&] {
    return api.create(seed.data(), seed.size(), h.max_labels, &handle);
  });
  s.expect(made == 0 && handle != nullptr,
           "new(master_seed=" + short_hex(seed) + ", max_labels=64): reference 0; candidate " +
               std::to_string(made) + " as the first call of a process");
  if (made != 0 || handle == nullptr) return;

  static const std::uint8_t kNothing[1] = {0};
  std::uint8_t key[kUserKeyLen];
  std::size_t key_len = sizeof key;
  const std::int32_t extracted = direct(api, extract_call(h, Bytes{}), [&] {
    return api.extract_user_key(handle, kNothing, 0, key, &key_len);
  });
  s.expect(extracted == 0 && key_len == kUserKeyLen,
           "extract_user_key(label=\"\" with a non-null pointer, out_key[64]): reference 0 "
           "with 64 bytes; candidate " +
               std::to_string(extracted) + " with " + std::to_string(key_len) + " bytes");

  static const std::uint8_t kNoLabels[4] = {0, 0, 0, 0};
  std::uint8_t header[kHeaderLen];
  std::uint8_t secret[kSecretLen];
  std::size_t header_len = sizeof header;
  std::size_t secret_len = sizeof secret;
  const Call encapsulation = encapsulate_call(h, Bytes(kNoLabels, kNoLabels + 4), seed);
  const std::int32_t sent = direct(api, encapsulation, [&] {
    return api.encapsulate_seeded(handle, kNoLabels, sizeof kNoLabels, seed.data(), seed.size(),
                                  header, &header_len, secret, &secret_len);
  });
  s.expect(sent == 0 && header_len == kHeaderLen && secret_len == kSecretLen,
           "encapsulate_seeded(context=00000000, out_header[64], out_secret[32]): reference 0 "
           "with 64 and 32 bytes; candidate " +
               std::to_string(sent) + " with " + std::to_string(header_len) + " and " +
               std::to_string(secret_len) + " bytes");
  direct_free(api, handle, describe_free(h));
}

// fail makes a creation that every backend refuses with a message.
std::int32_t fail(const ProviderApi& api) {
  static const std::uint8_t kSeed[1] = {1};
  static const Call kRefused = new_call(Bytes{}, 64);
  ketvo_ibbe_provider* unused = nullptr;
  const std::int32_t refused =
      direct(api, kRefused, [&] { return api.create(kSeed, 0, 64, &unused); });
  if (refused == 0 && unused != nullptr)
    direct_free(api, unused, "free(the handle of new(master_seed=\"\"))");
  return refused;
}

// The error text is one buffer for the whole process, behind one pointer:
// another thread gets the same pointer, before and after a failure of its
// own, and this thread reads that failure's message behind the pointer it
// had; a failure in this thread leaves the pointer where it was too.
void check_one_text_for_the_process(Session& s) {
  const ProviderApi& api = s.candidate();
  mark_candidate_call("last_error()");
  const char* here = api.last_error();
  const char* there = nullptr;
  const char* there_after = nullptr;
  std::int32_t refused = 0;
  mark_candidate_call("new(master_seed_len=0) in another thread");
  std::thread other([&] {
    // A slot of its own: a crash here is the checker's thread's, not one
    // the candidate started.
    use_thread_slot(1);
    mark_candidate_call("last_error() in another thread");
    there = api.last_error();
    refused = fail(api);
    mark_candidate_call(
        "last_error() in another thread, after new(master_seed_len=0) failed there");
    there_after = api.last_error();
    mark_candidate_call("");
  });
  other.join();
  s.expect(there == here,
           "last_error() in another thread gave another pointer: the error text is one for the "
           "whole process");
  s.expect(there_after == here,
           "last_error() in another thread, after new(master_seed_len=0) failed there, gave "
           "another pointer than before: the error text must stay behind one pointer");
  mark_candidate_call("last_error() after new(master_seed_len=0) failed in another thread");
  const char* after = api.last_error();
  s.expect(after == here,
           "last_error() after new(master_seed_len=0) failed in another thread gave another "
           "pointer than before: the error text must stay behind one pointer");
  s.expect(refused == -1 && after != nullptr && after[0] != '\0',
           "new(master_seed_len=0) in another thread gave " + std::to_string(refused) +
               ", and this thread's error text is then \"" +
               printable(after != nullptr ? after : "") +
               "\": the error text is one for the whole process");
  fail(api);
  mark_candidate_call("last_error() after new(master_seed_len=0) failed in this thread");
  s.expect(api.last_error() == here,
           "last_error() after new(master_seed_len=0) failed in this thread gave another pointer "
           "than before: the error text must stay behind one pointer");
}

}  // namespace

void check_fresh_frame(Session& s) {
  const ProviderApi& api = s.candidate();
  if (api.destroy != nullptr) {
    direct_free(api, nullptr, "free(NULL)");
    s.expect(true, "");  // free(NULL) came back
  }
  if (api.last_error == nullptr) return;
  ErrorText error_text(s);
  error_text.check("right after free(NULL)");
  error_text.check("called again");
  if (!api.has_keyed_calls()) return;
  first_calls(s);
  error_text.check("after calls that succeeded");
  check_one_text_for_the_process(s);
}

}  // namespace conform
