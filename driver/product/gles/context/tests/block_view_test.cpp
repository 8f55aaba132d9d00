// A compressed image seen block for block, as the copies of raw bits see it.

#include <gtest/gtest.h>

#include "gles/context/image/transfer_engine.h"
#include "gles/context/tests/client_modules.h"

namespace quor {
namespace {

// Creates compressed images on a test device and checks that gles_block_view_surface gives a
// surface whose pixels are the image's blocks, lying in the same memory. One test runs over rows
// with a known pixel format and extent, another walks the whole format table and computes the
// extent itself, and the last expects null for an uncompressed image. Each test gets its own
// fixture, and so its own device.
struct BlockViewCase {
  GLenum internal_format;
  cobj_extent size;
  gpu::FormatIndex block_format;  // Of the view's pixels.
  cobj_extent blocks;
};

class BlockViewTest : public testing::TestWithParam<BlockViewCase> {
 protected:
  // Null when the surface could not be created, so callers assert on the result before they read
  // the image.
  RefPtr<cobj_surface_instance> make_image(gles_format format, cobj_extent size) {
    RefPtr<cobj_surface> surface =
        cobj_surface_create(*device, MemFlag::ReadWrite, size, gles_format_storage_word(format), SurfaceUsage::Texture);
    return surface ? cobj_surface_get_image(*surface) : nullptr;
  }

  RefPtr<cctx_context> device = gles_test_device();
};

TEST_P(BlockViewTest, NamesEachBlockAsOnePixelOfTheSameMemory) {
  const BlockViewCase& row = GetParam();
  RefPtr<cobj_surface_instance> image = make_image(gles_compressed_format(row.internal_format), row.size);
  ASSERT_TRUE(image);
  // Taken before the view exists, as the baseline for the two reference checks below.
  uint32_t references = image->references.count();
  {
    RefPtr<cobj_surface> view = gles_block_view_surface(*device, *image);
    ASSERT_TRUE(view);
    RefPtr<cobj_surface_instance> blocks = cobj_surface_get_image(*view);
    EXPECT_EQ(blocks->format.index(), row.block_format);
    EXPECT_EQ(blocks->format.layout(), image->format.layout());
    EXPECT_EQ(blocks->extent, row.blocks);
    // Equal address and stride show that nothing was copied: a row of blocks in the image is a row
    // of pixels in the view.
    EXPECT_EQ(blocks->parts[0].address(), image->parts[0].address());
    EXPECT_EQ(blocks->parts[0].row_stride, image->parts[0].row_stride);
    // The view must hold exactly one reference to the image, which keeps the shared memory alive.
    // The inner scope then drops `view` and `blocks`, and the count must fall back to the
    // baseline.
    EXPECT_EQ(image->references.count(), references + 1);
  }
  EXPECT_EQ(image->references.count(), references);
}

// Extents round up to whole blocks: 10x6 in 4x4 blocks gives 3x2, and 17x10 in 8x5 blocks gives
// 3x2.
INSTANTIATE_TEST_SUITE_P(
    Formats, BlockViewTest,
    testing::Values(BlockViewCase{GL_COMPRESSED_RGB8_ETC2, {10, 6, 1}, gpu::FormatIndex::Rgba16Uint, {3, 2, 1}},
                    BlockViewCase{GL_COMPRESSED_RGBA_ASTC_4x4_KHR, {8, 8, 1}, gpu::FormatIndex::Rgba32Uint, {2, 2, 1}},
                    BlockViewCase{
                        GL_COMPRESSED_RGBA_ASTC_8x5_KHR, {17, 10, 1}, gpu::FormatIndex::Rgba32Uint, {3, 2, 1}},
                    BlockViewCase{GL_COMPRESSED_RGBA8_ETC2_EAC, {4, 4, 1}, gpu::FormatIndex::Rgba32Uint, {1, 1, 1}}));

// Every block-compressed format of the table, at an odd size and at one texel, where a partial block rounds up.
TEST_F(BlockViewTest, EveryCompressedFormatHasAViewOfItsBlocks) {
  constexpr cobj_extent kSizes[] = {{13, 7, 1}, {1, 1, 1}};
  unsigned formats = 0;
  for (const gles_format_row& row : gles_format_table()) {
    if (!row.flags.has(FormatFlag::Compressed) || row.flags.has(FormatFlag::Paletted)) continue;
    ++formats;
    for (cobj_extent size : kSizes) {
      SCOPED_TRACE(testing::Message() << std::hex << row.internal_format << std::dec << " at " << size.width << "x"
                                      << size.height);
      RefPtr<cobj_surface_instance> image = make_image(gles_compressed_format(row.internal_format), size);
      ASSERT_TRUE(image);
      RefPtr<cobj_surface> view = gles_block_view_surface(*device, *image);
      ASSERT_TRUE(view);
      RefPtr<cobj_surface_instance> blocks = cobj_surface_get_image(*view);
      // For 13x7 in 4x4 blocks this is (13 + 3) / 4 = 4 by (7 + 3) / 4 = 2; one texel gives (1 +
      // 3) / 4 = 1 each way.
      cobj_extent expected = {(size.width + row.block.width - 1) / row.block.width,
                              (size.height + row.block.height - 1) / row.block.height, size.depth};
      EXPECT_EQ(blocks->extent, expected);
      EXPECT_EQ(cobj_format_get_plane_bits(blocks->format, 0), cobj_format_get_plane_bits(image->format, 0));
      EXPECT_TRUE(blocks->format.index() == gpu::FormatIndex::Rgba16Uint ||
                  blocks->format.index() == gpu::FormatIndex::Rgba32Uint);
      EXPECT_EQ(blocks->parts[0].size, image->parts[0].size);
    }
  }
  // Without this the test would pass if the filter above skipped every row.
  EXPECT_GT(formats, 0u);
}

// A TEST_F on this parameterised fixture runs once and has no parameter, so GetParam must not be
// called here.
TEST_F(BlockViewTest, AnUncompressedImageHasNone) {
  RefPtr<cobj_surface_instance> image = make_image(FormatCode::Rgba8, {4, 4, 1});
  ASSERT_TRUE(image);
  EXPECT_FALSE(gles_block_view_surface(*device, *image));
}

}  // namespace
}  // namespace quor
