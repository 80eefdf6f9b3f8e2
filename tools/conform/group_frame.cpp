// SPDX-License-Identifier: Apache-2.0
// Groups 1 and 2: the library loads with all ten functions, and the frame
// every backend shares (ABI version, description, the sizes it announces).
#include <algorithm>
#include <string>

#include "groups.h"
#include "json_text.h"

namespace conform {
namespace {

using Json = ketvo_json::Json;

// The failure message in check_frame spells out 27 as text of its own, so the two change together.
constexpr int kAbiVersion = 27;

// The seven members of the description and whether each is a string.
struct DescriptionKey {
  const char* key;
  bool is_string;
};
// check_description_shape reads this table twice: to require each key with its type, and to decide
// which members are extra. A key added here becomes required and is no longer noted as the
// backend's own.
constexpr DescriptionKey kDescriptionKeys[] = {
    {"provider_name", true},    {"family_id", true},          {"backend", true},
    {"header_semantics", true}, {"user_key_semantics", true}, {"header_len", false},
    {"secret_len", false}};

// description reads a library's description through the size query.
std::string description(const ProviderApi& api) { return read_description(api); }

// An absent member and one that is not a string both give "", so callers cannot tell them apart
// and must treat "" as no value.
std::string string_member(const Json& object, const char* key) {
  const auto v = object.find(key);
  return v != object.end() && v->is_string() ? v->get<std::string>() : "";
}

// member_text is a member's JSON text, or "none".
std::string member_text(const Json& object, const char* key) {
  // The value keeps its JSON form: the number 64 gives 64, while the string "64" keeps its quotes
  // and so cannot equal a size printed with std::to_string.
  const auto v = object.find(key);
  return v != object.end() ? ketvo_json::dump(*v) : "none";
}

void check_description_shape(Session& s, const std::string& text, const Json& json) {
  s.expect(text.find('\n') == std::string::npos && text.find('\r') == std::string::npos,
           "info: the description is not one line");
  s.expect(json.is_object(), "info: the description is not a JSON object");
  for (const DescriptionKey& k : kDescriptionKeys) {
    const auto v = json.find(k.key);
    // Tested before v is dereferenced, since v may be the end iterator; it also picks between the
    // two failure texts.
    const bool found = v != json.end();
    s.expect(found && (k.is_string ? v->is_string() : v->is_number()),
             std::string("info: \"") + k.key + "\" is " +
                 (found ? "of the wrong type" : "missing") + " in " + printable(text));
  }
  // Members beyond the seven are the backend's own business: noted, not
  // failed.
  std::string others;
  // Only an object's members have keys, and a failed expect above does not stop the function, so
  // the type is tested again here.
  if (json.is_object()) {
    for (auto member = json.begin(); member != json.end(); ++member) {
      const std::string& key = member.key();
      const auto known = [&](const DescriptionKey& k) { return key == k.key; };
      if (std::none_of(std::begin(kDescriptionKeys), std::end(kDescriptionKeys), known)) {
        others += (others.empty() ? "\"" : ", \"") + printable(key) + "\"";
      }
    }
  }
  if (!others.empty()) s.note("the description has members of its own: " + others);
}

// The announced sizes must be the sizes the candidate's calls report.
void check_announced_sizes(Session& s, const Json& json) {
  Call header_query =
      encapsulate_call(default_handle(), encode_blob(three_labels()), bytes_of("s"));
  // Each size query's length starts at 0, which is no size at all.
  header_query.outputs[0].null_buffer = true;
  header_query.outputs[0].capacity = 0;
  Call secret_query =
      encapsulate_call(default_handle(), encode_blob(three_labels()), bytes_of("s"));
  secret_query.outputs[1].null_buffer = true;
  secret_query.outputs[1].capacity = 0;
  const Outcome h = s.on_candidate(header_query);
  const Outcome k = s.on_candidate(secret_query);
  const std::string header_text = member_text(json, "header_len");
  const std::string secret_text = member_text(json, "secret_len");
  s.expect(h.status == 1 && header_text == std::to_string(h.lengths[0]),
           "info: header_len " + header_text + ", but encapsulate_seeded reports " +
               std::to_string(h.lengths[0]) + " (status " + std::to_string(h.status) + ")");
  s.expect(k.status == 1 && secret_text == std::to_string(k.lengths[1]),
           "info: secret_len " + secret_text + ", but encapsulate_seeded reports " +
               std::to_string(k.lengths[1]) + " (status " + std::to_string(k.status) + ")");
}

}  // namespace

// Works from the list of missing names alone and calls nothing in the candidate. Each missing
// function counts as one failure, and the state is set only when there is one.
GroupResult check_loading(const ProviderLibrary& candidate) {
  GroupResult r;
  r.cases = kExportedFunctionCount;
  r.failures = candidate.missing().size();
  r.missing = candidate.missing();
  if (!candidate.missing().empty()) {
    r.state = GroupState::kFailed;
    std::string names;
    // Two missing names a and b give "missing a, b".
    for (const std::string& name : candidate.missing()) names += (names.empty() ? "" : ", ") + name;
    r.first_failure = "missing " + names;
  }
  return r;
}

// Each step needs the one before it: function pointers, then text, then parsed JSON, then its
// members. A failed expect only records the failure, so the returns are what stop later steps from
// using something absent.
void check_frame(Session& s, const ProviderApi& reference) {
  // First, while the process has made no other call into the candidate.
  check_fresh_frame(s);
  const ProviderApi& api = s.candidate();
  // A function that group 1 found missing fails here too, without a call.
  s.expect(api.abi_version != nullptr && api.info != nullptr,
           "abi_version or info is missing, so the frame cannot be read");
  if (api.abi_version == nullptr || api.info == nullptr) return;
  const int abi = api.abi_version();
  s.expect(abi == kAbiVersion, "abi_version(): reference 27; candidate " + std::to_string(abi));
  const std::string text = description(api);
  s.expect(!text.empty(), "info: no description through the size query");
  if (text.empty()) return;
  std::string error;
  const std::optional<Json> json = ketvo_json::parse_json(text, error);
  s.expect(json.has_value(),
           "info: the description is not JSON (" + error + "): " + printable(text));
  if (!json) return;
  check_description_shape(s, text, *json);

  // If the reference's own description does not parse, its family becomes "", and a candidate that
  // names a family then fails the comparison.
  const std::optional<Json> ref_json = ketvo_json::parse_json(description(reference), error);
  const std::string ref_family = ref_json ? string_member(*ref_json, "family_id") : "";
  const std::string family = string_member(*json, "family_id");
  s.expect(family == ref_family, "info: family_id: reference \"" + ref_family + "\"; candidate \"" +
                                     printable(family) + "\"");
  // The size check makes encapsulate calls, so it is left out for a library without the keyed
  // calls.
  if (api.has_keyed_calls()) check_announced_sizes(s, *json);
}

// True only if both descriptions parse and both semantics strings are identical; anything
// unreadable counts as no claim.
bool claims_reference_semantics(const ProviderApi& reference, const ProviderApi& candidate) {
  std::string error;
  const std::optional<Json> ref = ketvo_json::parse_json(description(reference), error);
  const std::optional<Json> cand = ketvo_json::parse_json(description(candidate), error);
  if (!ref || !cand) return false;
  for (const char* key : {"header_semantics", "user_key_semantics"}) {
    const std::string want = string_member(*ref, key);
    // Without the empty test, a member absent from both descriptions would compare as "" with ""
    // and pass for agreement.
    if (want.empty() || string_member(*cand, key) != want) return false;
  }
  return true;
}

// Gives text for display, not for comparison: a member that is absent or not a string shows as
// empty quotes, and the values pass through printable.
std::string declared_semantics(const ProviderApi& api) {
  std::string error;
  const std::optional<Json> json = ketvo_json::parse_json(description(api), error);
  if (!json) return "no readable description";
  return "header \"" + printable(string_member(*json, "header_semantics")) + "\", user key \"" +
         printable(string_member(*json, "user_key_semantics")) + "\"";
}

}  // namespace conform
