// Where the pixels of a transfer lie in the application's memory, against the unpacking rules of the standard.

#include <gtest/gtest.h>

#include "gles/context/format/format.h"

namespace quor {
namespace {

struct PixelLayoutCase {
  FormatCode code;
  uint64_t pixel_bytes;
  cobj_extent size;
  gles_pixel_store_state store;
};

uint64_t round_up(uint64_t value, uint64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

class PixelLayoutTest : public testing::TestWithParam<PixelLayoutCase> {};

TEST_P(PixelLayoutTest, FollowsTheRowLengthImageHeightSkipsAndAlignment) {
  const PixelLayoutCase& row = GetParam();
  const gles_pixel_store_state& store = row.store;
  uint64_t row_pixels = store.row_length ? store.row_length : row.size.width;
  uint64_t row_stride = round_up(row.pixel_bytes * row_pixels, store.alignment);
  uint64_t image_stride = row_stride * (store.image_height ? store.image_height : row.size.height);

  gles_pixel_layout layout;
  ASSERT_EQ(gles_pixel_layout_compute(layout, row.code, row.size, store), Result::Ok);
  EXPECT_EQ(layout.pixel_size, row.pixel_bytes);
  EXPECT_EQ(layout.row_stride, row_stride);
  EXPECT_EQ(layout.image_stride, image_stride);
  EXPECT_EQ(layout.first_pixel,
            store.skip_pixels * row.pixel_bytes + store.skip_rows * row_stride + store.skip_images * image_stride);
  EXPECT_EQ(layout.length, row.size.width * row.pixel_bytes + (row.size.height - 1) * row_stride +
                               (row.size.depth - 1) * image_stride);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, PixelLayoutTest,
    testing::Values(
        PixelLayoutCase{FormatCode::Rgba8, 4, {5, 3, 2}, {}},
        // Rows of 15 bytes are padded to the alignment of 4.
        PixelLayoutCase{FormatCode::Rgb8, 3, {5, 3, 2}, {}},
        PixelLayoutCase{FormatCode::Rgb8, 3, {5, 3, 2}, {.alignment = 1}},
        PixelLayoutCase{FormatCode::Rgb565, 2, {3, 2, 1}, {.alignment = 8}},
        // Images taller than the transfer, and every skip.
        PixelLayoutCase{
            FormatCode::Rgba8,
            4,
            {5, 3, 2},
            {.row_length = 8, .skip_rows = 2, .skip_pixels = 1, .image_height = 4, .skip_images = 1, .alignment = 8}}));

TEST(PixelLayoutLimitsTest, RefusesStridesBeyondTheAddressRange) {
  gles_pixel_layout layout;
  cobj_extent size = {16, 16, 2};
  EXPECT_EQ(gles_pixel_layout_compute(layout, FormatCode::Rgba8, size, {.row_length = 1 << 28}), Result::BadInput);
  EXPECT_EQ(
      gles_pixel_layout_compute(layout, FormatCode::Rgba8, size, {.row_length = 1 << 14, .image_height = 1 << 16}),
      Result::BadInput);
}

}  // namespace
}  // namespace quor
