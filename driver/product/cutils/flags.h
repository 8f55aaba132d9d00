#pragma once

#include <initializer_list>
#include <type_traits>

namespace quor {

// A set of the bits that the enumerators of `Enum` name. Each enumerator is a mask, not a bit position.
//
//   enum class Access : uint32_t { Read = 1 << 0, Write = 1 << 1 };
//   QUOR_FLAG_ENUM(Access);
//   Flags<Access> rights = Access::Read | Access::Write;
//
// It has the size and layout of the enumeration's underlying type, so it can stand in a hardware or kernel record.
template <typename Enum>
class Flags {
 public:
  using Bits = std::underlying_type_t<Enum>;

  constexpr Flags() = default;
  constexpr Flags(Enum flag) : bits_(static_cast<Bits>(flag)) {}
  constexpr Flags(std::initializer_list<Enum> flags) {
    for (Enum flag : flags) set(flag);
  }
  constexpr explicit Flags(Bits bits) : bits_(bits) {}
  static constexpr Flags from_bits(Bits bits) { return static_cast<Enum>(bits); }

  constexpr Bits bits() const { return bits_; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr explicit operator bool() const { return bits_ != 0; }
  constexpr bool has(Flags all) const { return (bits_ & all.bits_) == all.bits_; }
  constexpr bool has_any(Flags some) const { return (bits_ & some.bits_) != 0; }
  constexpr Flags without(Flags flags) const { return from_bits(bits_ & ~flags.bits_); }

  constexpr Flags& set(Flags flags, bool on = true) { return *this = on ? *this | flags : without(flags); }
  constexpr Flags& clear(Flags flags) { return set(flags, false); }

  friend constexpr Flags operator|(Flags a, Flags b) { return from_bits(a.bits_ | b.bits_); }
  friend constexpr Flags operator&(Flags a, Flags b) { return from_bits(a.bits_ & b.bits_); }
  friend constexpr Flags operator^(Flags a, Flags b) { return from_bits(a.bits_ ^ b.bits_); }
  constexpr Flags& operator|=(Flags other) { return *this = *this | other; }
  constexpr Flags& operator&=(Flags other) { return *this = *this & other; }
  friend constexpr bool operator==(Flags, Flags) = default;

 private:
  Bits bits_ = 0;
};

}  // namespace quor

// Lets two enumerators be joined with `|`. Use it in the namespace of the enumeration.
#define QUOR_FLAG_ENUM(Enum)                                                                                     \
  [[maybe_unused]] constexpr ::quor::Flags<Enum> operator|(Enum a, Enum b) { return ::quor::Flags<Enum>{a, b}; } \
  static_assert(std::is_enum_v<Enum>)
