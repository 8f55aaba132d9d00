// What the texture unit reads.
#pragma once

#include <cstddef>

#include "gpu/descriptors/common.h"
#include "gpu/formats/pixel_format.h"

namespace quor::gpu {

enum class DescriptorType : uint8_t { Sampler = 1, Texture = 2 };

// Levels of detail are fixed-point numbers.
inline constexpr unsigned kLodFractionBits = 8;
inline constexpr unsigned kLodOne = 1 << kLodFractionBits;

// Four channel selections, red in the lowest bits.
struct Swizzle : BitWord<Swizzle, uint16_t> {
  static constexpr BitField<Channel> channel(unsigned index) { return {3 * index, 3}; }

  static constexpr Swizzle make(const ChannelSelection& selection) {
    Swizzle swizzle;
    for (unsigned i = 0; i < selection.size(); ++i) swizzle.set(channel(i), selection[i]);
    return swizzle;
  }
  constexpr ChannelSelection selection() const {
    return {get(channel(0)), get(channel(1)), get(channel(2)), get(channel(3))};
  }
};

enum class TextureDimension : uint8_t { Cube, OneD, TwoD, ThreeD, SubRectangle };

// The planes of level l of face or sample f of layer a are record (a * faces or samples + f) * levels + l. The sizes
// are those of level 0; the integer part of kMinLod is the base level, from which a shader's levels of detail count.
struct TextureDescriptor : BitRecord<TextureDescriptor, 32> {
  static constexpr BitField<DescriptorType> kType{0, 4};
  static constexpr BitField<TextureDimension> kDimension{4, 3};
  // A texel fetch reads no sampler, so the texture says whether it decodes an sRGB format; filtered lookups and
  // gathers follow their sampler's kSkipSrgbDecode.
  static constexpr BitField<bool> kFetchSkipsSrgbDecode{7};
  static constexpr BitField<uint32_t> kFormat{10, 22};
  static constexpr BitField<uint32_t> kLengthMinus1{at_byte(4), 32};  // Of a one-dimensional texture.
  static constexpr BitField<uint16_t> kWidthMinus1{at_byte(4), 16};
  static constexpr BitField<uint16_t> kHeightMinus1{at_byte(6), 16};
  static constexpr BitField<uint16_t> kSwizzle{at_byte(8), 12};  // A Swizzle, applied after the format's order.
  static constexpr BitField<LayoutKind> kLayout{at_byte(8, 12), 4};
  static constexpr BitField<uint8_t> kLevelsMinus1{at_byte(10), 5};
  static constexpr BitField<uint16_t> kMinLod{at_byte(12), 13};
  static constexpr BitField<uint8_t> kSamplesLog2{at_byte(12, 13), 3};
  static constexpr BitField<uint16_t> kMaxLod{at_byte(14), 13};
  static constexpr auto kPlanes = address_at(16);  // PlaneRecord[], or YuvPlaneRecord[] for a YUV format.
  static constexpr BitField<uint16_t> kLayersMinus1{at_byte(24), 16};
  static constexpr BitField<uint16_t> kDepthMinus1{at_byte(28), 16};

  // In place of the last two for a SubRectangle: the part of the image that coordinates from 0 to 1 cover.
  static constexpr BitField<uint16_t> kRectangleX{at_byte(24), 16};
  static constexpr BitField<uint16_t> kRectangleY{at_byte(26), 16};
  static constexpr BitField<uint16_t> kRectangleWidthMinus1{at_byte(28), 16};
  static constexpr BitField<uint16_t> kRectangleHeightMinus1{at_byte(30), 16};
};

// The address of a plane. For ASTC and OFBC it is 64-byte aligned, and its low bits say more.
struct PlanePointer : BitWord<PlanePointer, uint64_t> {
  static constexpr BitField<uint8_t> kAstcBlock{0, 6};  // As cobj_pixel_format::kAstcBlock.

  static constexpr BitField<bool> kOfbcColorTransform{0};
  static constexpr BitField<bool> kOfbcSplit{1};
  static constexpr BitField<bool> kOfbcWideSuperblocks{2};  // 32x8
  static constexpr BitField<bool> kOfbcTiledHeaders{3};
  static constexpr BitField<bool> kOfbcHeadersBounded{4};  // The record's size word bounds the headers,
  static constexpr BitField<bool> kOfbcBodyBounded{5};     // and the body.

  static constexpr BitField<uint8_t> kFlags{0, 6};

  constexpr Address aligned_address() const { return bits & ~kFlags.mask(); }
};

struct PlaneRecord {
  PlanePointer address;
  int32_t row_stride = 0;    // From one row of tiles, blocks or OFBC headers to the next.
  int32_t slice_stride = 0;  // For a single OFBC slice, its size.
};
static_assert(sizeof(PlaneRecord) == 16);

struct YuvPlaneRecord {
  PlanePointer luma;
  int32_t luma_row_stride = 0;
  int32_t chroma_row_stride = 0;  // For OFBC, the size.
  Address chroma[2] = {};
};
static_assert(sizeof(YuvPlaneRecord) == 32 && offsetof(YuvPlaneRecord, chroma) == 16);

enum class WrapMode : uint8_t {
  Repeat = 8,
  ClampToEdge = 9,
  ClampToBorder = 11,
  MirroredRepeat = 12,
  MirroredClampToEdge = 13,
};

enum class MipmapMode : uint8_t { Nearest, None, AnisotropicLinear, Linear };
enum class LodAlgorithm : uint8_t { Isotropic = 0, Anisotropic = 3 };

struct SamplerDescriptor : BitRecord<SamplerDescriptor, 32> {
  static constexpr BitField<DescriptorType> kType{0, 4};
  static constexpr BitField<WrapMode> kWrapR{at_byte(1, 0), 4};
  static constexpr BitField<WrapMode> kWrapT{at_byte(1, 4), 4};
  static constexpr BitField<WrapMode> kWrapS{at_byte(2, 0), 4};
  static constexpr BitField<bool> kSkipSrgbDecode{at_byte(2, 6)};
  static constexpr BitField<bool> kSeamlessCubeMap{at_byte(2, 7)};
  static constexpr BitField<bool> kNormalizedCoordinates{at_byte(3, 1)};
  static constexpr BitField<bool> kMinifyNearest{at_byte(3, 3)};
  static constexpr BitField<bool> kMagnifyNearest{at_byte(3, 4)};
  static constexpr BitField<MipmapMode> kMipmapMode{at_byte(3, 6), 2};
  static constexpr BitField<uint16_t> kMinLod{at_byte(4), 13};
  // The texel is on the left: this is mirrored() from the function that the graphics interfaces name.
  static constexpr BitField<CompareFunction> kCompareFunction{at_byte(4, 13), 3};
  static constexpr BitField<uint16_t> kMaxLod{at_byte(6), 13};
  static constexpr BitField<int16_t> kLodBias{at_byte(8), 16};
  static constexpr BitField<uint8_t> kMaxAnisotropyMinus1{at_byte(10), 5};
  static constexpr BitField<LodAlgorithm> kLodAlgorithm{at_byte(11), 2};
  // Floats, or integers for an integer format. The format's order and the swizzle apply to it as to a texel.
  static constexpr BitField<uint32_t> border_color(unsigned channel) { return {at_word(4 + channel), 32}; }

  static constexpr uint16_t kLargestLod = kMaxLod.max();

  // Nearest filtering of the base level, clamped to the edge, with coordinates in texels.
  static constexpr SamplerDescriptor texel_exact() {
    SamplerDescriptor sampler = SamplerDescriptor().set(kType, DescriptorType::Sampler).set(kSeamlessCubeMap, true);
    sampler.set(kWrapS, WrapMode::ClampToEdge).set(kWrapT, WrapMode::ClampToEdge).set(kWrapR, WrapMode::ClampToEdge);
    return sampler.set(kMinifyNearest, true).set(kMagnifyNearest, true).set(kMaxLod, kLargestLod);
  }
};

}  // namespace quor::gpu
