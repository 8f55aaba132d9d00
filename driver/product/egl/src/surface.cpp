// The life of a surface after its creation, and its attributes.
#include "egl/src/surface.h"

#include "egl/src/display.h"
#include "egl/src/window.h"

namespace quor {
namespace {

// Ceiling for EGL_MIPMAP_LEVEL. Values beyond it are clamped and not refused.
constexpr EGLint kMaxMipmapLevel = 13;

// One Z24S8 buffer serves as depth and stencil at once, sized from the color buffer and not from
// the frame. The caller must handle null.
RefPtr<cobj_surface> create_depth_stencil(const egl_color_buffer& color) {
  constexpr auto kFormat =
      cobj_pixel_format::make(gpu::FormatIndex::Z24S8, gpu::ChannelOrder::Rgba, gpu::LayoutKind::Tiled)
          .set(cobj_pixel_format::kDepthStencil, true);
  constexpr Flags<SurfaceUsage> kUsage = {SurfaceUsage::Texture, SurfaceUsage::ShaderAccess, SurfaceUsage::RenderTarget,
                                          SurfaceUsage::DepthStencilTarget};
  // Protection follows the color buffer, so that both attachments of a frame agree. Only
  // unprotected memory is asked to grow on fault.
  Flags<MemFlag> flags = color.is_protected ? MemFlag::GpuReadWrite | MemFlag::CpuWrite | MemFlag::Protected
                                            : MemFlag::ReadWrite | MemFlag::GrowOnFault;
  return cobj_surface_create(color.device, flags, {color.width, color.height, 1}, kFormat, kUsage);
}

// Ends a surface that is already off its display's list. If it is still current it is only marked,
// and eglp_surface_unbind_current calls this again once the binding is gone. The caller holds the
// objects mutex.
void destroy_unless_current(eglp_surface& surface) {
  {
    // The lock covers only the flag, because the mutex is part of the surface and must be free
    // before the surface is deleted.
    std::lock_guard lock(surface.window.mutex);
    surface.is_destroyed = true;
  }
  if (surface.is_current) return;
  // Calls and presentations still in flight use the surface, so nothing of it may be taken apart
  // before they have let go.
  surface.uses.drain();
  eglp_context* context = eglp_current_context();
  // A texture name means something only within the share group that bound it, so the texture is
  // released only if the current context belongs to that group.
  if (surface.pbuffer.is_bound && context && gles_get_share_group(*context->gles) == surface.pbuffer.share_group) {
    gles_release_tex_image(*context->gles, surface.pbuffer.texture_name, surface.pbuffer.mipmap_level);
  }
  cmem_delete(&surface);
}

// Pbuffers and pixmaps answer EGL_UNKNOWN, which eglQuerySurface passes on for the resolutions and
// the aspect ratio.
EGLint window_query(const eglp_surface& surface, EGLint name) {
  return surface.is_window() ? surface.display.winsys->window_query(*surface.winsys_surface, name) : EGL_UNKNOWN;
}

// The age describes the buffer that the next frame is drawn into. A window must therefore acquire
// that buffer first, and only the thread's own draw surface can be asked.
EGLint query_buffer_age(eglp_thread_state& thread, eglp_surface& surface, EGLint& value) {
  if (&surface != thread.draw) return EGL_BAD_SURFACE;
  if (surface.is_window() && failed(eglp_window_acquire_callback(&surface))) return EGL_BAD_ALLOC;
  surface.age_was_queried = true;
  value = surface.buffer_age;
  return EGL_SUCCESS;
}

// An attribute of pbuffers leaves the value alone for other surfaces.
EGLint query(eglp_thread_state& thread, eglp_surface& surface, EGLint name, EGLint& value) {
  // When `applies` is false the query still succeeds, but the caller's value is not written.
  auto answer = [&](EGLint result, bool applies = true) {
    if (applies) value = result;
    return EGL_SUCCESS;
  };
  const eglp_pbuffer_state& pbuffer = surface.pbuffer;
  switch (name) {
    case EGL_CONFIG_ID: return answer(surface.config.id);
    case EGL_WIDTH: return answer(eglp_surface_get_size(surface).width);
    case EGL_HEIGHT: return answer(eglp_surface_get_size(surface).height);
    case EGL_LARGEST_PBUFFER: return answer(pbuffer.largest, surface.is_pbuffer());
    case EGL_TEXTURE_FORMAT: return answer(pbuffer.texture_format, surface.is_pbuffer());
    case EGL_MIPMAP_TEXTURE: return answer(pbuffer.mipmap_texture, surface.is_pbuffer());
    case EGL_MIPMAP_LEVEL: return answer(pbuffer.mipmap_level, surface.is_pbuffer());
    // The target isn't stored. Creation demands that format and target are both EGL_NO_TEXTURE or
    // neither, so the format alone gives it.
    case EGL_TEXTURE_TARGET:
      return answer(pbuffer.texture_format == EGL_NO_TEXTURE ? EGL_NO_TEXTURE : EGL_TEXTURE_2D, surface.is_pbuffer());
    // A window reports what was requested, which can differ from how it renders now until a swap
    // makes the change.
    case EGL_RENDER_BUFFER:
      return answer(surface.is_window() ? surface.window.requested_render_buffer : surface.render_buffer);
    case EGL_GL_COLORSPACE_KHR:
      return answer(surface.is_srgb ? EGL_GL_COLORSPACE_SRGB_KHR : EGL_GL_COLORSPACE_LINEAR_KHR);
    case EGL_VG_COLORSPACE: return answer(EGL_VG_COLORSPACE_sRGB);
    case EGL_VG_ALPHA_FORMAT: return answer(EGL_VG_ALPHA_FORMAT_NONPRE);
    case EGL_HORIZONTAL_RESOLUTION:
    case EGL_VERTICAL_RESOLUTION:
    case EGL_PIXEL_ASPECT_RATIO: return answer(window_query(surface, name));
    case EGL_SWAP_BEHAVIOR: return answer(surface.swap_behavior);
    case EGL_MULTISAMPLE_RESOLVE: return answer(surface.multisample_resolve);
    case EGL_BUFFER_AGE_KHR: return query_buffer_age(thread, surface, value);
    case EGL_DISCARD_SAMPLES_OXU: return answer(surface.discard_samples);
    case EGL_PROTECTED_CONTENT_EXT:
      return surface.display.protected_content ? answer(eglp_surface_is_protected(surface)) : EGL_BAD_ATTRIBUTE;
    default: return EGL_BAD_ATTRIBUTE;
  }
}

// An attribute with two values, the second of which the config must allow.
EGLint set_choice(const eglp_surface& surface, EGLint& field, EGLint value, EGLint plain, EGLint special,
                  EGLint config_bit) {
  // An unknown value is EGL_BAD_ATTRIBUTE, and a known one that the config lacks is EGL_BAD_MATCH.
  // EGL_BUFFER_PRESERVED without its config bit gives the latter, and the field keeps its old
  // value.
  if (value != plain && value != special) return EGL_BAD_ATTRIBUTE;
  if (value == special && !(surface.config.surface_type & config_bit)) return EGL_BAD_MATCH;
  field = value;
  return EGL_SUCCESS;
}

EGLint set_attribute(eglp_surface& surface, EGLint name, EGLint value) {
  switch (name) {
    case EGL_SWAP_BEHAVIOR:
      return set_choice(surface, surface.swap_behavior, value, EGL_BUFFER_DESTROYED, EGL_BUFFER_PRESERVED,
                        EGL_SWAP_BEHAVIOR_PRESERVED_BIT);
    case EGL_MULTISAMPLE_RESOLVE:
      return set_choice(surface, surface.multisample_resolve, value, EGL_MULTISAMPLE_RESOLVE_DEFAULT,
                        EGL_MULTISAMPLE_RESOLVE_BOX, EGL_MULTISAMPLE_RESOLVE_BOX_BIT);
    case EGL_MIPMAP_LEVEL:
      if (!surface.config.is_gles_renderable()) return EGL_BAD_PARAMETER;
      // The level is frozen while a texture is bound, because releasing the texture uses the
      // stored level; the call succeeds all the same. Otherwise 20 becomes 13 and -1 becomes 0.
      if (!surface.pbuffer.is_bound) surface.pbuffer.mipmap_level = std::clamp(value, 0, kMaxMipmapLevel);
      return EGL_SUCCESS;
    default: return EGL_BAD_ATTRIBUTE;
  }
}

}  // namespace

// The frame goes before the buffers attached to it, and the buffers before the window system's
// surface. This also runs when creation fails halfway, so `winsys_surface` is empty unless the
// window system had accepted the surface.
eglp_surface::~eglp_surface() {
  gles_drawable_destroy_frame(frame);
  color_buffer.reset();
  window.rgb_buffer.reset();
  if (winsys_surface) display.winsys->surface_destroy(display.winsys_display, *winsys_surface);
}

// Lookup and retain happen under one lock. A concurrent eglDestroySurface either removes the
// surface first, and it isn't found, or has to wait for this use to end.
EGLint eglp_surface_acquire(eglp_display& display, EGLSurface handle, RefPtr<eglp_surface>& use) {
  std::lock_guard lock(display.surfaces_mutex);
  eglp_surface* surface = find_handle(display.surfaces, handle);
  if (!surface) return EGL_BAD_SURFACE;
  if (!surface->window.is_valid) return EGL_BAD_NATIVE_WINDOW;
  use = RefPtr(surface);
  return EGL_SUCCESS;
}

// Binding again, as when one surface is both draw and read, changes nothing, so a single unbind
// undoes it.
void eglp_surface_bind_current(eglp_surface& surface) {
  if (std::exchange(surface.is_current, true)) return;
  eglp_surface_retain(surface);
  ++surface.display.current_bindings;
}

void eglp_surface_unbind_current(eglp_surface& surface) {
  surface.is_current = false;
  --surface.display.current_bindings;
  // The binding's own use must go before the destruction below, which would otherwise wait for it
  // forever.
  surface.uses.release();
  if (surface.is_destroyed) destroy_unless_current(surface);
}

// Surfaces that are still current outlive this loop, and go when they are unbound.
void eglp_display_destroy_surfaces(SurfaceList& detached) {
  while (eglp_surface* surface = detached.pop_front()) destroy_unless_current(*surface);
}

// The target must exist, so a window has to acquire its buffer first.
Result eglp_surface_attach(eglp_surface& surface, bool preserved) {
  egl_color_buffer& color = *surface.target();
  TRY(eglp_color_buffer_set_srgb(color, surface.is_srgb));
  gles_drawable_attachments attachments;
  // Pixmaps also have EGL_SINGLE_BUFFER, but only a window counts as single buffered here.
  attachments.single_buffered = surface.is_window() && surface.render_buffer == EGL_SINGLE_BUFFER;
  attachments.color = {eglp_color_buffer_get_instance(color).get(), &eglp_color_buffer_get_deps(color), preserved,
                       !surface.discard_samples};

  // The frame's size must be read before the new buffer is attached. If a frame of 800x600 gets a
  // buffer of 600x800, it needs a new depth buffer; at equal sizes none is made.
  cobj_extent size = gles_drawable_get_size(*surface.frame);
  RefPtr<cobj_surface> depth_stencil;
  if ((surface.config.depth_size || surface.config.stencil_size) &&
      (size.width != color.width || size.height != color.height)) {
    depth_stencil = create_depth_stencil(color);
    if (!depth_stencil) return Result::OutOfMemory;
    gles_drawable_target target{depth_stencil.get(), &surface.depth_stencil_deps, preserved, !surface.discard_samples};
    if (surface.config.depth_size) attachments.depth = target;
    if (surface.config.stencil_size) attachments.stencil = target;
  }
  return gles_drawable_attach_surfaces(*surface.frame, attachments);
}

// Pbuffers come first because their buffer can be larger than what was asked for: a request of 0x0
// has a buffer of 1x1 but reports 0x0. A window between frames has no buffer, so the window system
// is asked.
cobj_extent eglp_surface_get_size(const eglp_surface& surface) {
  if (surface.is_pbuffer()) return surface.pbuffer.requested_extent;
  if (surface.color_buffer) return surface.color_buffer->surface_extent();
  return {uint32_t(window_query(surface, EGL_WIDTH)), uint32_t(window_query(surface, EGL_HEIGHT)), 1};
}

bool eglp_surface_is_protected(const eglp_surface& surface) {
  return surface.color_buffer ? surface.color_buffer->is_protected
                              : window_query(surface, EGL_PROTECTED_CONTENT_EXT) == EGL_TRUE;
}

}  // namespace quor

using namespace quor;

EGLBoolean eglDestroySurface(EGLDisplay handle, EGLSurface surface_handle) {
  return eglp_display_call(handle, [&](eglp_thread_state&, eglp_display& display) {
    if (surface_handle == kReservedSurface) return EGL_SUCCESS;
    // Taken before the surfaces mutex and held to the end, since `is_current` and `is_destroyed`
    // change under it.
    StaticLock objects_lock(OSUP_MUTEX_EGL_OBJECTS);
    std::unique_lock lock(display.surfaces_mutex);
    eglp_surface* surface = find_handle(display.surfaces, surface_handle);
    if (!surface) return EGL_BAD_SURFACE;
    display.surfaces.remove(*surface);
    // Off the list, the surface can't gain new uses. The mutex is freed before the wait for old
    // ones, so that other lookups on the display can go on.
    lock.unlock();
    destroy_unless_current(*surface);
    return EGL_SUCCESS;
  });
}

EGLBoolean eglQuerySurface(EGLDisplay display, EGLSurface handle, EGLint name, EGLint* value) {
  return eglp_surface_call(display, handle, [&](eglp_thread_state& thread, eglp_surface& surface) {
    return value ? query(thread, surface, name, *value) : EGL_BAD_PARAMETER;
  });
}

EGLBoolean eglSurfaceAttrib(EGLDisplay display, EGLSurface handle, EGLint name, EGLint value) {
  return eglp_surface_call(
      display, handle, [&](eglp_thread_state&, eglp_surface& surface) { return set_attribute(surface, name, value); });
}
