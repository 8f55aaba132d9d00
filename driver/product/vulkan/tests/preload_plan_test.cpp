// What a hardware pass loads before its draws, by load operation and render area.
#include "vulkan/src/commands/meta/preload_plan.h"

#include <gtest/gtest.h>

#include "vulkan/src/wsi/render_pass.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

TEST(AreaSplitsTiles, WhenAnEdgeFallsInsideATileOfTheFramebuffer) {
  struct Row {
    render_area area;
    bool splits;
  };
  const Row rows[] = {
      {{0, 0, 31, 31}, false},    // Whole tiles.
      {{0, 0, 29, 31}, true},     // Ends inside a tile that the framebuffer goes on into.
      {{8, 0, 31, 31}, true},     // Starts inside one.
      {{16, 16, 39, 31}, false},  // Ends at the framebuffer's edge, 40 wide.
      {{0, 0, 39, 33}, true},
  };
  for (const Row& row : rows) EXPECT_EQ(area_splits_tiles(row.area, 40, 48), row.splits) << &row - rows;
}

attachment_head head(VkFormat format, load_action colour, load_action stencil = load_action::dont_care) {
  attachment_head head;
  head.samples = 1;
  head.format = format_id_of(format);
  head.slot_present = true;
  head.load_actions = with_load_action(kNoLoadActions, 0, colour);
  head.stencil_load_actions = with_load_action(kNoLoadActions, 0, stencil);
  return head;
}

class PreloadPlan : public ::testing::Test {
 protected:
  void SetUp() override { record.plan.samples = 1; }
  void colour(uint8_t slot, load_action action, VkFormat format = VK_FORMAT_R8G8B8A8_UNORM) {
    record.colour_slots[slot].head = head(format, action);
    record.colour_slot_count = std::max<uint8_t>(record.colour_slot_count, slot + 1);
  }

  test::OpenDevice device;
  subpass_record record;
  preload_plan plan;
};

TEST_F(PreloadPlan, LoadsWhatTheLoadOperationsAskAndClearsInsideASplitArea) {
  colour(0, load_action::load);
  colour(1, load_action::clear, VK_FORMAT_R16G16_UINT);
  colour(2, load_action::dont_care);
  ASSERT_EQ(preload_plan_build(plan, *device, record, false), Result::Ok);
  EXPECT_EQ(plan.colour_mask, 0x1);
  EXPECT_EQ(plan.colour_draw.uniform_bytes, 0u);
  ASSERT_NE(plan.colour_pipeline, nullptr);
  EXPECT_EQ(plan.colour_draw.components, 2);
  EXPECT_EQ(plan.colour_draw.texture_count, 8);
  // Only the loaded target is written; the others keep what the tile holds.
  EXPECT_EQ(plan.colour_blend.attachment_count, 3);
  EXPECT_EQ(plan.colour_blend.packed[1], gpu::BlendDescriptor::off());
  EXPECT_NE(plan.colour_blend.packed[0], gpu::BlendDescriptor::off());

  // Every target is loaded where the area splits tiles, and the cleared one takes its clear inside the area.
  ASSERT_EQ(preload_plan_build(plan, *device, record, true), Result::Ok);
  EXPECT_EQ(plan.colour_mask, 0x7);
  EXPECT_EQ(plan.clear_colour_inside, (colour_flags{0, 1, 0}));
  EXPECT_EQ(plan.colour_draw.uniform_bytes, 144u);
  EXPECT_FALSE(plan.flags & (preload_flag::depth | preload_flag::stencil));

  // Nothing to load over whole tiles.
  colour(0, load_action::clear);
  ASSERT_EQ(preload_plan_build(plan, *device, record, false), Result::Ok);
  EXPECT_FALSE(plan.loads());
}

TEST_F(PreloadPlan, DepthAndStencilLoadFromTheirSurfaces) {
  struct Row {
    VkFormat format;
    load_action depth, stencil;
    bool splits;
    uint8_t flags;
    uint8_t textures;
    bool clear_depth_inside;
  };
  const Row rows[] = {
      {VK_FORMAT_D32_SFLOAT_S8_UINT, load_action::load, load_action::load, false,
       preload_flag::depth | preload_flag::stencil, 2, false},
      {VK_FORMAT_D24_UNORM_S8_UINT, load_action::load, load_action::load, false,
       preload_flag::depth | preload_flag::stencil, 1, false},
      {VK_FORMAT_D24_UNORM_S8_UINT, load_action::dont_care, load_action::load, false, preload_flag::stencil, 1, false},
      {VK_FORMAT_D16_UNORM, load_action::clear, load_action::dont_care, true, preload_flag::depth, 1, true},
      {VK_FORMAT_D16_UNORM, load_action::clear, load_action::dont_care, false, 0, 1, false},
  };
  for (const Row& row : rows) {
    record.depth_stencil.head = head(row.format, row.depth, row.stencil);
    ASSERT_EQ(preload_plan_build(plan, *device, record, row.splits), Result::Ok) << &row - rows;
    EXPECT_EQ(plan.flags, row.flags) << &row - rows;
    EXPECT_EQ(plan.clear_depth_inside, row.clear_depth_inside) << &row - rows;
    if (!row.flags) continue;
    EXPECT_EQ(plan.depth_stencil_textures, row.textures) << &row - rows;
    EXPECT_NE(plan.depth_stencil_pipeline, nullptr) << &row - rows;
    EXPECT_EQ(plan.depth_stencil_draw.uniform_bytes, row.clear_depth_inside ? 24u : 0u) << &row - rows;
    // The shader decides depth and stencil, which pass whatever the tile holds.
    const gpu::RendererState& state = plan.depth_stencil_state.state;
    EXPECT_EQ(state.get(gpu::RendererState::kDepthWrite), bool(row.flags & preload_flag::depth)) << &row - rows;
    EXPECT_EQ(state.get(gpu::RendererState::kStencilTest), bool(row.flags & preload_flag::stencil)) << &row - rows;
  }
}

}  // namespace
}  // namespace quor::vulkan
