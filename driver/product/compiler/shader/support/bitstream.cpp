// A growing array of 32-bit words in an arena, filled from the least significant bit of each word upwards.
#include "compiler/shader/support/bitstream.h"

#include <algorithm>
#include <cstring>

#include "cutils/assert.h"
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

// A stream on a word boundary takes the words as they are; any other shifts each one in.
bool cmpbep_bitstream_write_words(cmpbe_bitstream& stream, std::span<const uint8_t> bytes) {
  const uint64_t count = bytes.size() / sizeof(uint32_t);
  // Room for the words and for the partial word after them, so that no write below grows the stream.
  const uint64_t needed = stream.word_count + count + 1;
  if (needed > stream.capacity && !reserve(stream, std::max(needed, stream.capacity * 2))) return false;
  if (stream.bit_count == 0) {
    std::memcpy(stream.words + stream.word_count, bytes.data(), count * sizeof(uint32_t));
    stream.word_count += count;
    stream.words[stream.word_count] = 0;
    return true;
  }
  for (uint64_t index = 0; index < count; ++index) {
    [[maybe_unused]] const bool written = cmpbep_bitstream_write_bits(
        stream, kWordBits, load_unaligned<uint32_t>(bytes.data() + index * sizeof(uint32_t)));
    QUOR_ASSERT(written);
  }
  return true;
}

}  // namespace quor
