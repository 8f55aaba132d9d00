// What EGL asks of a context when it presents, and when a pbuffer becomes a texture. The framebuffer and texture code
// do the work; the binding of a pbuffer leaves the application's GL error as it was, since EGL reports its own.

#include "cutils/scope_guard.h"
#include "gles/framebuffer/framebuffer.h"
#include "gles/texture/texture.h"
#include "gles/texture/texture_storage.h"

namespace quor {

bool gles_egl_flush(gles_context& ctx, bool acquire_first) {
  gles_note_draw_inputs_changed(ctx);
  return gles_check(ctx, gles_flush_default_framebuffer(ctx, acquire_first));
}

Result gles_bind_tex_image(gles_context& ctx, cobj_surface& surface, cdeps_tracker& deps, int level, bool mipmap,
                           uint32_t& texture_name) {
  gles_note_draw_inputs_changed(ctx);
  ScopeGuard keep_error([&ctx, pending = gles_error_save(ctx)] { gles_error_restore(ctx, pending); });
  return gles_texture_bind_tex_image(ctx, surface, deps, level, mipmap, texture_name);
}

Result gles_release_tex_image(gles_context& ctx, uint32_t texture_name, int level) {
  gles_note_draw_inputs_changed(ctx);
  return gles_texture_release_tex_image(ctx, texture_name, level);
}

}  // namespace quor
