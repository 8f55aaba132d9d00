// Readying frames for draws and dispatches, and flushing them.
#include "cpom/draw_state.h"
#include "gles/context/draw_record.h"
#include "gles/context/state/state.h"
#include "gles/context/sync/transfer.h"
#include "gles/framebuffer/framebuffer_queries.h"
#include "gles/framebuffer/query.h"

namespace quor {
namespace {

// Puts the bound draw framebuffer, or a targetless compute frame, into a state where jobs can be
// recorded, and later hands the recorded frames over. A draw acquires the window buffer, requires
// completeness, rewrites framebuffer-dependent state if the binding changed, enters the frame and
// then fills in the draw record. Dispatches take a shorter path through one compute frame kept per
// context. Flushing sends that compute frame first, then the framebuffer's own frame. Both paths
// share the context's draw state block, and the changed flag decides whether the block is
// described again.
void describe_render_targets(gles_draw_state& block, const gles_framebuffer& framebuffer) {
  PointMask colors = framebuffer.attached & kColorPoints;
  // The count reaches up to the highest attached colour point, gaps included: attachments 0 and 2
  // give the mask 0b101, so 3 targets. With no colour attached it is still 1.
  gles_draw_state_set_render_target_count(block, std::max<unsigned>(std::bit_width(colors), 1));
  for (unsigned index = 0; index < gles_limits::kDrawBuffers; ++index) {
    cobj_pixel_format word = gles_fb_attachment_format(framebuffer.points[index]).word;
    gles_draw_state_set_render_target(block, index, word, false, framebuffer.samples > 1 ? framebuffer.samples : 0);
  }
  gles_draw_state_set_draw_buffer_mask(block, framebuffer.draw_buffers & colors);
  gles_draw_state_set_layers(block, framebuffer.layer_count);
}

// Runs only while the changed flag is set. The flag is cleared last, so when the transfer
// dependency fails it stays set and the next draw tries again.
Result apply_framebuffer(gles_context& ctx, gles_framebuffer& framebuffer) {
  TRY(gles_frame_add_transfer_dependency(ctx, *framebuffer.frame));
  const gles_orientation& orientation = framebuffer.orientation;
  gles_fb_apply_orientation(framebuffer);
  describe_render_targets(*ctx.draw_state, framebuffer);
  gles_update_framebuffer_dependent_state(
      ctx, {.depth_bits = gles_format_component_bits(gles_fb_attachment_format(framebuffer.points[kDepthPoint]),
                                                     FormatComponent::Depth),
            .stencil_bits = gles_format_component_bits(gles_fb_attachment_format(framebuffer.points[kStencilPoint]),
                                                       FormatComponent::Stencil),
            .samples = framebuffer.samples,
            .orientation = orientation});
  ctx.framebuffers->changed = false;
  return Result::Ok;
}

// Runs for each draw and dispatch, even with an unchanged framebuffer, because both kinds of frame
// write their pool context into the same draw state block. Only a running timer query is attached
// here.
bool enter_frame(gles_context& ctx, cframe_frame& frame) {
  gles_draw_state_set_frame_context(*ctx.draw_state, &cframe_frame_get_pool_context(frame));
  return !ctx.status.has(DrawStatus::TimerQuery) || gles_check(ctx, gles_timer_query_frame_attach(ctx, frame));
}

// Looks only at colour points that are both attached and selected as draw buffers, and raises the
// GL error itself when it returns false.
bool gles_check_blend_attachments(gles_context& ctx, const gles_framebuffer& framebuffer) {
  const auto& blend = ctx.state->blend;
  for (unsigned index : set_bits(framebuffer.draw_buffers & framebuffer.attached)) {
    if (!blend[index].blend_enabled) continue;
    // Relies on the enum placing the advanced equations after Max. They are accepted only when
    // draw buffer 0 is the sole one: a mask of 0b01 passes, 0b11 is refused.
    bool is_advanced = blend[index].rgb.equation > BlendEquation::Max;
    if ((framebuffer.unblendable & point_bit(index)) || (is_advanced && framebuffer.draw_buffers != point_bit(0))) {
      return gles_refuse(ctx, GL_INVALID_OPERATION, Message::UnblendableAttachment);
    }
  }
  // Applies even with blending disabled: a partial write mask on attachment 0 is refused when its
  // format is YUV.
  if (blend[0].write_mask == kWriteAllChannels || !gles_fb_attachment_format(framebuffer.points[0]).is_yuv())
    return true;
  return gles_refuse(ctx, GL_INVALID_OPERATION, Message::ColorMaskWithYuv);
}

// The window's pass is the one that stays open while other framebuffers are drawn to, so the pass of a framebuffer that
// is flushed while it is not drawn to, a framebuffer object or a read surface of its own, starts behind the window's
// earlier passes.
void order_behind_window(gles_framebuffer& framebuffer) {
  gles_fb_state& state = *framebuffer.ctx.framebuffers;
  if (&framebuffer == &state.default_draw || &framebuffer == state.draw) return;
  // A framebuffer that shares the window's frame would otherwise be made to depend on itself.
  if (framebuffer.frame == state.default_draw.frame) return;
  cframe_frame_depend_on(*framebuffer.frame, state.default_draw.frame);
}

}  // namespace

void gles_fb_apply_orientation(gles_framebuffer& framebuffer) {
  const gles_orientation& orientation = framebuffer.orientation;
  cframe_frame_set_orientation(*framebuffer.frame, to_underlying(orientation.rotation), orientation.y_inverted);
}

// Depth and stencil have their own buffer bits; any other index is taken as a colour index.
BufferMask gles_fb_buffers_of(PointMask points) {
  BufferMask buffers = 0;
  for (unsigned index : set_bits(points)) {
    buffers |= index == kDepthPoint ? kDepthBuffer : index == kStencilPoint ? kStencilBuffer : color_buffer(index);
  }
  return buffers;
}

// Without a hook there is nothing to acquire and the framebuffer is not marked dirty. With one,
// the mark is set before the call, whatever the hook returns.
Result gles_fb_acquire_window_buffer(gles_framebuffer& framebuffer) {
  gles_surface_callback hook = framebuffer.acquire_hook;
  if (!hook.function) return Result::Ok;
  framebuffer.dirty = true;
  return hook.function(hook.surface);
}

bool gles_fb_acquire_draw_buffer(gles_framebuffer& framebuffer) {
  return gles_check(framebuffer.ctx, gles_fb_acquire_window_buffer(framebuffer));
}

bool gles_fb_acquire_read_buffer(gles_context& ctx) {
  gles_framebuffer& framebuffer = gles_read_framebuffer(ctx);
  return gles_check(ctx, gles_fb_acquire_window_buffer(framebuffer)) && gles_fb_require_complete(framebuffer);
}

// The order matters: the buffer is acquired before completeness is checked, and state is applied
// only for a complete framebuffer. On false the error has been raised and no draw may be recorded.
bool gles_fb_prepare_for_draw(gles_context& ctx) {
  gles_framebuffer& framebuffer = gles_draw_framebuffer(ctx);
  if (!gles_fb_acquire_draw_buffer(framebuffer) || !gles_fb_require_complete(framebuffer)) return false;
  if (ctx.framebuffers->changed && !gles_check(ctx, apply_framebuffer(ctx, framebuffer))) return false;
  framebuffer.readback_count = 0;
  return enter_frame(ctx, *framebuffer.frame);
}

bool gles_fb_begin_draw(gles_context& ctx, gles_draw_record& draw) {
  gles_framebuffer& framebuffer = gles_draw_framebuffer(ctx);
  if (!gles_fb_prepare_for_draw(ctx) || !gles_check_blend_attachments(ctx, framebuffer)) return false;
  BufferMask buffers = gles_fb_buffers_of(framebuffer.drawn_points());
  draw.frame = framebuffer.frame;
  draw.jobs.written = buffers & ctx.state->draw_write_mask;
  // A written buffer also counts as read. If colour 0 and depth are drawn to, with only colour in
  // the write mask and only depth in the read mask, written holds colour and read holds both.
  draw.jobs.read = buffers & (ctx.state->draw_write_mask | ctx.state->draw_read_mask);
  return true;
}

// Created on first use and owned by the framebuffer state, so callers must not free it. If setting
// its parameters fails, the pointer is reset and the next call starts over. Null means that no
// frame could be made.
cframe_frame* gles_compute_frame(gles_context& ctx) {
  cframe_frame_ptr& frame = ctx.framebuffers->compute_frame;
  if (frame) return frame.get();
  frame = cframe_frame_new(ctx.device, FrameFlag::Targetless, 1);
  if (frame && failed(cframe_frame_set_params(*frame, 1, 1, 1))) frame.reset();
  if (frame) cframe_frame_set_priority(*frame, ctx.options.priority);
  return frame.get();
}

bool gles_compute_frame_attach(gles_context& ctx, gles_draw_record& draw) {
  draw.frame = gles_compute_frame(ctx);
  if (!draw.frame) return gles_check(ctx, Result::OutOfMemory);
  // Unlike a draw, which adds the transfer dependency only after a framebuffer change, a dispatch
  // adds it each time.
  return gles_check(ctx, gles_frame_add_transfer_dependency(ctx, *draw.frame)) && enter_frame(ctx, *draw.frame);
}

Result gles_compute_frame_flush(gles_context& ctx) {
  cframe_frame* frame = ctx.framebuffers->compute_frame.get();
  return frame ? gles_frame_flush(ctx, *frame) : Result::Ok;
}

// Compute work goes out first, even if this framebuffer has no frame, and its failure leaves the
// framebuffer unflushed.
Result gles_fb_flush(gles_framebuffer& framebuffer, bool use_hook) {
  gles_context& ctx = framebuffer.ctx;
  TRY(gles_compute_frame_flush(ctx));
  cframe_frame* frame = framebuffer.frame;
  if (!frame) return Result::Ok;
  bool has_work = cframe_frame_needs_flush(*frame);
  gles_surface_callback hook = framebuffer.flush_hook;
  // The surface's hook takes over the whole flush here, so the ordering and event tracking below
  // are skipped. A frame without work never reaches the hook.
  if (use_hook && hook.function && has_work) return hook.function(hook.surface);
  if (has_work) {
    order_behind_window(framebuffer);
    TRY(cframe_frame_flush(*frame, nullptr, true, false));
  } else {
    // Nothing is rendered, but glFinish still waits for the passes that the frame handed over before.
    cframe_frame_discard(*frame);
  }
  return gles_track_frame_event(ctx, *frame);
}

// Both flushes are attempted even if the first fails, and the bound framebuffer's error wins over
// the window's. A bound window framebuffer is flushed once.
Result gles_flush_framebuffers(gles_context& ctx, bool use_hook) {
  gles_fb_state& state = *ctx.framebuffers;
  Result bound = gles_fb_flush(*state.draw, use_hook);
  Result window = state.draw->is_default() ? Result::Ok : gles_fb_flush(state.default_draw, use_hook);
  return failed(bound) ? bound : window;
}

bool gles_take_dropped_draws(gles_context& ctx) {
  gles_fb_state& state = *ctx.framebuffers;
  bool dropped = false;
  // The loop does not stop at the first hit, so each frame's dropped work is taken. One
  // framebuffer may be listed twice; a later empty answer cannot clear the result.
  for (gles_framebuffer* framebuffer : {state.draw, state.read, &state.default_draw}) {
    if (framebuffer->frame && cframe_frame_take_dropped_work(*framebuffer->frame)) dropped = true;
  }
  return dropped;
}

void gles_flush(gles_context& ctx) { gles_check(ctx, gles_flush_framebuffers(ctx, true)); }

void gles_fb_catch_up_images_made_elsewhere(gles_context& ctx) {
  uint32_t made = ctx.images_made_elsewhere.load(std::memory_order_acquire);
  if (made == ctx.images_made_elsewhere_seen) [[likely]]
    return;
  // Stores the value loaded above rather than reading the counter again, so an image made during
  // this catch-up still differs from it and is noticed by the next call.
  ctx.images_made_elsewhere_seen = made;
  gles_fb_state& state = *ctx.framebuffers;
  gles_fb_refresh_attachments(*state.draw);
  if (state.read != state.draw) gles_fb_refresh_attachments(*state.read);
  // A record that is not attached there catches up at its next look-up, but the work that it tracks must be done
  // before a sibling, tracked apart from it until then, is used.
  gles_finish(ctx);
}

std::array<float, 2> gles_fb_sample_position(const gles_framebuffer& framebuffer, unsigned index) {
  auto [x, y] = cframe_sample_position(framebuffer.samples, index);
  // A window one pixel wide and high, with the framebuffer's rotation and flip, so the position is
  // turned within its pixel and not across the framebuffer.
  gles_orientation pixel = {1, 1, framebuffer.orientation.rotation, framebuffer.orientation.y_inverted};
  return pixel.to_window(x, y);
}

void gles_get_multisamplefv(gles_context& ctx, GLenum pname, GLuint index, GLfloat* position) {
  if (pname != GL_SAMPLE_POSITION) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  // An incomplete framebuffer has no sample count, which becomes 0 here, so even index 0 is
  // refused. With 4 samples, 0 to 3 pass. A null output is skipped without an error.
  if (index >= gles_fb_get_samples(ctx).value_or(0)) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadIndex);
  if (position) std::ranges::copy(gles_fb_sample_position(gles_draw_framebuffer(ctx), index), position);
}

}  // namespace quor
