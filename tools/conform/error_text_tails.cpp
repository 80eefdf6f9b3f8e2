// SPDX-License-Identifier: Apache-2.0
// Group 4, the error text that failures leave: each is the failure's own,
// whatever failure came before it, a longer message or a shorter one. A
// backend that copies a message without its NUL shows the tail of a longer
// one; one that carries an input in its message overruns the text's bound
// (which every call's reading of the text checks).
#include <string>
#include <vector>

#include "groups.h"

namespace conform {
namespace {

// failures_of_every_length: calls that every backend refuses with a
// message, whose messages in the reference run from 12 to 31 characters
// ("invalid args", "short labels blob", "labels blob not canonical" and
// "pivot not authorized in context");
// the outsider's label is long, beyond what the error text holds, for a
// backend that would carry it in its message.
std::vector<Call> failures_of_every_length(Session& s) {
  const HandleRecipe h = default_handle();
  const Bytes blob = encode_blob(three_labels());
  const Bytes out_of_order = unchecked_blob({bytes_of("beta"), bytes_of("alpha")});
  const Bytes outsider(300, 'o');
  const Bytes key = s.on_candidate(extract_call(h, outsider)).outputs[0];
  const Bytes header = s.on_candidate(encapsulate_call(h, blob, bytes_of("s"))).outputs[0];
  return {new_call(Bytes{}, 1), prepare_call(h, Bytes{0, 0, 0}), prepare_call(h, out_of_order),
          decapsulate_call(h, outsider, key, blob, header)};
}

}  // namespace

void check_error_text_tails(Session& s) {
  // Those the candidate does not refuse are the refusal groups' business.
  std::vector<Call> failures;
  for (const Call& call : failures_of_every_length(s)) {
    if (wrote_message(s.on_candidate(call))) failures.push_back(call);
  }
  for (const Call& last : failures) {
    std::string first_text;
    std::string first_before;
    for (const Call& before : failures) {
      s.unprimed(before);
      const Outcome after = s.unprimed(last);
      if (first_before.empty()) {
        first_text = after.error_after;
        first_before = describe_call(before);
      }
      s.expect(after.status == -1 && after.error_after == first_text,
               describe_call(last) + " after " + describe_call(before) + " gave " +
                   std::to_string(after.status) + " \"" + printable(after.error_after) +
                   "\"; after " + first_before + " it gave \"" + printable(first_text) +
                   "\": the text after a failure is that failure's alone");
    }
  }
}

}  // namespace conform
