// SPDX-License-Identifier: Apache-2.0
// ketvo_ibbe_provider.hpp - header-only C++20 interface over the C ABI of
// libketvo_ibbe_provider (ketvo_ibbe_provider.h). C++ hosts link the same
// shared library; nothing here adds symbols to it.
//
//   ketvo::ibbe::Provider    move-only owner of one provider handle
//   ketvo::ibbe::Result<T>   a value or an Error (status and the library's message)
//   build_labels_blob(...)   any set of labels -> the one canonical labels blob
//   LabelsBlobReader         a blob -> views of its labels, or the first rule
//                            it breaks, with the label's index and byte offset
//
// Every operation hands back fixed-size arrays (user key 64, header 64,
// secret 32, digest 32) or owned byte vectors. Output sizes are negotiated
// inside, so a caller never sees status 1 and never sizes a buffer. Nothing
// throws except the standard library on memory exhaustion, and value() /
// error() on the wrong alternative of a Result.
//
// Error messages are copied out of the library's one process-wide error text
// right after the failing call. When several threads fail at the same moment
// a message may belong to another thread's failure; the status is always
// this call's own.
#ifndef KETVO_IBBE_PROVIDER_HPP
#define KETVO_IBBE_PROVIDER_HPP

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "ketvo_ibbe_provider.hpp needs C++20; C hosts include ketvo_ibbe_provider.h"
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ketvo_ibbe_provider.h"

namespace ketvo::ibbe {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using UserKey = std::array<std::uint8_t, KETVO_IBBE_USER_KEY_LEN>;
using Header = std::array<std::uint8_t, KETVO_IBBE_HEADER_LEN>;
using Secret = std::array<std::uint8_t, KETVO_IBBE_SECRET_LEN>;
using Digest = std::array<std::uint8_t, KETVO_IBBE_DIGEST_LEN>;

// Bounds of the labels blob encoding: a 16-bit length per label and a 32-bit
// label count.
inline constexpr std::size_t kMaxLabelLength = 65535;
inline constexpr std::uint64_t kMaxLabelCount = 4294967295u;
// Field sizes of the labels blob: the big-endian count that opens it and the
// big-endian length before each label.
inline constexpr std::size_t kLabelCountBytes = 4;
inline constexpr std::size_t kLabelLengthBytes = 2;

// byte_view views the characters of a text as bytes, for labels and seeds
// given as strings.
inline ByteView byte_view(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Error describes a refused operation: status is KETVO_IBBE_FAILURE (-1), and
// message is the library's own text (for example "pivot not authorized in
// context") or, for refusals made on this side of the ABI such as those of
// build_labels_blob, a text of this interface.
struct Error {
  std::int32_t status = KETVO_IBBE_FAILURE;
  std::string message;
};

// Result<T> holds either the value of a successful operation or its Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // value() and error() must be called only on the alternative held.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { return std::get<1>(state_); }
  // status() is 0 on success and the failure status otherwise.
  std::int32_t status() const noexcept {
    return ok() ? KETVO_IBBE_OK : std::get_if<1>(&state_)->status;
  }
  // message() is empty on success.
  std::string_view message() const noexcept {
    return ok() ? std::string_view{} : std::string_view{std::get_if<1>(&state_)->message};
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const Error& error() const& { return error_.value(); }
  std::int32_t status() const noexcept { return ok() ? KETVO_IBBE_OK : error_->status; }
  std::string_view message() const noexcept {
    return ok() ? std::string_view{} : std::string_view{error_->message};
  }

 private:
  std::optional<Error> error_;
};

// PreparedContext is what prepare_context hands back: the validated copy of
// the blob and its 32-byte context digest.
struct PreparedContext {
  Bytes blob;
  Digest digest{};
};

// Encapsulation is the sender's result: the header for the recipients and
// the shared secret.
struct Encapsulation {
  Header header{};
  Secret secret{};
};

namespace detail {

// The C ABI wants a non-null pointer for every input, even an empty one, and
// an empty span may well carry a null data pointer.
inline constexpr std::uint8_t kNoBytes[1] = {0};
inline const std::uint8_t* input(ByteView bytes) noexcept {
  return bytes.data() != nullptr ? bytes.data() : kNoBytes;
}

inline Error library_error() { return Error{KETVO_IBBE_FAILURE, ketvo_ibbe_provider_last_error()}; }

// check_output turns the status and output length of a call that was given a
// buffer of |capacity| bytes for an output of |expected| bytes into an Error,
// or nothing when the output is complete. A too-small buffer leaves no
// message in the library, and status 1 is impossible with a non-null buffer,
// so both get a message of their own instead of a stale library text.
inline std::optional<Error> check_output(std::int32_t status, std::size_t len, std::size_t capacity,
                                         std::size_t expected) {
  if (status == KETVO_IBBE_OK && len == expected) return std::nullopt;
  if (status == KETVO_IBBE_FAILURE && len <= capacity) return library_error();
  if (status == KETVO_IBBE_FAILURE) {
    return Error{KETVO_IBBE_FAILURE, "library asked for a larger output buffer than expected"};
  }
  return Error{KETVO_IBBE_FAILURE, "library returned an unexpected status or output length"};
}

// query_size asks for the size of a variable-length output by calling with a
// null buffer; any status but 1 ends the negotiation with an Error.
template <class Call>
Result<std::size_t> query_size(Call&& call) {
  std::size_t len = 0;
  const std::int32_t status = call(nullptr, &len);
  if (status == KETVO_IBBE_SIZE_REPORTED) return len;
  if (status == KETVO_IBBE_FAILURE) return library_error();
  return Error{KETVO_IBBE_FAILURE, "library returned an unexpected status to a size query"};
}

struct LabelEntry {
  ByteView bytes;
  std::size_t index;  // position in the caller's set, for messages
};

// canonical_less is the blob order: unsigned bytewise, a proper prefix first.
inline bool canonical_less(ByteView a, ByteView b) noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

inline std::optional<Error> check_label(const LabelEntry& label) {
  if (label.bytes.empty()) {
    return Error{KETVO_IBBE_FAILURE, "label at index " + std::to_string(label.index) + " is empty"};
  }
  if (label.bytes.size() > kMaxLabelLength) {
    return Error{KETVO_IBBE_FAILURE,
                 "label at index " + std::to_string(label.index) + " is longer than 65535 bytes"};
  }
  return std::nullopt;
}

inline Error too_many_labels() { return Error{KETVO_IBBE_FAILURE, "more than 4294967295 labels"}; }

inline void append_be(Bytes& out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = bytes; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// read_be reads the |bytes|-byte big-endian number at the start of |in|,
// which holds at least that many bytes.
inline std::uint32_t read_be(ByteView in, std::size_t bytes) noexcept {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
}

// encode_labels checks, sorts and encodes the collected labels.
inline Result<Bytes> encode_labels(std::vector<LabelEntry> labels) {
  if (labels.size() > kMaxLabelCount) return too_many_labels();
  std::size_t blob_len = kLabelCountBytes;
  for (const LabelEntry& label : labels) {
    if (auto refused = check_label(label)) return *std::move(refused);
    if (blob_len > SIZE_MAX - kLabelLengthBytes - label.bytes.size()) {
      return Error{KETVO_IBBE_FAILURE, "labels blob too large for this platform"};
    }
    blob_len += kLabelLengthBytes + label.bytes.size();
  }
  // Equal labels sort by their index, so a duplicate names its first position.
  std::sort(labels.begin(), labels.end(), [](const LabelEntry& a, const LabelEntry& b) {
    if (canonical_less(a.bytes, b.bytes)) return true;
    if (canonical_less(b.bytes, a.bytes)) return false;
    return a.index < b.index;
  });
  for (std::size_t i = 1; i < labels.size(); ++i) {
    if (std::ranges::equal(labels[i - 1].bytes, labels[i].bytes)) {
      return Error{KETVO_IBBE_FAILURE, "labels at index " + std::to_string(labels[i - 1].index) +
                                           " and " + std::to_string(labels[i].index) +
                                           " are equal"};
    }
  }
  Bytes blob;
  blob.reserve(blob_len);
  append_be(blob, labels.size(), kLabelCountBytes);
  for (const LabelEntry& label : labels) {
    append_be(blob, label.bytes.size(), kLabelLengthBytes);
    blob.insert(blob.end(), label.bytes.begin(), label.bytes.end());
  }
  return blob;
}

template <class L>
ByteView label_bytes(const L& label) {
  if constexpr (std::is_convertible_v<const L&, std::string_view>) {
    return byte_view(std::string_view(label));
  } else {
    return ByteView(label);
  }
}

// A label whose storage belongs to the range (a temporary std::string or
// byte vector produced while iterating) must be copied before it is viewed.
template <class R>
inline constexpr bool kLabelsOutliveIteration =
    std::is_lvalue_reference_v<std::ranges::range_reference_t<R>> ||
    std::ranges::borrowed_range<std::remove_cvref_t<std::ranges::range_reference_t<R>>> ||
    std::is_pointer_v<std::remove_cvref_t<std::ranges::range_reference_t<R>>>;

}  // namespace detail

// A label is anything that reads as text (std::string, std::string_view,
// const char*) or as bytes (std::vector<std::uint8_t>, std::array, a span).
template <class L>
concept Label =
    std::is_convertible_v<const L&, std::string_view> || std::is_convertible_v<const L&, ByteView>;

// A set of labels is any range of them: a container, a view, an initializer
// list of strings.
template <class R>
concept LabelRange = std::ranges::input_range<R> && Label<std::ranges::range_reference_t<R>>;

// build_labels_blob encodes any set of labels, in any order, as the one
// labels blob that the library accepts for that set: a 4-byte big-endian
// count, then per label a 2-byte big-endian length and its bytes, labels in
// canonical order (unsigned bytewise, a proper prefix first). It refuses,
// naming the position in the caller's set, an empty label, a label longer
// than 65535 bytes, two equal labels, and more than 4294967295 labels (a
// sized range is measured before any label is read). An empty set gives the
// 4-byte blob 00 00 00 00, which encapsulation accepts and context
// preparation refuses.
template <LabelRange R>
Result<Bytes> build_labels_blob(R&& labels) {
  if constexpr (std::ranges::sized_range<R>) {
    if (std::ranges::size(labels) > kMaxLabelCount) return detail::too_many_labels();
  }
  std::vector<detail::LabelEntry> entries;
  std::vector<Bytes> owned;  // only for labels that die with their iteration step
  for (auto&& label : labels) {
    if (entries.size() == kMaxLabelCount) return detail::too_many_labels();
    ByteView bytes;
    if constexpr (detail::kLabelsOutliveIteration<R>) {
      bytes = detail::label_bytes(label);
    } else {
      const ByteView transient = detail::label_bytes(label);
      owned.emplace_back(transient.begin(), transient.end());
      bytes = owned.back();  // moving a vector of vectors keeps each buffer
    }
    entries.push_back({bytes, entries.size()});
  }
  return detail::encode_labels(std::move(entries));
}

inline Result<Bytes> build_labels_blob(std::initializer_list<std::string_view> labels) {
  return build_labels_blob(std::span<const std::string_view>(labels.begin(), labels.size()));
}

// LabelsBlobRule names the rules of the labels blob, in the order that the
// library's parser and LabelsBlobReader test them; the first one broken
// decides the refusal.
enum class LabelsBlobRule {
  kShortBlob,        // fewer than the 4 bytes of the count
  kTruncatedLength,  // fewer than 2 bytes left where a label's length is due
  kTruncatedBytes,   // the label's bytes run past the end of the blob
  kEmptyLabel,       // a label of length 0
  kNotCanonical,     // a label not strictly greater than the one before it
  kTrailingBytes,    // bytes left after the last counted label
};

// labels_blob_message is the library's message for a blob that breaks
// |rule|, word for word.
constexpr std::string_view labels_blob_message(LabelsBlobRule rule) noexcept {
  switch (rule) {
    case LabelsBlobRule::kShortBlob:
      return "short labels blob";
    case LabelsBlobRule::kTruncatedLength:
      return "truncated label length";
    case LabelsBlobRule::kTruncatedBytes:
      return "truncated label bytes";
    case LabelsBlobRule::kEmptyLabel:
      return "empty label";
    case LabelsBlobRule::kNotCanonical:
      return "labels blob not canonical";
    case LabelsBlobRule::kTrailingBytes:
      return "trailing bytes in labels blob";
  }
  return {};
}

// LabelsBlobFault is where and how a labels blob first breaks a rule.
struct LabelsBlobFault {
  LabelsBlobRule rule = LabelsBlobRule::kShortBlob;
  // index is the label at fault, counted from 0; for trailing bytes it is the
  // label count, and for a short blob 0.
  std::uint32_t index = 0;
  // offset is the byte offset in the blob of the label's 2-byte length (or
  // where it was due), of the first trailing byte, or 0 for a short blob.
  std::size_t offset = 0;
  // length is the label's length as read (truncated bytes, empty label, not
  // canonical), otherwise 0.
  std::size_t length = 0;
  // label views the label's bytes that lie inside the blob: all of them for
  // a label out of order, those that remain for truncated bytes, otherwise
  // none.
  ByteView label;

  // message is the library's text for this refusal.
  constexpr std::string_view message() const noexcept { return labels_blob_message(rule); }
};

// LabelsBlobReader walks a labels blob by the rules of the library's parser,
// in the same order, and hands out views of its labels one at a time: no
// allocation and no copy, and never a read outside the blob. The views point
// into the caller's blob and live as long as it does. A walk ends after the
// last label, where the blob must end too, or at the first rule broken; then
// fault() says which, and where. A reader makes one walk.
//
//   LabelsBlobReader reader(blob);
//   for (ByteView label : reader) use(label);
//   if (reader.fault()) refuse(reader.fault()->message());
class LabelsBlobReader {
 public:
  explicit LabelsBlobReader(ByteView blob) noexcept : blob_(blob) {
    if (blob.size() < kLabelCountBytes) {
      end_at(LabelsBlobRule::kShortBlob, 0);
      return;
    }
    count_ = detail::read_be(blob, kLabelCountBytes);
    offset_ = kLabelCountBytes;
  }

  // count is the blob's count field, 0 when the blob is too short to hold it.
  std::uint32_t count() const noexcept { return count_; }
  // index is the number of labels handed out so far.
  std::uint32_t index() const noexcept { return index_; }
  // fault is the rule the blob breaks, once the walk has reached it.
  const std::optional<LabelsBlobFault>& fault() const noexcept { return fault_; }
  // done tells whether the walk has ended, at a fault or at the blob's end.
  bool done() const noexcept { return done_; }

  // next puts the next label's view in |label| and returns true; false when
  // the walk has ended (then |label| is left alone). Ending checks the bytes
  // after the last label.
  bool next(ByteView& label) noexcept {
    if (done_) return false;
    if (index_ == count_) {
      if (offset_ != blob_.size()) return end_at(LabelsBlobRule::kTrailingBytes, offset_);
      done_ = true;
      return false;
    }
    const ByteView rest = blob_.subspan(offset_);
    if (rest.size() < kLabelLengthBytes) return end_at(LabelsBlobRule::kTruncatedLength, offset_);
    const std::size_t length = detail::read_be(rest, kLabelLengthBytes);
    const ByteView bytes = rest.subspan(kLabelLengthBytes);
    if (bytes.size() < length) {
      return end_at(LabelsBlobRule::kTruncatedBytes, offset_, length, bytes);
    }
    const ByteView current = bytes.first(length);
    if (length == 0) return end_at(LabelsBlobRule::kEmptyLabel, offset_);
    if (index_ > 0 && !detail::canonical_less(previous_, current)) {
      return end_at(LabelsBlobRule::kNotCanonical, offset_, length, current);
    }
    previous_ = current;
    offset_ += kLabelLengthBytes + length;
    ++index_;
    label = current;
    return true;
  }

  // Iterating a reader is a walk with next(): for (ByteView label : reader).
  class iterator {
   public:
    using value_type = ByteView;
    using difference_type = std::ptrdiff_t;

    iterator() noexcept = default;
    ByteView operator*() const noexcept { return label_; }
    iterator& operator++() noexcept {
      if (!reader_->next(label_)) reader_ = nullptr;
      return *this;
    }
    void operator++(int) noexcept { ++*this; }
    bool operator==(std::default_sentinel_t) const noexcept { return reader_ == nullptr; }

   private:
    friend class LabelsBlobReader;
    explicit iterator(LabelsBlobReader* reader) noexcept : reader_(reader) { ++*this; }
    LabelsBlobReader* reader_ = nullptr;
    ByteView label_;
  };
  iterator begin() noexcept { return iterator(this); }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  bool end_at(LabelsBlobRule rule, std::size_t offset, std::size_t length = 0,
              ByteView label = {}) noexcept {
    fault_ = LabelsBlobFault{rule, index_, offset, length, label};
    done_ = true;
    return false;
  }

  ByteView blob_;
  std::uint32_t count_ = 0;
  std::uint32_t index_ = 0;
  std::size_t offset_ = 0;
  ByteView previous_;
  std::optional<LabelsBlobFault> fault_;
  bool done_ = false;
};

// check_labels_blob walks the whole of |blob|: the first rule it breaks, or
// nullopt for a blob that the library's parser accepts (with any count, 0
// included; the bounds of context preparation are not checked here).
inline std::optional<LabelsBlobFault> check_labels_blob(ByteView blob) noexcept {
  LabelsBlobReader reader(blob);
  ByteView label;
  while (reader.next(label)) {
  }
  return reader.fault();
}

// abi_version is the library's ABI version; abi_compatible says whether it
// is the one this header was written for.
inline int abi_version() noexcept { return ketvo_ibbe_provider_abi_version(); }
inline bool abi_compatible() noexcept { return abi_version() == KETVO_IBBE_ABI_VERSION; }

// last_error copies the library's process-wide error text.
inline std::string last_error() { return ketvo_ibbe_provider_last_error(); }

// info returns the library's one-line JSON description.
inline Result<std::string> info() {
  auto size = detail::query_size(
      [](char* out, std::size_t* len) { return ketvo_ibbe_provider_info(out, len); });
  if (!size) return size.error();
  std::string text(*size, '\0');
  std::size_t len = text.size();
  const std::int32_t status = ketvo_ibbe_provider_info(text.data(), &len);
  if (auto refused = detail::check_output(status, len, text.size(), *size)) {
    return *std::move(refused);
  }
  return text;
}

// self_test runs the library's built-in broadcast with fixed inputs.
inline Result<void> self_test() {
  if (ketvo_ibbe_provider_self_test() != KETVO_IBBE_OK) return detail::library_error();
  return {};
}

// Provider owns one provider handle and releases it when destroyed. It moves
// but does not copy; a moved-from Provider holds no handle, and every
// operation on it is refused by the library with "invalid args". The
// operations only read the handle, so one Provider may be used by several
// threads at once, as long as none of them destroys, moves or resets it
// meanwhile.
class Provider {
 public:
  // create derives a handle from |master_seed| (at least one byte).
  // |max_labels| bounds the contexts that prepare_context accepts.
  static Result<Provider> create(ByteView master_seed, std::uint32_t max_labels) {
    ketvo_ibbe_provider* handle = nullptr;
    if (ketvo_ibbe_provider_new(detail::input(master_seed), master_seed.size(), max_labels,
                                &handle) != KETVO_IBBE_OK) {
      return detail::library_error();
    }
    return Provider(handle);
  }

  Provider() noexcept = default;
  // Adopts a handle made by ketvo_ibbe_provider_new.
  explicit Provider(ketvo_ibbe_provider* handle) noexcept : handle_(handle) {}
  Provider(Provider&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Provider& operator=(Provider&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  ~Provider() { ketvo_ibbe_provider_free(handle_); }

  explicit operator bool() const noexcept { return handle_ != nullptr; }
  ketvo_ibbe_provider* get() const noexcept { return handle_; }
  // release gives up ownership; the caller frees the handle.
  ketvo_ibbe_provider* release() noexcept { return std::exchange(handle_, nullptr); }
  void reset(ketvo_ibbe_provider* handle = nullptr) noexcept {
    ketvo_ibbe_provider_free(std::exchange(handle_, handle));
  }

  // extract_user_key returns the user key x||d of |label| (any bytes, also
  // none).
  Result<UserKey> extract_user_key(ByteView label) const {
    UserKey key{};
    std::size_t len = key.size();
    const std::int32_t status = ketvo_ibbe_provider_extract_user_key(
        handle_, detail::input(label), label.size(), key.data(), &len);
    if (auto refused = detail::check_output(status, len, key.size(), key.size())) {
      return *std::move(refused);
    }
    return key;
  }

  // prepare_context validates |blob| (1 to max_labels labels) and returns its
  // copy and context digest.
  Result<PreparedContext> prepare_context(ByteView blob) const {
    PreparedContext prepared;
    auto size = detail::query_size([&](std::uint8_t* out, std::size_t* len) {
      return ketvo_ibbe_provider_prepare_context(handle_, detail::input(blob), blob.size(), out,
                                                 len, prepared.digest.data());
    });
    if (!size) return size.error();
    prepared.blob.resize(*size);
    std::size_t len = prepared.blob.size();
    const std::int32_t status =
        ketvo_ibbe_provider_prepare_context(handle_, detail::input(blob), blob.size(),
                                            prepared.blob.data(), &len, prepared.digest.data());
    if (auto refused = detail::check_output(status, len, prepared.blob.size(), *size)) {
      return *std::move(refused);
    }
    return prepared;
  }

  // encapsulate makes the header and secret for the labels blob |context| and
  // the caller's |seed| (may be empty). The same inputs give the same result.
  Result<Encapsulation> encapsulate(ByteView context, ByteView seed) const {
    Encapsulation result;
    std::size_t header_len = result.header.size();
    std::size_t secret_len = result.secret.size();
    const std::int32_t status = ketvo_ibbe_provider_encapsulate_seeded(
        handle_, detail::input(context), context.size(), detail::input(seed), seed.size(),
        result.header.data(), &header_len, result.secret.data(), &secret_len);
    if (auto refused =
            detail::check_output(status, header_len, result.header.size(), result.header.size())) {
      return *std::move(refused);
    }
    if (auto refused =
            detail::check_output(status, secret_len, result.secret.size(), result.secret.size())) {
      return *std::move(refused);
    }
    return result;
  }

  // decapsulate recovers the secret of |header| as the member |label| of
  // |context|, with that member's |user_key| (64 bytes).
  Result<Secret> decapsulate(ByteView label, ByteView user_key, ByteView context,
                             ByteView header) const {
    Secret secret{};
    std::size_t len = secret.size();
    const std::int32_t status = ketvo_ibbe_provider_decapsulate_label(
        handle_, detail::input(label), label.size(), detail::input(user_key), user_key.size(),
        detail::input(context), context.size(), detail::input(header), header.size(), secret.data(),
        &len);
    if (auto refused = detail::check_output(status, len, secret.size(), secret.size())) {
      return *std::move(refused);
    }
    return secret;
  }

 private:
  ketvo_ibbe_provider* handle_ = nullptr;
};

}  // namespace ketvo::ibbe

#endif  // KETVO_IBBE_PROVIDER_HPP
