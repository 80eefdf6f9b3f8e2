// SPDX-License-Identifier: Apache-2.0
// The compression over several streams, on each path, against OpenSSL's
// SHA256_Transform run one block and one stream at a time, on seeded random
// chaining values and blocks; and the choice of path against the CPU.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "sha256_lanes.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "sha256_paths.h"

namespace {

using ketvo::Sha256Path;
using ketvo::Sha256Words;

Sha256Words random_words(std::mt19937_64& rng) {
  Sha256Words words{};
  for (std::uint32_t& w : words) w = static_cast<std::uint32_t>(rng());
  return words;
}

std::vector<std::uint8_t> random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// The twin: OpenSSL's compression, block by block, on a context of its own.
Sha256Words transform(const Sha256Words& start, const std::uint8_t* blocks, std::size_t count) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  for (std::size_t i = 0; i < 8; ++i) ctx.h[i] = start[i];
  for (std::size_t i = 0; i < count; ++i) SHA256_Transform(&ctx, blocks + 64 * i);
  Sha256Words out{};
  for (std::size_t i = 0; i < 8; ++i) out[i] = ctx.h[i];
  return out;
}

Sha256Words words_of(const ketvo::Sha256State& state) {
  Sha256Words out{};
  for (std::size_t i = 0; i < 8; ++i) out[i] = state.words()[i];
  return out;
}

// Every lane count, several block counts (0 leaves the states as they are),
// random states and blocks: each lane ends where SHA256_Transform takes its
// state. A lane that mixed in another lane's words, a round constant or a
// message word out of place, or a lost carry between blocks shows here.
TEST(Sha256LanesTest, EveryLaneCountMatchesSha256Transform) {
  std::mt19937_64 rng(0x5a256);
  for (const Sha256Path path : ketvo_test::runnable_sha256_paths()) {
    SCOPED_TRACE(ketvo_test::sha256_path_name(path));
    for (std::size_t lanes = 1; lanes <= ketvo::kSha256MaxLanes; ++lanes) {
      for (const std::size_t count : {0, 1, 2, 3, 7}) {
        SCOPED_TRACE(testing::Message() << lanes << " lanes, " << count << " blocks");
        for (int trial = 0; trial < 40; ++trial) {
          std::array<ketvo::Sha256State, ketvo::kSha256MaxLanes> states;
          std::array<Sha256Words, ketvo::kSha256MaxLanes> starts{};
          std::array<std::vector<std::uint8_t>, ketvo::kSha256MaxLanes> data;
          ketvo::Sha256State* state_ptrs[ketvo::kSha256MaxLanes];
          const std::uint8_t* block_ptrs[ketvo::kSha256MaxLanes];
          for (std::size_t l = 0; l < lanes; ++l) {
            starts[l] = random_words(rng);
            states[l].set(starts[l]);
            data[l] = random_bytes(rng, 64 * count + 1);
            state_ptrs[l] = &states[l];
            // Odd offsets: the blocks need no alignment.
            block_ptrs[l] = data[l].data() + (trial % 2);
          }
          ketvo::sha256_compress_lanes_on(path, state_ptrs, block_ptrs, lanes, count);
          for (std::size_t l = 0; l < lanes; ++l) {
            ASSERT_EQ(words_of(states[l]), transform(starts[l], block_ptrs[l], count))
                << "lane " << l << ", trial " << trial;
          }
        }
      }
    }
  }
}

// Lanes may read the same blocks; each still compresses its own state, and
// lanes past the count are not touched.
TEST(Sha256LanesTest, LanesShareBlocksAndLeaveOtherStatesAlone) {
  std::mt19937_64 rng(0x1a9e5);
  const std::vector<std::uint8_t> data = random_bytes(rng, 64 * 3);
  for (const Sha256Path path : ketvo_test::runnable_sha256_paths()) {
    SCOPED_TRACE(ketvo_test::sha256_path_name(path));
    for (std::size_t lanes = 1; lanes < ketvo::kSha256MaxLanes; ++lanes) {
      SCOPED_TRACE(lanes);
      std::array<ketvo::Sha256State, ketvo::kSha256MaxLanes> states;
      std::array<Sha256Words, ketvo::kSha256MaxLanes> starts{};
      ketvo::Sha256State* state_ptrs[ketvo::kSha256MaxLanes];
      const std::uint8_t* block_ptrs[ketvo::kSha256MaxLanes];
      for (std::size_t l = 0; l < ketvo::kSha256MaxLanes; ++l) {
        starts[l] = random_words(rng);
        states[l].set(starts[l]);
        state_ptrs[l] = &states[l];
        block_ptrs[l] = data.data();
      }
      ketvo::sha256_compress_lanes_on(path, state_ptrs, block_ptrs, lanes, 3);
      for (std::size_t l = 0; l < ketvo::kSha256MaxLanes; ++l) {
        const Sha256Words expected = l < lanes ? transform(starts[l], data.data(), 3) : starts[l];
        EXPECT_EQ(words_of(states[l]), expected) << "lane " << l;
      }
    }
  }
}

// The SHA extensions are chosen exactly where CPUID, read here with the
// compiler's named feature bits, finds them (and the build has not forced OpenSSL's path);
// OpenSSL's path runs everywhere; a path that cannot run is refused and changes nothing.
TEST(Sha256LanesTest, PathFollowsTheCpu) {
#if defined(KETVO_IBBE_SHA256_OPENSSL_ONLY) || !(defined(__x86_64__) || defined(__i386__))
  const bool extensions = false;
#else
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  ASSERT_NE(__get_cpuid(1, &eax, &ebx, &ecx, &edx), 0);
  const bool ssse3_and_sse41 = (ecx & bit_SSSE3) != 0 && (ecx & bit_SSE4_1) != 0;
  const bool sha = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_SHA) != 0;
  const bool extensions = ssse3_and_sse41 && sha;
#endif
  EXPECT_EQ(ketvo::sha256_path_available(Sha256Path::kShaExtensions), extensions);
  EXPECT_TRUE(ketvo::sha256_path_available(Sha256Path::kOpenSsl));
  const Sha256Path preferred = extensions ? Sha256Path::kShaExtensions : Sha256Path::kOpenSsl;
  EXPECT_EQ(ketvo::sha256_path(), preferred);

  {
    const ketvo_test::SelectedSha256Path selected(Sha256Path::kOpenSsl);
    ASSERT_TRUE(selected.selected());
    EXPECT_EQ(ketvo::sha256_path(), Sha256Path::kOpenSsl);
    if (!extensions) {
      EXPECT_EQ(ketvo::sha256_select_path(Sha256Path::kShaExtensions), -1);
      EXPECT_EQ(ketvo::sha256_path(), Sha256Path::kOpenSsl);
    }
  }
  EXPECT_EQ(ketvo::sha256_path(), preferred);
}

// Every compression runs on the path that is chosen, and on no other: the
// paths give the same words, so only the test build's counts tell them
// apart. Three lanes of two blocks each are six blocks.
TEST(Sha256LanesTest, EachCompressionRunsOnThePathChosen) {
  std::mt19937_64 rng(29);
  const std::vector<std::uint8_t> blocks = random_bytes(rng, 2 * 64);
  for (const Sha256Path path : ketvo_test::runnable_sha256_paths()) {
    SCOPED_TRACE(ketvo_test::sha256_path_name(path));
    const ketvo_test::SelectedSha256Path selected(path);
    ASSERT_TRUE(selected.selected());
    std::array<ketvo::Sha256State, 3> states;
    std::array<ketvo::Sha256State*, 3> state_ptrs{};
    std::array<const std::uint8_t*, 3> block_ptrs{};
    for (std::size_t i = 0; i < states.size(); ++i) {
      states[i].set(ketvo::kSha256InitialWords);
      state_ptrs[i] = &states[i];
      block_ptrs[i] = blocks.data();
    }
    const std::uint64_t extensions = ketvo::sha256_blocks_on(Sha256Path::kShaExtensions);
    const std::uint64_t openssl = ketvo::sha256_blocks_on(Sha256Path::kOpenSsl);
    ketvo::sha256_compress_lanes(state_ptrs.data(), block_ptrs.data(), states.size(), 2);
    const bool on_extensions = path == Sha256Path::kShaExtensions;
    EXPECT_EQ(ketvo::sha256_blocks_on(Sha256Path::kShaExtensions) - extensions,
              on_extensions ? 6U : 0U);
    EXPECT_EQ(ketvo::sha256_blocks_on(Sha256Path::kOpenSsl) - openssl, on_extensions ? 0U : 6U);
    for (const ketvo::Sha256State& state : states) {
      EXPECT_EQ(words_of(state), transform(ketvo::kSha256InitialWords, blocks.data(), 2));
    }
  }
}

}  // namespace
