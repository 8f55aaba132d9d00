// Displays, which own every other EGL object, and the frames that entry points share.
//
// Lock order: OSUP_MUTEX_EGL_INITIALIZE, then OSUP_MUTEX_EGL_OBJECTS (whatever binds, unbinds or destroys), then the
// lists' mutexes in the order of their fields, then the display's own, then OSUP_MUTEX_EGL_PIXMAPS, then
// OSUP_MUTEX_EGL_THREADS, then OSUP_MUTEX_EGL_DISPLAYS. A forked child inherits all of them free.
#pragma once

#include <condition_variable>
#include <string>

#include "cctx/context.h"
#include "egl/client_api.h"
#include "egl/src/config.h"
#include "egl/src/context.h"
#include "egl/src/image.h"
#include "egl/src/surface.h"
#include "egl/src/sync.h"
#include "egl/src/thread_state.h"
#include "egl/src/winsys/winsys.h"

namespace quor {

enum class DisplayState : uint32_t {
  Uninitialized,
  Initialized,
  Terminated,  // But some of its contexts and surfaces are still current.
};

// Freed only when the library is unloaded, so a pointer to one stays good.
struct eglp_display {
  cmem_heap& heap() const { return cmem_default_heap(*device); }
  bool supports_protection() const { return protected_surfaces || protected_content; }

  ListLink<eglp_display> link;
  EGLNativeDisplayType native;
  const egl_winsys_implementation* winsys;

  std::mutex mutex;  // For changes of the next two.
  std::atomic<DisplayState> state = DisplayState::Uninitialized;
  // While it is set, a thread waits for the calls in flight and then frees the rest.
  bool terminating = false;
  std::condition_variable terminated;  // Under the mutex, for the end of that wait.
  UseCount uses;
  int current_bindings = 0;  // Of its contexts and surfaces to threads. Guarded by OSUP_MUTEX_EGL_OBJECTS.

  // These are there while it is initialised, and constant.
  RefPtr<cctx_context> device;
  void* winsys_display = nullptr;
  std::string extensions;
  bool protected_surfaces = false;
  bool protected_content = false;
  std::span<const egl_winsys_config_attribute> config_attributes;
  std::vector<eglp_config> configs;

  std::mutex surfaces_mutex;
  SurfaceList surfaces;
  std::mutex contexts_mutex;
  ContextList contexts;
  gles_blob_callbacks blob_cache;  // Guarded by the contexts mutex.
  std::mutex images_mutex;
  IntrusiveList<eglp_image, &eglp_image::link> images;
  std::mutex syncs_mutex;
  IntrusiveList<eglp_sync, &eglp_sync::link> syncs;
};

inline void eglp_display_release_ref(eglp_display& display) { display.uses.release(); }
inline void ref_release(eglp_display* display) { eglp_display_release_ref(*display); }

// Null unless the handle is a display, initialised or not.
eglp_display* eglp_display_find(EGLDisplay handle);
inline bool eglp_display_is_valid(EGLDisplay handle) { return eglp_display_find(handle) != nullptr; }
std::vector<eglp_display*> eglp_all_displays();
// Keeps the display from being torn down for as long as `use` is held.
EGLint eglp_display_acquire(EGLDisplay handle, RefPtr<eglp_display>& use);

// Does nothing unless the display is in state `from`. Destroys its objects, but for those that are current, and if
// there are none of those, waits for the calls in flight and frees the rest. The caller holds no lock and no use.
void eglp_display_terminate(eglp_display& display, DisplayState from);

// The frame of an entry point: runs `body(thread)`, and makes the error code that it returns the thread's.
template <typename Body>
EGLBoolean eglp_call(Body body) {
  eglp_thread_state* thread = eglp_get_thread_state();
  return thread && thread->report(body(*thread));
}

// The same with `body(thread, display)`, for an initialised display.
template <typename Body>
EGLBoolean eglp_display_call(EGLDisplay handle, Body body) {
  return eglp_call([&](eglp_thread_state& thread) -> EGLint {
    RefPtr<eglp_display> display;
    EGL_TRY(eglp_display_acquire(handle, display));
    return body(thread, *display);
  });
}

// The same with `body(thread, surface)`, for a valid surface. It must not take the objects mutex, under which
// eglDestroySurface waits for it.
template <typename Body>
EGLBoolean eglp_surface_call(EGLDisplay handle, EGLSurface surface_handle, Body body) {
  return eglp_display_call(handle, [&](eglp_thread_state& thread, eglp_display& display) -> EGLint {
    RefPtr<eglp_surface> surface;
    EGL_TRY(eglp_surface_acquire(display, surface_handle, surface));
    return body(thread, *surface);
  });
}

}  // namespace quor
