// SPDX-License-Identifier: Apache-2.0
// The SHA-256 compression function over several independent streams at once.
// One stream's rounds are a chain of dependent instructions, so a CPU with
// the SHA extensions sits idle for most of each round; the rounds of two to
// four streams interleaved keep it busy. Where the CPU lacks the extensions,
// or the build forces it, every block goes through OpenSSL's
// SHA256_Transform, one stream after another.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sha256.h"

namespace ketvo {

inline constexpr std::size_t kSha256MaxLanes = 4;

// The ways a block can be compressed.
enum class Sha256Path : int {
  kShaExtensions = 1,  // the CPU's SHA instructions, the streams interleaved
  kOpenSsl = 2,        // SHA256_Transform, one block at a time
};

// sha256_compress_lanes compresses |count| blocks into each of |lanes|
// chaining values (1 to kSha256MaxLanes): the blocks of states[i] are the
// count * 64 bytes at blocks[i]. The states are distinct; a block may be
// read by several lanes. It cannot fail.
void sha256_compress_lanes(Sha256State* const* states, const std::uint8_t* const* blocks,
                           std::size_t lanes, std::size_t count) noexcept;

// sha256_compress_lanes_on is the same on a given |path|, which must be
// available; for tests and the benchmark, which hold each path against
// SHA256_Transform.
void sha256_compress_lanes_on(Sha256Path path, Sha256State* const* states,
                              const std::uint8_t* const* blocks, std::size_t lanes,
                              std::size_t count) noexcept;

// sha256_path_available says whether |path| runs here: OpenSSL's always, the
// SHA extensions when the CPU has them (SHA, SSSE3 and SSE4.1 by CPUID) and
// the build has not forced the fallback.
bool sha256_path_available(Sha256Path path) noexcept;

// sha256_path is the path that sha256_compress_lanes takes: the SHA
// extensions where available, else OpenSSL's. The choice is made on first
// use, with no initialiser at load time.
Sha256Path sha256_path() noexcept;

// sha256_select_path makes every later sha256_compress_lanes take |path|, so
// that a test can run whole operations on each path. Returns 0, or -1 with
// nothing changed when |path| does not run here. Not for use while another
// thread hashes.
std::int32_t sha256_select_path(Sha256Path path) noexcept;

#if defined(KETVO_IBBE_PATH_COUNTERS)
// sha256_blocks_on counts the blocks compressed on |path| so far, one per
// block and lane, so that a test sees that a compression runs on the path
// chosen. Only builds that define KETVO_IBBE_PATH_COUNTERS count.
std::uint64_t sha256_blocks_on(Sha256Path path) noexcept;
#endif

}  // namespace ketvo
