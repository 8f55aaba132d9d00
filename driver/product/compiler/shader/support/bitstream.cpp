// A growing array of 32-bit words in an arena, filled from the least significant bit of each word upwards.
#include "compiler/shader/support/bitstream.h"

#include <algorithm>

#include "cutils/bits.h"

namespace quor {
namespace {

constexpr uint64_t kInitialWords = 32;
constexpr unsigned kWordBits = 32;

bool reserve(cmpbe_bitstream& stream, uint64_t capacity) {
  auto* words = static_cast<uint32_t*>(_essl_mempool_alloc(*stream.arena, capacity * sizeof(uint32_t)));
  if (!words) return false;
  std::copy_n(stream.words, stream.capacity, words);
  stream.words = words;
  stream.capacity = capacity;
  return true;
}

}  // namespace

bool cmpbep_bitstream_init(cmpbe_bitstream& stream, essl_mempool& arena) {
  stream = {.arena = &arena};
  return reserve(stream, kInitialWords);
}

bool cmpbep_bitstream_write_bits(cmpbe_bitstream& stream, unsigned count, uint32_t value) {
  bool completes_word = stream.bit_count + count >= kWordBits;
  if (completes_word && stream.word_count + 1 == stream.capacity && !reserve(stream, stream.capacity * 2)) return false;

  uint64_t shifted = (value & low_mask(count)) << stream.bit_count;
  stream.words[stream.word_count] |= static_cast<uint32_t>(shifted);
  if (completes_word) stream.words[++stream.word_count] = shifted >> kWordBits;
  stream.bit_count = (stream.bit_count + count) % kWordBits;
  return true;
}

}  // namespace quor
