/*
 * Creates pbuffer, pixmap and window surfaces; the entry points at the end all lead through
 * create_surface to create, except the one for client buffers, which only fails. The caller's
 * attributes are merged over the defaults of the surface type and checked against the config
 * before a record and its frame are made. Under the display's surfaces mutex the record then gets
 * what its type needs and joins the display's list. Until that last step a smart pointer owns it,
 * so a failure at any point destroys whatever was built so far. Pbuffers and pixmaps have a buffer
 * attached at once, while a window starts with none.
 */
#include "egl/src/display.h"

namespace quor {
namespace {

// clang-format off
std::vector<EGLint> default_attributes(SurfaceType type) {
  // The caller's attributes are merged into this array in place. The merge gets only a pointer and
  // cannot make the array longer, so an attribute that is read later needs its entry here.
  // EGL_NONE ends each list.
  switch (type) {
    case SurfaceType::Pbuffer:
      return {EGL_WIDTH, 0,
              EGL_HEIGHT, 0,
              EGL_LARGEST_PBUFFER, EGL_FALSE,
              EGL_TEXTURE_FORMAT, EGL_NO_TEXTURE,
              EGL_TEXTURE_TARGET, EGL_NO_TEXTURE,
              EGL_MIPMAP_TEXTURE, EGL_FALSE,
              EGL_VG_COLORSPACE, EGL_VG_COLORSPACE_sRGB,
              EGL_VG_ALPHA_FORMAT, EGL_VG_ALPHA_FORMAT_NONPRE,
              EGL_GL_COLORSPACE, EGL_GL_COLORSPACE_LINEAR,
              EGL_PROTECTED_CONTENT_EXT, EGL_FALSE,
              EGL_COLOR_COMPONENT_TYPE_EXT, EGL_COLOR_COMPONENT_TYPE_FIXED_EXT,
              EGL_NONE};
    // Only pixmaps list EGL_DISCARD_SAMPLES_OXU, which is why create looks it up with a fallback.
    case SurfaceType::Pixmap:
      return {EGL_RENDER_BUFFER, EGL_SINGLE_BUFFER,
              EGL_VG_COLORSPACE, EGL_VG_COLORSPACE_sRGB,
              EGL_VG_ALPHA_FORMAT, EGL_VG_ALPHA_FORMAT_NONPRE,
              EGL_DISCARD_SAMPLES_OXU, EGL_FALSE,
              EGL_GL_COLORSPACE, EGL_GL_COLORSPACE_LINEAR,
              EGL_NONE};
    default:
      return {EGL_RENDER_BUFFER, EGL_BACK_BUFFER,
              EGL_VG_COLORSPACE, EGL_VG_COLORSPACE_sRGB,
              EGL_VG_ALPHA_FORMAT, EGL_VG_ALPHA_FORMAT_NONPRE,
              EGL_GL_COLORSPACE, EGL_GL_COLORSPACE_LINEAR,
              EGL_PROTECTED_CONTENT_EXT, EGL_FALSE,
              EGL_COLOR_COMPONENT_TYPE_EXT, EGL_COLOR_COMPONENT_TYPE_FIXED_EXT,
              EGL_NONE};
  }
}
// clang-format on

// A pbuffer that will be a texture keeps its aspect ratio.
void shrink_to_fit(const eglp_config& config, bool keep_aspect, EGLint& width, EGLint& height) {
  // With limits of 4096x4096, a request of 8192x6000 becomes 4096x3000.
  if (keep_aspect && width > config.max_pbuffer_width) {
    height = float(config.max_pbuffer_width) / float(width) * float(height);
    width = config.max_pbuffer_width;
  }
  // Works on the height left by the step above: 8192x16384 is by now 4096x8192, and its width
  // becomes 2048. The height itself is cut to 4096 by the clamp below.
  if (keep_aspect && height > config.max_pbuffer_height)
    width = float(width) * float(config.max_pbuffer_height) / float(height);
  // Without the aspect ratio to keep, this is the whole of the work, and each side is cut on its
  // own.
  width = std::min(width, config.max_pbuffer_width);
  height = std::min(height, config.max_pbuffer_height);
}

// Format and target must both be set or both be EGL_NO_TEXTURE, so EGL_TEXTURE_RGBA without a
// target is EGL_BAD_MATCH. After that the config must allow binding in that format.
EGLint check_texture_use(const eglp_config& config, EGLint format, EGLint target) {
  if ((format == EGL_NO_TEXTURE) != (target == EGL_NO_TEXTURE)) return EGL_BAD_MATCH;
  if (format == EGL_TEXTURE_RGB) return require(config.bind_to_texture_rgb, EGL_BAD_MATCH);
  return require(format == EGL_NO_TEXTURE || config.bind_to_texture_rgba, EGL_BAD_MATCH);
}

EGLint set_up_pbuffer(eglp_surface& surface, const EGLint* attributes) {
  auto value_of = [&](EGLint name) { return eglp_get_attribute_value(attributes, name); };
  const eglp_config& config = surface.config;
  eglp_pbuffer_state& pbuffer = surface.pbuffer;
  pbuffer.largest = value_of(EGL_LARGEST_PBUFFER);
  pbuffer.texture_format = value_of(EGL_TEXTURE_FORMAT);
  pbuffer.mipmap_texture = value_of(EGL_MIPMAP_TEXTURE);

  EGLint width = value_of(EGL_WIDTH), height = value_of(EGL_HEIGHT);
  // An oversized request is an error unless EGL_LARGEST_PBUFFER allows a smaller buffer. The
  // shrinking below therefore changes something only in that case.
  if (!pbuffer.largest && (width > config.max_pbuffer_width || height > config.max_pbuffer_height))
    return EGL_BAD_ATTRIBUTE;
  EGL_TRY(check_texture_use(config, pbuffer.texture_format, value_of(EGL_TEXTURE_TARGET)));
  shrink_to_fit(config, pbuffer.texture_format != EGL_NO_TEXTURE, width, height);
  // Each side may be within its limit while the area is not. The product is taken in 64 bits,
  // since 65536x65536 would overflow 32.
  if (int64_t{width} * height > config.max_pbuffer_pixels) return EGL_BAD_ATTRIBUTE;
  // Kept after shrinking but before the minimum of 1 is applied, so that queries report an empty
  // pbuffer as empty.
  pbuffer.requested_extent = {uint32_t(width), uint32_t(height), 1};

  auto format = cobj_pixel_format::from_bits(eglp_call_config_get_color_buffer_format(&config))
                    .set(cobj_pixel_format::kLayout, gpu::LayoutKind::Tiled);
  // Where the display has no protected surfaces, the attribute is ignored and the buffer is an
  // ordinary one.
  bool is_protected = surface.display.protected_surfaces && value_of(EGL_PROTECTED_CONTENT_EXT);
  // A buffer can't be empty, so 0x16 is allocated as 1x16. The pointer adopts the new buffer's
  // reference, and a null one ends as EGL_BAD_ALLOC.
  surface.color_buffer =
      ColorBufferPtr::adopt(egl_color_buffer_new(&surface.display, format.bits, std::max(width, 1), std::max(height, 1),
                                                 &config, EGL_FALSE, is_protected, EGL_FALSE, nullptr));
  return require(surface.color_buffer.get(), EGL_BAD_ALLOC);
}

// A pixmap has one buffer, which is rendered to directly. Its format is compared with the config's only once the
// window system knows the pixmap, so that one it does not know is refused as such.
EGLint set_up_pixmap(eglp_surface& surface, const EGLint* attributes) {
  eglp_display& display = surface.display;
  if (eglp_get_attribute_value(attributes, EGL_RENDER_BUFFER) != EGL_SINGLE_BUFFER) return EGL_BAD_ATTRIBUTE;
  surface.render_buffer = EGL_SINGLE_BUFFER;
  void* winsys_surface = nullptr;
  EGL_TRY(display.winsys->pixmap_surface_check(display.winsys_display, surface.native, &surface, &winsys_surface));
  // Stored at once, so that the destructor gives it back if a later step fails.
  surface.winsys_surface = winsys_surface;
  EGL_TRY(eglp_config_matches_pixmap(display, surface.config, surface.native));

  std::vector<ColorBufferPtr> layers;
  EGL_TRY(eglp_get_native_buffers(display, EGL_NATIVE_PIXMAP_KHR, &surface.config,
                                  reinterpret_cast<EGLClientBuffer>(surface.native), nullptr, layers));
  // There is one color attachment to fill, so a pixmap that yields several buffers, or none, can't
  // be rendered to.
  if (layers.size() != 1) return EGL_BAD_NATIVE_PIXMAP;
  surface.color_buffer = layers[0];
  return require(!layers[0]->is_protected, EGL_BAD_ACCESS);
}

// A window gets its buffers when GLES first draws.
EGLint set_up_window(eglp_surface& surface, const EGLint* attributes) {
  eglp_display& display = surface.display;
  // Starts at 1, or as near to it as the config allows: a range of 0 to 4 gives 1, 2 to 4 gives 2,
  // and 0 to 0 gives 0.
  surface.window.swap_interval =
      std::min(std::max(surface.config.min_swap_interval, 1), surface.config.max_swap_interval);
  // Only noted here. The surface starts with a back buffer, and its first swap changes over if the
  // config has a mutable render buffer.
  surface.window.requested_render_buffer = eglp_get_attribute_value(attributes, EGL_RENDER_BUFFER);
  bool is_protected = display.supports_protection() && eglp_get_attribute_value(attributes, EGL_PROTECTED_CONTENT_EXT);
  void* winsys_surface = nullptr;
  EGL_TRY(display.winsys->window_surface_create(display.winsys_display, surface.native, &surface, &surface.config,
                                                &winsys_surface, is_protected, EGL_NONE));
  // Set only on success, so the destructor doesn't destroy a surface that the window system
  // refused.
  surface.winsys_surface = winsys_surface;
  return EGL_SUCCESS;
}

// The caller holds the surfaces mutex, which the walk over the list needs.
EGLint set_up(eglp_surface& surface, const EGLint* attributes) {
  for (const eglp_surface& other : surface.display.surfaces) {
    // A native window or pixmap can have one surface at a time. Pbuffers all have 0 as their
    // native handle and are exempt. A surface destroyed while current is off the list and no
    // longer counts.
    if (!surface.is_pbuffer() && other.type == surface.type && other.native == surface.native) return EGL_BAD_ALLOC;
  }
  // A window has no target buffer yet, so it must not reach the attachment below.
  if (surface.is_window()) return set_up_window(surface, attributes);
  EGL_TRY(surface.is_pbuffer() ? set_up_pbuffer(surface, attributes) : set_up_pixmap(surface, attributes));
  return require(!failed(eglp_surface_attach(surface, true)), EGL_BAD_ALLOC);
}

cframe_frame* create_frame(const eglp_surface& surface) {
  const eglp_config& config = surface.config;
  // Sample counts other than 4, 8 and 16 fall back to 1, so a config with 2 samples renders
  // without multisampling.
  unsigned samples = config.sample_buffers == 1 && is_one_of(config.samples, 4, 8, 16) ? config.samples : 1;
  DrawableKind kind = surface.is_window()    ? DrawableKind::Window
                      : surface.is_pbuffer() ? DrawableKind::Pbuffer
                                             : DrawableKind::Pixmap;
  return gles_drawable_create_frame(*surface.display.device, kind, samples);
}

EGLint create(eglp_display& display, EGLConfig config_handle, SurfaceType type, uintptr_t native,
              const EGLint* requested, EGLSurface& handle) {
  // The handle is cast to a config only after the display has recognized it.
  EGL_TRY(eglp_display_check_config(display, config_handle));
  auto& config = *static_cast<eglp_config*>(config_handle);
  if (!(config.surface_type & to_underlying(type))) return EGL_BAD_MATCH;
  std::vector<EGLint> attributes = default_attributes(type);
  EGL_TRY(eglp_merge_attributes(requested, attributes.data()));
  EGL_TRY(eglp_config_check_surface_attributes(config, attributes.data()));
  bool is_srgb = eglp_get_attribute_value(attributes.data(), EGL_GL_COLORSPACE) == EGL_GL_COLORSPACE_SRGB;
  // sRGB needs 8 bits of red, so a config with 5 is refused.
  if (is_srgb && config.red_size != 8) return EGL_BAD_MATCH;

  cmem_ptr<eglp_surface> surface = cmem_make<eglp_surface>(display.heap(), display, config, type);
  if (!surface) return EGL_BAD_ALLOC;
  surface->native = native;
  surface->is_srgb = is_srgb;
  surface->discard_samples = eglp_find_attribute(attributes.data(), EGL_DISCARD_SAMPLES_OXU).value_or(EGL_FALSE);
  cdeps_tracker_init(surface->depth_stencil_deps, *display.device);
  cdeps_tracker_set_state(surface->depth_stencil_deps, TrackerState::Tracked);
  surface->fence_stream = eglp_create_fence_stream(display, surface.get());
  surface->frame = create_frame(*surface);
  if (!surface->frame) return EGL_BAD_ALLOC;

  // Declared after `surface`, so on failure the mutex is unlocked before the surface is destroyed.
  // The state is read under the lock that also covers joining the list.
  std::lock_guard lock(display.surfaces_mutex);
  if (display.state != DisplayState::Initialized) return EGL_NOT_INITIALIZED;
  EGL_TRY(set_up(*surface, attributes.data()));
  display.surfaces.push_front(*surface);
  // From here the display's list holds the surface, and its address is the handle. Nothing after
  // this may fail.
  handle = surface.release();
  return EGL_SUCCESS;
}

EGLSurface create_surface(EGLDisplay handle, EGLConfig config, SurfaceType type, uintptr_t native,
                          const EGLint* attributes) {
  // Stays EGL_NO_SURFACE on each failure, because create writes the handle only at its very end.
  EGLSurface surface = EGL_NO_SURFACE;
  eglp_display_call(handle, [&](eglp_thread_state&, eglp_display& display) {
    return create(display, config, type, native, attributes, surface);
  });
  return surface;
}

}  // namespace
}  // namespace quor

using namespace quor;

EGLSurface eglCreatePbufferSurface(EGLDisplay display, EGLConfig config, const EGLint* attributes) {
  return create_surface(display, config, SurfaceType::Pbuffer, 0, attributes);
}

EGLSurface eglCreatePixmapSurface(EGLDisplay display, EGLConfig config, EGLNativePixmapType pixmap,
                                  const EGLint* attributes) {
  return create_surface(display, config, SurfaceType::Pixmap, static_cast<int32_t>(pixmap), attributes);
}

EGLSurface eglCreateWindowSurface(EGLDisplay display, EGLConfig config, EGLNativeWindowType window,
                                  const EGLint* attributes) {
  return create_surface(display, config, SurfaceType::Window, window, attributes);
}

// The pointer is taken as the native window itself, with no conversion by the window system.
EGLSurface eglCreatePlatformWindowSurfaceEXT(EGLDisplay display, EGLConfig config, void* window,
                                             const EGLint* attributes) {
  return eglCreateWindowSurface(display, config, reinterpret_cast<EGLNativeWindowType>(window), attributes);
}

EGLSurface eglCreatePlatformPixmapSurfaceEXT(EGLDisplay display, EGLConfig config, void* pixmap,
                                             const EGLint* attributes) {
  // The conversion is optional. Without it the pointer is reinterpreted as the native pixmap.
  auto convert = egl_winsys_get_implementation()->platform_pixmap_to_native;
  return eglCreatePixmapSurface(display, config,
                                convert ? convert(pixmap) : reinterpret_cast<EGLNativePixmapType>(pixmap), attributes);
}

// The only kind of client buffer is OpenVG's.
EGLSurface eglCreatePbufferFromClientBuffer(EGLDisplay display, EGLenum, EGLClientBuffer, EGLConfig, const EGLint*) {
  // The callback exists only to fail, so the error takes the same way as in the other entry
  // points.
  eglp_display_call(display, [](eglp_thread_state&, eglp_display&) { return EGL_BAD_PARAMETER; });
  return EGL_NO_SURFACE;
}
