// Whether a framebuffer can be drawn to and read. One that can has its attachments in its frame.
#include <ranges>

#include "gles/framebuffer/framebuffer.h"

namespace quor {
namespace {

// Decides whether a framebuffer is complete and, when it is, copies what drawing needs from its
// attachments or defaults into the framebuffer and its frame. The result is cached through the
// dirty flag: gles_fb_check_status does the work while the flag is set and clears it on success
// alone, so an incomplete framebuffer is examined again at the next call. Objects go through
// check_object, which validates before it adopts anything, while the window takes its colour
// format from its frame. Both paths end in adopt_frame, which reads the size back from the frame.
auto attached_points(gles_framebuffer& framebuffer) {
  return framebuffer.points |
         std::views::filter([](const gles_fb_attachment& point) { return point.type != AttachmentType::None; });
}

// A point without an object has no texture target, and two such points compare equal in `agree`.
std::optional<SamplerTarget> target_of(const gles_fb_attachment& point) {
  return point.object ? point.object->texture_target() : std::nullopt;
}

// GLES 1.x renders to any level that has an image.
bool renders_to_usable_level(const gles_fb_attachment& point) {
  return point.framebuffer->ctx.api == ApiKind::Gles1 || point.object->renders_to_level(point.level);
}

// Colour depends on the format's renderability, while depth and stencil each have their own flag,
// so a packed format can serve as both.
bool can_be_target(gles_format format, TargetKind kind) {
  if (kind == TargetKind::Color) return gles_format_is_color_renderable(format);
  return format.has(kind == TargetKind::Depth ? FormatFlag::DepthTarget : FormatFlag::StencilTarget);
}

// Tests one attachment on its own. Layer 0 sets the size and format that the other attached layers
// have to match.
bool gles_fb_attachment_check(const gles_fb_attachment& point) {
  const gles_image_holder* first = gles_fb_attachment_image(point);
  if (!first || !can_be_target(first->format, point.kind) || !renders_to_usable_level(point)) return false;
  for (uint32_t index = 0; index < gles_fb_attachment_layer_count(point); ++index) {
    const gles_image_holder* image = gles_fb_attachment_image(point, index);
    if (!image || !image->surface || image->size != first->size || image->format != first->format) return false;
    // Slices count from zero: in an image of depth 4, slice 3 passes and slice 4 fails.
    if (gles_fb_attachment_slice(point, index) >= image->size.depth) return false;
  }
  return true;
}

// The point can ask for more samples than its image stores: 4 on the point and 1 in the image
// gives 4. The image is used without a null test, so gles_fb_attachment_check has to have passed
// first.
uint32_t samples_of(const gles_fb_attachment& point) {
  return std::max<uint32_t>(point.samples, gles_fb_attachment_image(point)->samples);
}

bool has_fixed_sample_locations(const gles_fb_attachment& point) {
  return !point.object || point.object->has_fixed_sample_locations();
}

// Whether all the points that are attached, of those in the mask, have the same property.
template <typename Property>
bool agree(gles_framebuffer& framebuffer, Property property, PointMask mask = ~PointMask{0}) {
  // Points with nothing attached drop out here. With none left the loop does not run and the
  // answer is true, so a depth attachment without a stencil one agrees with itself.
  mask &= framebuffer.attached;
  for (unsigned index : set_bits(mask)) {
    if (std::invoke(property, framebuffer.points[index]) !=
        std::invoke(property, *gles_fb_get_attachment(framebuffer, mask)))
      return false;
  }
  return true;
}

// The order of the tests matters twice. It decides which status is reported when several rules are
// broken, and the first test proves that the images exist which the later ones read. At least one
// point must be attached, because the first one is used below.
GLenum check_attachments(gles_framebuffer& framebuffer) {
  auto is_external = [&](const gles_fb_attachment& point) { return target_of(point) == SamplerTarget::External; };
  if (!std::ranges::all_of(attached_points(framebuffer), gles_fb_attachment_check))
    return GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
  if (!agree(framebuffer, samples_of) || !agree(framebuffer, has_fixed_sample_locations))
    return GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE;
  // Depth and stencil may come from one object or from a single point, but two different objects
  // are unsupported.
  if (!agree(framebuffer, &gles_fb_attachment::object, kDepthStencilPoints)) return GL_FRAMEBUFFER_UNSUPPORTED;
  auto size_of = [](const gles_fb_attachment& point) { return gles_fb_attachment_image(point)->size; };
  // Only GLES 1.x demands equal sizes; later versions accept attachments of different sizes.
  if (framebuffer.ctx.api == ApiKind::Gles1 && !agree(framebuffer, size_of))
    return GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS;
  if (!agree(framebuffer, &gles_fb_attachment::layered)) return GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS;
  // The line above has shown that the points agree on being layered, so the first one answers for
  // them all.
  if (attached_points(framebuffer).front().layered && !agree(framebuffer, target_of, kColorPoints)) {
    return GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS;
  }
  if (!agree(framebuffer, is_external, kColorPoints)) return GL_FRAMEBUFFER_UNSUPPORTED;
  if (!agree(framebuffer, &gles_fb_attachment::view_count)) return GL_FRAMEBUFFER_INCOMPLETE_VIEW_TARGETS_OVR;
  if (!agree(framebuffer, gles_fb_attachment_resolves_implicitly)) return GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE;
  return GL_FRAMEBUFFER_COMPLETE;
}

// Runs after check_attachments, which has shown that sample count, view count and implicit resolve
// agree. That is why the first point can supply them for the whole framebuffer. A failed rebind
// returns at once, with the earlier points already rebound.
Result adopt_attachments(gles_framebuffer& framebuffer) {
  for (gles_fb_attachment& point : attached_points(framebuffer)) TRY(gles_fb_attachment_rebind(point));
  const gles_fb_attachment& first = attached_points(framebuffer).front();
  framebuffer.samples = samples_of(first);
  framebuffer.view_count = first.view_count;
  framebuffer.resolves_implicitly = gles_fb_attachment_resolves_implicitly(first);
  return Result::Ok;
}

Result adopt_defaults(gles_framebuffer& framebuffer) {
  const gles_fb_defaults& defaults = framebuffer.defaults;
  framebuffer.samples = defaults.samples;
  framebuffer.view_count = 0;
  framebuffer.resolves_implicitly = false;
  // With no attachment to give a size, the frame takes the default one. A layer count of 0 means
  // not layered, and the frame still gets one layer.
  return cframe_frame_set_params(*framebuffer.frame, defaults.width, defaults.height, std::max(defaults.layers, 1));
}

GLenum check_object(gles_framebuffer& framebuffer) {
  GLenum status = GL_FRAMEBUFFER_COMPLETE;
  if (framebuffer.attached)
    status = check_attachments(framebuffer);
  else if (framebuffer.defaults.width == 0 || framebuffer.defaults.height == 0)
    status = GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT;
  if (status != GL_FRAMEBUFFER_COMPLETE) return status;
  // The dirty flag stays set after a failure here, so a later check tries to adopt again.
  if (failed(framebuffer.attached ? adopt_attachments(framebuffer) : adopt_defaults(framebuffer))) {
    gles_set_error(framebuffer.ctx, GL_OUT_OF_MEMORY, Message::ExecutionFailed);
    return GL_FRAMEBUFFER_UNSUPPORTED;
  }
  cframe_frame_set_samples(*framebuffer.frame, framebuffer.samples, framebuffer.resolves_implicitly);
  return GL_FRAMEBUFFER_COMPLETE;
}

// Until a window has a buffer, its config stands in for that.
GLenum gles_fb_window_refresh_format(gles_framebuffer& framebuffer) {
  if (gles_fb_is_default_without_frame(framebuffer)) return GL_FRAMEBUFFER_UNDEFINED;
  // A format word of zero means that there is no colour buffer yet, and the format set from the
  // config at binding stays.
  if (cobj_pixel_format word = cframe_frame_target_format(*framebuffer.frame, TargetKind::Color, 0)) {
    framebuffer.points[0].window_format = gles_format_from_surface_format(word);
  }
  return GL_FRAMEBUFFER_COMPLETE;
}

void adopt_frame(gles_framebuffer& framebuffer) {
  cobj_extent size = cframe_frame_get_size(*framebuffer.frame);
  framebuffer.orientation.width = size.width;
  framebuffer.orientation.height = size.height;
  framebuffer.layer_count = std::max(size.depth, 1u);
  // The mask is built afresh, or a point whose format has changed would keep its old bit.
  framebuffer.unblendable = 0;
  for (unsigned index : set_bits(framebuffer.attached & kColorPoints)) {
    gles_format format = gles_fb_attachment_format(framebuffer.points[index]);
    if (format.has(FormatFlag::Unblendable) || format.is_yuv()) framebuffer.unblendable |= point_bit(index);
  }
}

}  // namespace

GLenum gles_fb_check_status(gles_framebuffer& framebuffer) {
  // Whatever alters an attachment, a default or the window binding has to set the dirty flag, or
  // this returns a stale answer.
  if (!framebuffer.dirty) [[likely]]
    return GL_FRAMEBUFFER_COMPLETE;
  GLenum status = framebuffer.is_default() ? gles_fb_window_refresh_format(framebuffer) : check_object(framebuffer);
  if (status != GL_FRAMEBUFFER_COMPLETE) return status;
  adopt_frame(framebuffer);
  framebuffer.dirty = false;
  // Size, samples or formats may be new, so state derived from the draw framebuffer has to be
  // worked out again.
  gles_fb_note_changed(framebuffer);
  return status;
}

bool gles_fb_require_complete(gles_framebuffer& framebuffer) {
  return gles_fb_check_status(framebuffer) == GL_FRAMEBUFFER_COMPLETE ||
         gles_refuse(framebuffer.ctx, GL_INVALID_FRAMEBUFFER_OPERATION, Message::InvalidFramebuffer);
}

// Returns 0 for a bad target, whose error is already raised. An incomplete framebuffer is reported
// in the result and is not itself an error, unlike in gles_fb_require_complete.
GLenum gles_check_framebuffer_status(gles_context& ctx, GLenum target) {
  gles_framebuffer* framebuffer = gles_fb_for_target(ctx, target);
  return framebuffer ? gles_fb_check_status(*framebuffer) : 0;
}

}  // namespace quor
