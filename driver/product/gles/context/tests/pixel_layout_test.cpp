// Where the pixels of a transfer lie in the application's memory, against the unpacking rules of the standard.

#include <gtest/gtest.h>

#include "gles/context/format/format.h"

namespace quor {
namespace {

// The strides and the extent worked out by hand from the unpacking rules.
struct PixelLayoutCase {
  FormatCode code;
  cobj_extent size;
  gles_pixel_store_state store;
  gles_pixel_layout expected;
};

class PixelLayoutTest : public testing::TestWithParam<PixelLayoutCase> {};

TEST_P(PixelLayoutTest, FollowsTheRowLengthImageHeightSkipsAndAlignment) {
  const PixelLayoutCase& row = GetParam();
  gles_pixel_layout layout;
  ASSERT_EQ(gles_pixel_layout_compute(layout, row.code, row.size, row.store), Result::Ok);
  EXPECT_EQ(layout.pixel_size, row.expected.pixel_size);
  EXPECT_EQ(layout.row_stride, row.expected.row_stride);
  EXPECT_EQ(layout.image_stride, row.expected.image_stride);
  EXPECT_EQ(layout.first_pixel, row.expected.first_pixel);
  EXPECT_EQ(layout.length, row.expected.length);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, PixelLayoutTest,
    testing::Values(
        // Rows of 20 bytes, images of 3 rows; the last row ends the second image.
        PixelLayoutCase{
            FormatCode::Rgba8, {5, 3, 2}, {}, {.pixel_size = 4, .row_stride = 20, .image_stride = 60, .length = 120}},
        // Rows of 15 bytes are padded to the alignment of 4, but the last row is not.
        PixelLayoutCase{
            FormatCode::Rgb8, {5, 3, 2}, {}, {.pixel_size = 3, .row_stride = 16, .image_stride = 48, .length = 95}},
        PixelLayoutCase{FormatCode::Rgb8,
                        {5, 3, 2},
                        {.alignment = 1},
                        {.pixel_size = 3, .row_stride = 15, .image_stride = 45, .length = 90}},
        PixelLayoutCase{FormatCode::Rgb565,
                        {3, 2, 1},
                        {.alignment = 8},
                        {.pixel_size = 2, .row_stride = 8, .image_stride = 16, .length = 14}},
        // Rows of 8 pixels in images of 4 rows; one pixel, two rows and one image are skipped.
        PixelLayoutCase{
            FormatCode::Rgba8,
            {5, 3, 2},
            {.row_length = 8, .skip_rows = 2, .skip_pixels = 1, .image_height = 4, .skip_images = 1, .alignment = 8},
            {.first_pixel = 196, .pixel_size = 4, .row_stride = 32, .image_stride = 128, .length = 212}}));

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
