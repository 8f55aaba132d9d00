// Framebuffer objects and their bindings, draw and read buffers, invalidation and parameters.
#include "gles/framebuffer/framebuffer.h"

#include "gles/context/modules.h"
#include "gles/context/prebuilt_shaders.h"
#include "gles/context/state/state.h"

namespace quor {
namespace {

// Keeps the framebuffer objects of a context: their names, the draw and read bindings, and the
// state set on them. An object is created when its name is first bound, and owns a frame that
// collects its passes; the default framebuffers borrow theirs from the window surfaces. Changing
// the draw binding flushes the object that is left, and deletion first rebinds the default
// framebuffer, so no binding points to a destroyed object. Edits set `changed` for the draw
// framebuffer, or `dirty` where completeness has to be checked again.
constexpr unsigned kFrameSlots = 4;
constexpr uint32_t kFramebufferObjectFrame = 4;  // The kind that such a frame is labelled with.

// Until release() the smart pointer owns the object, so an early return frees it together with its
// frame.
gles_framebuffer* gles_fb_create(gles_context& ctx, GLuint name) {
  auto framebuffer = cmem_make<gles_framebuffer>(ctx.heap, ctx, name);
  if (!framebuffer) return nullptr;
  framebuffer->own_frame = cframe_frame_new(ctx.device, {}, kFrameSlots);
  framebuffer->frame = framebuffer->own_frame.get();
  // The name table is filled last among the steps that can fail here. A failure after it would
  // free an object that the table still points to.
  if (!framebuffer->frame || !gles_ns_insert(ctx.framebuffers->names, name, framebuffer.get())) return nullptr;
  cframe_frame_set_priority(*framebuffer->frame, ctx.options.priority);
  cframe_frame_set_option_pair(*framebuffer->frame, kFramebufferObjectFrame, name);
  gles_internal_program_readback_entry(*framebuffer->frame);
  cframe_frame_set_flags(*framebuffer->frame, true);
  return framebuffer.release();
}

}  // namespace

// Drops the contents of attachments that the application no longer needs. This is a hint, so an
// area that covers just part of an attachment is ignored: for one of 256 by 256, an area of 128 by
// 256 does nothing, while a larger area that contains it counts as whole.
void gles_fb_invalidate(gles_framebuffer& framebuffer, PointMask points, std::optional<gles_rect> area) {
  for (unsigned index : set_bits(points & framebuffer.attached)) {
    const gles_fb_attachment& point = framebuffer.points[index];
    gles_rect whole = gles_fb_attachment_size(point);
    if (!area || area->intersected(whole) == whole)
      cframe_frame_target_mask(*framebuffer.frame, point.kind, point.color_index);
  }
}

// Only the window's pass stays open while something else is drawn to, because it is likely to be continued.
void gles_fb_set_binding(gles_context& ctx, DrawableSide side, gles_framebuffer& framebuffer) {
  gles_fb_state& state = *ctx.framebuffers;
  // Reading does not affect how draws are set up, so this side needs neither a flush nor the
  // `changed` flag.
  if (side == DrawableSide::Read) {
    state.read = &framebuffer;
    return;
  }
  // Binding the same framebuffer again must not end its pass.
  if (state.draw == &framebuffer) return;
  // The flush comes before the pointer moves, while the object is still the draw framebuffer.
  if (!state.draw->is_default()) gles_check(ctx, gles_fb_flush(*state.draw));
  state.draw = &framebuffer;
  state.changed = true;
}

namespace {

// Covers all 32 names that GL defines, more than may be usable. A name past the limit is thus
// known but refused as an invalid operation, not as an invalid enum.
bool is_color_attachment_enum(GLenum name) { return name >= GL_COLOR_ATTACHMENT0 && name <= GL_COLOR_ATTACHMENT31; }

// The point that glDrawBuffers or glReadBuffer names, as a mask. Empty after raising an error.
std::optional<PointMask> parse_color_buffer(gles_framebuffer& framebuffer, GLenum name) {
  auto refuse = [&](GLenum code, Message message) {
    return gles_refuse<std::optional<PointMask>>(framebuffer.ctx, code, message);
  };
  // GL_NONE is a valid answer with no point in it, which differs from the empty optional of an
  // error.
  if (name == GL_NONE) return 0;
  if (name == GL_BACK)
    return framebuffer.is_default() ? point_bit(0) : refuse(GL_INVALID_OPERATION, Message::NoBackBuffer);
  if (!is_color_attachment_enum(name)) return refuse(GL_INVALID_ENUM, Message::BadMode);
  if (framebuffer.is_default()) return refuse(GL_INVALID_OPERATION, Message::DefaultFramebufferHasNoAttachments);
  unsigned index = name - GL_COLOR_ATTACHMENT0;
  return index < gles_limits::kDrawBuffers ? point_bit(index) : refuse(GL_INVALID_OPERATION, Message::BadAttachment);
}

// Shared by the three invalidation calls. It collects every named point before it acts, so one bad
// name among several leaves all contents alone.
void invalidate(gles_context& ctx, GLenum target, GLsizei count, const GLenum* attachments,
                std::optional<gles_rect> area) {
  gles_framebuffer* framebuffer = gles_fb_for_target(ctx, target);
  if (!framebuffer) return;
  if (count < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeAttachmentCount);
  // A null list is accepted with a count of zero, which names no points.
  if (count > 0 && !attachments) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  if (area && (area->width() < 0 || area->height() < 0))
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeWidth);
  PointMask points = 0;
  for (GLenum attachment : std::span(attachments, count)) {
    PointMask named = gles_fb_attachment_bit(*framebuffer, attachment);
    // gles_fb_attachment_bit has already raised the error for a name it does not know.
    if (!named) return;
    points |= named;
  }
  // On an incomplete framebuffer the call has no effect and raises no framebuffer error.
  if (gles_fb_check_status(*framebuffer) == GL_FRAMEBUFFER_COMPLETE) gles_fb_invalidate(*framebuffer, points, area);
}

// Default framebuffers have no such parameters, so they are refused. A null result means that an
// error was raised, here or in the target lookup.
gles_framebuffer* object_for_parameters(gles_context& ctx, GLenum target) {
  gles_framebuffer* framebuffer = gles_fb_for_target(ctx, target);
  if (!framebuffer || !framebuffer->is_default()) return framebuffer;
  return gles_refuse<gles_framebuffer*>(ctx, GL_INVALID_OPERATION, Message::BadFramebufferObject);
}

// One row describes a parameter for both the setter and the getter. The member pointer says which
// default it stands for, and `largest` is itself an allowed value.
struct ParameterRow {
  GLenum pname;
  GLint gles_fb_defaults::*value;
  GLint largest;
  Message negative;
  Message too_large;
};

// The sample row points to `requested_samples`, so a query returns what the application set and
// not the count chosen from it. For fixed sample locations the limit of GL_TRUE leaves 0 and 1.
constexpr ParameterRow kParameters[] = {
    {GL_FRAMEBUFFER_DEFAULT_WIDTH, &gles_fb_defaults::width, gles_limits::kSurfaceSize, Message::NegativeWidth,
     Message::BadDimensions},
    {GL_FRAMEBUFFER_DEFAULT_HEIGHT, &gles_fb_defaults::height, gles_limits::kSurfaceSize, Message::NegativeHeight,
     Message::BadDimensions},
    {GL_FRAMEBUFFER_DEFAULT_LAYERS, &gles_fb_defaults::layers, gles_limits::kArrayLayers, Message::NegativeLayerCount,
     Message::BadLayerCount},
    {GL_FRAMEBUFFER_DEFAULT_SAMPLES, &gles_fb_defaults::requested_samples, gles_limits::kSamples,
     Message::NegativeSamples, Message::BadSampleCount},
    {GL_FRAMEBUFFER_DEFAULT_FIXED_SAMPLE_LOCATIONS, &gles_fb_defaults::fixed_sample_locations, GL_TRUE,
     Message::BadParam, Message::BadParam},
};

const ParameterRow* find_parameter(gles_context& ctx, GLenum pname) {
  auto row = std::ranges::find(kParameters, pname, &ParameterRow::pname);
  return row != std::end(kParameters) ? row : gles_refuse<const ParameterRow*>(ctx, GL_INVALID_ENUM, Message::BadPname);
}

}  // namespace

// Colour points come first in the array, so a colour index is also a point index. Depth and
// stencil have places of their own.
gles_framebuffer::gles_framebuffer(gles_context& ctx, GLuint name) : ctx(ctx), name(name) {
  gles_fb_attachment_reset(*this, points[kDepthPoint], TargetKind::Depth, 0);
  gles_fb_attachment_reset(*this, points[kStencilPoint], TargetKind::Stencil, 0);
  for (uint8_t index = 0; index < gles_limits::kDrawBuffers; ++index)
    gles_fb_attachment_reset(*this, points[index], TargetKind::Color, index);
}

void gles_fb_detach_frame(gles_framebuffer& framebuffer) {
  // A default framebuffer's frame belongs to its surface and must not be freed here.
  if (framebuffer.is_default() || !framebuffer.frame) return;
  framebuffer.own_frame.reset();
  // `frame` is a plain alias of `own_frame`, so it would dangle if it were left set.
  framebuffer.frame = nullptr;
}

// Accepts null, which gles_delete_framebuffers passes for a name that has no object. The caller
// must already have removed the object from the bindings.
void gles_fb_destroy(gles_framebuffer* framebuffer) {
  if (!framebuffer) return;
  for (gles_fb_attachment& point : framebuffer->points) {
    // The attached objects outlive the framebuffer and hold its observers, so these are removed
    // before the memory is freed.
    if (point.object) point.object->observers.remove(point.observer);
  }
  gles_fb_detach_frame(*framebuffer);
  cmem_delete(framebuffer);
}

// These are GL's initial clear values: transparent black, depth 1 and stencil 0. `changed` starts
// as true so that the first draw derives its state.
void gles_fb_state_init(gles_fb_state& state) {
  state.changed = true;
  state.clear_color = {};
  state.clear_depth = 1;
  state.clear_stencil = 0;
}

Result gles_fb_module_init(gles_context& ctx) {
  // The table is static because the context keeps a pointer to it for its whole life.
  static constexpr gles_framebuffer_hooks kHooks = {gles_flush_framebuffers, gles_take_dropped_draws,
                                                    [](gles_context& ctx) { ctx.framebuffers->changed = true; },
                                                    gles_fb_set_pixel_local_storage};
  ctx.framebuffer_hooks = &kHooks;
  cmem_ptr<gles_fb_state> state(cmem_new<gles_fb_state>(ctx.heap, ctx));
  if (!state) return Result::OutOfMemory;
  gles_fb_state_init(*state);
  TRY(gles_ns_init(ctx, state->names));
  // The context receives the state once everything has succeeded. Until then the smart pointer
  // frees it on a failure.
  ctx.framebuffers = state.release();
  return Result::Ok;
}

void gles_fb_module_term(gles_context& ctx) {
  // Recorded work is flushed first, since the loop below destroys the objects' frames. The name
  // table lives inside the state, so the state is deleted last.
  gles_check(ctx, gles_flush_framebuffers(ctx, false));
  gles_ns_for_each<gles_framebuffer>(ctx.framebuffers->names,
                                     [](gles_framebuffer& framebuffer) { gles_fb_destroy(&framebuffer); });
  cmem_delete(ctx.framebuffers);
}

void gles_fb_label_call(gles_context& ctx, GLuint name, const gles_label_visitor& visit) {
  auto* framebuffer = gles_ns_find<gles_framebuffer>(ctx.framebuffers->names, name);
  // The visitor is called for an unknown name too, with null, so that it can deal with that case
  // itself.
  visit(framebuffer ? &framebuffer->label : nullptr);
}

// GL_FRAMEBUFFER means the draw side. GLES 1.x has no separate sides and refuses the other two
// targets. A null result comes with the error already raised.
gles_framebuffer* gles_fb_for_target(gles_context& ctx, GLenum target) {
  bool has_sides = ctx.api != ApiKind::Gles1;
  if (target == GL_FRAMEBUFFER || (has_sides && target == GL_DRAW_FRAMEBUFFER)) return ctx.framebuffers->draw;
  if (has_sides && target == GL_READ_FRAMEBUFFER) return ctx.framebuffers->read;
  return gles_refuse<gles_framebuffer*>(ctx, GL_INVALID_ENUM, Message::BadTarget);
}

void gles_fb_note_changed(gles_framebuffer& framebuffer) {
  gles_fb_state& state = *framebuffer.ctx.framebuffers;
  // Any other framebuffer needs no note, because binding it for drawing sets the flag anyway.
  if (state.draw == &framebuffer) state.changed = true;
}

// The two kinds of framebuffer use different names: GL_COLOR, GL_DEPTH and GL_STENCIL for the
// window, and the attachment names for objects. An empty mask means that an error was raised.
PointMask gles_fb_attachment_bit(gles_framebuffer& framebuffer, GLenum attachment) {
  if (framebuffer.is_default()) {
    if (attachment == GL_COLOR) return point_bit(0);
    if (attachment == GL_DEPTH) return point_bit(kDepthPoint);
    if (attachment == GL_STENCIL) return point_bit(kStencilPoint);
  } else if (is_color_attachment_enum(attachment)) {
    unsigned index = attachment - GL_COLOR_ATTACHMENT0;
    if (index < gles_limits::kDrawBuffers) return point_bit(index);
    return gles_refuse<PointMask>(framebuffer.ctx, GL_INVALID_OPERATION, Message::BadAttachment);
  } else {
    if (attachment == GL_DEPTH_ATTACHMENT) return point_bit(kDepthPoint);
    if (attachment == GL_STENCIL_ATTACHMENT) return point_bit(kStencilPoint);
    // The one name that gives two points.
    if (attachment == GL_DEPTH_STENCIL_ATTACHMENT) return kDepthStencilPoints;
  }
  return gles_refuse<PointMask>(framebuffer.ctx, GL_INVALID_ENUM, Message::BadAttachment);
}

void gles_gen_framebuffers(gles_context& ctx, GLsizei count, GLuint* names) {
  gles_gen_object_names(ctx, ctx.framebuffers->names, count, names);
}

void gles_delete_framebuffers(gles_context& ctx, GLsizei count, const GLuint* names) {
  gles_fb_state& state = *ctx.framebuffers;
  std::span<const GLuint> doomed = gles_names_to_delete(ctx, count, names);
  // While pixel local storage is on, the bound draw framebuffer may not go away. The test covers
  // the whole list before the loop, so a refused call deletes nothing.
  if (ctx.is_enabled(Capability::PixelLocalStorage) && !state.draw->is_default() &&
      std::ranges::count(doomed, state.draw->name)) {
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::PlsDeletesFramebuffer);
  }
  for (GLuint name : doomed) {
    gles_framebuffer* framebuffer = gles_ns_find<gles_framebuffer>(state.names, name);
    // Rebinding comes before the deletion because it flushes the object that is being left, which
    // has to exist for that. A name without an object gives null, which matches neither binding.
    if (state.draw == framebuffer) gles_fb_set_binding(ctx, DrawableSide::Draw, state.default_draw);
    if (state.read == framebuffer) gles_fb_set_binding(ctx, DrawableSide::Read, state.default_read);
    gles_ns_delete_name(state.names, name);
    gles_fb_destroy(framebuffer);
  }
}

GLboolean gles_is_framebuffer(gles_context& ctx, GLuint name) {
  // A name that was generated but never bound has no object yet, so it is not a framebuffer.
  return gles_ns_find<gles_framebuffer>(ctx.framebuffers->names, name) != nullptr;
}

void gles_bind_framebuffer(gles_context& ctx, GLenum target, GLuint name) {
  gles_fb_state& state = *ctx.framebuffers;
  // The lookup is used for its check of the target, and it raises the error itself.
  if (!gles_fb_for_target(ctx, target)) return;
  // Pixel local storage belongs to the current draw framebuffer. Binding the same name again or
  // changing just the read side is still allowed.
  if (ctx.is_enabled(Capability::PixelLocalStorage) && target != GL_READ_FRAMEBUFFER && name != state.draw->name) {
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::PlsChangesFramebuffer);
  }
  gles_framebuffer* object = gles_ns_find<gles_framebuffer>(state.names, name);
  if (name != 0 && !object) object = gles_fb_create(ctx, name);
  // This comes before either binding is changed, so both stay as they were when memory runs out.
  if (name != 0 && !object) return gles_report_failure(ctx, Result::OutOfMemory);
  // GL_FRAMEBUFFER passes this test and the next one, so it binds both sides. Name 0 has no object
  // and selects the defaults.
  if (target != GL_READ_FRAMEBUFFER)
    gles_fb_set_binding(ctx, DrawableSide::Draw, object ? *object : state.default_draw);
  if (target != GL_DRAW_FRAMEBUFFER)
    gles_fb_set_binding(ctx, DrawableSide::Read, object ? *object : state.default_read);
  if (object) gles_fb_refresh_attachments(*object);
}

void gles_draw_buffers(gles_context& ctx, GLsizei count, const GLenum* buffers) {
  gles_framebuffer& framebuffer = gles_draw_framebuffer(ctx);
  if (count < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeN);
  if (std::cmp_greater(count, gles_limits::kDrawBuffers))
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::TooManyDrawBuffers);
  // For the window GL allows exactly one entry, which can be GL_BACK or GL_NONE.
  if (framebuffer.is_default() && count != 1)
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::DefaultFramebufferNeedsOneBuffer);
  if (count > 0 && !buffers) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  PointMask mask = 0;
  for (GLsizei i = 0; i < count; ++i) {
    std::optional<PointMask> point = parse_color_buffer(framebuffer, buffers[i]);
    if (!point) return;
    // Entry i may name its own attachment or GL_NONE. The list {GL_NONE, GL_COLOR_ATTACHMENT1}
    // gives mask 0b10, while GL_COLOR_ATTACHMENT1 as entry 0 is refused because bit 1 is not bit
    // 0.
    if (*point & ~point_bit(i)) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::AttachmentsOutOfOrder);
    mask |= *point;
  }
  // A call that changes nothing returns before the next test, so it is no error while pixel local
  // storage is on.
  if (mask == framebuffer.draw_buffers) return;
  if (ctx.is_enabled(Capability::PixelLocalStorage))
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::PlsModifiesDrawBuffers);
  framebuffer.draw_buffers = mask;
  gles_fb_note_changed(framebuffer);
}

void gles_read_buffer(gles_context& ctx, GLenum source) {
  gles_framebuffer& framebuffer = gles_read_framebuffer(ctx);
  // On an error the old read buffer stays. GL_NONE stores an empty mask.
  if (std::optional<PointMask> point = parse_color_buffer(framebuffer, source)) framebuffer.read_buffer = *point;
}

void gles_invalidate_framebuffer(gles_context& ctx, GLenum target, GLsizei count, const GLenum* attachments) {
  invalidate(ctx, target, count, attachments, std::nullopt);
}

void gles_invalidate_sub_framebuffer(gles_context& ctx, GLenum target, GLsizei count, const GLenum* attachments,
                                     GLint x, GLint y, GLsizei width, GLsizei height) {
  invalidate(ctx, target, count, attachments, gles_rect::at(x, y, width, height));
}

void gles_discard_framebuffer(gles_context& ctx, GLenum target, GLsizei count, const GLenum* attachments) {
  // This call knows a single target, so the separate read and draw targets are refused before the
  // shared code would accept them.
  if (target != GL_FRAMEBUFFER) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadTarget);
  invalidate(ctx, target, count, attachments, std::nullopt);
}

// Sets a default that applies while nothing is attached. Target, name and range are checked before
// anything is written.
void gles_framebuffer_parameteri(gles_context& ctx, GLenum target, GLenum pname, GLint param) {
  gles_framebuffer* framebuffer = object_for_parameters(ctx, target);
  const ParameterRow* row = framebuffer ? find_parameter(ctx, pname) : nullptr;
  if (!row) return;
  if (param < 0 || param > row->largest)
    return gles_set_error(ctx, GL_INVALID_VALUE, param < 0 ? row->negative : row->too_large);
  gles_fb_defaults& defaults = framebuffer->defaults;
  defaults.*row->value = param;
  // The count is chosen again from the request on every call, whichever parameter was set, so an
  // adjusted count is never adjusted a second time. A request of 0 stays 0.
  defaults.samples = defaults.requested_samples;
  if (defaults.samples > 0) gles_choose_sample_count(ctx, FormatCode::Rgba8, defaults.samples);
  // With an attachment present the defaults are stored but not in use, so the current pass can go
  // on.
  if (framebuffer->attached) return;
  // The draws recorded so far belong to the old size and sample count, so they are submitted
  // before the next check adopts the new ones.
  gles_check(ctx, gles_fb_flush(*framebuffer));
  framebuffer->dirty = true;
}

void gles_get_framebuffer_parameteriv(gles_context& ctx, GLenum target, GLenum pname, GLint* params) {
  gles_framebuffer* framebuffer = object_for_parameters(ctx, target);
  if (!framebuffer) return;
  // Target errors take precedence over a null output, and that over an unknown parameter name.
  if (!params) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  if (const ParameterRow* row = find_parameter(ctx, pname)) *params = framebuffer->defaults.*row->value;
}

// Enabling just checks here whether the draw framebuffer allows it. Disabling has no conditions:
// it resets the blend option on every buffer and drops the storage contents, which have no meaning
// afterwards.
bool gles_fb_set_pixel_local_storage(gles_context& ctx, bool enable) {
  gles_framebuffer& framebuffer = gles_draw_framebuffer(ctx);
  if (!enable) {
    for (cblend_state& blend : ctx.state->blend) cblend_state_set_shader_option2(blend, false);
    // A default framebuffer without a surface has no frame.
    if (framebuffer.frame) cframe_frame_invalidate_mask(*framebuffer.frame, kPixelLocalStorage);
    return true;
  }
  // The check also brings `samples` up to date, which the last test reads.
  if (gles_fb_check_status(framebuffer) != GL_FRAMEBUFFER_COMPLETE) {
    return gles_refuse(ctx, GL_INVALID_FRAMEBUFFER_OPERATION, Message::PlsWithIncompleteFramebuffer);
  }
  // Colour point 0 is the one allowed, both as an attachment and as a draw buffer, so a draw
  // buffer set on an empty point 1 is refused as well.
  if ((framebuffer.attached | framebuffer.draw_buffers) & kColorPoints & ~point_bit(0)) {
    return gles_refuse(ctx, GL_INVALID_OPERATION, Message::PlsWithMultipleAttachments);
  }
  return framebuffer.samples == 0 || gles_refuse(ctx, GL_INVALID_OPERATION, Message::PlsWithMultisampling);
}

}  // namespace quor
