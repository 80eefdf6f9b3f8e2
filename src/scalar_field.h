// SPDX-License-Identifier: Apache-2.0
// Fr, the scalar field of BLS12-381, as one value type: four 64-bit limbs on
// the stack, always in Montgomery form (a is held as a·R mod r, R = 2^256)
// and always fully reduced. No operation allocates, takes a context or can
// run out of anything.
//
// A value leaves the form only at the byte edge: bn_to_32 writes the plain
// value as 32 big-endian bytes and bn_from_32 reads 32 bytes back as their
// residue. Plain values exist in the library only as such bytes, so the two
// forms never meet in one type.
//
// Every operation but the inversion cannot fail, and returns nothing; the
// inversion returns 0, or -1 with its output as it was. An output may be one
// of the operands. Every operation that takes an Fr relies on it being below
// r, which holds because only these operations set an Fr; each checks it in
// builds with contract checks (contract.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace ketvo {

inline constexpr std::size_t kFrBytes = 32;
inline constexpr std::size_t kFrLimbs = 4;
// The 64 uniform bytes that hash_to_field reduces to one element.
inline constexpr std::size_t kFrUniformBytes = 64;

// The order r of the BLS12-381 scalar field, as hexadecimal text.
inline constexpr const char kModulusHex[] =
    "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001";

// A 256-bit number as limbs, least significant first.
using FrLimbs = std::array<std::uint64_t, kFrLimbs>;

// The constants of the form, checked against kModulusHex (and one another)
// by the field's tests.
inline constexpr FrLimbs kModulusLimbs = {0xffffffff00000001, 0x53bda402fffe5bfe,
                                          0x3339d80809a1d805, 0x73eda753299d7d48};
inline constexpr FrLimbs kMontgomeryOne = {0x00000001fffffffe, 0x5884b7fa00034802,  // R mod r
                                           0x998c4fefecbc4ff5, 0x1824b159acc5056f};
inline constexpr FrLimbs kRSquared = {0xc999e990f3f29c6d, 0x2b6cedcb87925c23,  // R^2 mod r
                                      0x05d314967254398f, 0x0748d9d99f59ff11};
inline constexpr FrLimbs kRCubed = {0xc62c1807439b73af, 0x1b3e0d188cf06990,  // R^3 mod r
                                    0x73d13c71c7b5f418, 0x6e2a5bb9c8db33e9};
inline constexpr FrLimbs kRInverse = {0x13f75b69fe75c040, 0xab6fca8f09dc705f,  // R^-1 mod r
                                      0x7204078a4f77266a, 0x1bbe869330009d57};
inline constexpr std::uint64_t kMontgomeryN0 = 0xfffffffeffffffff;  // -1/r mod 2^64

// r is below 2^255, so a sum of two elements never carries out of the top
// limb, and a Montgomery product needs no fifth limb (scalar_field.cpp).
static_assert(kModulusLimbs[3] < (std::uint64_t{1} << 63), "2r must fit in 256 bits");
static_assert(kModulusLimbs[0] * kMontgomeryN0 == ~std::uint64_t{0}, "n0 is -1/r mod 2^64");

// wipe_bytes zeroes |len| bytes at |p| in a way the compiler may not drop as
// a dead store: the empty asm takes the pointer and clobbers memory.
inline void wipe_bytes(void* p, std::size_t len) noexcept {
  std::memset(p, 0, len);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// scrub_dead_stack zeroes the |bytes| of stack just below its caller's
// frame, at most kMostDeadStackBytes, where the frames of the calls the
// caller has made lie dead: the spills, saved registers and temporaries of
// the field's steps, which no wipe of a named value reaches. The steps that
// end a secret's handling once per call (the inversion, the reading and
// writing of 32 bytes, the hash of a seed) call it before they return, each
// about twice as deep as its callees reach when built with g++ or clang++;
// the per-label products and sums do not, and what they leave goes with the
// next of those, which every operation on a secret ends with.
inline constexpr std::size_t kMostDeadStackBytes = 2048;
void scrub_dead_stack(std::size_t bytes) noexcept;

// An element of Fr. Most of the library's elements are gamma, k, a user key
// or derive from them, so every Fr is wiped when it goes; the loops over the
// labels of a context keep theirs outside the loop, so that costs a few
// stores per call, not per label.
class Fr {
 public:
  Fr() noexcept = default;  // zero
  Fr(const Fr&) noexcept = default;
  Fr& operator=(const Fr&) noexcept = default;
  ~Fr() { wipe_bytes(held_.data(), sizeof(held_)); }

  static Fr one() noexcept { return Fr(kMontgomeryOne); }

  bool is_zero() const noexcept { return (held_[0] | held_[1] | held_[2] | held_[3]) == 0; }
  // Two values are equal exactly when their held forms are.
  friend bool operator==(const Fr& a, const Fr& b) noexcept { return a.held_ == b.held_; }

  // The limbs as held, a·R mod r: for the tests and for memory scans, never
  // an operand of plain arithmetic.
  const FrLimbs& held() const noexcept { return held_; }

  // from_held_unchecked makes an Fr that holds |held| as it stands, with no
  // reduction: for tests, which need held forms chosen by hand and values no
  // operation would make. The library never calls it.
  static Fr from_held_unchecked(const FrLimbs& held) noexcept { return Fr(held); }

 private:
  friend struct FrAccess;  // the field's operations, which write held_ in place
  explicit Fr(const FrLimbs& held) noexcept : held_(held) {}
  FrLimbs held_{};
};

// The ways a Montgomery product is computed. Every product of the field
// takes the path chosen on first use: the CPU's mulx, adcx and adox where
// CPUID finds BMI2 and ADX, the portable code elsewhere or when the build
// forces it (KETVO_IBBE_FIELD_PORTABLE). The two give the same limbs.
enum class FieldPath : int {
  kPortable = 1,  // C with 128-bit products, on any CPU
  kMulxAdx = 2,   // x86-64 mulx with two carry chains (adcx, adox)
};

// field_path_available says whether |path| runs here: the portable path
// always, the other where the CPU has it and the build has not left it out.
bool field_path_available(FieldPath path) noexcept;

// field_path is the path that products take.
FieldPath field_path() noexcept;

// field_select_path makes every later product take |path|, so that a test
// can run everything on each path. Returns 0, or -1 with nothing changed
// when |path| does not run here. Not for use while another thread computes.
std::int32_t field_select_path(FieldPath path) noexcept;

#if defined(KETVO_IBBE_PATH_COUNTERS)
// field_products_on counts the products computed on |path| so far, so that
// a test sees that a product runs on the path chosen. Only builds that
// define KETVO_IBBE_PATH_COUNTERS count.
std::uint64_t field_products_on(FieldPath path) noexcept;
#endif

// mod_add, mod_sub and mod_mul set |*out| to a + b, a - b and a·b mod r,
// for |a| and |b| below r.
void mod_add(Fr* out, const Fr& a, const Fr& b) noexcept;
void mod_sub(Fr* out, const Fr& a, const Fr& b) noexcept;
void mod_mul(Fr* out, const Fr& a, const Fr& b) noexcept;

// mod_neg replaces |*a|, below r, by (r - a) mod r: 0 stays 0.
void mod_neg(Fr* a) noexcept;

// mod_inverse sets |*out| to the x in [1, r) with a·x = 1 mod r, for |a|
// below r, with GMP's mpn_gcdext on limbs on the stack (GMP never allocates
// for it). Returns 0, or -1 with |*out| untouched when |a| is 0, the one
// element without an inverse. Its stack scratch is wiped.
std::int32_t mod_inverse(Fr* out, const Fr& a) noexcept;

// bn_to_32 writes the value of |a|, below r, as 32 big-endian bytes,
// zero-padded on the left: a reduced element always fits.
void bn_to_32(const Fr& a, std::span<std::uint8_t, kFrBytes> out) noexcept;

// bn_from_32 reads 32 big-endian bytes, any value in [0, 2^256), as its
// residue mod r: r reads as 0, 2^256 - 1 as 2^256 - 1 - 2r. Bytes that must
// be compared as they stand (the x of a user key) are compared as bytes and
// never read through here.
void bn_from_32(std::span<const std::uint8_t, kFrBytes> in, Fr* out) noexcept;

// fr_from_uniform reads 64 uniform bytes as one 512-bit big-endian v and sets
// |*out| to v mod r, the last step of hash_to_field.
void fr_from_uniform(std::span<const std::uint8_t, kFrUniformBytes> uniform, Fr* out) noexcept;

// Elements over R^2. With R = 2^256, (v mod r) / R^2 costs one Montgomery
// reduction of v, and v mod r that and a product more. The loops over the
// labels of a context hash every label to H(L) / R^2 and add gamma / R^2 to
// it, so that their products of n factors carry R^-2n, which one
// multiplication by R^2n takes out at the end: a product per label saved.

// fr_from_uniform_over_r2 sets |*out| to (v mod r) / R^2, for the 64 uniform
// bytes read as fr_from_uniform reads them.
void fr_from_uniform_over_r2(std::span<const std::uint8_t, kFrUniformBytes> uniform,
                             Fr* out) noexcept;

// mod_div_r_squared sets |*out| to a / R^2, for |a| below r.
void mod_div_r_squared(Fr* out, const Fr& a) noexcept;

// mod_mul_r_squared_power replaces |*a|, below r, by a · R^(2n): what a
// product of |n| factors taken over R^2 is multiplied by to be the product
// of the factors themselves.
void mod_mul_r_squared_power(Fr* a, std::uint64_t n) noexcept;

}  // namespace ketvo
