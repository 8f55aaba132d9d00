// Blits: the transform from destination pixels to source texels, the ordering of a region's offsets, and the
// device's programs that each blit takes.
#include "vulkan/src/commands/meta/blit_builder.h"

#include <gtest/gtest.h>

#include "vulkan/src/commands/blit_command.h"
#include "vulkan/src/resources/ycbcr_conversion.h"

namespace quor::vulkan {
namespace {

using Program = internal_program;

// The transform is compared as rows: u[0], u[1] and u[2] give the source x as a column step, a row
// step and a constant; u[4], u[5] and u[6] do the same for y; u[7] is the depth. The destination's
// corners are inclusive, so 0 to 63 is 64 pixels.
TEST(BlitTransform, MapsEachPixelCentreOntoTheSourceBox) {
  blit_desc desc;
  desc.source_box = {0, 0, 0, 128, 32, 1};
  desc.destination = {0, 0, 63, 31};
  desc.destination_z1 = 0;
  blit_transform transform = blit_transform_of(desc);
  // 128 texels over 64 columns make a step of 2. The constant in u[2] is half a step, 1.0, so that
  // column 0 samples at its centre; in y the step is 32 / 32 = 1 and the constant 0.5.
  EXPECT_EQ(transform.u[0], 2.0f);
  EXPECT_EQ(transform.u[2], 1.0f);
  EXPECT_EQ(transform.u[5], 1.0f);
  EXPECT_EQ(transform.u[6], 0.5f);
  EXPECT_EQ(transform.u[1], 0.0f);
  EXPECT_EQ(transform.u[4], 0.0f);
  EXPECT_EQ(transform.u[7], 0.5f);  // The middle of the source's one slice.

  // Turned: the source's x follows the destination's rows alone.
  desc.transposed = true;
  transform = blit_transform_of(desc);
  // With the axes exchanged, 128 texels are spread over 32 rows, a step of 4, and 32 texels over
  // 64 columns, a step of 0.5.
  EXPECT_EQ(transform.u[0], 0.0f);
  EXPECT_EQ(transform.u[1], 4.0f);
  EXPECT_EQ(transform.u[4], 0.5f);
  EXPECT_EQ(transform.u[5], 0.0f);

  // Slice 2 of four destination slices reads the source box's depth 5/8 of the way through.
  desc.transposed = false;
  // The slice counts from destination_z0, not from the image's first slice: (2 + 0.5) / 4 * 8 = 5.
  // Taken as an absolute index, slice 2 would be the first of the four and give 1.
  desc.source_box = {0, 0, 0, 1, 1, 8};
  desc.destination_z0 = 2;
  desc.destination_z1 = 5;
  desc.slice = 2;
  EXPECT_EQ(blit_transform_of(desc).u[7], 5.0f);
}

// A region's offsets exclude their end, while the ordered axis includes its last pixel: 2 to 6
// becomes 2 to 5. When the destination runs backwards its ends are exchanged, and the source's
// with them, so that each pixel still reads the same texels.
TEST(BlitAxisOrder, PutsTheMirrorIntoTheSourceOffsets) {
  struct Row {
    int32_t d0, d1;
    float s0, s1;
    blit_axis ordered;
  };
  const Row rows[] = {
      {2, 6, 0, 8, {2, 5, 0, 8}},
      {6, 2, 0, 8, {2, 5, 8, 0}},  // The same texels as 2..6 from 8 to 0.
      {3, 3, 0, 8, {2, 3, 0, 8}},
  };
  for (const Row& row : rows) {
    const blit_axis axis = blit_axis_order(row.d0, row.d1, row.s0, row.s1);
    EXPECT_EQ(axis.destination0, row.ordered.destination0) << &row - rows;
    EXPECT_EQ(axis.destination1, row.ordered.destination1) << &row - rows;
    EXPECT_EQ(axis.source0, row.ordered.source0) << &row - rows;
    EXPECT_EQ(axis.source1, row.ordered.source1) << &row - rows;
  }
}

TEST(BlitProgramChoice, FollowsTheComponentClassesAspectsAndConversions) {
  const auto program = [](VkFormat source, VkFormat destination, uint32_t aspect, bool source_3d,
                          const ycbcr_description* ycbcr = nullptr) {
    blit_desc desc;
    desc.source_format = format_id_of(source);
    desc.destination_side.format = format_id_of(destination);
    desc.aspect = aspect;
    desc.source_ycbcr = ycbcr;
    return blit_program_of(desc, source_3d);
  };
  constexpr uint32_t colour = VK_IMAGE_ASPECT_COLOR_BIT;
  EXPECT_EQ(program(VK_FORMAT_R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_UINT, colour, false),
            Program::BLIT_IMAGE_COLOR_T2D_IUINT_OUINT);
  EXPECT_EQ(program(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SINT, colour, true),
            Program::BLIT_IMAGE_COLOR_T3D_INONE_OSINT);
  EXPECT_EQ(program(VK_FORMAT_R16_SINT, VK_FORMAT_R32_SFLOAT, colour, false),
            Program::BLIT_IMAGE_COLOR_T2D_ISINT_ONONE);
  EXPECT_EQ(program(VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, false),
            Program::BLIT_IMAGE_D24S8);
  EXPECT_EQ(program(VK_FORMAT_D32_SFLOAT, VK_FORMAT_D32_SFLOAT, VK_IMAGE_ASPECT_DEPTH_BIT, false),
            Program::BLIT_IMAGE_DEPTH);
  // The colour model and the range choose the conversion program together. A model without a
  // program gives nullopt, so a caller has to check the result before using it.
  ycbcr_description bt601{.model = VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601, .narrow_range = true};
  ycbcr_description bt2020{.model = VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_2020};
  EXPECT_EQ(program(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, VK_FORMAT_R8G8B8A8_UNORM, colour, false, &bt601),
            Program::BLIT_IMAGE_COLOR_YUV_BT601NARROW);
  EXPECT_EQ(program(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, VK_FORMAT_R8G8B8A8_UNORM, colour, false, &bt2020),
            std::nullopt);

  // Loading one aspect of a destination with two loads both.
  EXPECT_EQ(blit_preload_program_of(format_id_of(VK_FORMAT_D24_UNORM_S8_UINT), VK_IMAGE_ASPECT_STENCIL_BIT),
            Program::READBACK_1X_UNRESOLVED_DEPTH_STENCIL_D24);
  EXPECT_EQ(blit_preload_program_of(format_id_of(VK_FORMAT_S8_UINT), VK_IMAGE_ASPECT_STENCIL_BIT),
            Program::READBACK_1X_UNRESOLVED_STENCIL);
  EXPECT_EQ(blit_preload_program_of(format_id_of(VK_FORMAT_R32G32_UINT), colour),
            Program::READBACK_1X_UNRESOLVED_COLOR_MRT1_OUINT);
}

}  // namespace
}  // namespace quor::vulkan
