#pragma once

#include <cstdint>
#include <type_traits>

#include "cutils/bits.h"

namespace quor {

// Names `width` bits, starting at bit `first` of a word or of an array of 32-bit words, that hold a `T`: an integer,
// a bool, an enumeration or a float. A signed `T` is sign-extended when read; a value is cut to the width when written.
template <typename T>
struct BitField {
  unsigned first;
  unsigned width = 1;

  constexpr uint64_t max() const { return low_mask(width); }
  constexpr uint64_t mask() const { return max() << first; }

  constexpr uint64_t to_bits(T value) const {
    if constexpr (std::is_same_v<T, float>)
      return std::bit_cast<uint32_t>(value);
    else
      return static_cast<uint64_t>(value) & max();
  }
  constexpr T from_bits(uint64_t bits) const {
    if constexpr (std::is_same_v<T, float>)
      return std::bit_cast<float>(static_cast<uint32_t>(bits));
    else if constexpr (std::is_signed_v<T>)
      return static_cast<T>(sign_extend(bits, width));
    else
      return static_cast<T>(bits);
  }

  // For a field of a plain integer.
  constexpr uint64_t encode(T value) const { return to_bits(value) << first; }
  constexpr T decode(uint64_t word) const { return from_bits(extract_bits(word, first, width)); }
};

// A hardware word with named fields:
//
//   struct Swizzle : BitWord<Swizzle, uint16_t> {
//     static constexpr BitField<Channel> kRed{0, 3};
//   };
//   Channel red = Swizzle().set(Swizzle::kRed, Channel::Zero).get(Swizzle::kRed);
template <typename Self, typename Word = uint32_t>
struct BitWord {
  Word bits = 0;

  static constexpr Self from_bits(Word bits) {
    Self word{};
    word.bits = bits;
    return word;
  }

  template <typename T>
  constexpr T get(BitField<T> field) const {
    return field.decode(bits);
  }
  template <typename T>
  constexpr Self& set(BitField<T> field, std::type_identity_t<T> value) {
    bits = static_cast<Word>((bits & ~field.mask()) | field.encode(value));
    return static_cast<Self&>(*this);
  }
  template <typename T>
  constexpr Self with(BitField<T> field, std::type_identity_t<T> value) const {
    return from_bits(bits).set(field, value);
  }

  constexpr bool operator==(const BitWord&) const = default;
};

// The position of bit `bit` of the 32-bit word `word`, or of the byte `byte`, in a BitRecord.
constexpr unsigned at_word(unsigned word, unsigned bit = 0) { return word * 32 + bit; }
constexpr unsigned at_byte(unsigned byte, unsigned bit = 0) { return byte * 8 + bit; }

// A hardware record of `kBytes` bytes with named fields of up to 64 bits, which may cross word boundaries.
template <typename Self, size_t kBytes>
struct BitRecord {
  static_assert(kBytes % 4 == 0);
  uint32_t words[kBytes / 4] = {};

  template <typename T>
  [[gnu::always_inline]] constexpr T get(BitField<T> field) const {
    unsigned word = field.first / 32;
    unsigned shift = field.first % 32;
    uint64_t bits = words[word] >> shift;
    if (shift + field.width > 32) bits |= uint64_t{words[word + 1]} << (32 - shift);
    if (shift + field.width > 64) bits |= uint64_t{words[word + 2]} << (64 - shift);
    return field.from_bits(bits & field.max());
  }

  template <typename T>
  [[gnu::always_inline]] constexpr Self& set(BitField<T> field, std::type_identity_t<T> value) {
    unsigned word = field.first / 32;
    unsigned shift = field.first % 32;
    uint64_t bits = field.to_bits(value);
    merge(word, bits << shift, field.max() << shift);
    if (shift + field.width > 32) merge(word + 1, bits >> (32 - shift), field.max() >> (32 - shift));
    if (shift + field.width > 64) merge(word + 2, bits >> (64 - shift), field.max() >> (64 - shift));
    return static_cast<Self&>(*this);
  }

  constexpr bool operator==(const BitRecord&) const = default;

 private:
  constexpr void merge(unsigned word, uint64_t bits, uint64_t mask) {
    words[word] = static_cast<uint32_t>((words[word] & ~mask) | bits);
  }
};

}  // namespace quor
