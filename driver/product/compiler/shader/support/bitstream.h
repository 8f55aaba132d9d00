// A growing array of 32-bit words in an arena, filled from the least significant bit of each word upwards.
#pragma once

#include <cstdint>
#include <span>

#include "compiler/shader/support/mempool.h"

namespace quor {

struct cmpbe_bitstream {
  essl_mempool* arena = nullptr;
  uint64_t word_count = 0;  // Complete words.
  uint64_t bit_count = 0;   // Bits in use of the word after them.
  uint64_t capacity = 0;
  uint32_t* words = nullptr;
};

[[nodiscard]] bool cmpbep_bitstream_init(cmpbe_bitstream& stream, essl_mempool& arena);

// Appends the low `count` bits (1 to 32) of `value`. On failure the stream is as it was.
[[nodiscard]] bool cmpbep_bitstream_write_bits(cmpbe_bitstream& stream, unsigned count, uint32_t value);

// Appends the whole words of `bytes`, each read in the host's order, as 32 bits each; a partial word at the end is
// left out. On failure the stream is as it was.
[[nodiscard]] bool cmpbep_bitstream_write_words(cmpbe_bitstream& stream, std::span<const uint8_t> bytes);

inline uint64_t cmpbep_bitstream_size_bytes(const cmpbe_bitstream& stream) {
  return stream.word_count * sizeof(uint32_t) + stream.bit_count / 8;
}
inline uint64_t cmpbep_bitstream_word_count(const cmpbe_bitstream& stream) { return stream.word_count; }
inline const uint32_t* cmpbep_bitstream_words(const cmpbe_bitstream& stream) { return stream.words; }

}  // namespace quor
