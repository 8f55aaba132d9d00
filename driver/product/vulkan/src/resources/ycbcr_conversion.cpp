/*
 * Translates an application's YCbCr conversion into the driver's own codes once, at creation, and
 * keeps the result beside the object's header. The translation allocates nothing and takes only
 * the create info, so it can also be used alone. Creation allocates first and translates only when
 * that succeeds.
 */
#include "vulkan/src/resources/ycbcr_conversion.h"

#include "vulkan/src/resources/format_classes.h"

namespace quor::vulkan {
namespace {

constexpr uint8_t kLargestChromaLocation = 3;

uint8_t chroma_siting_of(const VkSamplerYcbcrConversionCreateInfo& info, Flags<FormatClass> classes) {
  auto location = [](VkChromaLocation value) {
    return value <= kLargestChromaLocation ? static_cast<uint8_t>(value) : uint8_t{0};
  };
  // Half height is tested first, as it needs both offsets: midpoints in x and y give 1 | 1 << 1 =
  // 3, a midpoint in x alone gives 1.
  if (classes.has(FormatClass::ChromaHalfHeight))
    return location(info.xChromaOffset) | location(info.yChromaOffset) << kChromaYShift;
  // With only the width halved, the y offset has no say, and a midpoint is coded 2 instead of 1.
  if (classes.has(FormatClass::ChromaHalfWidth))
    return info.xChromaOffset == VK_CHROMA_LOCATION_MIDPOINT ? kChromaMidpointX : 0;
  return 0;
}

}  // namespace

ycbcr_description ycbcr_description_of(const VkSamplerYcbcrConversionCreateInfo& info) {
  ycbcr_description description;
  description.format = format_id_of(info.format);
  const VkComponentMapping& mapping = info.components;
  // Each component passes its own position, since an identity swizzle does not itself name a
  // channel.
  description.swizzle = {swizzle_code(mapping.r, 0), swizzle_code(mapping.g, 1), swizzle_code(mapping.b, 2),
                         swizzle_code(mapping.a, 3)};
  description.model = info.ycbcrModel <= VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_2020
                          ? static_cast<uint8_t>(info.ycbcrModel)
                          : uint8_t{VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY};
  description.narrow_range = info.ycbcrRange != VK_SAMPLER_YCBCR_RANGE_ITU_FULL;
  // The siting depends on the format's subsampling, so the format must be set before this.
  description.chroma_siting = chroma_siting_of(info, format_record_of(description.format).class_flags);
  description.linear_chroma = info.chromaFilter == VK_FILTER_LINEAR;
  description.explicit_reconstruction = info.forceExplicitReconstruction == VK_TRUE;
  description.component_bits = static_cast<uint8_t>(format_component_bits(description.format));
  return description;
}

VkResult ycbcr_conversion_create(const allocation_callbacks& callbacks, const VkSamplerYcbcrConversionCreateInfo& info,
                                 ycbcr_conversion*& created) {
  created = create<ycbcr_conversion>(callbacks);
  if (!created) return VK_ERROR_OUT_OF_HOST_MEMORY;
  created->description = ycbcr_description_of(info);
  return VK_SUCCESS;
}

void ycbcr_conversion_destroy(const allocation_callbacks& callbacks, ycbcr_conversion* object) {
  destroy(callbacks, object);
}

}  // namespace quor::vulkan
