// Hashes made by multiplying by 2^64 divided by the golden ratio. A product carries every bit of a word into all the
// bits above it, so the high bits of the hash depend on the whole word and the low bits only on the word's low bits:
// a table that takes the hash modulo its size wants the high half folded down, one that takes its top bits does not.
//
// A multiply moves bits only upwards: words whose low bits are all zero, such as the bits of round floats, leave the
// low bits of the product zero, and a table that takes few bits of a single such word wants a stronger hash.
#pragma once

#include <cstdint>

namespace quor {

// 2^64 divided by the golden ratio, rounded down: an odd number, so that multiplying by it loses no bit of a word.
inline constexpr uint64_t kGoldenRatio64 = 0x9e37'79b9'7f4a'7c15;

// Mixes words into a hash one at a time: the same words in another order give another hash.
class GoldenRatioMixer {
 public:
  constexpr GoldenRatioMixer() = default;
  constexpr explicit GoldenRatioMixer(uint64_t seed) : hash_(seed) {}

  constexpr GoldenRatioMixer& mix(uint64_t word) {
    hash_ = (hash_ ^ word) * kGoldenRatio64;
    return *this;
  }
  // The hash with its high half folded into the low one.
  constexpr uint64_t value() const { return hash_ ^ hash_ >> kHalfBits; }

 private:
  static constexpr unsigned kHalfBits = 32;
  uint64_t hash_ = 0;
};

// The slot of `word` in a table of 2^`bits` slots, from 1 to 64, by the top bits of its product: neighbouring words
// land far apart.
constexpr uint64_t golden_ratio_slot(uint64_t word, unsigned bits) { return word * kGoldenRatio64 >> (64 - bits); }

}  // namespace quor
