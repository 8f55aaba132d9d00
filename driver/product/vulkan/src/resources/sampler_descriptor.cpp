/*
 * Packs a sampler_desc into the bit fields of the GPU sampler descriptor. Levels of detail, bias
 * and anisotropy are first brought into the range of their fields, so that extreme or NaN input
 * still gives a defined value. The mipmap mode decides how the level range is filled in, and
 * anisotropy affects both the mipmap mode and the level-of-detail algorithm. A separate fixed
 * descriptor serves sampler areas that have not been written yet.
 */
#include "vulkan/src/resources/sampler_descriptor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quor::vulkan {
namespace {

using gpu::SamplerDescriptor;
using gpu::WrapMode;

// Compared with the level before scaling, in whole levels and not in field units.
constexpr float kLargestLodValue = 15;  // Levels of detail above it are all the largest field.
constexpr unsigned kMaxAnisotropyMinus1 = 15;
constexpr float kLeastAnisotropicLinear = 2;  // From this maximum anisotropy on, linear mipmaps filter anisotropically.
constexpr uint8_t kCompareBits = 0x7;

// Converts a level to fixed point with kLodOne units per level, rounding halves up. The negated
// test sends NaN to 0 along with zero and negative levels. Large values, infinity included, must
// leave before the conversion, since casting a float that does not fit to uint16_t is undefined.
uint16_t lod_field(float lod) {
  if (!(lod > 0)) return 0;
  if (lod > kLargestLodValue) return SamplerDescriptor::kLargestLod;
  return std::min<uint16_t>(std::floor(lod * gpu::kLodOne + 0.5f), SamplerDescriptor::kLargestLod);
}

// Signed fixed point in the same units, with halves rounded away from zero. Both limits are
// applied while the value is still a float, because an out-of-range cast would be undefined; NaN
// fails the first test and gives INT16_MIN.
int16_t lod_bias_field(float bias) {
  float scaled = std::round(bias * gpu::kLodOne);
  if (!(scaled > INT16_MIN)) return INT16_MIN;
  return static_cast<int16_t>(std::min<float>(scaled, INT16_MAX));
}

WrapMode wrap_of(sampler_address address) {
  switch (address) {
    case sampler_address::mirrored_repeat: return WrapMode::MirroredRepeat;
    case sampler_address::clamp_to_edge: return WrapMode::ClampToEdge;
    case sampler_address::mirror_clamp_to_edge: return WrapMode::MirroredClampToEdge;
    case sampler_address::clamp_to_border: return WrapMode::ClampToBorder;
    default: return WrapMode::Repeat;
  }
}

}  // namespace

SamplerDescriptor sampler_descriptor_pack(const sampler_desc& desc) {
  bool anisotropic = desc.anisotropy;
  SamplerDescriptor descriptor;
  // In texel coordinates the R axis is forced to clamp to the edge, because Vulkan restricts only
  // the U and V modes of such samplers. The compare code is masked to three bits, which turns
  // kCompareOther (8) into 0, and is then mirrored for the GPU's function.
  descriptor.set(SamplerDescriptor::kType, gpu::DescriptorType::Sampler)
      .set(SamplerDescriptor::kWrapR, desc.pixel_coords ? WrapMode::ClampToEdge : wrap_of(desc.address_w))
      .set(SamplerDescriptor::kWrapT, wrap_of(desc.address_v))
      .set(SamplerDescriptor::kWrapS, wrap_of(desc.address_u))
      .set(SamplerDescriptor::kSkipSrgbDecode, desc.descriptor_flag)
      .set(SamplerDescriptor::kSeamlessCubeMap, true)
      .set(SamplerDescriptor::kNormalizedCoordinates, !desc.pixel_coords)
      .set(SamplerDescriptor::kMinifyNearest, desc.min_filter == sampler_filter::nearest)
      .set(SamplerDescriptor::kMagnifyNearest, desc.mag_filter == sampler_filter::nearest)
      .set(SamplerDescriptor::kCompareFunction,
           gpu::mirrored(static_cast<gpu::CompareFunction>(desc.compare & kCompareBits)))
      .set(SamplerDescriptor::kLodBias, lod_bias_field(desc.lod_bias));

  switch (desc.mipmap_mode) {
    case sampler_mipmap::nearest: descriptor.set(SamplerDescriptor::kMipmapMode, gpu::MipmapMode::Nearest); break;
    case sampler_mipmap::linear:
      // Both conditions matter: a maximum of 1.5 still selects the anisotropic algorithm below,
      // but keeps plain linear mipmaps.
      descriptor.set(SamplerDescriptor::kMipmapMode, anisotropic && desc.max_anisotropy >= kLeastAnisotropicLinear
                                                         ? gpu::MipmapMode::AnisotropicLinear
                                                         : gpu::MipmapMode::Linear);
      break;
    default: descriptor.set(SamplerDescriptor::kMipmapMode, gpu::MipmapMode::None);
  }
  // True for `none` and `other`, the same modes that the switch gives MipmapMode::None.
  bool base_level_only = desc.mipmap_mode != sampler_mipmap::nearest && desc.mipmap_mode != sampler_mipmap::linear;
  // The 0 and 1 are raw field values that bypass lod_field, so the caller's level range has no
  // effect here.
  descriptor.set(SamplerDescriptor::kMinLod, base_level_only ? 0 : lod_field(desc.min_lod))
      .set(SamplerDescriptor::kMaxLod, base_level_only ? 1 : lod_field(desc.max_lod));

  if (anisotropic) {
    // The field holds the maximum less one, and the cast drops the fraction: 16 gives 15, 2.5
    // gives 1, and anything above 16 stays at 15.
    float extra = std::clamp<float>(desc.max_anisotropy - 1, 0, kMaxAnisotropyMinus1);
    descriptor.set(SamplerDescriptor::kMaxAnisotropyMinus1, static_cast<uint8_t>(extra))
        .set(SamplerDescriptor::kLodAlgorithm, gpu::LodAlgorithm::Anisotropic);
  }
  for (unsigned channel = 0; channel < desc.border.size(); ++channel)
    descriptor.set(SamplerDescriptor::border_color(channel), desc.border[channel]);
  return descriptor;
}

SamplerDescriptor default_sampler_descriptor() { return SamplerDescriptor::texel_exact(); }

// `area` needs room for a whole descriptor but no particular alignment, since the bytes are
// copied.
void default_sampler_write(void* area) {
  SamplerDescriptor descriptor = default_sampler_descriptor();
  std::memcpy(area, &descriptor, sizeof(descriptor));
}

}  // namespace quor::vulkan
