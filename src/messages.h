// SPDX-License-Identifier: Apache-2.0
// Every message the library writes to the error text, each once, named for
// the step that fails with it. A message is a fixed text with static storage
// (an inline variable, so one address in the whole library), as fail()
// requires (error_text.h).
#pragma once

namespace ketvo::messages {

// Any operation: a null argument, or a master seed of no bytes.
inline constexpr char kInvalidArgs[] = "invalid args";
// A heap block cannot be had: the handle's record, the parser's arrays, or
// encapsulation's input (digest and seed) when no memory could hold it.
inline constexpr char kNoMemory[] = "alloc fail";

// Parsing a labels blob.
inline constexpr char kShortBlob[] = "short labels blob";
inline constexpr char kTruncatedLength[] = "truncated label length";
inline constexpr char kTruncatedBytes[] = "truncated label bytes";
inline constexpr char kEmptyLabel[] = "empty label";
inline constexpr char kNotCanonical[] = "labels blob not canonical";
inline constexpr char kTrailingBytes[] = "trailing bytes in labels blob";

// Preparing a context.
inline constexpr char kEmptyContext[] = "empty context";
inline constexpr char kTooManyLabels[] = "too many labels";
inline constexpr char kContextDigestFailed[] = "context digest failed";

// Extracting a user key: gamma + x has no inverse.
inline constexpr char kGammaPlusXZero[] = "gamma + x = 0";

// Encapsulating: the digest of the context.
inline constexpr char kEncapsulationDigestFailed[] = "digest failed";

// Decapsulating.
inline constexpr char kBadKeyOrHeaderLength[] = "bad key or header length";
inline constexpr char kPivotKeyMismatch[] = "pivot/user_key mismatch";
inline constexpr char kPivotNotInContext[] = "pivot not authorized in context";
inline constexpr char kDeltaZero[] = "delta zero";

// The self-test: the member's secret is not the sender's.
inline constexpr char kSelfTestMismatch[] = "self_test mismatch";

}  // namespace ketvo::messages
