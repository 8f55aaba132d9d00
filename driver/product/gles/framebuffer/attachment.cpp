// What an attachment point shows, and how it follows the storage of its object.
#include "gles/context/sync/transfer.h"
#include "gles/framebuffer/framebuffer.h"
#include "gles/framebuffer/renderbuffer.h"

namespace quor {
namespace {

// A level of a 3D texture is one image with many slices, while other textures have an image for
// each layer. With point.layer 5 and index 0, a 3D texture gives image 0 and slice 5, and an array
// texture gives image 5 and slice 0.
bool shows_slices(const gles_fb_attachment& point) {
  return point.object && point.object->texture_target() == SamplerTarget::Texture3D;
}

}  // namespace

// Null for an empty point and for a window's point, which has no object. The index counts from the
// point's first layer and is nonzero only for multiview or layered attachments.
gles_image_holder* gles_fb_attachment_image(const gles_fb_attachment& point, uint32_t index) {
  if (!point.object) return nullptr;
  return point.object->level_image(point.level, shows_slices(point) ? 0 : point.layer + index);
}

// The image is dereferenced unchecked, so the point must have an object whose image exists at this
// level and layer.
gles_image_plane gles_fb_attachment_surface(const gles_fb_attachment& point, uint32_t index) {
  gles_image_holder& image = *gles_fb_attachment_image(point, index);
  return point.kind == TargetKind::Stencil ? image.stencil_plane() : image.plane();
}

uint32_t gles_fb_attachment_slice(const gles_fb_attachment& point, uint32_t index) {
  return shows_slices(point) ? point.layer + index : 0;
}

uint32_t gles_fb_attachment_layer_count(const gles_fb_attachment& point) {
  // The number of views wins over `layered`. Only the layered case reads the object, so a plain
  // point counts as one layer even when it is empty.
  if (point.view_count > 0) return point.view_count;
  return point.layered ? std::max(point.object->level_depth(point.level), 1u) : 1;
}

gles_format gles_fb_attachment_format(const gles_fb_attachment& point) {
  const gles_image_holder* image = gles_fb_attachment_image(point);
  // A window's point has no image, so its format comes from the one stored in the point.
  return image ? image->format : point.window_format;
}

gles_rect gles_fb_attachment_size(const gles_fb_attachment& point) {
  if (point.type == AttachmentType::Window) return point.framebuffer->orientation.window_bounds();
  const gles_image_holder* image = gles_fb_attachment_image(point);
  // Without an image the size is empty, which also empties any extent that is intersected with it.
  return image ? gles_rect::at(0, 0, image->size.width, image->size.height) : gles_rect();
}

bool gles_fb_attachment_resolves_implicitly(const gles_fb_attachment& point) { return point.resolves_implicitly; }

// Rebuilds the frame's target from what the point records, one entry for each layer or view. It is
// the counterpart of the unbind below, and if the array cannot grow the frame keeps the target it
// had.
Result gles_fb_attachment_rebind(gles_fb_attachment& point) {
  cmem_array<cframe_attachment> layers(point.framebuffer->ctx.heap);
  TRY(layers.resize(gles_fb_attachment_layer_count(point)));
  for (uint32_t index = 0; index < layers.size(); ++index) {
    gles_image_plane plane = gles_fb_attachment_surface(point, index);
    layers[index] = {plane.surface, plane.deps, gles_fb_attachment_slice(point, index)};
  }
  Flags<AttachFlag> flags;
  flags.set(AttachFlag::MayDropSamples, gles_fb_attachment_resolves_implicitly(point));
  return cframe_frame_set_attachment(*point.framebuffer->frame, point.kind, point.color_index,
                                     {layers.data(), layers.size()}, flags);
}

// Empties only the frame's target. The object, parameters, observer and attached bit stay in the
// point, so a later rebind can restore the target from them.
Result gles_fb_attachment_unbind(gles_fb_attachment& point) {
  gles_framebuffer& framebuffer = *point.framebuffer;
  // Set before the calls that can fail, so the framebuffer is marked on each way out.
  framebuffer.dirty = true;
  // The target is emptied even when the flush fails, since its dependency record may be about to go.
  Result flushed = gles_frame_flush(framebuffer.ctx, *framebuffer.frame);
  TRY(cframe_frame_set_attachment(*framebuffer.frame, point.kind, point.color_index, {}, {}));
  return flushed;
}

// Sets the links that the rest relies on: the observer leads from an object to the point, and the
// point leads to its framebuffer. Both are raw pointers, so neither the point nor the framebuffer
// may move afterwards.
void gles_fb_attachment_reset(gles_framebuffer& framebuffer, gles_fb_attachment& point, TargetKind kind,
                              uint8_t color_index) {
  point.framebuffer = &framebuffer;
  point.observer.attachment = &point;
  point.kind = kind;
  point.color_index = color_index;
}

void gles_fb_attachment_detach(gles_fb_attachment& point) {
  gles_framebuffer& framebuffer = *point.framebuffer;
  // Unbinding comes first, while the point still holds its reference, because it flushes work that
  // may use the object's storage. A failure goes to gles_check and the detach carries on.
  gles_check(framebuffer.ctx, gles_fb_attachment_unbind(point));
  // The observer leaves the list before the reference is dropped, since the reset may destroy the
  // object and the list with it.
  if (point.object) point.object->observers.remove(point.observer);
  point.object.reset();
  point.type = AttachmentType::None;
  point.resolves_implicitly = false;
  static_cast<gles_fb_attach_params&>(point) = {};
  // The bit comes from the point's position in the array, so the point must be an element of
  // framebuffer.points and not a copy.
  framebuffer.attached &= ~point_bit(&point - framebuffer.points.data());
}

void gles_fb_refresh_attachments(gles_framebuffer& framebuffer) {
  for (gles_fb_attachment& point : framebuffer.points) {
    if (point.object) point.object->catch_up();
  }
}

Result gles_fb_observers_mark_dirty(gles_image_owner& object, uint32_t level) {
  Result result = Result::Ok;
  for (gles_fb_observer& observer : object.observers) {
    if (observer.attachment->level != level) continue;
    // A failure does not stop the loop: the remaining points are still unbound, and the last
    // failure is returned. Unbinding leaves the observer list unchanged, which a detach would not.
    if (Result unbound = gles_fb_attachment_unbind(*observer.attachment); failed(unbound)) result = unbound;
  }
  return result;
}

void gles_fb_observers_recheck_levels(gles_image_owner& object, bool from_every_level) {
  for (gles_fb_observer& observer : object.observers) {
    // Points at level 0 are left alone unless the caller asks for every level.
    if (from_every_level || observer.attachment->level != 0) observer.attachment->framebuffer->dirty = true;
  }
}

void gles_fb_observers_set_msrtt(gles_image_owner& object, bool resolves_implicitly) {
  for (gles_fb_observer& observer : object.observers) {
    gles_fb_attachment& point = *observer.attachment;
    // Only points whose flag really changes make their framebuffer dirty. The flag reaches the
    // frame as MayDropSamples at the next rebind.
    if (point.resolves_implicitly == resolves_implicitly) continue;
    point.resolves_implicitly = resolves_implicitly;
    point.framebuffer->dirty = true;
  }
}

namespace {

// Walks the object's observers instead of the framebuffer's points; both ends of the level range
// are included.
bool attaches(const gles_framebuffer& framebuffer, const gles_image_owner& object, uint32_t first_level,
              uint32_t last_level) {
  for (const gles_fb_observer& observer : object.observers) {
    const gles_fb_attachment& point = *observer.attachment;
    if (point.framebuffer == &framebuffer && point.level >= first_level && point.level <= last_level) return true;
  }
  return false;
}

bool draw_framebuffer_attaches(const gles_image_owner& object) {
  return attaches(gles_draw_framebuffer(object.owner), object, 0, UINT32_MAX);
}

}  // namespace

bool gles_fb_has_texture_attached(const gles_framebuffer& framebuffer, const gles_image_owner& texture,
                                  uint32_t first_level, uint32_t last_level) {
  return attaches(framebuffer, texture, first_level, last_level);
}

Result gles_image_flush_if_attached(const gles_image_owner& object) {
  return draw_framebuffer_attaches(object) ? gles_fb_flush(gles_draw_framebuffer(object.owner)) : Result::Ok;
}

// True means that the storage may be redefined. It is refused only when pixel local storage is
// enabled and the object is attached to the draw framebuffer; being attached elsewhere does not
// matter.
bool gles_fb_allows_redefinition(const gles_image_owner& object) {
  if (!object.owner.is_enabled(Capability::PixelLocalStorage) || !draw_framebuffer_attaches(object)) return true;
  return gles_refuse(object.owner, GL_INVALID_OPERATION, Message::PlsModifiesAttachments);
}

namespace {

// Depth and stencil first, then the colour points.
constexpr auto kDetachOrder = [] {
  std::array<unsigned, kPointCount> order = {kDepthPoint, kStencilPoint};
  for (unsigned index = 0; index < gles_limits::kDrawBuffers; ++index) order[2 + index] = index;
  return order;
}();

void detach_from_bound(gles_image_owner& object, AttachmentType type) {
  gles_fb_state& state = *object.owner.framebuffers;
  // Framebuffers that are not bound keep their attachments. When one framebuffer is bound for
  // both, the second pass finds nothing left to detach and skips it.
  for (gles_framebuffer* framebuffer : {state.draw, state.read}) {
    auto holds = [&](unsigned index) {
      const gles_fb_attachment& point = framebuffer->points[index];
      return point.type == type && point.object == &object;
    };
    if (std::ranges::none_of(kDetachOrder, holds)) continue;
    // The recorded work goes out while all the targets are still in place, before the loop empties
    // them one at a time.
    gles_check(object.owner, gles_fb_flush(*framebuffer));
    for (unsigned index : kDetachOrder) {
      if (holds(index)) gles_fb_attachment_detach(framebuffer->points[index]);
    }
    framebuffer->dirty = true;
  }
}

}  // namespace

void gles_fb_texture_changed(gles_image_owner& texture) { detach_from_bound(texture, AttachmentType::Texture); }

void gles_fb_renderbuffer_changed(gles_context_renderbuffer& renderbuffer) {
  detach_from_bound(renderbuffer, AttachmentType::Renderbuffer);
}

}  // namespace quor
