// Pbuffers as textures.
#include "egl/src/display.h"

namespace quor {
namespace {

// Binds the pbuffer's colour buffer to a texture of the current context. A surface that is already
// bound or is current for rendering is refused, and without a context the call succeeds and
// changes nothing.
EGLint bind_tex_image(eglp_context* context, eglp_surface& surface) {
  eglp_pbuffer_state& pbuffer = surface.pbuffer;
  if (pbuffer.is_bound || surface.is_current) return EGL_BAD_ACCESS;
  if (!context) return EGL_SUCCESS;
  uint32_t name = 0;
  Result result = gles_bind_tex_image(*context->gles, *eglp_color_buffer_get_instance(*surface.color_buffer),
                                      eglp_color_buffer_get_deps(*surface.color_buffer), pbuffer.mipmap_level,
                                      pbuffer.mipmap_texture, name);
  if (failed(result)) return result == Result::BadInput ? EGL_BAD_MATCH : EGL_BAD_ALLOC;
  // eglp_unbind_tex_image_surface reads these fields under this mutex alone, so name, share group
  // and flag must change together.
  std::lock_guard lock(surface.display.surfaces_mutex);
  pbuffer.texture_name = name;
  pbuffer.share_group = gles_get_share_group(*context->gles);
  // is_bound follows the present state, while was_bound stays set after a release. After bind and
  // release they are false and true, so a second release succeeds without calling GLES; a surface
  // that was never bound gets EGL_BAD_SURFACE.
  pbuffer.is_bound = pbuffer.was_bound = true;
  return EGL_SUCCESS;
}

EGLint release_tex_image(eglp_context* context, eglp_surface& surface) {
  eglp_pbuffer_state& pbuffer = surface.pbuffer;
  if (!pbuffer.was_bound) return EGL_BAD_SURFACE;
  if (!pbuffer.is_bound || !context) return EGL_SUCCESS;
  // A texture name has meaning only within its share group, so a context of another group could
  // release an unrelated texture with the same number.
  if (gles_get_share_group(*context->gles) != pbuffer.share_group) return EGL_BAD_SURFACE;
  Result result = gles_release_tex_image(*context->gles, pbuffer.texture_name, pbuffer.mipmap_level);
  if (failed(result)) return result == Result::BadInput ? EGL_BAD_SURFACE : EGL_BAD_ALLOC;
  pbuffer.is_bound = false;
  return EGL_SUCCESS;
}

EGLBoolean texture_call(EGLDisplay handle, EGLSurface surface_handle, EGLint buffer,
                        EGLint (*step)(eglp_context*, eglp_surface&)) {
  return eglp_display_call(handle, [&](eglp_thread_state& thread, eglp_display& display) {
    // Held until `step` returns, so the surface's state cannot change between the checks and the
    // binding by other code that takes this mutex. bind_tex_image takes surfaces_mutex inside it,
    // which sets the lock order.
    StaticLock lock(OSUP_MUTEX_EGL_OBJECTS);
    RefPtr<eglp_surface> surface;
    EGL_TRY(eglp_surface_acquire(display, surface_handle, surface));
    if (buffer != EGL_BACK_BUFFER) return EGL_BAD_PARAMETER;
    const eglp_config& config = surface->config;
    bool binds = config.is_gles_renderable() && (config.bind_to_texture_rgb || config.bind_to_texture_rgba);
    if (!surface->is_pbuffer() || !binds) return EGL_BAD_SURFACE;
    if (surface->pbuffer.texture_format == EGL_NO_TEXTURE) return EGL_BAD_MATCH;
    return step(thread.context, *surface);
  });
}

}  // namespace

// Clears the record of a binding without calling GLES. Both name and group must match, since two
// share groups can each have a texture 5. was_bound is kept, so a later eglReleaseTexImage still
// succeeds. The search ends at the first match.
void eglp_unbind_tex_image_surface(uint32_t texture_name, gles_share_group* group) {
  for (eglp_display* display : eglp_all_displays()) {
    std::lock_guard lock(display->surfaces_mutex);
    for (eglp_surface& surface : display->surfaces) {
      eglp_pbuffer_state& pbuffer = surface.pbuffer;
      if (!pbuffer.is_bound || pbuffer.texture_name != texture_name || pbuffer.share_group != group) continue;
      pbuffer.is_bound = false;
      return;
    }
  }
}

}  // namespace quor

using namespace quor;

EGLBoolean eglBindTexImage(EGLDisplay display, EGLSurface surface, EGLint buffer) {
  return texture_call(display, surface, buffer, bind_tex_image);
}

EGLBoolean eglReleaseTexImage(EGLDisplay display, EGLSurface surface, EGLint buffer) {
  return texture_call(display, surface, buffer, release_tex_image);
}
