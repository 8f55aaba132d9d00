// glReadPixels, and the read framebuffer's side of glCopyTex*.
#include "gles/context/buffer/buffer.h"
#include "gles/context/sync/transfer.h"
#include "gles/framebuffer/read_source.h"

namespace quor {
namespace {

// A few small reads of a large surface are cheaper through a resolve than through cache maintenance over all of it.
constexpr int64_t kLargeSurfacePixels = 1 << 20;
// A read counts as small when four times its area is no more than the surface's. On a 2048x1024
// surface (2097152 pixels) a 512x1024 read gives exactly 2097152 and may be resolved, while
// 513x1024 goes direct.
constexpr int64_t kSmallReadFraction = 4;
constexpr uint32_t kMaxResolvedReads = 5;

// What both versions read into, and what only the later ones add.
constexpr GLenum kReadFormats[] = {GL_RGBA,      GL_BGRA_EXT,        GL_ALPHA, GL_RGB,
                                   GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RG,    GL_RED};
// Accepted in any context but a GLES 1 one, where they raise GL_INVALID_ENUM like unknown values.
constexpr GLenum kLaterReadFormats[] = {GL_RGBA_INTEGER, GL_RGB_INTEGER, GL_RG_INTEGER, GL_RED_INTEGER};
constexpr GLenum kReadTypes[] = {
    GL_UNSIGNED_BYTE,          GL_UNSIGNED_SHORT_5_6_5,           GL_UNSIGNED_SHORT_4_4_4_4,
    GL_UNSIGNED_SHORT_5_5_5_1, GL_UNSIGNED_SHORT_4_4_4_4_REV_EXT, GL_UNSIGNED_SHORT_1_5_5_5_REV_EXT};
constexpr GLenum kLaterReadTypes[] = {GL_BYTE,
                                      GL_SHORT,
                                      GL_UNSIGNED_SHORT,
                                      GL_INT,
                                      GL_UNSIGNED_INT,
                                      GL_FLOAT,
                                      GL_HALF_FLOAT,
                                      GL_UNSIGNED_INT_2_10_10_10_REV,
                                      GL_UNSIGNED_INT_10F_11F_11F_REV,
                                      GL_UNSIGNED_INT_5_9_9_9_REV};

// Tells whether the enum is known at all to this version, so a miss means GL_INVALID_ENUM. Whether
// a known format and type go together is settled later, with GL_INVALID_OPERATION.
bool is_read_value(const gles_context& ctx, GLenum value, std::span<const GLenum> common,
                   std::span<const GLenum> later) {
  return std::ranges::count(common, value) != 0 || (ctx.api != ApiKind::Gles1 && std::ranges::count(later, value) != 0);
}

using FormatAndType = std::array<GLenum, 2>;

// The pair that the format's own row names, or bytes where the row names no type. Bytes come as
// GL_RGB only for a real format that is not YUV and has no alpha bits, so an empty format gives
// GL_RGBA with GL_UNSIGNED_BYTE.
FormatAndType native_read_format(gles_format format) {
  if (format.row().type != GL_NONE) return {format.row().base_format, format.row().type};
  bool is_opaque = format && !format.is_yuv() && gles_format_component_bits(format, FormatComponent::Alpha) == 0;
  return {is_opaque ? GLenum{GL_RGB} : GLenum{GL_RGBA}, GL_UNSIGNED_BYTE};
}

// Serves both read-format queries, so that the format and the type they report form one pair, the
// same that gles_read_pixels_check_format accepts as native.
std::optional<FormatAndType> complete_read_format(gles_context& ctx) {
  gles_framebuffer& framebuffer = gles_read_framebuffer(ctx);
  if (!gles_fb_require_complete(framebuffer)) return std::nullopt;
  return native_read_format(framebuffer.read_point() ? gles_fb_attachment_format(*framebuffer.read_point())
                                                     : gles_format());
}

// The kind of component of the read point, for the pairs that are always readable: a format without components, or no
// read point, reads as normalised.
ComponentClass gles_fb_read_component_kind(gles_framebuffer& framebuffer) {
  gles_fb_attachment* point = framebuffer.read_point();
  ComponentClass kind = point ? gles_format_component_class(gles_fb_attachment_format(*point)) : ComponentClass::None;
  return kind == ComponentClass::None ? ComponentClass::Unorm : kind;
}

// Pairs that are accepted whatever the exact stored format is. Kinds other than float and the two
// integer ones fall through to the last line, which is why the caller turns a missing kind into
// the normalised one first.
bool is_always_readable(ComponentClass kind, FormatAndType wanted) {
  if (kind == ComponentClass::Float) return wanted == FormatAndType{GL_RGBA, GL_FLOAT};
  if (kind == ComponentClass::Uint) return wanted == FormatAndType{GL_RGBA_INTEGER, GL_UNSIGNED_INT};
  if (kind == ComponentClass::Sint) return wanted == FormatAndType{GL_RGBA_INTEGER, GL_INT};
  return wanted == FormatAndType{GL_RGBA, GL_UNSIGNED_BYTE} || wanted == FormatAndType{GL_BGRA_EXT, GL_UNSIGNED_BYTE};
}

// The order decides which error is raised. A YUV source comes first, so even an unknown enum gives
// GL_INVALID_OPERATION there. For the rest, unknown enums give GL_INVALID_ENUM, and known ones
// that don't fit the source give GL_INVALID_OPERATION: GL_RGBA with GL_UNSIGNED_INT passes both
// tables, yet fails on a normalised attachment whose native pair is another.
bool gles_read_pixels_check_format(gles_context& ctx, gles_format stored, GLenum format, GLenum type) {
  if (stored.is_yuv()) {
    if (format != GL_RGBA) return gles_refuse(ctx, GL_INVALID_OPERATION, Message::BadFormat);
    return type == GL_UNSIGNED_BYTE || gles_refuse(ctx, GL_INVALID_OPERATION, Message::BadType);
  }
  if (!is_read_value(ctx, format, kReadFormats, kLaterReadFormats))
    return gles_refuse(ctx, GL_INVALID_ENUM, Message::BadFormat);
  if (!is_read_value(ctx, type, kReadTypes, kLaterReadTypes))
    return gles_refuse(ctx, GL_INVALID_ENUM, Message::BadType);
  FormatAndType wanted = {format, type};
  return wanted == native_read_format(stored) ||
         is_always_readable(gles_fb_read_component_kind(gles_read_framebuffer(ctx)), wanted) ||
         gles_refuse(ctx, GL_INVALID_OPERATION, Message::FormatTypeMismatch);
}

// Null after raising an error.
gles_fb_attachment* readable_point(gles_context& ctx, Message without_buffer) {
  auto refuse = [&](GLenum code, Message message) { return gles_refuse<gles_fb_attachment*>(ctx, code, message); };
  gles_framebuffer& framebuffer = gles_read_framebuffer(ctx);
  // Acquiring the read buffer comes before the first look at the read point, and a failure ends
  // the call without a further error from here.
  if (!gles_fb_acquire_read_buffer(ctx)) return nullptr;
  if (!framebuffer.read_point()) return refuse(GL_INVALID_OPERATION, without_buffer);
  if (framebuffer.view_count > 1) return refuse(GL_INVALID_FRAMEBUFFER_OPERATION, Message::ReadFromMultiview);
  // Stored samples cannot be read directly; a framebuffer that resolves implicitly is let through
  // although its sample count is above 0.
  if (framebuffer.samples > 0 && !framebuffer.resolves_implicitly)
    return refuse(GL_INVALID_OPERATION, Message::BadSampleCount);
  return framebuffer.read_point();
}

// Judged by the format of the frame's target, which is what a direct read would meet, and not by
// the attachment's GL format.
bool is_plain(const gles_fb_attachment& point) {
  return gles_format_is_plain(cframe_frame_target_format(*point.framebuffer->frame, point.kind, point.color_index));
}

// A target that is not plain has no direct way and takes the resolve whatever its size. For a
// plain one the resolve is a matter of cost: it needs a large surface, a small read, no draws
// pending in the frame and some of the budget of resolved reads left.
bool reads_through_resolve(gles_fb_attachment& point, const gles_rect& rect) {
  gles_framebuffer& framebuffer = *point.framebuffer;
  if (!is_plain(point)) return true;
  int64_t area = int64_t{framebuffer.orientation.width} * framebuffer.orientation.height;
  if (area <= kLargeSurfacePixels || kSmallReadFraction * rect.width() * rect.height() > area) return false;
  // The count goes up only when all the earlier tests have passed, so large reads and small
  // surfaces don't use up the budget. Because of this side effect the function must be called once
  // for a read.
  return !cframe_frame_has_pending_draws(*framebuffer.frame) && framebuffer.readback_count++ < kMaxResolvedReads;
}

// Where the clipped rectangle starts within the requested one. A 16x16 read at x = -8 is clipped
// to x0 = 0, so its offset is 0 - (-8) = 8 columns, and the destination's first 8 columns stay
// unwritten.
cobj_extent offset_within(const gles_rect& inner, const gles_rect& outer) {
  return gles_extent(inner.x0 - outer.x0, inner.y0 - outer.y0, 0);
}

// Expects checked arguments and a prepared destination. A rectangle wholly outside the window
// succeeds, without flushing the framebuffer or writing anything.
Result gles_read_pixels_core(gles_fb_attachment& point, const gles_rect& rect, const gles_client_pixels& destination) {
  gles_rect window = point.framebuffer->orientation.window_bounds();
  gles_rect visible = gles_clip_read_rect(rect, window.width(), window.height());
  if (visible.empty()) return Result::Ok;
  // Must live until the read-back returns: after a resolve its dependency pointer leads into the
  // object itself.
  gles_fb_source source;
  TRY(gles_fb_open_source(source, point, visible, reads_through_resolve(point, visible)));
  return gles_transfer_read_back(point.framebuffer->ctx, source, destination, offset_within(visible, rect));
}

// Shared by glReadPixels, which passes no capacity, and the bounded variant, whose capacity goes
// on to the preparation of the destination.
void read_pixels(gles_context& ctx, const gles_rect& rect, GLenum format, GLenum type, std::optional<GLsizei> capacity,
                 void* pixels) {
  if (rect.width() < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeWidth);
  if (rect.height() < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeHeight);
  gles_framebuffer& framebuffer = gles_read_framebuffer(ctx);
  // A GLES 1 context without a read point leaves here, before readable_point would raise
  // GL_INVALID_OPERATION for it.
  if (ctx.api == ApiKind::Gles1 && (!gles_fb_acquire_read_buffer(ctx) || !framebuffer.read_point())) return;
  gles_fb_attachment* point = readable_point(ctx, Message::NoReadBuffer);
  if (!point || !gles_read_pixels_check_format(ctx, gles_fb_attachment_format(*point), format, type)) return;
  // With a pixel pack buffer bound, the pointer is an offset into it and null means its start. An
  // empty read writes nothing, so it may pass null as well.
  if (!pixels && !ctx.buffers->pixel_pack && !rect.empty())
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);

  // The format and type have passed their check by now, so the conversion's own verdict is not
  // looked at.
  FormatError unused;
  cobj_extent size = gles_extent(rect.width(), rect.height());
  auto destination =
      gles_pack_buffer_prepare(ctx, gles_client_format(format, type, false, unused), size, pixels, capacity);
  if (destination && *destination) gles_check(ctx, gles_read_pixels_core(*point, rect, *destination));
}

}  // namespace

Result gles_fb_open_source(gles_fb_source& source, gles_fb_attachment& point, const gles_rect& rect, bool resolve) {
  gles_framebuffer& framebuffer = *point.framebuffer;
  gles_context& ctx = framebuffer.ctx;
  // Window coordinates become those of the surface, which may be rotated or flipped. The
  // orientation recorded next lets the reader of the source undo that, and its size is that of the
  // transformed box.
  cframe_box box = gles_fb_rect_apply_transform(framebuffer, rect).box();
  source.orientation = {box.width(), box.height(), framebuffer.orientation.rotation,
                        framebuffer.orientation.y_inverted};
  source.view.region = {box.x0, box.y0, gles_fb_attachment_slice(point), box.width(), box.height(), 1};
  // Flushed on both paths before the image is asked for, so that the draws recorded so far are
  // part of what is read.
  TRY(gles_fb_flush(framebuffer));
  if (!resolve) {
    // The direct path keeps the region set above, with the attachment's own slice, and borrows the
    // frame's dependency record.
    return cframe_frame_get_attachment(*framebuffer.frame, point.kind, point.color_index, 0, InstanceUse::Read,
                                       &source.view.instance, &source.deps);
  }

  RefPtr<cmar_event> resolved;
  TRY(gles_frame_add_transfer_dependency(ctx, *framebuffer.frame));
  source.view.instance =
      cframe_frame_resolve_target(*framebuffer.frame, box, point.kind, point.color_index, 0, false, resolved);
  if (!source.view.instance) return Result::Failure;
  // The resolved image keeps the box's offset within its alignment unit and has a single slice, so
  // the region set above no longer fits. If the alignment were 16, a box starting at x = 37 would
  // be found at 37 % 16 = 5.
  source.view.region = {box.x0 % kReadBackAlignment, box.y0 % kReadBackAlignment, 0, box.width(), box.height(), 1};
  // The pointer leads to a member of the same object, so a source must not be copied or moved once
  // it is opened this way.
  source.deps = &source.resolved_deps;
  gles_deps_init(ctx, source.resolved_deps);
  // Makes the resolve the writer on record, so that commands reading the copy can wait for it.
  return cdeps_tracker_add_writer(source.resolved_deps, *resolved);
}

std::optional<GLenum> gles_get_color_read_format(gles_context& ctx) {
  std::optional<FormatAndType> format_and_type = complete_read_format(ctx);
  return format_and_type ? std::optional((*format_and_type)[0]) : std::nullopt;
}

std::optional<GLenum> gles_get_color_read_type(gles_context& ctx) {
  std::optional<FormatAndType> format_and_type = complete_read_format(ctx);
  return format_and_type ? std::optional((*format_and_type)[1]) : std::nullopt;
}

void gles_read_pixels(gles_context& ctx, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                      void* pixels) {
  read_pixels(ctx, gles_rect::at(x, y, width, height), format, type, std::nullopt, pixels);
}

void gles_readn_pixels(gles_context& ctx, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                       GLsizei capacity, void* pixels) {
  read_pixels(ctx, gles_rect::at(x, y, width, height), format, type, capacity, pixels);
}

// Has to succeed before gles_fb_copy_source, which uses the read point without testing it for
// null.
bool gles_fb_check_copy_source(gles_context& ctx, gles_format destination, bool sizes_may_differ) {
  gles_fb_attachment* point = readable_point(ctx, Message::CopyWithoutReadAttachment);
  if (!point) return false;
  gles_format source = gles_fb_attachment_format(*point);
  if (source.is_yuv()) return gles_refuse(ctx, GL_INVALID_OPERATION, Message::InvalidFramebuffer);
  return gles_check_copy_tex_formats(ctx, source, destination, sizes_may_differ);
}

Result gles_fb_copy_source(gles_context& ctx, const gles_rect& rect, gles_fb_source& source, cobj_extent& skipped) {
  gles_framebuffer& framebuffer = gles_read_framebuffer(ctx);
  gles_rect window = framebuffer.orientation.window_bounds();
  gles_rect visible = gles_clip_read_rect(rect, window.width(), window.height());
  // Succeeds with the source and `skipped` untouched; callers have to look for the missing
  // instance.
  if (visible.empty()) return Result::Ok;
  skipped = offset_within(visible, rect);
  // Resolves only where the target is not plain. The cost rule of read-backs plays no part here,
  // and their budget is left alone.
  return gles_fb_open_source(source, *framebuffer.read_point(), visible, !is_plain(*framebuffer.read_point()));
}

}  // namespace quor
