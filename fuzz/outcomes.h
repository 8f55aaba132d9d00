// libFuzzer steers by the coverage of the code it runs. Where the driver is built without coverage, what the calls
// answer stands in for it: each outcome not seen before counts as new coverage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {

inline constexpr size_t kOutcomeCount = size_t{1} << 16;
// libFuzzer reads the bytes of this section as counters of its own.
[[gnu::section("__libfuzzer_extra_counters"), gnu::used]] inline uint8_t outcome_counters[kOutcomeCount];

// A 64-bit FNV-1a hash, so that an outcome may be made of several values or of a text.
class Outcome {
 public:
  Outcome& add(uint64_t value) {
    for (size_t byte = 0; byte < sizeof value; ++byte) mix(value >> byte * kByteBits);
    return *this;
  }
  Outcome& add(std::string_view text) {
    for (char character : text) mix(character);
    return *this;
  }
  void record() const {
    uint8_t& counter = outcome_counters[hash_ % kOutcomeCount];
    if (counter != UINT8_MAX) ++counter;
  }

 private:
  static constexpr uint64_t kOffsetBasis = 0xCBF29CE484222325, kPrime = 0x100000001B3;
  static constexpr unsigned kByteBits = 8;

  void mix(uint64_t byte) { hash_ = (hash_ ^ (byte & UINT8_MAX)) * kPrime; }

  uint64_t hash_ = kOffsetBasis;
};

}  // namespace fuzz
