// SPDX-License-Identifier: Apache-2.0
// GMP's memory functions belong to the whole process, and GMP aborts the
// process when one of its allocations fails, so the library must leave them
// to the host and never let GMP allocate during a call. This host installs
// counting functions, as a host using GMP itself may, and runs extractions
// and decapsulations of contexts of several sizes through the shared library:
// GMP allocates nothing, and the host's functions are still in place.
#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "broadcast_calls.h"
#include "ketvo_ibbe_provider.h"
#include "test_support.h"

namespace {

using ketvo_test::Bytes;

std::atomic<long> gmp_allocations{0};

void* counting_alloc(std::size_t size) {
  ++gmp_allocations;
  return std::malloc(size);
}
void* counting_realloc(void* p, std::size_t, std::size_t size) {
  ++gmp_allocations;
  return std::realloc(p, size);
}
void counting_free(void* p, std::size_t) { std::free(p); }

class GmpAllocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mp_get_memory_functions(&saved_alloc_, &saved_realloc_, &saved_free_);
    mp_set_memory_functions(counting_alloc, counting_realloc, counting_free);
  }
  void TearDown() override { mp_set_memory_functions(saved_alloc_, saved_realloc_, saved_free_); }

 private:
  void* (*saved_alloc_)(std::size_t) = nullptr;
  void* (*saved_realloc_)(void*, std::size_t, std::size_t) = nullptr;
  void (*saved_free_)(void*, std::size_t) = nullptr;
};

TEST_F(GmpAllocationTest, CounterSeesGmpAllocations) {
  gmp_allocations = 0;
  mpz_t z;
  mpz_init_set_ui(z, 3);
  mpz_pow_ui(z, z, 1000);
  mpz_clear(z);
  EXPECT_GT(gmp_allocations.load(), 0) << "the counter would prove nothing";
}

TEST_F(GmpAllocationTest, ExtractionsAndDecapsulationsMakeNone) {
  const ketvo_test::Provider provider = ketvo_test::new_provider("gmp allocation sweep", 4096);
  ASSERT_TRUE(provider) << ketvo_test::last_error();
  gmp_allocations = 0;
  long calls = 0;
  for (const std::size_t count : {1, 2, 3, 16, 200}) {
    SCOPED_TRACE(count);
    std::vector<Bytes> labels;
    for (std::size_t i = 0; i < count; ++i) {
      labels.push_back(
          ketvo_test::bytes_of("member " + std::to_string(count) + "/" + std::to_string(i)));
    }
    std::sort(labels.begin(), labels.end());
    const Bytes blob = ketvo_test::make_blob(labels);
    const ketvo_test::CallResult sent =
        ketvo_test::encapsulate(provider.get(), blob, ketvo_test::bytes_of("seed"));
    ASSERT_EQ(sent.status, 0) << ketvo_test::last_error();
    for (const Bytes& label : labels) {
      const Bytes key = ketvo_test::extract_key(provider.get(), label);
      const ketvo_test::CallResult got =
          ketvo_test::decapsulate(provider.get(), label, key, blob, sent.first);
      ASSERT_EQ(got.status, 0) << ketvo_test::last_error();
      EXPECT_EQ(got.first, sent.second);
      calls += 2;
    }
  }
  EXPECT_EQ(gmp_allocations.load(), 0) << "over " << calls << " calls";

  void* (*alloc)(std::size_t) = nullptr;
  void* (*realloc)(void*, std::size_t, std::size_t) = nullptr;
  void (*free)(void*, std::size_t) = nullptr;
  mp_get_memory_functions(&alloc, &realloc, &free);
  EXPECT_EQ(alloc, &counting_alloc) << "the library replaced GMP's memory functions";
  EXPECT_EQ(realloc, &counting_realloc);
  EXPECT_EQ(free, &counting_free);
}

}  // namespace
