// SHA-1 as FIPS 180-4 defines it.

#include "cutils/sha1.h"

#include <algorithm>

#include "cutils/bits.h"

namespace quor {
namespace {

constexpr size_t kBlockSize = cutils_sha1::kBlockSize;
constexpr unsigned kRoundCount = 80;
constexpr unsigned kRoundsPerStage = 20;
constexpr uint32_t kStageConstants[] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
constexpr cutils_sha1_digest kInitialState = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

// Stage 0 lets each bit of b choose between c and d, stage 2 takes the majority of the three, and
// stages 1 and 3 share the parity.
uint32_t mix(unsigned stage, uint32_t b, uint32_t c, uint32_t d) {
  if (stage == 0) return (b & c) | (~b & d);
  if (stage == 2) return (b & c) | (b & d) | (c & d);
  return b ^ c ^ d;
}

}  // namespace

void cutils_sha1_transform(cutils_sha1_digest& state, const uint8_t* block) {
  uint32_t schedule[kRoundCount];
  for (unsigned i = 0; i < kRoundCount; ++i) {
    // The first 16 words are the block read as big-endian. Each later one needs words up to 16
    // places back, so the schedule fills in ascending order.
    schedule[i] = i < kBlockSize / 4
                      ? __builtin_bswap32(load_unaligned<uint32_t>(block + 4 * i))
                      : std::rotl(schedule[i - 3] ^ schedule[i - 8] ^ schedule[i - 14] ^ schedule[i - 16], 1);
  }
  cutils_sha1_digest working = state;
  for (unsigned round = 0; round < kRoundCount; ++round) {
    auto [a, b, c, d, e] = working;
    unsigned stage = round / kRoundsPerStage;
    working = {std::rotl(a, 5) + mix(stage, b, c, d) + e + kStageConstants[stage] + schedule[round], a,
               std::rotl(b, 30), c, d};
  }
  for (size_t i = 0; i < state.size(); ++i) state[i] += working[i];
}

void cutils_sha1_init(cutils_sha1& sha1) {
  sha1.state = kInitialState;
  sha1.total_bytes = 0;
}

void cutils_sha1_update(cutils_sha1& sha1, const void* data, size_t size) {
  for (auto* next = static_cast<const uint8_t*>(data); size > 0;) {
    size_t buffered = sha1.total_bytes % kBlockSize;
    size_t taken = std::min(size, kBlockSize - buffered);
    // Only possible with nothing buffered, since no more than the rest of the block is taken. The
    // block is then hashed where it lies, without a copy.
    bool is_whole_block = taken == kBlockSize;
    if (!is_whole_block) std::memcpy(sha1.pending + buffered, next, taken);
    if (buffered + taken == kBlockSize) cutils_sha1_transform(sha1.state, is_whole_block ? next : sha1.pending);
    sha1.total_bytes += taken;
    next += taken;
    size -= taken;
  }
}

cutils_sha1_digest cutils_sha1_final(cutils_sha1& sha1) {
  static constexpr uint8_t kPadding[kBlockSize] = {0x80};
  // Must be computed before the padding goes in, because each update also advances total_bytes.
  uint64_t bit_count = __builtin_bswap64(sha1.total_bytes * 8);
  // Pads to 8 bytes short of a block end, always with 1 to 64 bytes, so the 0x80 is never left
  // out. A 3-byte message gets 53, which makes 56; a 56-byte one gets 64, which makes 120 and
  // spills into a second block.
  cutils_sha1_update(sha1, kPadding, kBlockSize - (sha1.total_bytes + sizeof bit_count) % kBlockSize);
  cutils_sha1_update(sha1, &bit_count, sizeof bit_count);
  return sha1.state;
}

}  // namespace quor
