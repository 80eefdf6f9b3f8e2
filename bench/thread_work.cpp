// SPDX-License-Identifier: Apache-2.0
#define OPENSSL_SUPPRESS_DEPRECATED
#include "thread_work.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "context_digest.h"
#include "member_blob.h"
#include "register_chain.h"
#include "sha256_lanes.h"

namespace bench {
namespace {

constexpr char kMasterSeed[] = "ibbe-bench master seed";
constexpr char kEncapsulationSeed[] = "ibbe-bench encapsulation seed";
constexpr std::size_t kLanes = 4;            // the labels the library expands at once
constexpr std::size_t kBlocksPerDigest = 2;  // b_0 (after the zero block), b_1, b_2 of a label
constexpr std::size_t kDigestsPerHash = 3;
constexpr std::size_t kTrailerBytes = 54;  // I2OSP(64, 2) || 0x00 || DST_prime of the identity tag

const std::uint8_t* encapsulation_seed() {
  return reinterpret_cast<const std::uint8_t*>(kEncapsulationSeed);
}
constexpr std::size_t kEncapsulationSeedLen = sizeof(kEncapsulationSeed) - 1;

// Keeps |p|'s bytes as computed: the compiler must assume they are read.
void keep(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

Provider new_provider() {
  ketvo_ibbe_provider* p = nullptr;
  if (ketvo_ibbe_provider_new(reinterpret_cast<const std::uint8_t*>(kMasterSeed),
                              sizeof(kMasterSeed) - 1, 1u << 21, &p) != 0) {
    die("provider_new failed");
  }
  return Provider(p);
}

Inputs make_inputs(const ketvo_ibbe_provider* p, std::size_t labels) {
  Inputs in;
  in.blob = make_member_blob(labels);
  in.labels = labels;
  char member[kMemberLabelLen + 1];
  std::snprintf(member, sizeof member, "member-%08u", static_cast<unsigned>(labels / 2));
  in.member.assign(member, member + kMemberLabelLen);
  std::size_t key_len = in.member_key.size();
  std::size_t header_len = in.header.size();
  std::size_t secret_len = in.secret.size();
  if (ketvo_ibbe_provider_extract_user_key(p, in.member.data(), in.member.size(),
                                           in.member_key.data(), &key_len) != 0 ||
      ketvo_ibbe_provider_encapsulate_seeded(
          p, in.blob.data(), in.blob.size(), encapsulation_seed(), kEncapsulationSeedLen,
          in.header.data(), &header_len, in.secret.data(), &secret_len) != 0) {
    die("setting up the inputs failed");
  }
  return in;
}

class LibraryCall : public Work {
 public:
  LibraryCall(Operation op, const ketvo_ibbe_provider* provider, const Inputs& in)
      : op_(op), provider_(provider), in_(in) {}

  bool unit() override {
    std::size_t secret_len = secret_.size();
    std::int32_t status;
    if (op_ == Operation::kEncapsulate) {
      std::size_t header_len = header_.size();
      status = ketvo_ibbe_provider_encapsulate_seeded(
          provider_, in_.blob.data(), in_.blob.size(), encapsulation_seed(), kEncapsulationSeedLen,
          header_.data(), &header_len, secret_.data(), &secret_len);
    } else {
      status = ketvo_ibbe_provider_decapsulate_label(
          provider_, in_.member.data(), in_.member.size(), in_.member_key.data(),
          in_.member_key.size(), in_.blob.data(), in_.blob.size(), in_.header.data(),
          in_.header.size(), secret_.data(), &secret_len);
    }
    keep(secret_.data());
    return status == 0 && secret_ == in_.secret;
  }

 private:
  Operation op_;
  const ketvo_ibbe_provider* provider_;
  const Inputs& in_;
  std::array<std::uint8_t, KETVO_IBBE_HEADER_LEN> header_{};
  std::array<std::uint8_t, KETVO_IBBE_SECRET_LEN> secret_{};
};

std::size_t read_u16_be(const std::uint8_t* p) { return (std::size_t{p[0]} << 8) | p[1]; }

struct FreeBlock {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using Block = std::unique_ptr<T[], FreeBlock>;

// The heap blocks and memory traffic of one call, with no hashing or field
// work: what the machine's caches, memory and allocator give K threads.
class MemoryTraffic : public Work {
 public:
  MemoryTraffic(Operation op, const Inputs& in) : op_(op), in_(in) {
    std::memset(trailer_.data(), 0x5a, trailer_.size());
  }

  bool unit() override {
    const std::uint8_t* blob = in_.blob.data();
    const std::size_t count = in_.labels;
    // The parser's two arrays, taken and filled as the library does.
    Block<const std::uint8_t*> ptrs(
        static_cast<const std::uint8_t**>(std::calloc(count, sizeof(const std::uint8_t*))));
    Block<std::size_t> lens(static_cast<std::size_t*>(std::calloc(count, sizeof(std::size_t))));
    if (!ptrs || !lens) return false;
    std::size_t pos = 4;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t len = read_u16_be(blob + pos);
      ptrs[i] = blob + pos + 2;
      lens[i] = len;
      if (i > 0 && std::memcmp(ptrs[i - 1], ptrs[i], len) >= 0) return false;
      pos += 2 + len;
    }
    // The context digest's pass over the blob.
    std::uint64_t fold = 0;
    for (std::size_t i = 0; i + 8 <= in_.blob.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, blob + i, sizeof word);
      fold ^= word;
    }
    // The labels' layout: each label and the bytes behind it in a lane's
    // tail, and the label's 64 uniform bytes written.
    for (std::size_t i = 0; i < count; ++i) {
      if (op_ == Operation::kDecapsulate && lens[i] == in_.member.size() &&
          std::memcmp(ptrs[i], in_.member.data(), lens[i]) == 0) {
        continue;
      }
      std::array<std::uint8_t, 128>& tail = tails_[i % kLanes];
      std::memcpy(tail.data(), ptrs[i], lens[i]);
      std::memcpy(tail.data() + lens[i], trailer_.data(), trailer_.size());
      std::uint64_t head;
      std::memcpy(&head, tail.data(), sizeof head);
      fold += head;
      std::memcpy(uniforms_[i % kLanes].data(), tail.data(), 64);
      keep(uniforms_[i % kLanes].data());
    }
    // The outputs.
    std::memset(header_.data(), static_cast<int>(fold & 0xff), header_.size());
    std::memset(secret_.data(), static_cast<int>(fold >> 8 & 0xff), secret_.size());
    keep(header_.data());
    keep(secret_.data());
    return true;
  }

 private:
  Operation op_;
  const Inputs& in_;
  std::array<std::uint8_t, kTrailerBytes> trailer_;
  std::array<std::array<std::uint8_t, 128>, kLanes> tails_{};
  std::array<std::array<std::uint8_t, 64>, kLanes> uniforms_{};
  std::array<std::uint8_t, KETVO_IBBE_HEADER_LEN> header_{};
  std::array<std::uint8_t, KETVO_IBBE_SECRET_LEN> secret_{};
};

// The SHA-256 compressions of one call, with nothing around them: what the
// machine's SHA units give K threads.
class ShaCompressions : public Work {
 public:
  ShaCompressions(Operation op, const Inputs& in) : op_(op), in_(in) {
    for (std::size_t i = 0; i < kLanes; ++i) {
      states_[i] = &lanes_[i];
      for (std::size_t j = 0; j < blocks_[i].size(); ++j) {
        blocks_[i][j] = static_cast<std::uint8_t>(i * 31 + j);
      }
      block_ptrs_[i] = blocks_[i].data();
    }
  }

  bool unit() override {
    // The context digest: one stream over the family id, a separator and
    // the blob, through OpenSSL as the library's digest.
    static constexpr std::uint8_t kSeparator = 0;
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, ketvo::kFamilyId, sizeof(ketvo::kFamilyId) - 1);
    SHA256_Update(&ctx, &kSeparator, 1);
    SHA256_Update(&ctx, in_.blob.data(), in_.blob.size());
    SHA256_Final(blocks_[0].data(), &ctx);
    // k's hash (encapsulation) or the pivot's (decapsulation), on one stream.
    hash_group(1);
    // The labels', four at a time; decapsulation leaves out the pivot.
    std::size_t left = in_.labels - (op_ == Operation::kDecapsulate ? 1 : 0);
    while (left > 0) {
      const std::size_t lanes = std::min(left, kLanes);
      hash_group(lanes);
      left -= lanes;
    }
    keep(blocks_.data());
    return true;
  }

 private:
  // Three digests of two blocks on |lanes| streams, each digest's input
  // starting with the one before's output, as b_1 and b_2 chain on b_0.
  void hash_group(std::size_t lanes) {
    for (std::size_t d = 0; d < kDigestsPerHash; ++d) {
      for (std::size_t i = 0; i < lanes; ++i) lanes_[i].set(ketvo::kSha256InitialWords);
      ketvo::sha256_compress_lanes(states_.data(), block_ptrs_.data(), lanes, kBlocksPerDigest);
      for (std::size_t i = 0; i < lanes; ++i) lanes_[i].digest(blocks_[i].data());
    }
  }

  Operation op_;
  const Inputs& in_;
  std::array<ketvo::Sha256State, kLanes> lanes_{};
  std::array<ketvo::Sha256State*, kLanes> states_{};
  std::array<std::array<std::uint8_t, kBlocksPerDigest * ketvo::kSha256BlockBytes>, kLanes>
      blocks_{};
  std::array<const std::uint8_t*, kLanes> block_ptrs_{};
};

// The register-only chain, one run of it per unit: what the machine gives each
// thread at all (time slices, clock), whatever the work.
class RegisterChain : public Work {
 public:
  explicit RegisterChain(std::uint64_t seed) : value_(seed) {}
  bool unit() override {
    value_ = register_chain(value_);
    keep(&value_);
    return true;
  }

 private:
  std::uint64_t value_;
};

}  // namespace

const char* operation_name(Operation op) {
  return op == Operation::kEncapsulate ? "encapsulate" : "decapsulate";
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::kLibrary:
      return "library";
    case Kind::kMemory:
      return "memory";
    case Kind::kSha:
      return "sha";
    case Kind::kRegister:
      return "register";
  }
  return "?";
}

void die(const char* what) {
  std::fprintf(stderr, "thread_bench: %s\n", what);
  std::exit(1);
}

SharedWork::SharedWork(const Sharing& sharing)
    : sharing_(sharing),
      provider_(new_provider()),
      inputs_(make_inputs(provider_.get(), sharing.labels)) {}

SharedWork::ThreadWork SharedWork::make(Kind kind, Operation op) const {
  ThreadWork t;
  const ketvo_ibbe_provider* provider = provider_.get();
  const Inputs* inputs = &inputs_;
  if (sharing_.own_handle && kind == Kind::kLibrary) {
    t.provider = new_provider();
    provider = t.provider.get();
  }
  if (sharing_.own_blob) {
    t.inputs = std::make_unique<Inputs>(inputs_);
    inputs = t.inputs.get();
  }
  switch (kind) {
    case Kind::kLibrary:
      t.work = std::make_unique<LibraryCall>(op, provider, *inputs);
      break;
    case Kind::kMemory:
      t.work = std::make_unique<MemoryTraffic>(op, *inputs);
      break;
    case Kind::kSha:
      t.work = std::make_unique<ShaCompressions>(op, *inputs);
      break;
    case Kind::kRegister:
      t.work = std::make_unique<RegisterChain>(inputs->blob.size());
      break;
  }
  return t;
}

}  // namespace bench
