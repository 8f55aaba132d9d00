// The image queries read the records that the runtime writes for a launch's images, at the index that each image's
// handle holds, twice its place among the kernel's images: images that the kernel only reads in one table, those that
// it writes in another.

#include <gtest/gtest.h>

#include <cstring>

#include "compiler/opencl/library/tests/launch_fixture.h"

namespace quor {
namespace {

// The record of an image, as the runtime writes it.
struct ImageProperties {
  uint32_t width, height, depth;
  uint16_t channel_order, channel_type;
  uint32_t bytes_per_element, row_pitch, slice_pitch;
};
static_assert(sizeof(ImageProperties) == 28);

constexpr uint16_t kRgba = 0x10B5, kR = 0x10B0, kUnormInt8 = 0x10D2, kFloat = 0x10DE, kSignedInt16 = 0x10D8;
constexpr uint32_t kSlotsPerImage = 2;

constexpr const char* kQueries = R"(
#pragma OPENCL EXTENSION cl_khr_depth_images : enable
kernel void queries(global int* out, read_only image2d_t a, write_only image3d_t b, read_write image2d_array_t c,
                    read_only image1d_array_t d, read_only image1d_buffer_t e, write_only image2d_depth_t f) {
  int2 a_dim = get_image_dim(a);
  int4 b_dim = get_image_dim(b);
  int values[] = {get_image_width(a), get_image_height(a), a_dim.x, a_dim.y, get_image_channel_order(a),
                  get_image_channel_data_type(a), get_image_width(b), get_image_height(b), get_image_depth(b),
                  b_dim.x, b_dim.y, b_dim.z, b_dim.w, get_image_channel_order(b), get_image_channel_data_type(b),
                  get_image_width(c), get_image_height(c), (int)get_image_array_size(c), get_image_width(d),
                  (int)get_image_array_size(d), get_image_width(e), get_image_channel_data_type(e),
                  get_image_width(f), get_image_height(f)};
  for (int i = 0; i < 24; ++i) out[i] = values[i];
}
)";

TEST_F(LaunchFixture, ImageQueriesReadTheRecordAtTheImagesIndex) {
  build(kQueries);
  // The kernel's images in order: a, b, c, d, e and f; a, d and e are read-only.
  const ImageProperties read[] = {{64, 32, 1, kRgba, kUnormInt8, 4, 256, 0},
                                  {100, 7, 1, kR, kFloat, 4, 400, 2800},
                                  {1000, 1, 1, kR, kSignedInt16, 2, 2000, 0}};
  const ImageProperties written[] = {{16, 8, 4, kR, kFloat, 4, 64, 512},
                                     {9, 10, 11, kRgba, kSignedInt16, 8, 72, 720},
                                     {3, 5, 1, kR, kFloat, 4, 12, 0}};
  constexpr uint32_t kImages = 6;
  std::span<ImageProperties> read_table = machine.allocate<ImageProperties>(kSlotsPerImage * kImages);
  std::span<ImageProperties> written_table = machine.allocate<ImageProperties>(kSlotsPerImage * kImages);
  const uint32_t read_places[] = {0, 3, 4}, written_places[] = {1, 2, 5};
  for (int i = 0; i < 3; ++i) {
    read_table[kSlotsPerImage * read_places[i]] = read[i];
    written_table[kSlotsPerImage * written_places[i]] = written[i];
  }
  symbols["__vesl_image_properties_table_ro"] = bytes_of(machine.address_of(read_table));
  symbols["__vesl_image_properties_table_w"] = bytes_of(machine.address_of(written_table));
  std::span<int32_t> out = machine.allocate<int32_t>(24);
  const std::vector<u8> no_value = bytes_of(uint32_t{0});
  ASSERT_EQ(
      launch("queries", {bytes_of(machine.address_of(out)), no_value, no_value, no_value, no_value, no_value, no_value},
             NdRange{1, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}}),
      "");
  const int32_t expected[] = {64, 32, 64,     32, kRgba, kUnormInt8, 16,  8, 4,    16,           8, 4,
                              0,  kR, kFloat, 9,  10,    11,         100, 7, 1000, kSignedInt16, 3, 5};
  for (int i = 0; i < 24; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

}  // namespace
}  // namespace quor
