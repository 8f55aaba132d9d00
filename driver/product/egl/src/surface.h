// EGL surfaces: pbuffers, pixmaps and windows, each rendered through one frame.
#pragma once

#include <condition_variable>

#include "egl/src/color_buffer.h"
#include "egl/src/use_count.h"
#include "gles/context/egl_interface.h"

namespace quor {

struct eglp_thread_state;

// A handle that stands for no record. It may be validated and destroyed, and nothing else.
inline const EGLSurface kReservedSurface = reinterpret_cast<EGLSurface>(0x1234);

inline constexpr unsigned kMaxFramesInFlight = 2;

enum class SurfaceType : EGLint { Pbuffer = EGL_PBUFFER_BIT, Pixmap = EGL_PIXMAP_BIT, Window = EGL_WINDOW_BIT };

struct eglp_pbuffer_state {
  cobj_extent requested_extent;  // May be empty, which the buffer never is.
  EGLint largest = EGL_FALSE;
  EGLint texture_format = EGL_NO_TEXTURE;
  EGLint mipmap_texture = EGL_FALSE;
  EGLint mipmap_level = 0;

  // Guarded by the display's surfaces mutex, since GLES may end the binding.
  std::atomic<bool> is_bound = false;
  bool was_bound = false;
  uint32_t texture_name = 0;
  gles_share_group* share_group = nullptr;
};

struct eglp_window_state {
  // GLES acquires buffers without the objects mutex, so this guards the surface's buffers and its `is_destroyed`.
  std::mutex mutex;
  ColorBufferPtr rgb_buffer;  // What is rendered into while the window's own buffer is YUV.
  bool renders_to_rgb = false;
  bool is_acquired = false;  // GLES has asked for this frame's buffer.
  EGLint acquire_error = EGL_SUCCESS;
  std::atomic<bool> is_valid = true;

  EGLint swap_interval = 1;
  EGLint requested_render_buffer = EGL_BACK_BUFFER;
  bool has_damage_region = false;

  Semaphore frames{kMaxFramesInFlight};
  Semaphore presented;  // For the swaps that wait for their own presentation.
  std::mutex pending_mutex;
  std::condition_variable none_pending;
  unsigned pending_presents = 0;
};

struct eglp_surface {
  eglp_surface(eglp_display& display, eglp_config& config, SurfaceType type)
      : display(display), config(config), type(type) {}
  ~eglp_surface();

  bool is_window() const { return type == SurfaceType::Window; }
  bool is_pbuffer() const { return type == SurfaceType::Pbuffer; }
  // Null for a window between its frames.
  egl_color_buffer* target() const { return (window.renders_to_rgb ? window.rgb_buffer : color_buffer).get(); }

  eglp_display& display;
  eglp_config& config;
  const SurfaceType type;
  ListLink<eglp_surface> link;
  UseCount uses;  // The owner's, one for a binding, and one for each call and each presentation in flight.

  uintptr_t native = 0;
  std::optional<void*> winsys_surface;
  ColorBufferPtr color_buffer;
  cframe_frame* frame = nullptr;
  cdeps_tracker depth_stencil_deps;
  UniqueFd fence_stream;  // May be missing.

  EGLint swap_behavior = EGL_BUFFER_DESTROYED;
  EGLint render_buffer = EGL_BACK_BUFFER;
  EGLint multisample_resolve = EGL_MULTISAMPLE_RESOLVE_DEFAULT;
  EGLint discard_samples = EGL_FALSE;
  bool is_srgb = false;
  EGLint buffer_age = 0;
  bool age_was_queried = false;

  // Both change under OSUP_MUTEX_EGL_OBJECTS.
  bool is_current = false;
  bool is_destroyed = false;  // It is off the display's list, and goes when its binding ends.

  eglp_pbuffer_state pbuffer;
  eglp_window_state window;
};

using SurfaceList = IntrusiveList<eglp_surface, &eglp_surface::link>;

inline void eglp_surface_retain(eglp_surface& surface) { surface.uses.retain(); }
inline void ref_retain(eglp_surface* surface) { eglp_surface_retain(*surface); }
inline void ref_release(eglp_surface* surface) { surface->uses.release(); }

// EGL_BAD_SURFACE, or EGL_BAD_NATIVE_WINDOW for a window that could not be presented.
EGLint eglp_surface_acquire(eglp_display& display, EGLSurface handle, RefPtr<eglp_surface>& use);

// For these three the objects mutex is held.
void eglp_surface_bind_current(eglp_surface& surface);
void eglp_surface_unbind_current(eglp_surface& surface);
void eglp_display_destroy_surfaces(SurfaceList& detached);

// Attaches the target buffer to the frame, and a new depth and stencil buffer when the size has changed.
Result eglp_surface_attach(eglp_surface& surface, bool preserved);

cobj_extent eglp_surface_get_size(const eglp_surface& surface);
bool eglp_surface_is_protected(const eglp_surface& surface);

// GLES says that a texture has let go of its pbuffer.
void eglp_unbind_tex_image_surface(uint32_t texture_name, gles_share_group* group);

}  // namespace quor
