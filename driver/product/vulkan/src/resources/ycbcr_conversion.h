// YCbCr conversions: how a sampler turns the planes of a YCbCr format into RGB, in the driver's codes.
#pragma once

#include <array>
#include <cstdint>

#include "vulkan/src/allocation.h"
#include "vulkan/src/object.h"
#include "vulkan/src/resources/format_table.h"

namespace quor::vulkan {

// The chroma siting of a format subsampled in both directions is x | y << 1.
inline constexpr unsigned kChromaYShift = 1;
inline constexpr uint8_t kChromaMidpointX = 2;  // Of a format subsampled horizontally alone.

struct ycbcr_description {
  format_id format = 0;
  std::array<uint8_t, 4> swizzle = {};
  uint8_t model = 0;  // VkSamplerYcbcrModelConversion, 0 for an unknown one.
  bool narrow_range = false;
  uint8_t chroma_siting = 0;
  bool linear_chroma = false;
  bool explicit_reconstruction = false;
  uint8_t component_bits = 0;
};

struct ycbcr_conversion {
  object_header header{object_type::sampler_ycbcr_conversion};
  ycbcr_description description;
};

ycbcr_description ycbcr_description_of(const VkSamplerYcbcrConversionCreateInfo& info);

// VK_ERROR_OUT_OF_HOST_MEMORY when the record cannot be allocated.
VkResult ycbcr_conversion_create(const allocation_callbacks& callbacks, const VkSamplerYcbcrConversionCreateInfo& info,
                                 ycbcr_conversion*& created);
// Null is ignored.
void ycbcr_conversion_destroy(const allocation_callbacks& callbacks, ycbcr_conversion* object);

}  // namespace quor::vulkan
