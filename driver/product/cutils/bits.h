#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quor {

inline constexpr size_t kKiB = 1024;
inline constexpr size_t kMiB = 1024 * kKiB;
inline constexpr size_t kGiB = 1024 * kMiB;

template <typename Enum>
constexpr auto to_underlying(Enum value) {
  return static_cast<std::underlying_type_t<Enum>>(value);
}

template <std::integral T>
constexpr T div_round_up(T value, std::type_identity_t<T> divisor) {
  return (value + divisor - 1) / divisor;
}

// `alignment` need not be a power of two.
template <std::integral T>
constexpr T align_up(T value, std::type_identity_t<T> alignment) {
  return div_round_up(value, alignment) * alignment;
}

template <std::integral T>
constexpr T align_down(T value, std::type_identity_t<T> alignment) {
  return value - value % alignment;
}

// The lowest `count` bits, for a count from 0 to 64.
constexpr uint64_t low_mask(unsigned count) { return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1; }

constexpr uint64_t extract_bits(uint64_t word, unsigned first, unsigned count) {
  return word >> first & low_mask(count);
}

// The lowest `count` bits of `value` as a two's-complement number, for a count from 1 to 64.
constexpr int64_t sign_extend(uint64_t value, unsigned count) {
  return static_cast<int64_t>(value << (64 - count)) >> (64 - count);
}

// Both give 0 for 0.
constexpr unsigned floor_log2(uint64_t value) { return value ? std::bit_width(value) - 1 : 0; }
constexpr unsigned ceil_log2(uint64_t value) { return value ? std::bit_width(value - 1) : 0; }

template <typename T>
T load_unaligned(const void* from) {
  T value;
  std::memcpy(static_cast<void*>(&value), from, sizeof value);
  return value;
}

template <typename T>
void store_unaligned(void* to, const T& value) {
  std::memcpy(to, &value, sizeof value);
}

// The positions of the set bits of a mask, lowest first: `for (unsigned unit : set_bits(mask))`.
class set_bits {
 public:
  constexpr explicit set_bits(uint64_t mask) : mask_(mask) {}

  constexpr set_bits begin() const { return *this; }
  constexpr set_bits end() const { return set_bits(0); }
  constexpr unsigned operator*() const { return std::countr_zero(mask_); }
  constexpr void operator++() { mask_ &= mask_ - 1; }
  constexpr bool operator==(const set_bits&) const = default;

 private:
  uint64_t mask_;
};

}  // namespace quor
