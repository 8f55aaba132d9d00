// What a blend shader must know of each class of render-target format.
#include "compiler/shader/api/blend/format_classes.h"

namespace quor {
namespace {

using enum BlendTargetFormat::Values;
using enum gpu::FormatIndex;
using enum lir::Size;

// By BlendFormatClass.
// clang-format off
constexpr BlendTargetFormat kFormats[] = {
    {Unorm, 4, B16, 1, TileRgba8},
    {Unorm, 3, B16, 1, TileRgba8},
    {Unorm, 3, B16, 1, TileRgb565Dithered, TileRgb565, false, 0x00F8FCF8},
    {Unorm, 4, B16, 1, TileRgb5A1Dithered, TileRgb5A1, false, 0x80F8F8F8},
    {Unorm, 4, B16, 1, TileRgba4Dithered, TileRgba4, false, 0xF0F0F0F0},
    {Unorm, 4, B16, 1, TileRgb10A2},
    {Float, 1, B16, 1, R16Float},    {Float, 2, B16, 1, Rg16Float},    {Float, 3, B16, 2, Rgb16Float}, {Float, 4, B16, 2, Rgba16Float},
    {Float, 1, B32, 1, R32Float},    {Float, 2, B32, 2, Rg32Float},    {Float, 4, B32, 4, Rgba32Float},
    {Float, 3, B16, 1, R11G11B10Float},
    {Float, 3, B16, 1, Rgb9E5},
    {Signed, 1, B32, 1, R8Sint},     {Signed, 2, B32, 1, Rg8Sint},     {Signed, 4, B32, 1, Rgba8Sint},
    {Unsigned, 1, B32, 1, R8Uint},   {Unsigned, 2, B32, 1, Rg8Uint},   {Unsigned, 4, B32, 1, Rgba8Uint},
    {Signed, 1, B32, 1, R16Sint},    {Signed, 2, B32, 1, Rg16Sint},    {Signed, 4, B32, 2, Rgba16Sint},
    {Unsigned, 1, B32, 1, R16Uint},  {Unsigned, 2, B32, 1, Rg16Uint},  {Unsigned, 4, B32, 2, Rgba16Uint},
    {Signed, 1, B32, 1, R32Sint},    {Signed, 2, B32, 2, Rg32Sint},    {Signed, 4, B32, 4, Rgba32Sint},
    {Unsigned, 1, B32, 1, R32Uint},  {Unsigned, 2, B32, 2, Rg32Uint},  {Unsigned, 4, B32, 4, Rgba32Uint},
    {Unorm, 1, B16, 1, TileRgba8},
    {Unorm, 2, B16, 1, TileRgba8},
    {Unorm, 4, B16, 1, TileRgb8A2Dithered, TileRgb8A2, false, 0xC0FFFFFF},
    {Unorm, 4, B32, 2, Rgba16Unorm}, {Unorm, 2, B32, 1, Rg16Unorm},    {Unorm, 1, B32, 1, R16Unorm},
    {Snorm, 4, B16, 1, Rgba8Snorm},  {Snorm, 2, B16, 1, Rg8Snorm},     {Snorm, 1, B16, 1, R8Snorm},
    {Snorm, 4, B32, 2, Rgba16Snorm}, {Snorm, 2, B32, 1, Rg16Snorm},    {Snorm, 1, B32, 1, R16Snorm},
    {Unsigned, 4, B32, 1, Rgb10A2Uint},
    {Unorm, 4, B16, 1, TileRgba8, TileRgba8, true},
    {Unorm, 3, B16, 1, TileRgba8, TileRgba8, true},
    {Unorm, 2, B16, 1, TileRgba8, TileRgba8, true},
    {Unorm, 1, B16, 1, TileRgba8, TileRgba8, true},
};
// clang-format on
static_assert(std::size(kFormats) == static_cast<size_t>(BlendFormatClass::R8Srgb) + 1);

// For GPUs without channel orders: the first 1 to 4 channels as they lie, then zeros and an alpha of one.
constexpr uint16_t kSwizzleByChannels[] = {0xB20, 0xB08, 0xA88, 0x688};

}  // namespace

// The reference is into a constant table, so callers may keep it, as BodyBuilder does. A class
// past the table's last row is treated as Rgb10A2Uint, which has a row of its own, so the call to
// itself goes one step deep.
const BlendTargetFormat& BlendTargetFormat::of(BlendFormatClass format_class) {
  const auto index = static_cast<size_t>(format_class);
  return index < std::size(kFormats) ? kFormats[index] : of(BlendFormatClass::Rgb10A2Uint);
}

// `dithers` picks between the two format indices of a row. Loads use the default, and stores pass
// their own choice. Rows that name one index get the same word either way.
gpu::TileConversion BlendTargetFormat::conversion(const lir::Context& context, bool dithers) const {
  using gpu::RegisterFormat;
  using gpu::TileConversion;
  // The register format follows the precision of the arithmetic, so the conversion's values have
  // the size that type() gives them. The float choice is provisional: integer classes replace it
  // on the next line.
  RegisterFormat registers = precision == B16 ? RegisterFormat::F16 : RegisterFormat::F32;
  if (is_integer()) registers = values == Signed ? RegisterFormat::I32 : RegisterFormat::U32;
  TileConversion word = TileConversion::make(gpu::format_code(dithers ? index : undithered), registers)
                            .set(TileConversion::kSrgb, is_srgb);
  // The tile buffer's own rows always have four channels.
  const unsigned stored = index >= TileRgb5A1Dithered ? kLanes : channels;
  // Every row has 1 to 4 channels, so the subscript stays within 0 to 3. Rgba16Float, with four,
  // takes the last entry.
  if (!context.has_feature(gpu::Feature::PixelFormatDescriptor_v7))
    return word.set(TileConversion::kSwizzle, kSwizzleByChannels[stored - 1]);
  // Anything short of four stored channels takes Rgbx, and the lanes that the format lacks are
  // filled in by complete_channels after a load.
  return word.set(TileConversion::kOrder, stored < kLanes ? gpu::ChannelOrder::Rgbx : gpu::ChannelOrder::Rgba);
}

// Logic operations use this to see a pixel as bare bits. The table's pixels are 1, 2 or 4 words
// long, so the last case stands for 4. Rgba16Float has 2 words and becomes Rg32Uint; Rgba8Sint has
// 1 and becomes R32Uint.
BlendTargetFormat BlendTargetFormat::raw() const {
  return of(pixel_words == 1   ? BlendFormatClass::R32Uint
            : pixel_words == 2 ? BlendFormatClass::Rg32Uint
                               : BlendFormatClass::Rgba32Uint);
}

}  // namespace quor
