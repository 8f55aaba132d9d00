// Bit sets as arrays of 32-bit words: bit n is bit n % 32 of word n / 32.
#pragma once

#include <cstdint>
#include <span>

namespace quor {

inline constexpr int kNoBit = -1;

// Sets `count` bits from `first` and clears all others.
void cutils_bitset_set_range(std::span<uint32_t> words, unsigned first, unsigned count);
// The nearest set bit above or below `position`, or kNoBit.
int cutils_bitset_find_next(std::span<const uint32_t> words, int position);
int cutils_bitset_find_prev(std::span<const uint32_t> words, int position);
int cutils_bitset_find_last(std::span<const uint32_t> words);
// `count` ones from bit `shift`; all ones for a count of 32 or more.
uint32_t cutils_bitmask_range(unsigned shift, unsigned count);

}  // namespace quor
