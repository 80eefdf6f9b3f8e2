// SPDX-License-Identifier: Apache-2.0
// The SHA-256 compression over one to four streams: the CPU's SHA
// instructions with the streams' rounds interleaved, or OpenSSL's
// SHA256_Transform. Only the functions marked with the SHA target are built
// for those instructions, so the rest of the library stays baseline x86-64;
// they run only after CPUID has said the CPU has them.
//
// How it is checked: tests/sha256_lanes_test.cpp holds both paths, at every
// lane count and at several block counts, against SHA256_Transform on seeded
// random chaining values and blocks, and against OpenSSL's whole digests;
// the expansion tests and the known answers of whole operations run on each
// path in turn (sha256_select_path), and CI builds one tree with
// KETVO_IBBE_SHA256_FALLBACK on, where only OpenSSL's path exists.
//
// The low-level SHA-256 interface is deprecated in OpenSSL 3 but still
// supported; SHA256_Transform is the one compression function it offers.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "sha256_lanes.h"

#include <openssl/sha.h>

#include <atomic>

#include "cpu_features.h"

#if (defined(__x86_64__) || defined(__i386__)) && !defined(KETVO_IBBE_SHA256_OPENSSL_ONLY)
#define KETVO_IBBE_SHA_EXTENSIONS 1
#include <immintrin.h>
#else
#define KETVO_IBBE_SHA_EXTENSIONS 0
#endif

namespace ketvo {
namespace {

#if defined(KETVO_IBBE_PATH_COUNTERS)
// The blocks compressed on each path, indexed by Sha256Path.
constinit std::atomic<std::uint64_t> g_blocks_on[3] = {};
inline void count_blocks(Sha256Path path, std::size_t lanes, std::size_t count) noexcept {
  g_blocks_on[static_cast<int>(path)].fetch_add(lanes * count, std::memory_order_relaxed);
}
#else
inline void count_blocks(Sha256Path, std::size_t, std::size_t) noexcept {}
#endif

void compress_openssl(Sha256State* const* states, const std::uint8_t* const* blocks,
                      std::size_t lanes, std::size_t count) noexcept {
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    for (std::size_t i = 0; i < count; ++i) {
      SHA256_Transform(states[lane]->context(), blocks[lane] + i * kSha256BlockBytes);
    }
  }
}

#if KETVO_IBBE_SHA_EXTENSIONS

#define KETVO_IBBE_SHA_TARGET __attribute__((target("sha,sse4.1")))

alignas(16) constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The SHA instructions hold the eight words as two registers, A B E F and
// C D G H (the first named word in the highest lane); the state keeps them as
// h[0..7].
KETVO_IBBE_SHA_TARGET inline void load_state(const std::uint32_t* h, __m128i* abef,
                                             __m128i* cdgh) noexcept {
  const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
  const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
  *abef = _mm_alignr_epi8(cdab, efgh, 8);
  *cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);
}

KETVO_IBBE_SHA_TARGET inline void store_state(__m128i abef, __m128i cdgh,
                                              std::uint32_t* h) noexcept {
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Compresses |count| blocks into each of N states, round group by round
// group, each group's instructions for all N streams side by side. Each
// stream's four message registers hold W[4g .. 4g + 15] as the groups go:
// group g (from 4 on) replaces the oldest with the next four words,
// W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], by msg1 (the s0 and
// W[t-16] terms), the W[t-7] words shifted in, and msg2 (the s1 terms).
// With the loops unrolled every index is a constant, so the registers stay
// registers.
template <std::size_t N>
KETVO_IBBE_SHA_TARGET void compress_sha_extensions(Sha256State* const* states,
                                                   const std::uint8_t* const* blocks,
                                                   std::size_t count) noexcept {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i abef[N];
  __m128i cdgh[N];
  for (std::size_t lane = 0; lane < N; ++lane) {
    load_state(states[lane]->words(), &abef[lane], &cdgh[lane]);
  }
  for (std::size_t block = 0; block < count; ++block) {
    __m128i abef_in[N];
    __m128i cdgh_in[N];
    __m128i w[N][4];
#pragma GCC unroll 4
    for (std::size_t lane = 0; lane < N; ++lane) {
      abef_in[lane] = abef[lane];
      cdgh_in[lane] = cdgh[lane];
      const std::uint8_t* in = blocks[lane] + block * kSha256BlockBytes;
#pragma GCC unroll 4
      for (std::size_t i = 0; i < 4; ++i) {
        w[lane][i] = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), byte_swap);
      }
    }
#pragma GCC unroll 16
    for (std::size_t group = 0; group < 16; ++group) {
      const __m128i k =
          _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * group));
#pragma GCC unroll 4
      for (std::size_t lane = 0; lane < N; ++lane) {
        __m128i* m = w[lane];
        if (group >= 4) {
          const __m128i w_minus_7 = _mm_alignr_epi8(m[(group + 3) % 4], m[(group + 2) % 4], 4);
          m[group % 4] = _mm_sha256msg2_epu32(
              _mm_add_epi32(_mm_sha256msg1_epu32(m[group % 4], m[(group + 1) % 4]), w_minus_7),
              m[(group + 3) % 4]);
        }
        const __m128i words = _mm_add_epi32(m[group % 4], k);
        cdgh[lane] = _mm_sha256rnds2_epu32(cdgh[lane], abef[lane], words);
        abef[lane] = _mm_sha256rnds2_epu32(abef[lane], cdgh[lane], _mm_shuffle_epi32(words, 0x0e));
      }
    }
    for (std::size_t lane = 0; lane < N; ++lane) {
      abef[lane] = _mm_add_epi32(abef[lane], abef_in[lane]);
      cdgh[lane] = _mm_add_epi32(cdgh[lane], cdgh_in[lane]);
    }
  }
  for (std::size_t lane = 0; lane < N; ++lane) {
    store_state(abef[lane], cdgh[lane], states[lane]->words());
  }
}

#endif  // KETVO_IBBE_SHA_EXTENSIONS

// 0 until the first compression chooses. Every thread that chooses finds the
// same CPU and stores the same value, so a relaxed atomic suffices; constinit
// makes it a constant in the image, with nothing run at load time.
constinit std::atomic<int> g_path{0};

Sha256Path choose_path() noexcept {
  return sha256_path_available(Sha256Path::kShaExtensions) ? Sha256Path::kShaExtensions
                                                           : Sha256Path::kOpenSsl;
}

}  // namespace

bool sha256_path_available(Sha256Path path) noexcept {
  if (path == Sha256Path::kOpenSsl) return true;
#if KETVO_IBBE_SHA_EXTENSIONS
  return path == Sha256Path::kShaExtensions && has_sha_extensions(read_cpuid());
#else
  return false;
#endif
}

Sha256Path sha256_path() noexcept {
  int path = g_path.load(std::memory_order_relaxed);
  if (path == 0) {
    path = static_cast<int>(choose_path());
    g_path.store(path, std::memory_order_relaxed);
  }
  return static_cast<Sha256Path>(path);
}

std::int32_t sha256_select_path(Sha256Path path) noexcept {
  if (!sha256_path_available(path)) return -1;
  g_path.store(static_cast<int>(path), std::memory_order_relaxed);
  return 0;
}

#if defined(KETVO_IBBE_PATH_COUNTERS)
std::uint64_t sha256_blocks_on(Sha256Path path) noexcept {
  return g_blocks_on[static_cast<int>(path)].load(std::memory_order_relaxed);
}
#endif

void sha256_compress_lanes_on(Sha256Path path, Sha256State* const* states,
                              const std::uint8_t* const* blocks, std::size_t lanes,
                              std::size_t count) noexcept {
#if KETVO_IBBE_SHA_EXTENSIONS
  if (path == Sha256Path::kShaExtensions && lanes >= 1 && lanes <= kSha256MaxLanes) {
    count_blocks(Sha256Path::kShaExtensions, lanes, count);
    switch (lanes) {
      case 1:
        return compress_sha_extensions<1>(states, blocks, count);
      case 2:
        return compress_sha_extensions<2>(states, blocks, count);
      case 3:
        return compress_sha_extensions<3>(states, blocks, count);
      case 4:
        return compress_sha_extensions<4>(states, blocks, count);
      default:
        break;
    }
  }
#else
  (void)path;
#endif
  count_blocks(Sha256Path::kOpenSsl, lanes, count);
  compress_openssl(states, blocks, lanes, count);
}

void sha256_compress_lanes(Sha256State* const* states, const std::uint8_t* const* blocks,
                           std::size_t lanes, std::size_t count) noexcept {
  sha256_compress_lanes_on(sha256_path(), states, blocks, lanes, count);
}

}  // namespace ketvo
