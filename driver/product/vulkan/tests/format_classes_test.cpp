/*
 * Checks the queries that say which formats may share memory or views, how planes and compressed
 * blocks are laid out, and which descriptor words a format gets. The expectations are literal
 * tables keyed by the driver's own format numbers, not by VkFormat. Layout flags are passed where
 * the answer depends on how the image is stored.
 */
#include <gtest/gtest.h>

#include "vulkan/src/resources/format_classes.h"

namespace quor::vulkan {
namespace {

constexpr format_id kRgba8 = 40, kBgra8 = 47, kR8 = 12, kRg8 = 19, kR16 = 76, kTwoPlane420 = 238, kThreePlane420 = 237,
                    kEtc2Rgb = 158, kAstc4x4 = 168, kRgba32Uint = 129, kD24S8 = 155;

TEST(FormatClasses, ViewAndCopyClasses) {
  // The relation is not transitive: the two-plane format goes with both R8 and RG8, one for each
  // of its planes, yet those two do not go with each other.
  struct Case {
    format_id a, b;
    bool compatible;
  } const kCases[] = {
      {kRgba8, kBgra8, true}, {kRgba8, kR16, false}, {kTwoPlane420, kR8, true}, {kTwoPlane420, kRg8, true},
      {kR8, kRg8, false},     {9, kRg8, true},       {kAstc4x4, 169, true},     {kAstc4x4, 170, false},
      {300, 300, true},       {kR8, 300, false},
  };
  // Asked in both orders, because view compatibility must be symmetric.
  for (const Case& c : kCases) {
    EXPECT_EQ(format_view_compatible(c.a, c.b), c.compatible) << c.a << " " << c.b;
    EXPECT_EQ(format_view_compatible(c.b, c.a), c.compatible) << c.b << " " << c.a;
  }
  EXPECT_EQ(format_copy_class(96), 0);
  EXPECT_EQ(format_copy_class(94), 94);
  // A copy class is itself a format number: D24S8 and RGBA8 are both 32 bits a texel and share
  // class 40.
  EXPECT_EQ(format_copy_class(kD24S8), kRgba8);
  EXPECT_TRUE(format_block_view_compatible(kAstc4x4, kRgba32Uint));
  EXPECT_FALSE(format_block_view_compatible(kEtc2Rgb, kRgba32Uint));  // A 64-bit block is not a 128-bit texel.
  EXPECT_TRUE(format_block_view_compatible(kEtc2Rgb, 115));
  // Unlike the view relation, this one has a direction: the compressed format comes first and the
  // uncompressed one second.
  EXPECT_FALSE(format_block_view_compatible(kRgba32Uint, kAstc4x4));
}

TEST(FormatClasses, PlanesAndBlocks) {
  layout_flags ofbc = LayoutFlag::Ofbc | LayoutFlag::Superblock16x16;
  EXPECT_EQ(format_aspect_class(kThreePlane420), 3u);
  // The same format answers 3 without flags and 1 with the compressed layout's flags, so callers
  // that know the layout must pass it.
  EXPECT_EQ(format_aspect_class(kThreePlane420, &ofbc), 1u);
  EXPECT_EQ(format_aspect_class(kTwoPlane420), 2u);
  EXPECT_EQ(format_plane_format_id(kTwoPlane420, 1), kRg8);
  // A plane past the last gives 0, the number of no format.
  EXPECT_EQ(format_plane_format_id(kTwoPlane420, 2), 0);
  EXPECT_EQ(format_plane_format_id(kThreePlane420, 2), kR8);
  EXPECT_TRUE(format_is_packed_ycbcr(235));
  EXPECT_FALSE(format_is_packed_ycbcr(kTwoPlane420));
  EXPECT_EQ(sample_code_to_count(1), 4u);  // Two samples are served with four.

  struct Case {
    format_id id;
    unsigned plane;
    block_extent block;
    // Bytes of a whole block, not of a texel: 6x6 ASTC, number 168 + 8 = 176, takes 16 bytes for
    // 36 texels.
    unsigned bytes;
  } const kCases[] = {
      {kRgba8, 0, {1, 1, 1}, 4},       {kEtc2Rgb, 0, {4, 4, 1}, 8},     {kAstc4x4 + 8, 0, {6, 6, 1}, 16},
      {196, 0, {3, 3, 1}, 16},         {235, 0, {2, 1, 1}, 4},          {kTwoPlane420, 1, {2, 2, 1}, 2},
      {kTwoPlane420, 0, {1, 1, 1}, 1}, {kRgba32Uint, 0, {1, 1, 1}, 16},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(format_block_extent(c.id, c.plane), c.block) << c.id << " plane " << c.plane;
    EXPECT_EQ(format_plane_bytes(c.id, c.plane), c.bytes) << c.id << " plane " << c.plane;
    // Asked again, so that an answer kept from the first call is seen to be the same.
    EXPECT_EQ(format_plane_bytes(c.id, c.plane), c.bytes) << "filled once: " << c.id;
  }
}

TEST(FormatClasses, ComposesPixelFormatWords) {
  // The low bits belong to the format and the higher ones to the layout: RGBA8 keeps 0xBB000 while
  // linear adds 0x1000000, tiled 0x800000 and OFBC 0x6000000. The superblock flags change bits
  // above the low 32.
  struct Case {
    format_id id;
    LayoutType type;
    layout_flags flags;
    uint64_t word;
  } const kCases[] = {
      {kRgba8, LayoutType::Linear, {}, 0x10BB000},
      {kRgba8, LayoutType::Tiled, {}, 0x8BB000},
      {kRgba8, LayoutType::Ofbc, LayoutFlag::Ofbc, 0x60BB000},
      {kD24S8, LayoutType::Linear, {}, 0x904D010},
      {196, LayoutType::Linear, {}, 0x3F1015000},  // 3D ASTC 3x3x3.
      {kRgba8, LayoutType::Ofbc, LayoutFlag::Ofbc | LayoutFlag::SuperblockMixed, 0x3060BB000},
      {kRgba8, LayoutType::Ofbc, LayoutFlag::Ofbc | LayoutFlag::SuperblockMixed | LayoutFlag::Superblock32x8,
       0x1060BB000},
      {6, LayoutType::Ofbc, LayoutFlag::Ofbc, 0x6040010},  // R5G6B5 is stored in R, G, B order.
  };
  for (const Case& c : kCases) EXPECT_EQ(format_surface_word(c.id, c.type, c.flags).bits, c.word) << c.id;

  EXPECT_NE(format_sampling_word(kD24S8, 0x2, {}).word, format_sampling_word(kD24S8, 0x4, {}).word);
  // Aspect 0x4 is stencil, which sits in the top byte of the packed texel, behind 24 bits of
  // depth.
  EXPECT_EQ(format_aspect_view_word(kD24S8, 0x4).byte_offset, 3u);
  EXPECT_EQ(format_raw_int_word(3, 2, true).word, 0x8B010u);
  EXPECT_EQ(format_float_word(5, 4), 0xBF000u);
}

TEST(FormatClasses, OfbcPlanes) {
  layout_flags blocks16 = LayoutFlag::Ofbc | LayoutFlag::Superblock16x16;
  ofbc_plane_bits rgba = format_ofbc_plane_bits(kRgba8, 0, blocks16);
  EXPECT_EQ(rgba.header, 128u);
  // A body block of 4 x 4 texels at 32 bits each makes 512 bits; the chroma plane below has 16
  // bits a texel and so 256.
  EXPECT_EQ(rgba.body, 512u);
  ofbc_plane_bits chroma = format_ofbc_plane_bits(kTwoPlane420, 1, blocks16);
  EXPECT_EQ(chroma.header, 128u);
  EXPECT_EQ(chroma.body, 256u);
  ofbc_block_dims plain = format_ofbc_block_dims(kRgba8, 0, blocks16);
  EXPECT_EQ(plain.header, (block_extent{16, 16, 1}));
  EXPECT_EQ(plain.body, (block_extent{4, 4, 1}));
  ofbc_block_dims half = format_ofbc_block_dims(kTwoPlane420, 1, blocks16);
  // Extents are in pixels of the full image, so a plane halved both ways doubles them: 16 becomes
  // 32 for the header and 4 becomes 8 for the body.
  EXPECT_EQ(half.header, (block_extent{32, 32, 1}));
  EXPECT_EQ(half.body, (block_extent{8, 8, 1}));
}

}  // namespace
}  // namespace quor::vulkan
