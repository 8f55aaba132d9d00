#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quor::gpu::isa {

// A 64-bit entry of the fast-access uniform RAM: a special value, or a slot of the uniforms that the driver supplies.
// Each tuple reads at most one entry, or else one pair of the clause's constants.
enum class FauSlot : uint8_t {
  Zero = 0,
  LaneId = 1,
  WarpId = 2,
  CoreId = 3,
  FramebufferSize = 4,
  AtestDatum = 5,
  Sample = 6,  // The address of the table of sample positions.
  BlendDescriptor0 = 8,
  Uniform0 = 0x80,
};

inline constexpr unsigned kSpecialSlotCount = 16;
// The blend descriptors, one a render target, fill the special slots from BlendDescriptor0 to the end.
inline constexpr unsigned kBlendDescriptorCount = kSpecialSlotCount - static_cast<unsigned>(FauSlot::BlendDescriptor0);
inline constexpr unsigned kUniformSlotCount = 128;

// The uniform slots are the numbered locations, u0 to u127; the others are special values.
constexpr bool isNumberedFAULocation(FauSlot slot) { return slot >= FauSlot::Uniform0; }
constexpr unsigned getFAULocationIndex(FauSlot slot) { return static_cast<unsigned>(slot) % kUniformSlotCount; }
constexpr FauSlot uniformSlot(unsigned index) { return FauSlot(static_cast<unsigned>(FauSlot::Uniform0) + index); }
constexpr FauSlot blendDescriptorSlot(unsigned target) {
  return FauSlot(static_cast<unsigned>(FauSlot::BlendDescriptor0) + target);
}

// The number of the special value that `name` names, such as "lane_id"; and the name of a number.
std::optional<uint32_t> lookupSpecialValue(std::string_view name);
std::optional<std::string_view> getSpecialValueName(int32_t number);

// How the names of uniform registers are written: "u" and a decimal number, such as "u12", or that with anything after
// the number's first digit, such as "u1_light_4", which says what the compiler put there.
enum class FauNameForm : bool { Plain, Decorated };

// Whether `name` is a uniform register's.
bool isUniformName(std::string_view name, FauNameForm form = FauNameForm::Plain);
// The names of the uniform registers, "u0" to "u127", by index. Each is terminated.
std::span<const std::string_view, kUniformSlotCount> getUniformNames();
inline std::string_view getUniformName(unsigned index) { return getUniformNames()[index]; }
// The slot that "u0" to "u127", "lane_id", "blend_descriptor_3" and so on name. Modifier suffixes are ignored.
std::optional<FauSlot> parseFAUName(std::string_view name, FauNameForm form = FauNameForm::Plain);
// Empty for a slot without a name. The name is terminated.
std::string_view getFAUSlotName(FauSlot slot);

}  // namespace quor::gpu::isa
