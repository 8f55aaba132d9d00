// How a framebuffer's flush hands its frame over: what it submits, what glFinish then waits for, and which frame it is
// ordered behind.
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

// A surface already cleared to the value is not cleared again, so a test that clears twice changes `red`.
void clear(cframe_frame& frame, float red = 1) {
  cframe_clear_values values;
  values.colors[0] = std::bit_cast<cframe_color>(std::array<float, 4>{red, 0, 0, 1});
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

// A pass with a clear ends; one with nothing to render is given up, and submits nothing.
TEST_F(FramebufferFlushTest, AFlushSubmitsOnlyAPassThatRenders) {
  sim::control::release_jobs();
  for (bool cleared : {false, true}) {
    SCOPED_TRACE(testing::Message() << "cleared " << cleared);
    if (cleared) clear(*named.frame);
    uint64_t before = atoms();
    ASSERT_EQ(gles_fb_flush(named), Result::Ok);
    EXPECT_FALSE(cframe_frame_needs_flush(*named.frame));
    gles_finish(*test.ctx);
    EXPECT_EQ(atoms() > before, cleared);
  }
}

// What the frame submitted counts as pending for glFinish once the framebuffer is flushed, also when the flush finds
// nothing more to render; glFinish returns only once it has run.
TEST_F(FramebufferFlushTest, GlFinishWaitsForWhatTheFrameSubmitted) {
  for (bool by_the_flush : {true, false}) {
    SCOPED_TRACE(testing::Message() << "submitted by the flush " << by_the_flush);
    sim::control::hold_jobs();
    clear(*named.frame, by_the_flush ? 1 : 0);
    if (!by_the_flush) {
      ASSERT_EQ(cframe_frame_flush(*named.frame, nullptr, true, false), Result::Ok);
    }
    ASSERT_EQ(gles_fb_flush(named), Result::Ok);
    RefPtr<cmar_event> done = cframe_frame_get_completion_event(*named.frame);
    ASSERT_TRUE(done);
    EXPECT_FALSE(is_final(cmar_event_get_status(*done)));
    sim::control::release_jobs();
    gles_finish(*test.ctx);
    EXPECT_EQ(cmar_event_get_status(*done), EventStatus::Complete);
  }
}

// An event that holds back what waits for it until it is opened, at the latest when it goes, so that a failed check
// leaves nothing waiting for ever.
struct Gate {
  explicit Gate(cctx_context& device) : event(cmar_event_create(device)) {}
  ~Gate() { open(); }
  void open() {
    if (event && !is_final(cmar_event_get_status(*event))) cmar_event_signal(*event, EventStatus::Complete);
  }

  RefPtr<cmar_event> event;
};

// The pass of a framebuffer flushed while another is drawn to runs only after the window's last pass; the pass of the
// draw framebuffer does not wait for it. The window's pass is held back by a gate.
TEST_F(FramebufferFlushTest, AFramebufferThatIsNotDrawnToIsOrderedBehindTheWindow) {
  // Long enough for a pass that waits for nothing to run, even under the checkers on a machine busy with other work;
  // the wait ends as soon as it has run.
  constexpr uint64_t kRunsWithinNs = 60'000'000'000;
  // How long a pass behind the gate is seen not to run.
  constexpr uint64_t kHeldForNs = 100'000'000;
  sim::control::release_jobs();
  for (bool drawn_to : {true, false}) {
    SCOPED_TRACE(testing::Message() << "drawn to " << drawn_to);
    float red = drawn_to ? 1 : 0;
    Gate gate(*test.device);
    ASSERT_TRUE(gate.event);
    ASSERT_EQ(cframe_frame_add_wait_event(*window, *gate.event), Result::Ok);
    clear(*window, red);
    ASSERT_EQ(cframe_frame_flush(*window, nullptr, true, false), Result::Ok);

    test.ctx->framebuffers->draw = drawn_to ? &named : &test.ctx->framebuffers->default_draw;
    clear(*named.frame, red);
    ASSERT_EQ(gles_fb_flush(named), Result::Ok);
    RefPtr<cmar_event> pass = cframe_frame_get_completion_event(*named.frame);
    ASSERT_TRUE(pass);
    bool ran = cmar_event_wait_timeout(*pass, nullptr, drawn_to ? kRunsWithinNs : kHeldForNs) == Result::Ok;
    EXPECT_EQ(ran, drawn_to);
    gate.open();
    EXPECT_EQ(cmar_event_wait(*pass), EventStatus::Complete);
  }
}

}  // namespace
}  // namespace quor
