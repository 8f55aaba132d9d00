/*
 * Checks the pixel format queries and rewrites against literal answers, and the format table
 * against itself. Words are mostly built by `linear`, since a format made without a layout is only
 * a bare code. One test walks the table's rows; the others pick single formats whose answers
 * differ for a reason, such as reversed components or shared chroma. No state passes between
 * tests.
 */
#include "gpu/formats/pixel_format.h"

#include <gtest/gtest.h>

#include "gpu/formats/format_table.h"

namespace quor::gpu {
namespace {

using enum FormatIndex;
using Format = cobj_pixel_format;

Format linear(FormatIndex index, ChannelOrder order = ChannelOrder::Rgba) {
  return Format::make(index, order, LayoutKind::Linear);
}

// Sums the component widths and compares them with the bits of plane 0. Rows that are compressed,
// YUV or shared-exponent are passed over, as are those whose blocks or chroma span several pixels,
// because there the sum need not be one pixel's size.
TEST(FormatTable, ComponentsFillThePixelOfEveryPlainRow) {
  for (unsigned index = 0; index < kFormatRowCount; ++index) {
    const cobj_format_descriptor& row = cobj_format_get_descriptor(linear(FormatIndex(index)));
    if (row.flags.has_any({FormatFlag::BlockCompressed, FormatFlag::Yuv, FormatFlag::SharedExponent})) continue;
    if (row.planes[0].block_width != 1 || row.chroma_shift.x) continue;
    unsigned bits = 0;
    for (const FormatComponent& component : row.components) bits += component.width();
    EXPECT_EQ(bits, row.planes[0].bits) << index;
  }
}

// A packed format is one unit as wide as the pixel: Rgb565 is 1 unit of 2^4 = 16 bits, while
// Rgb8Unorm is 3 units of 8.
TEST(PixelFormat, AddressingUnits) {
  const struct {
    FormatIndex index;
    unsigned units, log2_bits;
  } cases[] = {{R8Unorm, 1, 3},  {Rgb8Unorm, 3, 3},  {R11G11B10Float, 1, 5},  {Rgb565, 1, 4},
               {Etc2Rgb8, 0, 0}, {Rgba4Unorm, 2, 3}, {Yuv420TwoPlane8, 0, 0}, {Rg32Fixed, 2, 5}};
  for (const auto& expected : cases) {
    cobj_format_info info = cobj_format_get_info(linear(expected.index));
    EXPECT_EQ(info.units_per_pixel, expected.units);
    EXPECT_EQ(info.log2_unit_bits, expected.log2_bits);
  }
}

TEST(PixelFormat, ChannelsFollowOrderAndReversal) {
  cobj_format_info bgrx = cobj_format_get_info(linear(Rgba8Unorm, ChannelOrder::Bgrx));
  EXPECT_EQ(bgrx.channels[0], (cobj_channel_info{2, 0, 8, 0, ChannelKind::Unorm}));
  EXPECT_EQ(bgrx.channels[3].kind, ChannelKind::One);
  EXPECT_EQ(cobj_format_get_info(linear(A1Bgr5)).channels[0], (cobj_channel_info{0, 11, 5, 0, ChannelKind::Unorm}));
  EXPECT_EQ(cobj_format_get_info(linear(S8Z24)).channels[1], (cobj_channel_info{0, 0, 8, 0, ChannelKind::Uint}));
  EXPECT_EQ(cobj_format_get_info(linear(Yuv8)).channels[3].kind, ChannelKind::One);
}

TEST(PixelFormat, Validity) {
  Format ofbc = Format::make(Rgba8Unorm, ChannelOrder::Rgba, LayoutKind::Ofbc);
  EXPECT_TRUE(cobj_format_is_valid(ofbc));
  EXPECT_FALSE(cobj_format_is_valid(ofbc.with(Format::kOfbcSuperblock, OfbcSuperblock::Size64x4)));
  EXPECT_FALSE(cobj_format_is_valid(ofbc.with(Format::kIndex, Rgba32Float)));
  EXPECT_FALSE(cobj_format_is_valid(linear(Yuv420Packed8)));
  EXPECT_FALSE(cobj_format_is_valid(linear(FormatIndex{250})));
  EXPECT_TRUE(cobj_format_is_valid(linear(Yuv420TwoPlane8).with(Format::kYuvSiting, ChromaSiting::Center)));
  // 4:2:2 shares chroma only along a row, so a siting centred in both directions is refused here,
  // though 4:2:0 takes it.
  EXPECT_FALSE(cobj_format_is_valid(linear(Yuyv8).with(Format::kYuvSiting, ChromaSiting::Center)));
}

TEST(PixelFormat, RewritesAndCanonicalCodes) {
  Format depth = linear(Z24S8);
  // A failed rewrite leaves the word alone, so the same variable serves for the second try.
  EXPECT_EQ(cobj_format_map_depth(depth), Result::BadInput);
  depth.set(Format::kDepthStencil, true);
  EXPECT_EQ(cobj_format_map_depth(depth), Result::Ok);
  EXPECT_EQ(depth.index(), Z24X8);
  EXPECT_EQ(cobj_format_canonical(depth), format_code(Z24S8));
  EXPECT_EQ(cobj_format_canonical(Format::make(Yuyv8, {}, LayoutKind::Ofbc)), format_code(Yuv422TwoPlane8));

  Format astc = linear(Astc2dHdr);
  EXPECT_EQ(cobj_format_to_alternate(astc), Result::Ok);
  EXPECT_TRUE(cobj_format_is_shared_exponent(astc));
  // Bit 20 is both `kSrgb` and, for ASTC rows, `kAlternate`; the alternate form must not pass for
  // sRGB.
  EXPECT_FALSE(cobj_format_is_alternate_special(astc));
}

}  // namespace
}  // namespace quor::gpu
