// SPDX-License-Identifier: Apache-2.0
#include "scalar_field.h"

#include <gmp.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__x86_64__) && !defined(KETVO_IBBE_FIELD_PORTABLE_ONLY)
#define KETVO_IBBE_FIELD_MULX 1
#else
#define KETVO_IBBE_FIELD_MULX 0
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "contract.h"
#include "cpu_features.h"

// GCC's vectorizer packs pairs of limbs into SSE registers through the
// stack, and the stores it then reads back in halves stall the carry chains:
// the sum and the product ran two to three times slower with it. The limbs
// are scalars here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-vectorize")
#endif

namespace ketvo {
namespace {

__extension__ using Wide = unsigned __int128;

constexpr std::size_t kLimbBytes = sizeof(std::uint64_t);
constexpr FrLimbs kPlainOne = {1, 0, 0, 0};

// big_endian_limb swaps a limb between memory's big-endian order and the
// machine's order (a no-op on a big-endian machine).
inline std::uint64_t big_endian_limb(std::uint64_t v) noexcept {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(v);
  return v;
}

// below_modulus says whether the number |a| is below r.
[[maybe_unused]] inline bool below_modulus(const FrLimbs& a) noexcept {
  for (std::size_t i = kFrLimbs; i-- > 0;) {
    if (a[i] != kModulusLimbs[i]) return a[i] < kModulusLimbs[i];
  }
  return false;
}

// add_carry returns the low limb of a + b + carry and leaves the carry out
// in |carry|; sub_borrow likewise for a - b - borrow. x86-64 has these as
// instructions, which the compilers' intrinsics chain without spilling.
inline std::uint64_t add_carry(std::uint64_t a, std::uint64_t b, std::uint64_t& carry) noexcept {
#if defined(__x86_64__)
  unsigned long long out;
  carry = _addcarry_u64(static_cast<unsigned char>(carry), a, b, &out);
  return out;
#else
  const Wide sum = Wide{a} + b + carry;
  carry = static_cast<std::uint64_t>(sum >> 64);
  return static_cast<std::uint64_t>(sum);
#endif
}

inline std::uint64_t sub_borrow(std::uint64_t a, std::uint64_t b, std::uint64_t& borrow) noexcept {
#if defined(__x86_64__)
  unsigned long long out;
  borrow = _subborrow_u64(static_cast<unsigned char>(borrow), a, b, &out);
  return out;
#else
  const Wide difference = Wide{a} - b - borrow;
  borrow = static_cast<std::uint64_t>(difference >> 64) & 1;
  return static_cast<std::uint64_t>(difference);
#endif
}

// mul_add returns the low limb of a·b + c + carry, which fits in 128 bits,
// and leaves the high limb in |carry|.
inline std::uint64_t mul_add(std::uint64_t a, std::uint64_t b, std::uint64_t c,
                             std::uint64_t& carry) noexcept {
  const Wide product = Wide{a} * b + c + carry;
  carry = static_cast<std::uint64_t>(product >> 64);
  return static_cast<std::uint64_t>(product);
}

// add_limbs sets |out| to a + b mod 2^256 and returns the carry out.
inline std::uint64_t add_limbs(FrLimbs& out, const FrLimbs& a, const FrLimbs& b) noexcept {
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < kFrLimbs; ++i) out[i] = add_carry(a[i], b[i], carry);
  return carry;
}

// sub_limbs sets |out| to a - b mod 2^256 and returns the borrow out.
inline std::uint64_t sub_limbs(FrLimbs& out, const FrLimbs& a, const FrLimbs& b) noexcept {
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < kFrLimbs; ++i) out[i] = sub_borrow(a[i], b[i], borrow);
  return borrow;
}

// wipe_limbs zeroes the temporary |t| once it is done with, since most of
// the field's values are gamma, k or a user key or derive from them. Like
// wipe_bytes, but the barrier says only that |t| is read afterwards, not all
// of memory, so that the products of the per-label loops reload nothing.
inline void wipe_limbs(FrLimbs& t) noexcept {
  t = FrLimbs{};
  __asm__ __volatile__("" : : "m"(t));
}

// store_limbs writes |v| to |out| limb by limb, from the registers that hold
// it: a whole-array copy is expanded through the stack in 16-byte halves,
// whose reads stall on the 8-byte writes before them.
inline void store_limbs(FrLimbs& out, const FrLimbs& v) noexcept {
  out[0] = v[0];
  out[1] = v[1];
  out[2] = v[2];
  out[3] = v[3];
}

// select_limbs sets |t| to |other| when |take| is 1 and leaves it when 0,
// without a branch: which way it goes depends on the value, and a branch on
// it would be mispredicted about as often as not.
inline void select_limbs(FrLimbs& t, const FrLimbs& other, std::uint64_t take) noexcept {
  const std::uint64_t mask = 0 - take;
  for (std::size_t i = 0; i < kFrLimbs; ++i) t[i] = (other[i] & mask) | (t[i] & ~mask);
}

// subtract_modulus_if_due takes a number t below 2r to its residue.
inline void subtract_modulus_if_due(FrLimbs& t) noexcept {
  FrLimbs less;
  const std::uint64_t borrow = sub_limbs(less, t, kModulusLimbs);
  select_limbs(t, less, borrow ^ 1);
  wipe_limbs(less);
}

// reduce_below_modulus takes any number below 2^256 to its residue: 2^256 is
// below 3r, so two conditional subtractions of r reach it. This is what lets
// 32 bytes of caller input, r and 2r among them, become an element.
static_assert(kModulusLimbs[3] > ~std::uint64_t{0} / 3, "2^256 must be below 3r");
inline void reduce_below_modulus(FrLimbs& t) noexcept {
  FrLimbs less;
  select_limbs(t, less, sub_limbs(less, t, kModulusLimbs) ^ 1);
  select_limbs(t, less, sub_limbs(less, t, kModulusLimbs) ^ 1);
  wipe_limbs(less);
}

// The helpers below write |out| only after they have read every operand, so
// |out| may be one of them; they write it in place rather than return a copy,
// which would go through the stack.

// add_reduced sets |out| to a + b mod r, for |a| and |b| below r.
inline void add_reduced(FrLimbs& out, const FrLimbs& a, const FrLimbs& b) noexcept {
  KETVO_EXPECTS(below_modulus(a) && below_modulus(b));
  FrLimbs sum;
  add_limbs(sum, a, b);  // no carry out: 2r < 2^256
  subtract_modulus_if_due(sum);
  store_limbs(out, sum);
  wipe_limbs(sum);
}

// sub_reduced sets |out| to a - b mod r, for |a| and |b| below r.
inline void sub_reduced(FrLimbs& out, const FrLimbs& a, const FrLimbs& b) noexcept {
  KETVO_EXPECTS(below_modulus(a) && below_modulus(b));
  FrLimbs difference;
  const std::uint64_t borrow = sub_limbs(difference, a, b);
  FrLimbs correction;
  for (std::size_t i = 0; i < kFrLimbs; ++i) correction[i] = kModulusLimbs[i] & (0 - borrow);
  add_limbs(difference, difference, correction);
  store_limbs(out, difference);
  wipe_limbs(difference);
  wipe_limbs(correction);
}

// montgomery_product_portable sets |out| to a·b·R^-1 mod r, for |a| and |b|
// below r, in portable C. Each limb of |b| is multiplied in and one limb reduced away in the same
// pass (CIOS), with the two carry chains side by side. r's top limb is below
// 2^63 - 1, so for operands below r the running value never needs a fifth
// limb, and the result before its last subtraction is below 2r.
static_assert(kModulusLimbs[3] < (std::uint64_t{1} << 63) - 1, "r leaves the top bit spare");
void montgomery_product_portable(FrLimbs& out, const FrLimbs& a, const FrLimbs& b) noexcept {
  FrLimbs t = {};
  for (std::size_t i = 0; i < kFrLimbs; ++i) {
    std::uint64_t carry = 0;
    t[0] = mul_add(a[0], b[i], t[0], carry);
    const std::uint64_t m = t[0] * kMontgomeryN0;
    std::uint64_t reduction_carry = 0;
    mul_add(m, kModulusLimbs[0], t[0], reduction_carry);  // the low limb becomes 0
    for (std::size_t j = 1; j < kFrLimbs; ++j) {
      t[j] = mul_add(a[j], b[i], t[j], carry);
      t[j - 1] = mul_add(m, kModulusLimbs[j], t[j], reduction_carry);
    }
    t[kFrLimbs - 1] = carry + reduction_carry;
  }
  subtract_modulus_if_due(t);
  store_limbs(out, t);
  wipe_limbs(t);
}

#if KETVO_IBBE_FIELD_MULX

// One pass of the product on mulx: T0..T4 += a·b_i on two carry chains
// (adox for the low halves, adcx for the high ones), then m = T0·n0 and
// T0..T4 += m·r the same way, which leaves T0 zero. The value is then
// T1..T4, and the zero T0 is the next pass's fifth limb, so the passes
// rotate the registers instead of moving them. With operands below r the
// value stays below 2r + 1, and a·b_i + m·r adds less than 2^320, so
// nothing carries out of T4. m·n0 with n0 = -(2^32 + 1) is -(T0 + T0·2^32).
// clang-format off
#define KETVO_MULX_PASS(B_OFFSET, T0, T1, T2, T3, T4)                      \
  "movq " B_OFFSET "(%[b]), %%rdx\n\t"                                   \
  "xorl %%eax, %%eax\n\t"                                                \
  "mulxq 0(%[a]), %[lo], %[hi]\n\tadoxq %[lo], " T0 "\n\tadcxq %[hi], " T1 "\n\t"  \
  "mulxq 8(%[a]), %[lo], %[hi]\n\tadoxq %[lo], " T1 "\n\tadcxq %[hi], " T2 "\n\t"  \
  "mulxq 16(%[a]), %[lo], %[hi]\n\tadoxq %[lo], " T2 "\n\tadcxq %[hi], " T3 "\n\t" \
  "mulxq 24(%[a]), %[lo], %[hi]\n\tadoxq %[lo], " T3 "\n\tadcxq %[hi], " T4 "\n\t" \
  "adoxq %%rax, " T4 "\n\t"                                              \
  "movq " T0 ", %%rdx\n\tshlq $32, %%rdx\n\taddq " T0 ", %%rdx\n\tnegq %%rdx\n\t"  \
  "xorl %%eax, %%eax\n\t"                                                \
  "mulxq 0(%[r]), %[lo], %[hi]\n\tadoxq %[lo], " T0 "\n\tadcxq %[hi], " T1 "\n\t"  \
  "mulxq 8(%[r]), %[lo], %[hi]\n\tadoxq %[lo], " T1 "\n\tadcxq %[hi], " T2 "\n\t"  \
  "mulxq 16(%[r]), %[lo], %[hi]\n\tadoxq %[lo], " T2 "\n\tadcxq %[hi], " T3 "\n\t" \
  "mulxq 24(%[r]), %[lo], %[hi]\n\tadoxq %[lo], " T3 "\n\tadcxq %[hi], " T4 "\n\t" \
  "adoxq %%rax, " T4 "\n\t"
// clang-format on

static_assert(kMontgomeryN0 == 0 - ((std::uint64_t{1} << 32) + 1), "n0 = -(2^32 + 1)");

// The same product as the portable code, about a quarter faster: mulx
// leaves the flags alone, so the two carry chains of each pass run side by
// side. The whole product is one asm statement, so every limb stays in a
// register (no temporary on the stack to wipe), and |out| is written only
// at the end, after the last read of |a| and |b|.
[[gnu::target("bmi2,adx")]] void montgomery_product_mulx(FrLimbs& out, const FrLimbs& a,
                                                         const FrLimbs& b) noexcept {
  std::uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0, lo, hi;
  // volatile: its one effect is the store to |out|, which the registers'
  // outputs do not show.
  __asm__ volatile(
      // clang-format off
      KETVO_MULX_PASS("0", "%[t0]", "%[t1]", "%[t2]", "%[t3]", "%[t4]")
      KETVO_MULX_PASS("8", "%[t1]", "%[t2]", "%[t3]", "%[t4]", "%[t0]")
      KETVO_MULX_PASS("16", "%[t2]", "%[t3]", "%[t4]", "%[t0]", "%[t1]")
      KETVO_MULX_PASS("24", "%[t3]", "%[t4]", "%[t0]", "%[t1]", "%[t2]")
      // clang-format on
      // The value, below 2r, is t4 t0 t1 t2 from the low limb up; less r if
      // that does not borrow.
      "movq %[t4], %[lo]\n\tmovq %[t0], %[hi]\n\tmovq %[t1], %%rdx\n\tmovq %[t2], %[t3]\n\t"
      "subq 0(%[r]), %[lo]\n\tsbbq 8(%[r]), %[hi]\n\t"
      "sbbq 16(%[r]), %%rdx\n\tsbbq 24(%[r]), %[t3]\n\t"
      "cmovcq %[t4], %[lo]\n\tcmovcq %[t0], %[hi]\n\tcmovcq %[t1], %%rdx\n\tcmovcq %[t2], %[t3]\n\t"
      "movq %[lo], 0(%[out])\n\tmovq %[hi], 8(%[out])\n\t"
      "movq %%rdx, 16(%[out])\n\tmovq %[t3], 24(%[out])\n\t"
      : [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [t4] "+&r"(t4),
        [lo] "=&r"(lo), [hi] "=&r"(hi)
      : [a] "r"(a.data()), [b] "r"(b.data()), [r] "r"(kModulusLimbs.data()), [out] "r"(out.data())
      : "rax", "rdx", "cc", "memory");
}

#undef KETVO_MULX_PASS

#endif  // KETVO_IBBE_FIELD_MULX

#if defined(KETVO_IBBE_PATH_COUNTERS)
// The products computed on each path, indexed by FieldPath.
constinit std::atomic<std::uint64_t> g_products_on[3] = {};
inline void count_product(FieldPath path) noexcept {
  g_products_on[static_cast<int>(path)].fetch_add(1, std::memory_order_relaxed);
}
#else
inline void count_product(FieldPath) noexcept {}
#endif

// 0 until the first product chooses. Every thread that chooses finds the
// same CPU and stores the same value, so a relaxed atomic suffices; constinit
// makes it a constant in the image, with nothing run at load time.
constinit std::atomic<int> g_field_path{0};

FieldPath current_field_path() noexcept {
  int path = g_field_path.load(std::memory_order_relaxed);
  if (path == 0) {
    path = static_cast<int>(field_path_available(FieldPath::kMulxAdx) ? FieldPath::kMulxAdx
                                                                      : FieldPath::kPortable);
    g_field_path.store(path, std::memory_order_relaxed);
  }
  return static_cast<FieldPath>(path);
}

// montgomery_product sets |out| to a·b·R^-1 mod r, for |a| and |b| below r,
// on the path chosen.
void montgomery_product(FrLimbs& out, const FrLimbs& a, const FrLimbs& b) noexcept {
  KETVO_EXPECTS(below_modulus(a) && below_modulus(b));
#if KETVO_IBBE_FIELD_MULX
  if (current_field_path() == FieldPath::kMulxAdx) {
    count_product(FieldPath::kMulxAdx);
    return montgomery_product_mulx(out, a, b);
  }
#endif
  count_product(FieldPath::kPortable);
  montgomery_product_portable(out, a, b);
}

// montgomery_reduce replaces |t|, any number below 2^256, by t·R^-1 mod r
// or that plus r: the reduction passes of the product alone. Below 2^256,
// (t + m·r) / R is at most r.
void montgomery_reduce(FrLimbs& t) noexcept {
  for (std::size_t i = 0; i < kFrLimbs; ++i) {
    const std::uint64_t m = t[0] * kMontgomeryN0;
    std::uint64_t carry = 0;
    mul_add(m, kModulusLimbs[0], t[0], carry);  // the low limb becomes 0
    for (std::size_t j = 1; j < kFrLimbs; ++j) {
      t[j - 1] = mul_add(m, kModulusLimbs[j], t[j], carry);
    }
    t[kFrLimbs - 1] = carry;
  }
}

// Reads 32 big-endian bytes as a number below 2^256, a limb at a time.
inline FrLimbs limbs_from_be(const std::uint8_t* bytes) noexcept {
  FrLimbs out;
  for (std::size_t i = 0; i < kFrLimbs; ++i) {
    std::uint64_t limb;
    std::memcpy(&limb, bytes + (kFrLimbs - 1 - i) * kLimbBytes, kLimbBytes);
    out[i] = big_endian_limb(limb);
  }
  return out;
}

inline void limbs_to_be(const FrLimbs& a, std::uint8_t* bytes) noexcept {
  for (std::size_t i = 0; i < kFrLimbs; ++i) {
    const std::uint64_t limb = big_endian_limb(a[i]);
    std::memcpy(bytes + (kFrLimbs - 1 - i) * kLimbBytes, &limb, kLimbBytes);
  }
}

}  // namespace

// The one place that reaches the limbs inside an Fr, for the operations of
// this file.
struct FrAccess {
  static FrLimbs& held(Fr& a) noexcept { return a.held_; }
};

void mod_add(Fr* out, const Fr& a, const Fr& b) noexcept {
  add_reduced(FrAccess::held(*out), a.held(), b.held());
}

void mod_sub(Fr* out, const Fr& a, const Fr& b) noexcept {
  sub_reduced(FrAccess::held(*out), a.held(), b.held());
}

// (a·R)(b·R)·R^-1 = a·b·R: the product of two held forms is held.
void mod_mul(Fr* out, const Fr& a, const Fr& b) noexcept {
  montgomery_product(FrAccess::held(*out), a.held(), b.held());
}

// -(a·R) = (-a)·R: negation needs no change of form.
void mod_neg(Fr* a) noexcept {
  KETVO_EXPECTS(below_modulus(a->held()));
  if (a->is_zero()) return;
  FrLimbs& held = FrAccess::held(*a);
  sub_limbs(held, kModulusLimbs, held);
}

// How deep the dead frames below each step reach: a product's (about 250
// bytes with g++), and GMP's gcdext's (about 1 KB).
constexpr std::size_t kAfterConversion = 512;
constexpr std::size_t kAfterInverse = 2048;

// Out of line, so that its frame lies below the caller's, over the dead
// frames of the caller's callees; the end of the array is the part nearest
// the caller.
[[gnu::noinline]] void scrub_dead_stack(std::size_t bytes) noexcept {
  unsigned char dead[kMostDeadStackBytes];
  bytes = std::min(bytes, sizeof(dead));
  wipe_bytes(dead + sizeof(dead) - bytes, bytes);
}

namespace {

// in_own_frame runs |work| in a frame below its caller's, so that what the
// work spills (an optimiser may inline a whole product into it and keep the
// limbs of a secret in its frame) lies where the caller's scrub_dead_stack
// reaches, never in the caller's own frame, which no scrub clears.
template <class Work>
[[gnu::noinline]] void in_own_frame(const Work& work) noexcept {
  work();
}

}  // namespace

// A product with the plain 1 takes the value out of the form: a·R·1·R^-1.
void bn_to_32(const Fr& a, std::span<std::uint8_t, kFrBytes> out) noexcept {
  in_own_frame([&] {
    FrLimbs plain;
    montgomery_product(plain, a.held(), kPlainOne);
    limbs_to_be(plain, out.data());
    wipe_bytes(plain.data(), sizeof(plain));
  });
  scrub_dead_stack(kAfterConversion);
}

// v·R^2·R^-1 = v·R mod r, for v below 2^256 taken below r first.
void bn_from_32(std::span<const std::uint8_t, kFrBytes> in, Fr* out) noexcept {
  in_own_frame([&] {
    FrLimbs v = limbs_from_be(in.data());
    reduce_below_modulus(v);
    montgomery_product(FrAccess::held(*out), v, kRSquared);
    wipe_bytes(v.data(), sizeof(v));
  });
  scrub_dead_stack(kAfterConversion);
}

// v = hi·R + lo, so v·R^-1 = hi + lo·R^-1 mod r: hi taken below r, lo
// through the reduction passes (at most r), and their sum, below 2r, taken
// below r. Held, those limbs are v·R^-1 = (v / R^2)·R.
void fr_from_uniform_over_r2(std::span<const std::uint8_t, kFrUniformBytes> uniform,
                             Fr* out) noexcept {
  struct Halves {
    FrLimbs hi, lo;
    ~Halves() { wipe_bytes(this, sizeof(*this)); }
  } v{limbs_from_be(uniform.data()), limbs_from_be(uniform.data() + kFrBytes)};
  reduce_below_modulus(v.hi);
  montgomery_reduce(v.lo);
  add_limbs(v.hi, v.hi, v.lo);  // no carry out: 2r < 2^256
  subtract_modulus_if_due(v.hi);
  store_limbs(FrAccess::held(*out), v.hi);
}

// (v / R^2)·R^2: the held R^2 is R^3 mod r. The uniform bytes of a seed
// make gamma or k, so the spills of v and v / R^2 are scrubbed.
void fr_from_uniform(std::span<const std::uint8_t, kFrUniformBytes> uniform, Fr* out) noexcept {
  in_own_frame([&] {
    fr_from_uniform_over_r2(uniform, out);
    montgomery_product(FrAccess::held(*out), out->held(), kRCubed);
  });
  scrub_dead_stack(kAfterConversion);
}

// The held R^-2 is R^-1 mod r.
void mod_div_r_squared(Fr* out, const Fr& a) noexcept {
  montgomery_product(FrAccess::held(*out), a.held(), kRInverse);
}

// Square and multiply from the top bit of n down, in R^2 (held as R^3).
void mod_mul_r_squared_power(Fr* a, std::uint64_t n) noexcept {
  KETVO_EXPECTS(below_modulus(a->held()));
  if (n == 0) return;
  FrLimbs power = kRCubed;
  for (int bit = std::bit_width(n) - 2; bit >= 0; --bit) {
    montgomery_product(power, power, power);
    if (((n >> bit) & 1) != 0) montgomery_product(power, power, kRCubed);
  }
  montgomery_product(FrAccess::held(*a), a->held(), power);
}

bool field_path_available(FieldPath path) noexcept {
  if (path == FieldPath::kPortable) return true;
#if KETVO_IBBE_FIELD_MULX
  return path == FieldPath::kMulxAdx && has_mulx_adx(read_cpuid());
#else
  return false;
#endif
}

FieldPath field_path() noexcept { return current_field_path(); }

std::int32_t field_select_path(FieldPath path) noexcept {
  if (!field_path_available(path)) return -1;
  g_field_path.store(static_cast<int>(path), std::memory_order_relaxed);
  return 0;
}

#if defined(KETVO_IBBE_PATH_COUNTERS)
std::uint64_t field_products_on(FieldPath path) noexcept {
  return g_products_on[static_cast<int>(path)].load(std::memory_order_relaxed);
}
#endif

namespace {

static_assert(GMP_NUMB_BITS == 64 && sizeof(mp_limb_t) == kLimbBytes,
              "GMP's limbs are the field's 64-bit limbs");
constexpr mp_size_t kMpnLimbs = static_cast<mp_size_t>(kFrLimbs);

// Everything one inversion works on. mpn_gcdext(g, s, &sn, u, un, v, vn)
// destroys both operands and one limb beyond each ({u, un + 1}, {v, vn + 1}),
// needs room for vn limbs of g and un + 1 limbs of s. u = a + r may carry
// into limb 4, so un is at most 5. The values are a and its inverse, so the
// whole record is wiped when it goes.
struct InverseScratch {
  mp_limb_t u[kFrLimbs + 2];
  mp_limb_t v[kFrLimbs + 1];
  mp_limb_t g[kFrLimbs];
  mp_limb_t s[kFrLimbs + 2];
  ~InverseScratch() { wipe_bytes(this, sizeof(*this)); }
};

mp_size_t significant_limbs(const mp_limb_t* limbs, mp_size_t n) noexcept {
  while (n > 0 && limbs[n - 1] == 0) --n;
  return n;
}

// The inverse of the held a·R is a^-1·R^-1; a product with R^3 takes it to
// a^-1·R, the held form of a^-1.
//
// With u = a·R + r and v = r, mpn_gcdext finds g = gcd(u, v) and s with
// g = u·s + r·t, so when g is 1, s is the inverse of u, and so of a·R, mod r.
// Using a·R + r rather than a·R keeps u at least as long as v, which the
// call requires. r is prime, so g is 1 for every a other than 0; |s| < r / 2
// (or s = 1), and a negative s stands for r - |s|.
void invert_nonzero(Fr* out, const Fr& a) noexcept {
  InverseScratch w{};  // zeroed, so that no limb GMP may read is left undefined
  std::copy(kModulusLimbs.begin(), kModulusLimbs.end(), w.v);
  w.u[kFrLimbs] = mpn_add_n(w.u, a.held().data(), kModulusLimbs.data(), kMpnLimbs);
  const mp_size_t un = significant_limbs(w.u, kMpnLimbs + 1);
  mp_size_t sn = 0;
  [[maybe_unused]] const mp_size_t gn = mpn_gcdext(w.g, w.s, &sn, w.u, un, w.v, kMpnLimbs);
  const mp_size_t s_limbs = sn < 0 ? -sn : sn;
  KETVO_EXPECTS(gn == 1 && w.g[0] == 1 && s_limbs != 0 && s_limbs <= kMpnLimbs);
  struct Plain {
    FrLimbs limbs{};
    ~Plain() { wipe_bytes(this, sizeof(*this)); }
  } inverse;
  std::copy(w.s, w.s + s_limbs, inverse.limbs.begin());
  if (sn < 0) sub_limbs(inverse.limbs, kModulusLimbs, inverse.limbs);
  montgomery_product(FrAccess::held(*out), inverse.limbs, kRCubed);
}

}  // namespace

std::int32_t mod_inverse(Fr* out, const Fr& a) noexcept {
  KETVO_EXPECTS(below_modulus(a.held()));
  if (a.is_zero()) return -1;
  in_own_frame([&] { invert_nonzero(out, a); });
  scrub_dead_stack(kAfterInverse);  // GMP's frames too
  return 0;
}

}  // namespace ketvo
