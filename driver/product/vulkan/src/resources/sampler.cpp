/*
 * Turns a VkSamplerCreateInfo into a sampler object in two steps. sampler_desc_of translates the
 * Vulkan enums, structure chain and border colour into a sampler_desc, and sampler_create has
 * sampler_descriptor_pack make the GPU descriptor from it. Both results stay in the object. Enum
 * values outside the handled cases become an `other` code instead of failing, so running out of
 * host memory is the one error creation reports.
 */
#include "vulkan/src/resources/sampler.h"

#include <bit>

#include "vulkan/src/resources/ycbcr_conversion.h"
#include "vulkan/src/structure_chain.h"

namespace quor::vulkan {
namespace {

// An `other` filter is packed like linear, because the descriptor has only a "nearest" bit for
// each direction.
sampler_filter filter_of(VkFilter filter) {
  switch (filter) {
    case VK_FILTER_NEAREST: return sampler_filter::nearest;
    case VK_FILTER_LINEAR: return sampler_filter::linear;
    default: return sampler_filter::other;
  }
}

// `other` makes the packing switch mipmaps off and keep to the base level.
sampler_mipmap mipmap_of(VkSamplerMipmapMode mode) {
  switch (mode) {
    case VK_SAMPLER_MIPMAP_MODE_NEAREST: return sampler_mipmap::nearest;
    case VK_SAMPLER_MIPMAP_MODE_LINEAR: return sampler_mipmap::linear;
    default: return sampler_mipmap::other;
  }
}

// `other` falls back to repeat when it is packed.
sampler_address address_of(VkSamplerAddressMode mode) {
  switch (mode) {
    case VK_SAMPLER_ADDRESS_MODE_REPEAT: return sampler_address::repeat;
    case VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT: return sampler_address::mirrored_repeat;
    case VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE: return sampler_address::clamp_to_edge;
    case VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER: return sampler_address::clamp_to_border;
    case VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE: return sampler_address::mirror_clamp_to_edge;
    default: return sampler_address::other;
  }
}

// A border colour as its four channel words, R to A, with the value for sampler_desc::border_flag.
struct border_row {
  std::array<uint32_t, 4> words;
  uint32_t flag;
};

// Border words are raw bits, so a float one is stored as 0x3F800000 and an integer one as 1.
constexpr uint32_t kFloatOne = std::bit_cast<uint32_t>(1.0f);
// Indexed by the VkBorderColor value, so the rows must stay in the order of that enum, 0 to 5.
constexpr border_row kBorders[] = {
    {{0, 0, 0, 0}, 1},                                  // VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK
    {{0, 0, 0, 0}, 1},                                  // VK_BORDER_COLOR_INT_TRANSPARENT_BLACK
    {{0, 0, 0, kFloatOne}, 1},                          // VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK
    {{0, 0, 0, 1}, 1},                                  // VK_BORDER_COLOR_INT_OPAQUE_BLACK
    {{kFloatOne, kFloatOne, kFloatOne, kFloatOne}, 0},  // VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE
    {{1, 1, 1, 1}, 1},                                  // VK_BORDER_COLOR_INT_OPAQUE_WHITE
};
// Stands in for border colours beyond the table, such as the custom colours of an extension.
constexpr border_row kOtherBorder = {{0, 0, 0, 1}, 1};

// Where no coordinate is clamped to the border, only whether the colour is of floats or integers is kept.
VkBorderColor reduced_border(const VkSamplerCreateInfo& info) {
  // One axis that clamps to the border is enough to keep the colour as it was given.
  bool reads_border = info.addressModeU == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER ||
                      info.addressModeV == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER ||
                      info.addressModeW == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  if (reads_border) return info.borderColor;
  // With repeat on all axes, for example, float opaque white becomes float transparent black.
  // Transparent colours and those the switch does not know pass through unchanged.
  switch (info.borderColor) {
    case VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK:
    case VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE: return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    case VK_BORDER_COLOR_INT_OPAQUE_BLACK:
    case VK_BORDER_COLOR_INT_OPAQUE_WHITE: return VK_BORDER_COLOR_INT_TRANSPARENT_BLACK;
    default: return info.borderColor;
  }
}

}  // namespace

sampler_desc sampler_desc_of(const VkSamplerCreateInfo& info) {
  // Subsampled samplers get this maximum level of detail in place of the create info's; their
  // minimum is still the caller's.
  constexpr float kSubsampledMaxLod = 3;
  bool subsampled = (info.flags & VK_SAMPLER_CREATE_SUBSAMPLED_BIT_EXT) != 0;
  sampler_desc desc;
  desc.mag_filter = filter_of(info.magFilter);
  desc.min_filter = filter_of(info.minFilter);
  desc.mipmap_mode = mipmap_of(info.mipmapMode);
  desc.address_u = address_of(info.addressModeU);
  desc.address_v = address_of(info.addressModeV);
  desc.address_w = address_of(info.addressModeW);
  // Without compareEnable the description keeps its default, kCompareAlways, and compareOp is not
  // looked at. The range check comes before the narrowing to uint8_t, which could otherwise turn a
  // large value into a valid code.
  if (info.compareEnable)
    desc.compare = info.compareOp <= VK_COMPARE_OP_ALWAYS ? static_cast<uint8_t>(info.compareOp) : kCompareOther;
  // Without this structure in the chain the reduction stays 0, which is Vulkan's weighted average.
  if (const auto* reduction = find_in_chain<VkSamplerReductionModeCreateInfo>(
          &info, VK_STRUCTURE_TYPE_SAMPLER_REDUCTION_MODE_CREATE_INFO)) {
    desc.reduction = reduction->reductionMode <= VK_SAMPLER_REDUCTION_MODE_MAX
                         ? static_cast<uint8_t>(reduction->reductionMode)
                         : kReductionOther;
  }
  desc.min_lod = info.minLod;
  desc.max_lod = subsampled ? kSubsampledMaxLod : info.maxLod;
  desc.lod_bias = info.mipLodBias;
  // A maximum of 1 counts as no anisotropy even when the feature is enabled, so such a sampler is
  // packed as an isotropic one.
  desc.anisotropy = info.anisotropyEnable && info.maxAnisotropy != 1.0f;
  desc.pixel_coords = info.unnormalizedCoordinates != VK_FALSE;
  desc.subsampled = subsampled;
  // maxAnisotropy has no meaning in Vulkan while anisotropy is disabled, so the description then
  // holds 1 whatever the caller left there.
  desc.max_anisotropy = info.anisotropyEnable ? info.maxAnisotropy : 1.0f;
  VkBorderColor border = reduced_border(info);
  // The unsigned comparison sends every value from 6 up to kOtherBorder. Integer opaque black,
  // value 3, picks {0, 0, 0, 1}.
  const border_row& row = static_cast<uint32_t>(border) < std::size(kBorders) ? kBorders[border] : kOtherBorder;
  desc.border = row.words;
  desc.border_flag = row.flag;
  if (const auto* conversion =
          find_in_chain<VkSamplerYcbcrConversionInfo>(&info, VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO)) {
    // Borrowed, not copied: the description points into the conversion object and is good only as
    // long as that object lives.
    desc.ycbcr = &from_handle<ycbcr_conversion>(conversion->conversion)->description;
  }
  return desc;
}

// On failure `created` is left null. The description is filled in first because the descriptor is
// packed from the stored copy.
VkResult sampler_create(const allocation_callbacks& callbacks, const VkSamplerCreateInfo& info, sampler*& created) {
  created = create<sampler>(callbacks);
  if (!created) return VK_ERROR_OUT_OF_HOST_MEMORY;
  created->desc = sampler_desc_of(info);
  created->descriptor = sampler_descriptor_pack(created->desc);
  return VK_SUCCESS;
}

void sampler_destroy(const allocation_callbacks& callbacks, sampler* object) { destroy(callbacks, object); }

}  // namespace quor::vulkan
