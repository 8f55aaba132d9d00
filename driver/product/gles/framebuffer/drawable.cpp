// The frames of EGL's surfaces, and the default framebuffers through which a context draws to and reads them.
#include <algorithm>

#include "gles/context/prebuilt_shaders.h"
#include "gles/context/sync/transfer.h"
#include "gles/framebuffer/framebuffer.h"

namespace quor {
namespace {

// Creates and destroys the frames behind EGL surfaces and connects them to a context's two default
// framebuffers. A frame is made from the device alone and belongs to the surface side; binding
// merely lends it to the context until the next bind or unbind. Binding flushes the old frames,
// rebuilds the points from the config's bit counts and resets the orientation and acquire hook, so
// a transform or acquire callback has to be set after it. Changes mark the framebuffer dirty, and
// the next completeness check picks them up.
constexpr unsigned kDrawableFrameSlots = 4;
constexpr unsigned kDegreesPerQuarter = 90;

gles_framebuffer& default_framebuffer(gles_context& ctx, DrawableSide side) {
  return side == DrawableSide::Draw ? ctx.framebuffers->default_draw : ctx.framebuffers->default_read;
}

// There are three cases: no target leaves the frame's attachment as it is, a target without a
// surface sets an empty list, and a target with one attaches it. Contents that are not preserved
// are marked undefined, so they need not be loaded.
Result attach_target(cframe_frame& frame, TargetKind kind, const std::optional<gles_drawable_target>& target) {
  if (!target) return Result::Ok;
  cframe_attachment attachment = {target->surface, target->deps};
  Flags<AttachFlag> flags;
  flags.set(AttachFlag::Undefined, !target->preserved).set(AttachFlag::MayDropSamples, !target->keeps_samples);
  return cframe_frame_set_attachment(frame, kind, 0, {&attachment, target->surface ? 1u : 0u}, flags);
}

// Without a frame, every window point becomes None and the attached mask stays empty, which is how
// unbinding works.
void bind_window_surface(gles_framebuffer& framebuffer, const gles_drawable_binding& binding) {
  std::array color_bits = {binding.red_bits, binding.green_bits, binding.blue_bits, binding.alpha_bits};
  // When the config has both depth and stencil, the two points share the packed format. With 24
  // depth bits and 0 stencil bits, depth gets Depth24 and stencil is absent.
  bool is_packed = binding.depth_bits > 0 && binding.stencil_bits > 0;
  framebuffer.attached = 0;
  auto set_point = [&](unsigned index, bool present, gles_format format) {
    present &= binding.frame != nullptr;
    framebuffer.points[index].type = present ? AttachmentType::Window : AttachmentType::None;
    framebuffer.points[index].window_format = present ? format : gles_format();
    if (present) framebuffer.attached |= point_bit(index);
  };
  set_point(0, true, gles_format_from_color_bits(color_bits, binding.srgb));
  set_point(kDepthPoint, binding.depth_bits > 0, is_packed ? FormatCode::Depth24Stencil8 : FormatCode::Depth24);
  set_point(kStencilPoint, binding.stencil_bits > 0, is_packed ? FormatCode::Depth24Stencil8 : FormatCode::Stencil8);

  // The frame is borrowed: own_frame is not touched, and gles_fb_detach_frame leaves default
  // framebuffers alone.
  framebuffer.frame = binding.frame;
  framebuffer.samples = binding.samples;
  framebuffer.resolves_implicitly = binding.samples > 0;
  framebuffer.orientation = {};
  framebuffer.acquire_hook = {};
  framebuffer.dirty = true;
}

void gles_fb_finish_color_attachments(cframe_frame& frame) {
  for (unsigned index = 0; index < kColorTargetCount; ++index) {
    RefPtr<cobj_surface_instance> image;
    // A colour target that yields no image is skipped, and the remaining ones are still handled.
    if (failed(cframe_frame_get_attachment(frame, TargetKind::Color, index, 0, InstanceUse::Read, &image, nullptr)))
      continue;
    cobj_instance_begin_write(*image, nullptr, nullptr);
  }
}

}  // namespace

// The caller owns the returned frame and gives it back to gles_drawable_destroy_frame. Null means
// that the frame could not be made.
cframe_frame* gles_drawable_create_frame(cctx_context& device, DrawableKind kind, unsigned samples) {
  cframe_frame_ptr frame = cframe_frame_new(device, {}, kDrawableFrameSlots);
  if (!frame) return nullptr;
  cframe_frame_set_samples(*frame, samples, true);
  cframe_frame_set_flags(*frame, true, true);
  gles_internal_program_readback_entry(*frame);
  cframe_frame_set_option_pair(*frame, to_underlying(kind), 0);
  return frame.release();
}

void gles_drawable_destroy_frame(cframe_frame* frame) {
  RefPtr<cmar_event> event;
  // Pending work is submitted before the frame goes away. The event is held separately, so it can
  // still be waited for after the deletion. If the flush gives no event, there is no wait.
  if (frame) cframe_frame_flush(*frame, &event, true, false);
  cframe_frame_delete(frame);
  if (event) cmar_event_wait(*event);
}

// Stops at the first failure, with the targets before it already attached and the partial update
// setting unchanged.
Result gles_drawable_attach_surfaces(cframe_frame& frame, const gles_drawable_attachments& attachments) {
  TRY(attach_target(frame, TargetKind::Stencil, attachments.stencil));
  TRY(attach_target(frame, TargetKind::Depth, attachments.depth));
  TRY(attach_target(frame, TargetKind::Color, attachments.color));
  cframe_frame_set_partial_updates(frame, attachments.single_buffered);
  return Result::Ok;
}

cobj_extent gles_drawable_get_size(const cframe_frame& frame) { return cframe_frame_get_size(frame); }

void gles_fb_bind_window_surfaces(gles_context& ctx, const gles_drawable_binding& draw,
                                  const gles_drawable_binding& read) {
  gles_note_draw_inputs_changed(ctx);
  // The work recorded for the old surfaces must be flushed while the framebuffers still point to
  // their frames. A failure is reported to the context, and the new surfaces are bound all the
  // same.
  gles_check(ctx, gles_flush_framebuffers(ctx, false));
  bind_window_surface(ctx.framebuffers->default_draw, draw);
  bind_window_surface(ctx.framebuffers->default_read, read);
}

void gles_make_current_bind(gles_context& ctx, const gles_drawable_binding& draw, const gles_drawable_binding& read) {
  // Frames are created without a context, so they take on the priority of the one that makes them
  // current. Either side may have no frame.
  for (cframe_frame* frame : {draw.frame, read.frame}) {
    if (frame) cframe_frame_set_priority(*frame, ctx.options.priority);
  }
  gles_fb_bind_window_surfaces(ctx, draw, read);
}

// Empty bindings have no frame, so both default framebuffers lose their points, and the old frames
// are still flushed first.
void gles_make_current_unbind(gles_context& ctx) { gles_fb_bind_window_surfaces(ctx, {}, {}); }

Result gles_set_surface_transform(gles_context& ctx, DrawableSide side, unsigned degrees, bool y_inverted) {
  gles_note_draw_inputs_changed(ctx);
  unsigned quarters = degrees / kDegreesPerQuarter;
  // Quarter turns up to 270 pass: 270 / 90 is 3, the last rotation, while 360 gives 4 and 45
  // leaves a remainder. The test must come before the cast to Rotation, and a refused value leaves
  // the orientation as it was.
  if (degrees % kDegreesPerQuarter != 0 || quarters > to_underlying(Rotation::ThreeQuarters)) return Result::BadInput;
  gles_framebuffer& framebuffer = default_framebuffer(ctx, side);
  gles_fb_set_rotation(framebuffer, static_cast<Rotation>(quarters));
  gles_fb_set_y_inverted(framebuffer, y_inverted);
  return Result::Ok;
}

void gles_fb_set_rotation(gles_framebuffer& framebuffer, Rotation rotation) {
  framebuffer.orientation.rotation = rotation;
  framebuffer.dirty = true;
}

void gles_fb_set_y_inverted(gles_framebuffer& framebuffer, bool y_inverted) {
  framebuffer.orientation.y_inverted = y_inverted;
  framebuffer.dirty = true;
}

void gles_set_acquire_buffer_callback(gles_context& ctx, DrawableSide side, gles_surface_callback callback) {
  gles_note_draw_inputs_changed(ctx);
  default_framebuffer(ctx, side).acquire_hook = callback;
  default_framebuffer(ctx, side).dirty = true;
}

void gles_set_swap_callback(gles_context& ctx, gles_surface_callback callback) {
  // Unlike the acquire hook, this one is not reset when surfaces are bound.
  ctx.framebuffers->default_draw.flush_hook = callback;
}

gles_surface_callback gles_take_swap_callback(gles_context& ctx) {
  // Taking the callback also clears it, so one that was set is handed out once.
  return std::exchange(ctx.framebuffers->default_draw.flush_hook, {});
}

Result gles_flush_default_framebuffer(gles_context& ctx, bool acquire_first) {
  gles_fb_state& state = *ctx.framebuffers;
  // The window's buffer is acquired even when an object is bound for drawing, and a failure
  // returns before anything is flushed.
  if (acquire_first) TRY(gles_fb_acquire_window_buffer(state.default_draw));
  // With the window bound, just the compute frame is flushed here; the window's own frame is
  // submitted by gles_drawable_flush.
  return state.draw->is_default() ? gles_compute_frame_flush(ctx) : gles_fb_flush(*state.draw);
}

cframe_frame* gles_drawable_frame(gles_context& ctx) { return ctx.framebuffers->default_draw.frame; }

Result gles_set_damage_region(gles_context& ctx, std::span<const cframe_box> boxes) {
  cframe_frame* frame = gles_drawable_frame(ctx);
  if (!frame) return Result::BadInput;
  return cframe_frame_set_damage(*frame, boxes);
}

void gles_drawable_reset_damage(gles_context& ctx) {
  if (cframe_frame* frame = gles_drawable_frame(ctx)) cframe_frame_reset_damage(*frame);
}

// Submits the window's frame at a swap or similar point. Both outputs are optional, and `event` is
// written last, so it is untouched on failure.
Result gles_drawable_flush(gles_context& ctx, RefPtr<cmar_event>* event, RefPtr<cmar_event>* fence, bool back_buffer) {
  gles_note_draw_inputs_changed(ctx);
  cframe_frame* frame = gles_drawable_frame(ctx);
  if (!frame) return Result::BadInput;
  RefPtr<cmar_event> completion;
  TRY(cframe_frame_flush(*frame, &completion, true, back_buffer));
  TRY(gles_track_pending_gpu_callback(ctx, *completion));
  // The marker is queued after the flush, so it follows the frame's work. If it cannot be made the
  // call fails, although the flush has already been submitted.
  if (fence && !(*fence = cframe_frame_enqueue_marker(*frame))) return Result::BadInput;
  if (event) *event = completion;
  return Result::Ok;
}

// A window surface must be bound for drawing, because its frame is used here without a null test.
Result gles_drawable_set_color_buffer(gles_context& ctx, cobj_surface& surface, cdeps_tracker& deps) {
  gles_note_draw_inputs_changed(ctx);
  cframe_attachment attachment = {&surface, &deps};
  // Both sides are marked because the read framebuffer can use the same frame. This happens before
  // the attachment is set, so a failure also leads to a fresh check.
  ctx.framebuffers->default_draw.dirty = ctx.framebuffers->default_read.dirty = true;
  return cframe_frame_set_attachment(*gles_drawable_frame(ctx), TargetKind::Color, 0, {&attachment, 1},
                                     AttachFlag::Undefined | AttachFlag::CarryContents);
}

void gles_wait_native_frames(gles_context& ctx) {
  gles_fb_state& state = *ctx.framebuffers;
  const std::array framebuffers = {&state.default_read, &state.default_draw, state.read, state.draw};
  for (auto at = framebuffers.begin(); at != framebuffers.end(); ++at) {
    gles_framebuffer* framebuffer = *at;
    // The bound framebuffers are often the default ones, whose colour buffers are handed over once.
    if (std::find(framebuffers.begin(), at, framebuffer) != at) continue;
    if (framebuffer->frame) gles_fb_finish_color_attachments(*framebuffer->frame);
  }
}

void gles_wait_native(gles_context& ctx) {
  gles_note_draw_inputs_changed(ctx);
  gles_wait_native_frames(ctx);
}

}  // namespace quor
