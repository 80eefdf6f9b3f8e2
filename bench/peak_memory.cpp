// SPDX-License-Identifier: Apache-2.0
// peak_memory: the heap that context preparation, encapsulation and
// decapsulation take beyond the caller's own buffers, at 4,096 and at
// 1,048,576 labels.
//
// heap_counter.c counts every heap block of the process, the provider's and
// OpenSSL's alike; OpenSSL's share is told apart by routing its allocator
// through CRYPTO_set_mem_functions. Each case runs in a child process of its
// own, so that the resident-set high-water mark (getrusage) of one case is not
// hidden by an earlier one. The inputs (blob, user key, header) are made
// before the fork, and every output buffer is touched before the measurement,
// so both figures count only what the call itself allocates.
#include <malloc.h>
#include <openssl/crypto.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "heap_counter.h"
#include "ketvo_ibbe_provider.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An array rather than a pointer, so that sizeof minus one gives the length of the text without
// its terminator.
constexpr char kMasterSeed[] = "ibbe-bench master seed";
constexpr char kEncapsulationSeed[] = "ibbe-bench encapsulation seed";
constexpr std::size_t kLabelCounts[] = {4096, 1u << 20};
constexpr std::size_t kLabelLen = 15;  // "member-" + 8 digits
// What the parser allocates per label: one pointer and one length.
constexpr std::size_t kParserBytesPerLabel = sizeof(const std::uint8_t*) + sizeof(std::size_t);

// --- OpenSSL's share of the heap -------------------------------------------

long long openssl_live = 0;
long long openssl_peak = 0;
unsigned long long openssl_allocations = 0;

// Adds a block by its usable size, not the size asked for. The free and realloc hooks get only the
// pointer, and malloc_usable_size gives them the same figure to take off again. A null result
// counts as no allocation.
void note_openssl_allocated(void* p) {
  if (p == nullptr) return;
  openssl_live += static_cast<long long>(malloc_usable_size(p));
  if (openssl_live > openssl_peak) openssl_peak = openssl_live;
  ++openssl_allocations;
}

void* openssl_malloc(std::size_t size, const char*, int) {
  void* p = std::malloc(size);
  note_openssl_allocated(p);
  return p;
}

void* openssl_realloc(void* p, std::size_t size, const char*, int) {
  // Read before realloc, because p may no longer be valid afterwards.
  const long long old_size = p != nullptr ? static_cast<long long>(malloc_usable_size(p)) : 0;
  void* q = std::realloc(p, size);
  // A failed realloc leaves the old block in place, so its size stays counted; with size 0, a null
  // result means the block was freed. Growing a block from 1,000 to 1,500 usable bytes thus adds
  // 500 to the live total and one allocation.
  if (q != nullptr || size == 0) openssl_live -= old_size;
  note_openssl_allocated(q);
  return q;
}

void openssl_free(void* p, const char*, int) {
  if (p != nullptr) openssl_live -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

// --- Inputs -----------------------------------------------------------------

struct Broadcast {
  std::size_t labels = 0;
  Bytes blob;
  Bytes member;  // the middle label
  std::array<std::uint8_t, KETVO_IBBE_USER_KEY_LEN> member_key{};
  std::array<std::uint8_t, KETVO_IBBE_HEADER_LEN> header{};
};

// Ends the process on any nonzero status. In a measuring child, the exit code 1 is what the
// parent's waitpid check sees.
void check(std::int32_t status, const char* what) {
  if (status == 0) return;
  std::fprintf(stderr, "%s failed: %s\n", what, ketvo_ibbe_provider_last_error());
  std::exit(1);
}

// Zero padding keeps every label at 15 bytes up to index 99,999,999 and makes byte order follow
// index order, so the blob needs no sorting. Index 2048 gives "member-00002048".
std::string label_text(std::size_t i) {
  char label[kLabelLen + 1];
  std::snprintf(label, sizeof label, "member-%08u", static_cast<unsigned>(i));
  return std::string(label, kLabelLen);
}

Broadcast make_broadcast(const ketvo_ibbe_provider* p, std::size_t n) {
  Broadcast b;
  b.labels = n;
  // The exact final size, so the vector does not regrow: 4 + 4,096 * 17 = 69,636 bytes for the
  // smaller case.
  b.blob.reserve(4 + n * (2 + kLabelLen));
  // The label count as four bytes, most significant first: 4,096 becomes 00 10 00 in the last
  // three bytes after a leading 00.
  for (int shift = 24; shift >= 0; shift -= 8)
    b.blob.push_back(static_cast<std::uint8_t>(n >> shift));
  for (std::size_t i = 0; i < n; ++i) {
    const std::string label = label_text(i);
    // High byte of the two-byte length; a length of 15 fits in the low byte that follows.
    b.blob.push_back(0);
    b.blob.push_back(static_cast<std::uint8_t>(kLabelLen));
    b.blob.insert(b.blob.end(), label.begin(), label.end());
  }
  const std::string member = label_text(n / 2);
  b.member.assign(member.begin(), member.end());
  // Passed by address with the buffer's capacity in it, as are the header and secret lengths
  // below.
  std::size_t key_len = b.member_key.size();
  check(ketvo_ibbe_provider_extract_user_key(p, b.member.data(), b.member.size(),
                                             b.member_key.data(), &key_len),
        "extract_user_key");
  std::size_t header_len = b.header.size();
  // Needed only to complete the call; the header is what the decapsulation case uses later.
  std::array<std::uint8_t, KETVO_IBBE_SECRET_LEN> secret{};
  std::size_t secret_len = secret.size();
  check(
      ketvo_ibbe_provider_encapsulate_seeded(
          p, b.blob.data(), b.blob.size(),
          reinterpret_cast<const std::uint8_t*>(kEncapsulationSeed), sizeof(kEncapsulationSeed) - 1,
          b.header.data(), &header_len, secret.data(), &secret_len),
      "encapsulate_seeded");
  return b;
}

// --- Measurement --------------------------------------------------------------

enum class Operation { kPrepareContext, kEncapsulate, kDecapsulate };

const char* name_of(Operation op) {
  switch (op) {
    case Operation::kPrepareContext:
      return "prepare_context";
    case Operation::kEncapsulate:
      return "encapsulate";
    case Operation::kDecapsulate:
      return "decapsulate";
  }
  return "?";
}

// Linux reports ru_maxrss in KiB. It is a high-water mark, so it shows growth only when a call
// pushes past the earlier maximum.
long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs |op| once on |b| and prints one row of the table.
void measure(const ketvo_ibbe_provider* p, const Broadcast& b, Operation op) {
  // Output buffers first, written once so that their pages are resident.
  Bytes copy(b.blob.size(), 0xa5);
  std::array<std::uint8_t, KETVO_IBBE_DIGEST_LEN> digest{};
  std::array<std::uint8_t, KETVO_IBBE_HEADER_LEN> header{};
  std::array<std::uint8_t, KETVO_IBBE_SECRET_LEN> secret{};
  std::size_t copy_len = copy.size();
  std::size_t header_len = header.size();
  std::size_t secret_len = secret.size();

  const long rss_before = max_rss_kib();
  // The blob, the output copy and the provider are already live here, so this baseline is
  // subtracted from the later readings.
  const long long live_before = heap_counter_live();
  heap_counter_reset();
  // The peak restarts from the current live total, not from zero, since blocks made earlier stay
  // live and may be freed during the call. With 10,000 bytes live before and a peak of 13,000, the
  // row shows 3,000.
  openssl_peak = openssl_live;
  openssl_allocations = 0;
  const long long openssl_before = openssl_live;

  // Stays a failure if no case below runs.
  std::int32_t status = -1;
  switch (op) {
    case Operation::kPrepareContext:
      status = ketvo_ibbe_provider_prepare_context(p, b.blob.data(), b.blob.size(), copy.data(),
                                                   &copy_len, digest.data());
      break;
    case Operation::kEncapsulate:
      status = ketvo_ibbe_provider_encapsulate_seeded(
          p, b.blob.data(), b.blob.size(),
          reinterpret_cast<const std::uint8_t*>(kEncapsulationSeed), sizeof(kEncapsulationSeed) - 1,
          header.data(), &header_len, secret.data(), &secret_len);
      break;
    case Operation::kDecapsulate:
      status = ketvo_ibbe_provider_decapsulate_label(p, b.member.data(), b.member.size(),
                                                     b.member_key.data(), b.member_key.size(),
                                                     b.blob.data(), b.blob.size(), b.header.data(),
                                                     b.header.size(), secret.data(), &secret_len);
      break;
  }
  check(status, name_of(op));

  // The counters are copied into locals before printf, which may itself use the heap.
  const long long peak = heap_counter_peak() - live_before;
  const unsigned long long allocations = heap_counter_allocations();
  // Computed, not measured: with 8-byte pointers and sizes, 4,096 labels give 65,536 bytes. The
  // "rest" column is the measured peak less this figure.
  const long long parser = static_cast<long long>(kParserBytesPerLabel * b.labels);
  // Heap still live after the call, whether lost or kept for later use; negative if the call freed
  // older blocks.
  const long long leaked = heap_counter_live() - live_before;
  std::printf("%-16s %8zu %10zu %12lld %12lld %10lld %12llu %9.1f %12llu %12lld %9ld %6lld\n",
              name_of(op), b.labels, b.blob.size(), peak, parser, peak - parser, allocations,
              static_cast<double>(allocations) / static_cast<double>(b.labels), openssl_allocations,
              openssl_peak - openssl_before, max_rss_kib() - rss_before, leaked);
}

// The column widths repeat those of the row format in measure, so the two must change together.
void print_heading() {
  std::printf(
      "Heap taken by one call beyond the caller's buffers (bytes are usable sizes of\n"
      "heap blocks; rss = growth of the resident high-water mark, KiB)\n\n");
  std::printf("%-16s %8s %10s %12s %12s %10s %12s %9s %12s %12s %9s %6s\n", "operation", "labels",
              "blob", "peak_heap", "parser_16n", "rest", "allocations", "per_label", "openssl_allc",
              "openssl_peak", "rss_KiB", "left");
}

}  // namespace

int main() {
  // Must come before OpenSSL's first allocation.
  const bool openssl_counted =
      CRYPTO_set_mem_functions(openssl_malloc, openssl_realloc, openssl_free) == 1;
  // The run goes on without the hooks; the two OpenSSL columns then read 0.
  if (!openssl_counted) std::fprintf(stderr, "note: OpenSSL's share is not told apart\n");

  ketvo_ibbe_provider* p = nullptr;
  // The limit of 2,097,152 labels is twice the largest count measured.
  check(ketvo_ibbe_provider_new(reinterpret_cast<const std::uint8_t*>(kMasterSeed),
                                sizeof(kMasterSeed) - 1, 1u << 21, &p),
        "provider_new");
  print_heading();
  for (const std::size_t n : kLabelCounts) {
    const Broadcast b = make_broadcast(p, n);
    for (const Operation op :
         {Operation::kPrepareContext, Operation::kEncapsulate, Operation::kDecapsulate}) {
      // Text still buffered at the fork would be copied into the child and printed twice.
      std::fflush(stdout);
      const pid_t child = fork();
      if (child < 0) {
        std::perror("fork");
        return 1;
      }
      if (child == 0) {
        // The child works on its own copy of the counters, so nothing it counts reaches the parent
        // or the next case.
        measure(p, b, op);
        // _exit does not flush stdio, so the row would be lost without this.
        std::fflush(stdout);
        _exit(0);
      }
      int status = 0;
      // Waiting here keeps the cases from overlapping and the rows in order. A child killed by a
      // signal counts as failed too.
      if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s at %zu labels failed\n", name_of(op), n);
        return 1;
      }
    }
  }
  ketvo_ibbe_provider_free(p);
  return 0;
}
