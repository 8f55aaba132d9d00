// The words with which a shader addresses the texture unit, the varying unit and the tile buffer.
// The conversion word of tile loads and stores is TileConversion.
#pragma once

#include "gpu/descriptors/blend.h"

namespace quor::gpu {

enum class TextureOperation : uint8_t {
  GradientsGiven = 4,     // Makes a gradient descriptor from derivatives that the shader passes.
  GradientsComputed = 5,  // Makes one from the coordinates of the quad.
  Fetch = 6,              // Unfiltered: see FetchMode.
  Sample = 7,             // Filtered: see LodMode.
};

enum class LodMode : uint8_t { GradientDescriptor = 3, Explicit = 4, Bias = 5, Zero = 6, Computed = 7 };

// A gather answers with the texels (i0, j0), (i1, j0), (i0, j1) and (i1, j1), in this order.
enum class FetchMode : uint8_t { Texel = 1, GatherRed = 4, GatherGreen = 5, GatherBlue = 6, GatherAlpha = 7 };

enum class TextureResultFormat : uint8_t { F16 = 0, F32 = 4, U16 = 12, I16 = 13, U32 = 14, I32 = 15 };

// The operation word of the texture intrinsics. After the two first coordinates and the two indices, a lookup passes,
// as far as it has them: the third coordinate; the gradients or the extra coordinate; the level of detail, bias (signed
// 8.8 in the low half) or gradient descriptor; the reference value; the layer (an integer); the TexelOffsets; the face.
struct TextureWord : BitWord<TextureWord, uint64_t> {
  static constexpr BitField<uint8_t> kSamplerTable{0, 6};
  static constexpr BitField<uint8_t> kTextureTable{6, 6};
  static constexpr BitField<TextureOperation> kOperation{12, 3};
  static constexpr BitField<bool> kHasOffsets{15};  // Or a sample index.
  static constexpr BitField<bool> kCompare{16};
  static constexpr BitField<bool> kArray{17};
  static constexpr BitField<uint8_t> kDimensions{18, 2};  // 0 for a cube map.
  static constexpr BitField<LodMode> kLodMode{20, 3};
  static constexpr BitField<FetchMode> kFetchMode{20, 3};
  static constexpr BitField<TextureResultFormat> kResultFormat{24, 4};
  static constexpr BitField<bool> kSkipHelpers{28};
  static constexpr BitField<bool> kCombined{29};
  static constexpr BitField<bool> kForcePrecision{30};
  static constexpr BitField<uint8_t> kReserved{31, 2};
  static constexpr BitField<bool> kExtraCoordinate{33};  // A divisor, or the third component of a cube direction.

  static constexpr uint8_t kDynamicTable = 16;
};

// How many words a lookup passes after its two first coordinates and its two indices.
constexpr unsigned further_operand_count(TextureWord word) {
  unsigned dimensions = word.get(TextureWord::kDimensions);
  TextureOperation operation = word.get(TextureWord::kOperation);
  bool extra_coordinate = word.get(TextureWord::kExtraCoordinate);
  unsigned count = (dimensions == 3) + extra_coordinate + word.get(TextureWord::kHasOffsets);
  if (dimensions == 0 && !extra_coordinate) ++count;  // The face.
  if (operation == TextureOperation::GradientsGiven) count += dimensions ? dimensions : 1;

  LodMode lod = word.get(TextureWord::kLodMode);
  if (operation == TextureOperation::Fetch || lod == LodMode::Explicit || lod == LodMode::Bias)
    ++count;
  else if (lod == LodMode::GradientDescriptor)
    count += 2;
  bool reads_texels = operation == TextureOperation::Fetch || operation == TextureOperation::Sample;
  return count + (reads_texels ? word.get(TextureWord::kCompare) + word.get(TextureWord::kArray) : 0);
}

// The word of the texture instruction. Bits 12 to 22 and 24 to 27 are those of the TextureWord. The staging registers
// hold the operands that the TextureWord lists, one word each; then the sampler index, then the texture index, as far
// as this word does not give them.
struct TextureMessageWord : BitWord<TextureMessageWord> {
  enum class IndexMode : uint8_t {
    Shared = 0xC,       // kIndex is that of the sampler and of the texture.
    SamplerOnly = 0xD,  // kIndex is the sampler's.
    TextureOnly = 0xE,  // kIndex is the texture's.
    Neither = 0xF,
  };
  static constexpr BitField<IndexMode> kIndexMode{0, 4};
  static constexpr BitField<uint8_t> kSampler{0, 4};  // In its place, with kBothIndices.
  static constexpr BitField<uint8_t> kIndex{4, 7};
  static constexpr BitField<bool> kBothIndices{11};  // kIndex is the texture's.
  static constexpr BitField<bool> kExtraCoordinate{23};
  static constexpr BitField<uint8_t> kWriteMask{28, 4};  // The chosen components are packed into the result.

  static constexpr uint32_t kBitsOfTextureWord = 0x0f7f'f000;

  constexpr TextureWord operation() const {
    return TextureWord::from_bits(bits & kBitsOfTextureWord).set(TextureWord::kExtraCoordinate, get(kExtraCoordinate));
  }
};

// Describes two plain lookups at the same coordinates that go out as one message.
struct DualTextureWord : BitWord<DualTextureWord> {
  static constexpr BitField<uint8_t> kFirstSampler{0, 2};
  static constexpr BitField<bool> kDual{2};
  static constexpr BitField<uint8_t> kFirstTexture{4, 2};
  static constexpr BitField<uint8_t> kSecondSampler{6, 2};
  static constexpr BitField<uint8_t> kSecondTexture{8, 2};
  static constexpr BitField<bool> kSecondIs32Bit{20};
  static constexpr BitField<uint8_t> kSecondChannels{21, 4};
  static constexpr BitField<bool> kFirstIs32Bit{27};
  static constexpr BitField<uint8_t> kFirstChannels{28, 4};
};

struct TexelOffsets : BitWord<TexelOffsets> {
  static constexpr BitField<int8_t> axis(unsigned index) { return {8 * index, 8}; }
  static constexpr BitField<uint8_t> kSample{24, 8};
};

// What the two gradient operations answer with, in two registers.
struct GradientDescriptor : BitWord<GradientDescriptor, uint64_t> {
  static constexpr BitField<int16_t> kLod{0, 16};  // Signed 8.8, relative to the base level, before bias and clamps.
  static constexpr BitField<uint8_t> kTapsMinus1{16, 4};  // Of anisotropic filtering.
  static constexpr BitField<uint16_t> kStepS{32, 16};     // Half floats: the footprint's long axis, in coordinates.
  static constexpr BitField<uint16_t> kStepT{48, 16};
};

enum class InterpolationMode : uint16_t { Center = 0, Centroid = 1, Sample = 2, Offset = 3 };
enum class SpecialVarying : uint16_t { FragmentDepth = 0, FragmentInverseW = 1, PointCoord = 2 };

// The word of the varying loads.
struct InterpolationWord : BitWord<InterpolationWord> {
  static constexpr BitField<InterpolationMode> kMode{0, 16};
  static constexpr BitField<bool> kNoPerspective{16};
  static constexpr BitField<SpecialVarying> kSpecial{16, 16};  // In its place, for the special loads.
};

// Preloaded for a fragment shader, and passed to the loads that interpolate at the centroid or at a sample.
struct SampleWord : BitWord<SampleWord> {
  static constexpr BitField<uint16_t> kRasterCoverage{0, 16};
  static constexpr BitField<uint8_t> kSample{16, 8};
  static constexpr BitField<uint8_t> kCentroid{24, 8};  // An entry of the SamplePositionTable.
};

// Names what a tile load or store accesses.
struct TileAddress : BitWord<TileAddress> {
  static constexpr BitField<uint8_t> kSample{0, 8};
  static constexpr BitField<uint8_t> kTarget{8, 8};
  static constexpr BitField<uint8_t> kX{16, 8};
  static constexpr BitField<uint8_t> kY{24, 8};

  static constexpr uint8_t kAllSamplesEqualTarget = 250;  // Reads whether target kSample's samples are all equal.
  static constexpr uint8_t kStencilTarget = 254;
  static constexpr uint8_t kDepthTarget = 255;
  static constexpr uint8_t kLocalStorageSample = 128;  // Pixel local storage: see LocalStorageMask.
  static constexpr uint8_t kSamplesOfMask = 255;       // Those of the coverage mask; a load takes the first.
  static constexpr uint8_t kOwnPixel = 255;            // As kY.
};

// The coverage operand of an access to pixel local storage, which is 16 bytes for each pixel.
struct LocalStorageMask : BitWord<LocalStorageMask> {
  static constexpr unsigned kBytesPerPixel = 16;
  static constexpr BitField<uint16_t> kCoverage{0, 16};
  static constexpr BitField<uint8_t> kByteOffset{16, 8};
};

}  // namespace quor::gpu
