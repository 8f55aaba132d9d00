// How a framebuffer's flush hands its frame over: what it submits for each wait mode, what glFinish then waits for,
// and which frame it is ordered behind.
#include <gtest/gtest.h>

#include "cframe/frame.h"
#include "gles/context/sync/transfer.h"
#include "gles/context/tests/client_modules.h"
#include "gles/framebuffer/framebuffer.h"
#include "simulator/kernel/control.h"

namespace quor {
namespace {

constexpr uint32_t kEdge = 16;

// A colour surface with its dependency record.
struct Image {
  explicit Image(cctx_context& device)
      : surface(cobj_surface_create(
            device, MemFlag::ReadWrite, {kEdge, kEdge, 1},
            cobj_pixel_format::make(gpu::FormatIndex::Rgba8Unorm, gpu::ChannelOrder::Rgba, gpu::LayoutKind::Linear),
            SurfaceUsage::RenderTarget)) {
    cdeps_tracker_init(record, device);
  }
  ~Image() { cdeps_tracker_reset(record); }

  RefPtr<cobj_surface> surface;
  cdeps_tracker record;
};

void clear(cframe_frame& frame) {
  cframe_clear_values values;
  values.colors[0] = std::bit_cast<cframe_color>(std::array<float, 4>{1, 0, 0, 1});
  ASSERT_EQ(cframe_frame_clear(frame, kColorBuffers, values), Result::Ok);
}

// A context bound to a window, and a framebuffer object that is not bound. Jobs are held until the test ends, so that
// nothing submitted completes behind its back.
class FramebufferFlushTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test.ctx);
    window = gles_drawable_create_frame(*test.device, DrawableKind::Pbuffer, 0);
    ASSERT_TRUE(window);
    ASSERT_EQ(gles_drawable_attach_surfaces(
                  *window, {.color = gles_drawable_target{window_image.surface.get(), &window_image.record}}),
              Result::Ok);
    gles_drawable_binding binding = {.frame = window, .red_bits = 8, .green_bits = 8, .blue_bits = 8, .alpha_bits = 8};
    gles_make_current_bind(*test.ctx, binding, binding);

    named.own_frame = cframe_frame_new(*test.device, {}, 4);
    ASSERT_TRUE(named.own_frame);
    named.frame = named.own_frame.get();
    cframe_attachment attachment = {named_image.surface.get(), &named_image.record};
    ASSERT_EQ(cframe_frame_set_attachment(*named.frame, TargetKind::Color, 0, {&attachment, 1}, {}), Result::Ok);
    sim::control::hold_jobs();
  }

  void TearDown() override {
    sim::control::release_jobs();
    if (test.ctx) {
      test.ctx->framebuffers->draw = &test.ctx->framebuffers->default_draw;
      gles_finish(*test.ctx);
      gles_make_current_unbind(*test.ctx);
    }
    named.own_frame.reset();
    gles_drawable_destroy_frame(window);
    sim::control::reset();
  }

  static uint64_t atoms() { return sim::control::statistics().atoms; }

  GlesTestContext test;
  Image window_image{*test.device}, named_image{*test.device};
  cframe_frame* window = nullptr;
  gles_framebuffer named{*test.ctx, 1};
};

// With `wait`, a pass with nothing to render is given up and one with a clear ends; without, the clear stays in the
// open pass, which has no geometry to hand over yet.
TEST_F(FramebufferFlushTest, EachWaitModeSubmitsOnlyWhatItMust) {
  struct Case {
    bool cleared, wait;
    bool submits, stays_open;
  };
  constexpr Case kCases[] = {
      {.cleared = false, .wait = true, .submits = false, .stays_open = false},
      {.cleared = true, .wait = true, .submits = true, .stays_open = false},
      {.cleared = true, .wait = false, .submits = false, .stays_open = true},
  };
  sim::control::release_jobs();
  for (const Case& row : kCases) {
    SCOPED_TRACE(testing::Message() << "cleared " << row.cleared << ", wait " << row.wait);
    if (row.cleared) clear(*named.frame);
    uint64_t before = atoms();
    ASSERT_EQ(gles_fb_flush(named, row.wait), Result::Ok);
    EXPECT_EQ(cframe_frame_needs_flush(*named.frame), row.stays_open);
    gles_finish(*test.ctx);
    EXPECT_EQ(atoms() > before, row.submits);
    if (row.stays_open) {
      ASSERT_EQ(gles_fb_flush(named, true), Result::Ok);
    }
  }
}

// What the flush submitted counts as pending for glFinish, which returns only once it has run.
TEST_F(FramebufferFlushTest, GlFinishWaitsForWhatAFlushSubmitted) {
  clear(*named.frame);
  ASSERT_EQ(gles_fb_flush(named, true), Result::Ok);
  RefPtr<cmar_event> done = cframe_frame_get_completion_event(*named.frame);
  ASSERT_TRUE(done);
  EXPECT_FALSE(is_final(cmar_event_get_status(*done)));
  sim::control::release_jobs();
  gles_finish(*test.ctx);
  EXPECT_EQ(cmar_event_get_status(*done), EventStatus::Complete);
}

// The next pass of a framebuffer flushed while another is drawn to waits for the window's last pass; the pass of the
// draw framebuffer does not.
TEST_F(FramebufferFlushTest, AFramebufferThatIsNotDrawnToIsOrderedBehindTheWindow) {
  clear(*window);
  ASSERT_EQ(cframe_frame_flush(*window, nullptr, true, false), Result::Ok);
  RefPtr<cmar_event> window_pass = cframe_frame_get_completion_event(*window);
  ASSERT_TRUE(window_pass);

  struct Seen {
    cmar_event* awaited;
    bool found = false;
  };
  auto look = [](cmar_queue&, cmar_eventlist& waits, cmar_metadata&, void* data) {
    Seen& seen = *static_cast<Seen*>(data);
    for (const cmar_eventlist::Item& item : waits.items) seen.found |= item.event.get() == seen.awaited;
    return Result::Ok;
  };
  for (bool drawn_to : {false, true}) {
    SCOPED_TRACE(testing::Message() << "drawn to " << drawn_to);
    test.ctx->framebuffers->draw = drawn_to ? &named : &test.ctx->framebuffers->default_draw;
    clear(*named.frame);
    // Without waiting the pass stays open, so that the waits of its fragment command can be looked at.
    ASSERT_EQ(gles_fb_flush(named, false), Result::Ok);
    Seen seen = {window_pass.get()};
    ASSERT_EQ(cframe_frame_flush_with_hook(*named.frame, nullptr, true, false, look, &seen), Result::Ok);
    EXPECT_EQ(seen.found, !drawn_to);
  }
}

}  // namespace
}  // namespace quor
