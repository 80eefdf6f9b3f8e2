// SPDX-License-Identifier: Apache-2.0
// Buffers against guard pages: one byte beyond the buffer faults, in a
// child process, and the fault handler's text names the buffer and what
// the access did; a write into an input is found; mappings are reused and
// none is left behind.
#include "guarded_memory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "forked_child.h"

namespace {

using conform::guarded::Buffer;
using conform::guarded::describe_fault;
using conform::guarded::Side;

const std::vector<std::uint8_t> kBytes = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                          13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

std::size_t page() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// --- A fault in a child, described by its handler ---

int g_report = -1;

void on_fault(int sig, siginfo_t* info, void* context) {
  char text[200];
  const std::size_t n = describe_fault(info, context, text, sizeof text);
  [[maybe_unused]] const ssize_t written = write(g_report, text, n);
  // The faulting access runs again under the default action and kills the
  // child with the signal the parent expects.
  signal(sig, SIG_DFL);
}

// fault_in_child runs |touch| in a child under the fault handler.
template <typename Touch>
ketvo_test::ForkedEnd fault_in_child(Touch touch) {
  return ketvo_test::in_forked_child([&](int report) {
    g_report = report;
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
    touch();
  });
}

std::uint8_t read_all(const Buffer& b) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < b.size(); ++i)
    sum ^= static_cast<volatile std::uint8_t*>(b.data())[i];
  return sum;
}

TEST(GuardedMemory, OneByteBeyondFaultsAndTheTextNamesTheBuffer) {
  struct Case {
    const char* what;
    bool input;
    const char* name;
    std::size_t size;
    Side side;
    bool write;
    std::ptrdiff_t beyond;  // the offset touched
    const char* text;
  };
  const Case cases[] = {
      {"read past an input", true, "blob", 24, Side::kAfter, false, 24,
       "read past the end of input 'blob' of 24 bytes, at offset 24"},
      {"write past an output", false, "out_secret", 32, Side::kAfter, true, 32,
       "write past the capacity of output 'out_secret' of 32 bytes, at offset 32"},
      {"read of an empty input", true, "seed", 0, Side::kAfter, false, 0,
       "read past the end of input 'seed' of 0 bytes, at offset 0"},
      {"write into an empty output", false, "out_header", 0, Side::kAfter, true, 0,
       "write past the capacity of output 'out_header' of 0 bytes, at offset 0"},
      {"a whole page", true, "label", 4096, Side::kAfter, false, 4096,
       "read past the end of input 'label' of 4096 bytes, at offset 4096"},
      {"read before an input", true, "label", 5, Side::kBefore, false, -1,
       "read before the start of input 'label' of 5 bytes, at offset -1"},
      {"write before an output", false, "out_blob", 7, Side::kBefore, true, -3,
       "write before the start of output 'out_blob' of 7 bytes, at offset -3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> bytes(c.size, 0x5c);
    const Buffer b =
        c.input ? Buffer::input(c.name, bytes, c.side) : Buffer::output(c.name, c.size, c.side);
    // Every byte of the buffer first, which must not fault, then one beyond.
    const ketvo_test::ForkedEnd fault = fault_in_child([&] {
      read_all(b);
      auto* at = reinterpret_cast<volatile std::uint8_t*>(b.data() + c.beyond);
      if (c.write) {
        *at = 1;
      } else {
        [[maybe_unused]] const std::uint8_t seen = *at;
      }
    });
    EXPECT_EQ(fault.signal, SIGSEGV) << fault.how;
    EXPECT_EQ(fault.report, c.text);
  }
}

TEST(GuardedMemory, TheWholeBufferIsUsableAndLiesAgainstTheGuard) {
  for (const Side side : {Side::kAfter, Side::kBefore}) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{24}, page() - 1,
                                   page(), page() + 1, 3 * page()}) {
      SCOPED_TRACE(std::to_string(size) +
                   (side == Side::kAfter ? " bytes, guard after" : " bytes, guard before"));
      const Buffer in = Buffer::input("in", std::vector<std::uint8_t>(size, 7), side);
      ASSERT_NE(in.data(), nullptr);
      ASSERT_EQ(in.size(), size);
      const auto edge =
          reinterpret_cast<std::uintptr_t>(side == Side::kAfter ? in.data() + size : in.data());
      EXPECT_EQ(edge % page(), 0u);
      EXPECT_EQ(std::vector<std::uint8_t>(in.bytes().begin(), in.bytes().end()),
                std::vector<std::uint8_t>(size, 7));
      Buffer out = Buffer::output("out", size, side, 0x33);
      std::memset(out.data(), 0x44, size);
      EXPECT_EQ(out.unchanged(), size == 0);
    }
  }
}

TEST(GuardedMemory, AWriteIntoAnInputOrAnOutputIsFound) {
  Buffer in = Buffer::input("blob", kBytes);
  EXPECT_TRUE(in.unchanged());
  in.data()[17] ^= 1;
  EXPECT_EQ(in.first_change(), 17u);
  in.data()[3] = 0;
  EXPECT_EQ(in.first_change(), 3u);
  Buffer out = Buffer::output("out", 32);
  EXPECT_TRUE(out.unchanged());
  EXPECT_EQ(out.data()[0], conform::guarded::kOutputFill);
  out.data()[31] = 0;
  EXPECT_EQ(out.first_change(), 31u);
}

// The margin lies on the side away from the guard page, where a write
// would not fault: one byte into it on either side is found, and a fault on
// the guard still names the buffer by its own size, not the margin's.
TEST(GuardedMemory, AWriteIntoTheMarginIsFound) {
  for (const Side side : {Side::kAfter, Side::kBefore}) {
    SCOPED_TRACE(side == Side::kAfter ? "guard after" : "guard before");
    Buffer in = Buffer::input("blob", kBytes, side, 16);
    Buffer out = Buffer::output("out", 32, side, conform::guarded::kOutputFill, 16);
    EXPECT_TRUE(in.margin_intact());
    EXPECT_TRUE(out.margin_intact());
    const std::ptrdiff_t beside = side == Side::kAfter ? -1 : 32;
    out.data()[beside] = 0;
    in.data()[side == Side::kAfter ? -16 : static_cast<std::ptrdiff_t>(kBytes.size()) + 15] ^= 1;
    EXPECT_FALSE(out.margin_intact());
    EXPECT_FALSE(in.margin_intact());
    EXPECT_TRUE(in.unchanged());
    EXPECT_TRUE(out.unchanged());
  }
}

TEST(GuardedMemory, OnlyALiveBuffersGuardIsNamed) {
  siginfo_t info{};
  char text[200] = "x";
  auto described = [&](const void* address) {
    info.si_addr = const_cast<void*>(address);
    const std::size_t n = describe_fault(&info, nullptr, text, sizeof text);
    EXPECT_EQ(n, std::strlen(text));
    return std::string(text);
  };
  const std::uint8_t* guard = nullptr;
  {
    Buffer moved = Buffer::input("label", kBytes);
    guard = moved.data() + moved.size();
    const Buffer kept = std::move(moved);
    EXPECT_EQ(moved.data(), nullptr);
    // Without the CPU's fault record the access's kind is not known.
    EXPECT_EQ(described(guard + 100),
              "access past the end of input 'label' of 24 bytes, at offset 124");
    EXPECT_EQ(described(guard - 1), "");  // the buffer's own last byte
    EXPECT_EQ(described(guard + page()), "");
  }
  EXPECT_EQ(described(guard), "");  // released: its mapping is pooled, unnamed
  EXPECT_EQ(describe_fault(nullptr, nullptr, text, sizeof text), 0u);
  // The buffer's own size and offsets, whatever its margin.
  {
    const Buffer margined = Buffer::input("seed", kBytes, Side::kAfter, 16);
    info.si_addr = margined.data() + margined.size();
    EXPECT_EQ(described(margined.data() + margined.size()),
              "access past the end of input 'seed' of 24 bytes, at offset 24");
  }
  // A short text is cut and still ends in NUL.
  const Buffer b = Buffer::input("blob", kBytes);
  info.si_addr = b.data() + b.size();
  char short_text[9];
  EXPECT_EQ(describe_fault(&info, nullptr, short_text, sizeof short_text), 8u);
  EXPECT_STREQ(short_text, "access p");
}

TEST(GuardedMemory, MappingsAreReusedAndNoneIsLeft) {
  conform::guarded::release_pool();
  const std::size_t before = conform::guarded::mapped_bytes();
  {
    std::vector<Buffer> live;
    for (int i = 0; i < 100; ++i) live.push_back(Buffer::output("out", 10));
    EXPECT_EQ(conform::guarded::mapped_bytes() - before, 100 * 2 * page());
  }
  // Many buffers of a few shapes, as a group's calls make them: the pool
  // keeps a bounded number of mappings, whatever the number of buffers.
  for (int i = 0; i < 20000; ++i) {
    const std::size_t size = static_cast<std::size_t>(i % 7) * 1500;
    const Side side = i % 3 == 0 ? Side::kBefore : Side::kAfter;
    const Buffer a = Buffer::input("blob", std::vector<std::uint8_t>(size, 1), side);
    const Buffer b = Buffer::output("out", size / 2, side);
  }
  // 64 pooled and 8 cached by the thread, of 4 pages at most.
  EXPECT_LE(conform::guarded::mapped_bytes() - before, std::size_t{64 + 8} * 4 * page());
  conform::guarded::release_pool();
  EXPECT_EQ(conform::guarded::mapped_bytes(), before);
}

}  // namespace
