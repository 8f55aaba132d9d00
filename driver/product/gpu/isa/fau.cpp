#include "gpu/isa/fau.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "gpu/isa/modifiers.h"

namespace quor::gpu::isa {
namespace {

constexpr std::string_view kUniformPrefix = "u";

struct SpecialValue {
  FauSlot slot;
  std::string_view name;

  uint32_t number() const { return static_cast<uint32_t>(slot); }
};

constexpr SpecialValue kSpecialValues[] = {
    {FauSlot::LaneId, "lane_id"},
    {FauSlot::WarpId, "warp_id"},
    {FauSlot::CoreId, "core_id"},
    {FauSlot::FramebufferSize, "framebuffer_size"},
    {FauSlot::AtestDatum, "atest_datum"},
    {FauSlot::Sample, "sample"},
    {blendDescriptorSlot(0), "blend_descriptor_0"},
    {blendDescriptorSlot(1), "blend_descriptor_1"},
    {blendDescriptorSlot(2), "blend_descriptor_2"},
    {blendDescriptorSlot(3), "blend_descriptor_3"},
    {blendDescriptorSlot(4), "blend_descriptor_4"},
    {blendDescriptorSlot(5), "blend_descriptor_5"},
    {blendDescriptorSlot(6), "blend_descriptor_6"},
    {blendDescriptorSlot(7), "blend_descriptor_7"},
};

constexpr unsigned decimalDigits(unsigned value) { return value < 10 ? 1 : 1 + decimalDigits(value / 10); }

// The room of the longest name, with the zero byte after it.
constexpr unsigned kUniformNameRoom = kUniformPrefix.size() + decimalDigits(kUniformSlotCount - 1) + 1;

constexpr unsigned uniformNameLength(unsigned index) { return kUniformPrefix.size() + decimalDigits(index); }

// "u0" to "u127", each followed by a zero byte.
constexpr auto kUniformNameText = [] {
  std::array<char, kUniformSlotCount * kUniformNameRoom> text{};
  for (unsigned index = 0; index < kUniformSlotCount; ++index) {
    char* name = &text[index * kUniformNameRoom];
    unsigned rest = index;
    for (unsigned end = uniformNameLength(index); end > kUniformPrefix.size(); --end, rest /= 10)
      name[end - 1] = char('0' + rest % 10);
    std::ranges::copy(kUniformPrefix, name);
  }
  return text;
}();

constexpr auto kUniformNames = [] {
  std::array<std::string_view, kUniformSlotCount> names;
  for (unsigned index = 0; index < kUniformSlotCount; ++index)
    names[index] = std::string_view(&kUniformNameText[index * kUniformNameRoom], uniformNameLength(index));
  return names;
}();

}  // namespace

std::span<const std::string_view, kUniformSlotCount> getUniformNames() { return kUniformNames; }

std::optional<uint32_t> lookupSpecialValue(std::string_view name) {
  auto found = std::ranges::find(kSpecialValues, name, &SpecialValue::name);
  if (found == std::end(kSpecialValues)) return std::nullopt;
  return found->number();
}

std::optional<std::string_view> getSpecialValueName(int32_t number) {
  auto found =
      std::ranges::find(kSpecialValues, number, [](const SpecialValue& value) { return int32_t(value.number()); });
  if (found == std::end(kSpecialValues)) return std::nullopt;
  return found->name;
}

bool isUniformName(std::string_view name, FauNameForm form) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (name.size() <= kUniformPrefix.size() || !name.starts_with(kUniformPrefix)) return false;
  std::string_view number = name.substr(kUniformPrefix.size());
  if (form == FauNameForm::Decorated) return isDigit(number.front());
  return std::ranges::all_of(number, isDigit);
}

std::optional<FauSlot> parseFAUName(std::string_view name, FauNameForm form) {
  std::string_view base = parseModifiedName(name).base;
  if (isUniformName(base, form)) {
    unsigned index = 0;
    auto [end, error] = std::from_chars(base.begin() + kUniformPrefix.size(), base.end(), index);
    if (error == std::errc() && index < kUniformSlotCount) return uniformSlot(index);
  }
  std::optional<uint32_t> special = lookupSpecialValue(base);
  if (!special) return std::nullopt;
  return FauSlot(*special);
}

std::string_view getFAUSlotName(FauSlot slot) {
  unsigned index = getFAULocationIndex(slot);
  if (isNumberedFAULocation(slot)) return getUniformName(index);
  return getSpecialValueName(index).value_or("");
}

}  // namespace quor::gpu::isa
