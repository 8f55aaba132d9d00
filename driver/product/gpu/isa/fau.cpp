#include "gpu/isa/fau.h"

#include <algorithm>
#include <charconv>

#include "gpu/isa/modifiers.h"

namespace quor::gpu::isa {
namespace {

constexpr std::string_view kUniformPrefix = "u";

constexpr std::string_view kSpecialValueNames[kSpecialSlotCount] = {
    "",
    "lane_id",
    "warp_id",
    "core_id",
    "framebuffer_size",
    "atest_datum",
    "sample",
    "",
    "blend_descriptor_0",
    "blend_descriptor_1",
    "blend_descriptor_2",
    "blend_descriptor_3",
    "blend_descriptor_4",
    "blend_descriptor_5",
    "blend_descriptor_6",
    "blend_descriptor_7",
};

}  // namespace

std::optional<FauSlot> parseFAUName(std::string_view name) {
  std::string_view base = parseModifiedName(name).base;
  if (base.starts_with(kUniformPrefix)) {
    unsigned index = 0;
    auto [end, error] = std::from_chars(base.begin() + kUniformPrefix.size(), base.end(), index);
    if (error == std::errc() && end == base.end() && index < kUniformSlotCount) return uniformSlot(index);
  }
  auto found = std::ranges::find(kSpecialValueNames, base);
  if (base.empty() || found == std::end(kSpecialValueNames)) return std::nullopt;
  return FauSlot(found - kSpecialValueNames);
}

std::string getFAUName(FauSlot slot) {
  unsigned index = fauSlotIndex(slot);
  if (isUniformSlot(slot)) return std::string(kUniformPrefix) + std::to_string(index);
  return std::string(index < kSpecialSlotCount ? kSpecialValueNames[index] : "");
}

}  // namespace quor::gpu::isa
