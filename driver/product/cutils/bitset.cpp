/*
 * Works a word at a time. bits_below clips a limit of the whole set to one word, and the range
 * writer and the searches mask words with it, so the ends of a range need no special case.
 */
#include "cutils/bitset.h"

#include <algorithm>

#include "cutils/bits.h"

namespace quor {
namespace {

constexpr int kWordBits = 32;

// The bits of a word that lie below `position` of the whole set.
uint32_t bits_below(int64_t position, int word) {
  return low_mask(std::clamp<int64_t>(position - word * kWordBits, 0, kWordBits));
}

}  // namespace

void cutils_bitset_set_range(std::span<uint32_t> words, unsigned first, unsigned count) {
  for (int word = 0; word < std::ssize(words); ++word) {
    // The sum has 64 bits so that it cannot wrap. Bits 30 to 33 give 0xC0000000 in word 0 and 0x3
    // in word 1.
    words[word] = bits_below(int64_t{first} + count, word) & ~bits_below(first, word);
  }
}

int cutils_bitset_find_next(std::span<const uint32_t> words, int position) {
  // A position of -1 starts at bit 0.
  for (int word = (position + 1) / kWordBits; word < std::ssize(words); ++word) {
    if (uint32_t above = words[word] & ~bits_below(position + 1, word))
      return word * kWordBits + std::countr_zero(above);
  }
  return kNoBit;
}

int cutils_bitset_find_prev(std::span<const uint32_t> words, int position) {
  // `position` itself is left out and must not exceed the size of the set; 0 visits no word.
  for (int word = div_round_up(position, kWordBits) - 1; word >= 0; --word) {
    if (uint32_t below = words[word] & bits_below(position, word)) return word * kWordBits + floor_log2(below);
  }
  return kNoBit;
}

int cutils_bitset_find_last(std::span<const uint32_t> words) {
  return cutils_bitset_find_prev(words, words.size() * kWordBits);
}

uint32_t cutils_bitmask_range(unsigned shift, unsigned count) {
  // Shifted in 64 bits and then cut: shift 28 with count 8 gives 0xF0000000.
  return count >= kWordBits ? UINT32_MAX : low_mask(count) << shift;
}

}  // namespace quor
