// SPDX-License-Identifier: Apache-2.0
// The checker's heap refusing one allocation of the candidate's at a time,
// seen from a stand-in library (allocating_library.c) that makes a known
// number of requests per call, loaded with dlopen as a candidate is.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "heap_count.h"

namespace {

using conform::Op;
using conform::heap::held;
using conform::heap::Owner;
using conform::heap::Refusal;
using conform::heap::Scope;

using AllocateFn = int (*)(unsigned);

struct AllocatingLibrary {
  AllocateFn allocate_blocks = nullptr;
  AllocateFn allocate_openssl_blocks = nullptr;
  int (*grow_block)(void**, std::size_t) = nullptr;
};

const AllocatingLibrary& library() {
  static const AllocatingLibrary loaded = [] {
    AllocatingLibrary lib;
    void* handle = dlopen(KETVO_CONFORM_ALLOCATING_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return lib;
    lib.allocate_blocks = reinterpret_cast<AllocateFn>(dlsym(handle, "allocate_blocks"));
    lib.allocate_openssl_blocks =
        reinterpret_cast<AllocateFn>(dlsym(handle, "allocate_openssl_blocks"));
    lib.grow_block = reinterpret_cast<int (*)(void**, std::size_t)>(dlsym(handle, "grow_block"));
    return lib;
  }();
  return loaded;
}

class HeapRefusalTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!Refusal::available()) {
      GTEST_SKIP() << "refusals need the heap count, which is off: "
                   << conform::heap::inactive_reason();
    }
    ASSERT_NE(library().allocate_blocks, nullptr) << dlerror();
  }
};

// What one call under a Refusal saw.
struct Step {
  int status;
  bool met;
  std::size_t attempted;
  bool scope_refused;
  std::size_t live_blocks;
};

Step call_refusing(std::size_t n, AllocateFn allocate, unsigned k) {
  Refusal refusal(n);
  Scope scope(Owner::kCandidate, Op::kOther);
  const int status = allocate(k);
  return Step{status, refusal.met(), refusal.attempted(), scope.refused(), scope.live_blocks()};
}

TEST_F(HeapRefusalTest, EachRequestOfACallIsRefusedInTurnAndOneMoreIsNotMet) {
  struct Case {
    const char* through;
    AllocateFn allocate;
    unsigned requests;
  };
  // Twelve requests go through every entry point twice (malloc, calloc,
  // posix_memalign, aligned_alloc, reallocarray and realloc of null).
  const Case cases[] = {{"the heap's entry points", library().allocate_blocks, 12},
                        {"OpenSSL's allocator", library().allocate_openssl_blocks, 6}};
  for (const Case& c : cases) {
    for (std::size_t n = 1; n <= c.requests; ++n) {
      SCOPED_TRACE(std::string(c.through) + ", request " + std::to_string(n) + " refused");
      const Step step = call_refusing(n, c.allocate, c.requests);
      EXPECT_EQ(step.status, -1);
      EXPECT_TRUE(step.met);
      EXPECT_EQ(step.attempted, n);
      EXPECT_TRUE(step.scope_refused);
      EXPECT_EQ(step.live_blocks, 0u);
      EXPECT_EQ(held(Op::kOther).blocks, 0u);
    }
    SCOPED_TRACE(std::string(c.through) + ", one request more than the call makes");
    const Step past = call_refusing(c.requests + 1, c.allocate, c.requests);
    EXPECT_EQ(past.status, 0);
    EXPECT_FALSE(past.met);
    EXPECT_EQ(past.attempted, c.requests);
    EXPECT_FALSE(past.scope_refused);
    EXPECT_EQ(held(Op::kOther).blocks, 0u);
  }
}

TEST_F(HeapRefusalTest, ARefusedReallocLeavesItsBlockCounted) {
  void* block = nullptr;
  {
    Scope scope(Owner::kCandidate, Op::kOther);
    ASSERT_EQ(library().grow_block(&block, 16), 0);
  }
  void* const first = block;
  {
    Refusal refusal(1);
    Scope scope(Owner::kCandidate, Op::kOther);
    EXPECT_EQ(library().grow_block(&block, 1 << 16), -1);
    EXPECT_TRUE(refusal.met());
  }
  EXPECT_EQ(block, first);
  EXPECT_EQ(held(Op::kOther).blocks, 1u);
  EXPECT_EQ(held(Op::kOther).bytes, 16u);
  {
    Scope scope(Owner::kCandidate, Op::kOther);
    ASSERT_EQ(library().grow_block(&block, 1 << 16), 0);
  }
  EXPECT_EQ(held(Op::kOther).bytes, std::size_t{1} << 16);
  std::free(block);
  EXPECT_EQ(held(Op::kOther).blocks, 0u);
}

TEST_F(HeapRefusalTest, OnlyTheArmedThreadsCandidateRequestsAreCounted) {
  Refusal refusal(1);
  // The tool's own blocks, the reference's and another thread's candidate
  // calls are neither counted nor refused.
  std::vector<int> own(100, 1);
  {
    Scope scope(Owner::kReference, Op::kOther);
    EXPECT_EQ(library().allocate_blocks(3), 0);
  }
  std::thread other([] {
    Scope scope(Owner::kCandidate, Op::kOther);
    EXPECT_EQ(library().allocate_blocks(3), 0);
  });
  other.join();
  EXPECT_EQ(refusal.attempted(), 0u);
  EXPECT_FALSE(refusal.met());
  Scope scope(Owner::kCandidate, Op::kOther);
  EXPECT_EQ(library().allocate_blocks(3), -1);
  EXPECT_TRUE(refusal.met());
}

TEST_F(HeapRefusalTest, ARefusalSpansCallsUntilItEnds) {
  {
    Refusal refusal(5);
    {
      Scope first(Owner::kCandidate, Op::kOther);
      EXPECT_EQ(library().allocate_blocks(3), 0);
    }
    Scope second(Owner::kCandidate, Op::kOther);
    EXPECT_EQ(library().allocate_blocks(3), -1);
    EXPECT_EQ(refusal.attempted(), 5u);
  }
  Scope after(Owner::kCandidate, Op::kOther);
  EXPECT_EQ(library().allocate_blocks(12), 0);
}

TEST(HeapRefusalUnavailable, RefusesNothingWithoutTheHeapCount) {
  if (Refusal::available()) GTEST_SKIP() << "the heap count is on in this build";
  EXPECT_FALSE(conform::heap::inactive_reason().empty());
  ASSERT_NE(library().allocate_blocks, nullptr) << dlerror();
  const Step step = call_refusing(1, library().allocate_blocks, 3);
  EXPECT_EQ(step.status, 0);
  EXPECT_FALSE(step.met);
  EXPECT_EQ(step.attempted, 0u);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything uses OpenSSL, as in the checker.
  conform::heap::start();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
