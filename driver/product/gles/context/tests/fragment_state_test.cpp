// The depth, stencil and polygon-offset tests are each packed on their own when their state changes. Whatever the order
// of the changes, the packed word and the draw's buffer masks must be what packing everything at once gives.
#include <gtest/gtest.h>

#include <random>

#include "cpom/draw_state.h"
#include "gles/context/state/state.h"
#include "gles/context/tests/client_modules.h"

namespace quor {
namespace {

struct Packed {
  gpu::RendererState fragment;
  BufferMask draw_write_mask, draw_read_mask, clear_mask;

  explicit Packed(const gles_fixed_state& state)
      : fragment(state.fragment),
        draw_write_mask(state.draw_write_mask),
        draw_read_mask(state.draw_read_mask),
        clear_mask(state.clear_mask) {}
  bool operator==(const Packed& other) const {
    return std::ranges::equal(fragment.words, other.fragment.words) && draw_write_mask == other.draw_write_mask &&
           draw_read_mask == other.draw_read_mask && clear_mask == other.clear_mask;
  }
};

// A change that moves the packed word must also tell the draw state block, or the next draw repeats the last one's
// jobs with the old word.
TEST(FragmentState, EachTestPacksWhatPackingEverythingGives) {
  RefPtr<cctx_context> device = gles_test_device();
  ASSERT_TRUE(device);
  gles_context* ctx = gles_ctx_create(*device, nullptr, {.major = 3, .egl = &kNoEgl});
  ASSERT_TRUE(ctx);

  using Change = void (*)(gles_context&, unsigned);
  const Change changes[] = {
      [](gles_context& ctx, unsigned on) { (on ? gles2_enable : gles2_disable)(ctx, GL_DEPTH_TEST); },
      [](gles_context& ctx, unsigned on) { (on ? gles2_enable : gles2_disable)(ctx, GL_STENCIL_TEST); },
      [](gles_context& ctx, unsigned on) { (on ? gles2_enable : gles2_disable)(ctx, GL_POLYGON_OFFSET_FILL); },
      [](gles_context& ctx, unsigned on) { gles_depth_mask(ctx, on); },
      [](gles_context& ctx, unsigned on) { gles_depth_func(ctx, on ? GL_LEQUAL : GL_ALWAYS); },
      [](gles_context& ctx, unsigned on) { gles_stencil_mask_separate(ctx, on ? GL_FRONT : GL_BACK, on ? 0x0F : 0); },
      [](gles_context& ctx, unsigned on) { gles_stencil_func(ctx, on ? GL_EQUAL : GL_ALWAYS, 1, on ? 0xFF : 0); },
      [](gles_context& ctx, unsigned on) { gles_stencil_op(ctx, GL_KEEP, GL_KEEP, on ? GL_INCR : GL_KEEP); },
      [](gles_context& ctx, unsigned on) { gles_polygon_offset(ctx, 1, on ? 2.0f : -1.0f); },
      [](gles_context& ctx, unsigned on) {
        gles_raster_set_primitive_class(ctx, on ? PrimitiveClass::Triangles : PrimitiveClass::Lines);
      },
  };
  struct Target {
    unsigned depth_bits, stencil_bits;
  };
  // With both buffers, with neither, and with a narrow depth buffer whose offset units are not widened.
  for (const Target& target : {Target{24, 8}, Target{0, 0}, Target{16, 0}, Target{0, 8}}) {
    SCOPED_TRACE(testing::Message() << target.depth_bits << " depth bits, " << target.stencil_bits << " stencil bits");
    ctx->state->target.depth_bits = target.depth_bits;
    ctx->state->target.stencil_bits = target.stencil_bits;
    gles_pack_fragment_state(*ctx);
    std::mt19937 random(7);
    for (int step = 0; step < 1000; ++step) {
      unsigned change = random() % std::size(changes);
      unsigned on = random() % 2;
      const Packed before(*ctx->state);
      const uint64_t revision = ctx->draw_state->revision;
      changes[change](*ctx, on);
      const Packed piecewise(*ctx->state);
      if (!std::ranges::equal(before.fragment.words, piecewise.fragment.words)) {
        ASSERT_NE(ctx->draw_state->revision, revision) << "change " << change << " to " << on << " at step " << step;
      }
      gles_pack_fragment_state(*ctx);
      ASSERT_TRUE(piecewise == Packed(*ctx->state)) << "change " << change << " to " << on << " at step " << step;
    }
  }
  gles_ctx_destroy(ctx);
}

// A wide depth buffer's units move one further from zero; a narrow one's stay as they are.
TEST(FragmentState, PolygonOffsetUnitsWidenOnlyForWideDepthBuffers) {
  struct Case {
    float units;
    unsigned depth_bits;
    float packed;
  };
  for (const Case& row :
       {Case{2, 24, 3}, Case{2, 16, 2}, Case{-2, 24, -3}, Case{0, 24, 0}, Case{0.5f, 32, 1.5f}, Case{-2, 0, -2}}) {
    SCOPED_TRACE(testing::Message() << row.units << " at " << row.depth_bits << " bits");
    gpu::RendererState record;
    record.set(gpu::RendererState::kDepthBiasUnits, 100.0f);
    EXPECT_TRUE(gles_apply_polygon_offset_units(record, row.units, row.depth_bits));
    EXPECT_EQ(record.get(gpu::RendererState::kDepthBiasUnits), row.packed);
    EXPECT_FALSE(gles_apply_polygon_offset_units(record, row.units, row.depth_bits));
  }
}

}  // namespace
}  // namespace quor
