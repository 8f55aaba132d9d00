// The sampler description that sampler creation makes of a VkSamplerCreateInfo, in small codes of the driver's own,
// and the 32-byte GPU sampler descriptor that is packed from it.
#pragma once

#include <array>
#include <cstdint>

#include "gpu/descriptors/texture.h"
#include "vulkan/src/api.h"

namespace quor::vulkan {

enum class sampler_filter : uint8_t { nearest = 0, linear = 1, other = 2 };
// `none` is not made from any VkSamplerMipmapMode; it samples the base level alone.
enum class sampler_mipmap : uint8_t { nearest = 0, linear = 1, none = 2, other = 3 };
enum class sampler_address : uint8_t {
  repeat = 0,
  mirrored_repeat = 1,
  clamp_to_edge = 2,
  mirror_clamp_to_edge = 3,
  clamp_to_border = 4,
  other = 5,
};
// VkCompareOp for 0 to 7.
inline constexpr uint8_t kCompareAlways = VK_COMPARE_OP_ALWAYS;
inline constexpr uint8_t kCompareOther = 8;
// VkSamplerReductionMode for 0 to 2.
inline constexpr uint8_t kReductionOther = 3;

struct ycbcr_description;

struct sampler_desc {
  sampler_filter mag_filter = sampler_filter::nearest;
  sampler_filter min_filter = sampler_filter::nearest;
  sampler_mipmap mipmap_mode = sampler_mipmap::nearest;
  sampler_address address_u = sampler_address::repeat;
  sampler_address address_v = sampler_address::repeat;
  sampler_address address_w = sampler_address::repeat;
  uint8_t compare = kCompareAlways;
  uint8_t reduction = 0;
  float min_lod = 0;
  float max_lod = 0;
  float lod_bias = 0;
  bool anisotropy = false;
  bool made_by_driver = true;
  bool pixel_coords = false;  // Coordinates are in texels, not from 0 to 1.
  bool descriptor_flag = false;
  bool subsampled = false;
  float max_anisotropy = 1;
  std::array<uint32_t, 4> border = {};  // R, G, B, A: floats or integers as the border colour is.
  uint32_t border_flag = 0;
  const ycbcr_description* ycbcr = nullptr;
};

// Packs the GPU sampler descriptor of `desc`.
gpu::SamplerDescriptor sampler_descriptor_pack(const sampler_desc& desc);

// What a sampler area of a descriptor set holds before a sampler is written to it: nearest filtering of the base
// level, clamped to the edge, in texel coordinates.
gpu::SamplerDescriptor default_sampler_descriptor();
void default_sampler_write(void* area);

}  // namespace quor::vulkan
