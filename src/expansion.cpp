// SPDX-License-Identifier: Apache-2.0
#include "expansion.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace ketvo {

Expander::Expander(const std::uint8_t* dst, std::size_t dst_len, std::size_t out_len) noexcept
    : trailer_len_(kTrailerPrefixBytes + dst_len + 1),
      ell_((out_len + kExpandBlockBytes - 1) / kExpandBlockBytes),
      link_blocks_(sha256_padded_size(kLinkPrefixBytes + dst_len + 1) / kSha256BlockBytes) {
  trailer_[0] = static_cast<std::uint8_t>(out_len >> 8);
  trailer_[1] = static_cast<std::uint8_t>(out_len);
  trailer_[2] = 0x00;
  if (dst_len != 0) std::memcpy(trailer_.data() + kTrailerPrefixBytes, dst, dst_len);
  trailer_[kTrailerPrefixBytes + dst_len] = static_cast<std::uint8_t>(dst_len);
}

// b_0's blocks for the message head || message: its whole blocks (the first
// laid out in the lane when there is a head, the others where they lie),
// then its partial block and the trailer, laid out with the padding in the
// lane. Every byte of the partial block lies in |message| when there is a
// whole block before it, since the head is at most one block.
void Expander::start(Lane& lane, const ByteView& head, const ByteView& message,
                     std::uint8_t* out) noexcept {
  const std::size_t len = head.len + message.len;
  const std::size_t whole = len / kSha256BlockBytes;
  const std::size_t rest = len % kSha256BlockBytes;
  Run runs[3];
  std::size_t run_count = 0;
  std::uint8_t* tail = lane.tail.data();
  if (whole == 0) {
    if (head.len != 0) std::memcpy(tail, head.data, head.len);
    if (message.len != 0) std::memcpy(tail + head.len, message.data, message.len);
  } else {
    const std::uint8_t* blocks = message.data;
    std::size_t block_count = whole;
    if (head.len != 0) {
      const std::size_t from_message = kSha256BlockBytes - head.len;
      std::memcpy(lane.first.data(), head.data, head.len);
      if (from_message != 0) std::memcpy(lane.first.data() + head.len, message.data, from_message);
      runs[run_count++] = {lane.first.data(), 1};
      blocks += from_message;
      --block_count;
    }
    if (block_count != 0) runs[run_count++] = {blocks, block_count};
    if (rest != 0) std::memcpy(tail, blocks + block_count * kSha256BlockBytes, rest);
  }
  std::memcpy(tail + rest, trailer_.data(), trailer_len_);
  const std::uint64_t total = kSha256BlockBytes + std::uint64_t{len} + trailer_len_;
  runs[run_count++] = {tail, sha256_pad(tail, rest + trailer_len_, total)};
  lane.state.set(kSha256ZeroBlockWords);
  lane.next = runs[0].blocks;
  lane.run = runs[0].count;
  for (std::size_t i = 1; i < run_count; ++i) lane.later[i - 1] = runs[i];
  lane.later_first = 0;
  lane.later_count = run_count - 1;
  lane.index = 0;
  lane.out = out;
}

// Called when a lane's run is done: goes on to b_0's next run or to the
// next digest and returns true, or returns false when b_ell is written.
bool Expander::advance(Lane& lane) noexcept {
  if (lane.later_count != 0) {
    const Run& run = lane.later[lane.later_first++];
    lane.next = run.blocks;
    lane.run = run.count;
    --lane.later_count;
    return true;
  }
  std::uint8_t* chain = lane.link.data();
  if (lane.index == 0) {
    lane.state.digest(lane.b0.data());
    std::memcpy(chain, lane.b0.data(), kSha256Bytes);
  } else {
    std::uint8_t* bi = lane.out + (lane.index - 1) * kExpandBlockBytes;
    lane.state.digest(bi);
    if (lane.index == ell_) return false;
    for (std::size_t j = 0; j < kSha256Bytes; ++j) chain[j] = lane.b0[j] ^ bi[j];
  }
  ++lane.index;
  chain[kSha256Bytes] = static_cast<std::uint8_t>(lane.index);
  lane.state.set(kSha256InitialWords);
  lane.next = lane.link.data();
  lane.run = link_blocks_;
  return true;
}

void Expander::expand(const ByteView* messages, std::uint8_t* const* outs, std::size_t count,
                      ByteView head) noexcept {
  // DST_prime and its padding, once per lane for the Expander's life.
  const std::uint8_t* dst_prime = trailer_.data() + kTrailerPrefixBytes;
  const std::size_t dst_prime_len = trailer_len_ - kTrailerPrefixBytes;
  for (; lanes_laid_out_ < count; ++lanes_laid_out_) {
    std::uint8_t* link = lanes_[lanes_laid_out_].link.data();
    std::memcpy(link + kLinkPrefixBytes, dst_prime, dst_prime_len);
    const std::size_t len = kLinkPrefixBytes + dst_prime_len;
    sha256_pad(link, len, len);
  }
  for (std::size_t i = 0; i < count; ++i) start(lanes_[i], head, messages[i], outs[i]);

  std::size_t active = count;
  while (active != 0) {
    Lane* running[kSha256MaxLanes];
    Sha256State* states[kSha256MaxLanes];
    const std::uint8_t* blocks[kSha256MaxLanes];
    std::size_t lanes = 0;
    std::size_t run = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < count; ++i) {
      Lane& lane = lanes_[i];
      if (lane.run == 0) continue;
      running[lanes] = &lane;
      states[lanes] = &lane.state;
      blocks[lanes] = lane.next;
      run = std::min(run, lane.run);
      ++lanes;
    }
    sha256_compress_lanes(states, blocks, lanes, run);
    for (std::size_t i = 0; i < lanes; ++i) {
      Lane& lane = *running[i];
      lane.next += run * kSha256BlockBytes;
      lane.run -= run;
      if (lane.run == 0 && !advance(lane)) --active;
    }
  }
}

void Expander::wipe() noexcept {
  for (std::size_t i = 0; i < lanes_laid_out_; ++i) {
    Lane& lane = lanes_[i];
    lane.state.wipe();
    OPENSSL_cleanse(lane.b0.data(), lane.b0.size());
    OPENSSL_cleanse(lane.first.data(), lane.first.size());
    OPENSSL_cleanse(lane.tail.data(), lane.tail.size());
    OPENSSL_cleanse(lane.link.data(), kLinkPrefixBytes);
  }
}

}  // namespace ketvo
