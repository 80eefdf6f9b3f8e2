// SPDX-License-Identifier: Apache-2.0
// Context preparation: validate and bound a labels blob, copy it out and
// digest it.
#include <cstring>

#include "context_digest.h"
#include "error_text.h"
#include "ketvo_ibbe_provider.h"
#include "labels_blob.h"
#include "messages.h"
#include "output_buffer.h"
#include "provider_handle.h"

extern "C" int32_t ketvo_ibbe_provider_prepare_context(const ketvo_ibbe_provider* provider,
                                                       const uint8_t* blob, size_t blob_len,
                                                       uint8_t* out_blob, size_t* out_blob_len,
                                                       uint8_t* out_digest) noexcept {
  using ketvo::fail;
  namespace messages = ketvo::messages;
  if (provider == nullptr || blob == nullptr || out_blob_len == nullptr || out_digest == nullptr) {
    return fail(messages::kInvalidArgs);
  }
  std::size_t count = 0;
  {
    ketvo::LabelViews labels;
    if (ketvo::parse_labels_blob(blob, blob_len, &labels) != 0) return -1;
    count = labels.count;
  }  // the views are released here; only the count is used from here on
  if (count == 0) return fail(messages::kEmptyContext);
  if (count > provider->max_labels) return fail(messages::kTooManyLabels);
  if (const int32_t s = ketvo::settle_output_size(out_blob, out_blob_len, blob_len);
      s != ketvo::kContinue) {
    return s;
  }
  // The host may hand in a copy buffer that overlaps the blob. Once moved,
  // the copy holds the bytes the host passed, whatever the overlap did to
  // |blob|, so the digest is taken over the copy; the copy stays behind if
  // the digest fails.
  std::memmove(out_blob, blob, blob_len);
  *out_blob_len = blob_len;
  if (ketvo::compute_context_digest(
          out_blob, blob_len,
          std::span<std::uint8_t, ketvo::kDigestBytes>(out_digest, ketvo::kDigestBytes)) != 0) {
    return fail(messages::kContextDigestFailed);
  }
  return 0;
}
