// glFramebufferRenderbuffer, and what it shares with the glFramebufferTexture family: the points that a call names, and
// the attaching itself.
#include "gles/framebuffer/framebuffer.h"
#include "gles/framebuffer/renderbuffer.h"

namespace quor {

// The checks run in a fixed order: target, default framebuffer, pixel local storage, then the
// attachment name, so the first that fails ends the call. A caller tests the result and returns on
// an empty one without touching any point.
gles_fb_destination gles_fb_find_destination(gles_context& ctx, GLenum target, GLenum attachment) {
  gles_framebuffer* framebuffer = gles_fb_for_target(ctx, target);
  if (!framebuffer) return {};
  if (framebuffer->is_default())
    return gles_refuse<gles_fb_destination>(ctx, GL_INVALID_OPERATION, Message::InvalidFramebuffer);
  // Only the framebuffer bound for drawing is locked while pixel local storage is enabled; one
  // that is bound just for reading can still change.
  if (ctx.is_enabled(Capability::PixelLocalStorage) && framebuffer == ctx.framebuffers->draw) {
    return gles_refuse<gles_fb_destination>(ctx, GL_INVALID_OPERATION, Message::PlsModifiesAttachments);
  }
  return {framebuffer, gles_fb_attachment_bit(*framebuffer, attachment)};
}

namespace {

// A null object only detaches.
void attach_object(gles_fb_destination destination, AttachmentType type, gles_image_owner* object,
                   const gles_fb_attach_params& params, bool resolves_implicitly) {
  // Holds a reference across the loop. When a texture moves from level 0 to level 1 of the same
  // point, the detach below drops the point's reference, which may be the last one.
  RefPtr kept(object);
  for (unsigned index : set_bits(destination.points)) {
    gles_fb_attachment& point = destination.framebuffer->points[index];
    // Attaching the same object with the same parameters again costs no flush. An empty point with
    // default parameters is skipped in the same way.
    if (point.object == kept && params == point) continue;
    // This clears the parameters, type, observer and attached bit, so it has to come before the
    // lines that set them.
    gles_fb_attachment_detach(point);
    if (!object) continue;
    static_cast<gles_fb_attach_params&>(point) = params;
    point.type = type;
    point.resolves_implicitly = resolves_implicitly;
    point.object = kept;
    // Through this list the object later finds the points that show it; detaching takes the
    // observer out again.
    object->observers.push_back(point.observer);
    destination.framebuffer->attached |= point_bit(index);
  }
}

void gles_fb_attach_renderbuffer(gles_fb_destination destination, gles_context_renderbuffer* renderbuffer) {
  // A renderbuffer has no level or layer to choose, so the parameters stay at their defaults.
  attach_object(destination, renderbuffer ? AttachmentType::Renderbuffer : AttachmentType::None, renderbuffer, {},
                renderbuffer && renderbuffer->resolves_implicitly);
}

}  // namespace

void gles_fb_attach_texture_image(gles_fb_destination destination, gles_image_owner* texture,
                                  const gles_fb_attach_params& params) {
  attach_object(destination, texture ? AttachmentType::Texture : AttachmentType::None, texture, params,
                params.samples > 0);
}

void gles_framebuffer_renderbuffer(gles_context& ctx, GLenum target, GLenum attachment, GLenum renderbuffer_target,
                                   GLuint name) {
  gles_fb_destination destination = gles_fb_find_destination(ctx, target, attachment);
  if (!destination) return;
  // Zero detaches before the renderbuffer target is looked at, so that argument matters only when
  // there is a name.
  if (name == 0) return gles_fb_attach_renderbuffer(destination, nullptr);
  if (renderbuffer_target != GL_RENDERBUFFER)
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadRenderbufferTarget);
  gles_context_renderbuffer* renderbuffer = gles_renderbuffer_lookup(ctx, name);
  if (!renderbuffer) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::BadRenderbuffer);
  gles_fb_attach_renderbuffer(destination, renderbuffer);
}

}  // namespace quor
