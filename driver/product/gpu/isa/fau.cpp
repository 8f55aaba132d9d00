#include "gpu/isa/fau.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "gpu/isa/modifiers.h"

namespace quor::gpu::isa {
namespace {

constexpr std::string_view kUniformPrefix = "u";

struct SpecialValue {
  uint32_t number;
  std::string_view name;
};

constexpr SpecialValue kSpecialValues[] = {
    {1, "lane_id"},
    {2, "warp_id"},
    {3, "core_id"},
    {4, "framebuffer_size"},
    {5, "atest_datum"},
    {6, "sample"},
    {8, "blend_descriptor_0"},
    {9, "blend_descriptor_1"},
    {10, "blend_descriptor_2"},
    {11, "blend_descriptor_3"},
    {12, "blend_descriptor_4"},
    {13, "blend_descriptor_5"},
    {14, "blend_descriptor_6"},
    {15, "blend_descriptor_7"},
};

// "u0" to "u127", each followed by a zero byte.
constexpr auto kUniformNameText = [] {
  constexpr unsigned kLongest = 5;
  std::array<char, kUniformSlotCount * kLongest> text{};
  for (unsigned index = 0; index < kUniformSlotCount; ++index) {
    char* name = &text[index * kLongest];
    *name++ = kUniformPrefix[0];
    if (index >= 100) *name++ = char('0' + index / 100);
    if (index >= 10) *name++ = char('0' + index / 10 % 10);
    *name = char('0' + index % 10);
  }
  return text;
}();

constexpr auto kUniformNames = [] {
  constexpr unsigned kLongest = kUniformNameText.size() / kUniformSlotCount;
  std::array<std::string_view, kUniformSlotCount> names;
  for (unsigned index = 0; index < kUniformSlotCount; ++index) {
    unsigned digits = 1 + (index >= 10) + (index >= 100);
    names[index] = std::string_view(&kUniformNameText[index * kLongest], kUniformPrefix.size() + digits);
  }
  return names;
}();

}  // namespace

std::span<const std::string_view, kUniformSlotCount> getUniformNames() { return kUniformNames; }

std::optional<uint32_t> lookupSpecialValue(std::string_view name) {
  auto found = std::ranges::find(kSpecialValues, name, &SpecialValue::name);
  if (found == std::end(kSpecialValues)) return std::nullopt;
  return found->number;
}

std::optional<std::string_view> getSpecialValueName(int32_t number) {
  auto found =
      std::ranges::find(kSpecialValues, number, [](const SpecialValue& value) { return int32_t(value.number); });
  if (found == std::end(kSpecialValues)) return std::nullopt;
  return found->name;
}

bool isUniformName(std::string_view name) {
  if (name.size() <= kUniformPrefix.size() || !name.starts_with(kUniformPrefix)) return false;
  return std::ranges::all_of(name.substr(kUniformPrefix.size()), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<FauSlot> parseFAUName(std::string_view name) {
  std::string_view base = parseModifiedName(name).base;
  if (isUniformName(base)) {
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
