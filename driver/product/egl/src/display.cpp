#include "egl/src/display.h"

#include <pthread.h>

#include <array>
#include <ranges>

#include "cmar/executor.h"
#include "compiler/codegen/codegen.h"
#include "egl/src/extensions.h"
#include "egl/src/frame_saving.h"

namespace quor {
namespace {

constexpr EGLint kMajorVersion = 1, kMinorVersion = 4;

// Newest first. The oldest is the default display. Guarded by OSUP_MUTEX_EGL_DISPLAYS, and changed only under
// OSUP_MUTEX_EGL_INITIALIZE as well, so that either is enough to read it.
IntrusiveList<eglp_display, &eglp_display::link> displays;

eglp_display* find_or_create(EGLNativeDisplayType native, const egl_winsys_implementation* winsys) {
  StaticLock initialize_lock(OSUP_MUTEX_EGL_INITIALIZE);
  StaticLock lock(OSUP_MUTEX_EGL_DISPLAYS);
  for (eglp_display& display : displays) {
    if (display.native == native) return &display;
  }
  auto* display = new (std::nothrow) eglp_display;
  if (!display) return nullptr;
  display->native = native;
  display->winsys = winsys;
  displays.push_front(*display);
  return display;
}

// A handle stays good after eglTerminate, so the records go only with the library. One that a forked child
// inherited keeps its parent's objects, which it cannot destroy.
void forget_displays() {
  StaticLock initialize_lock(OSUP_MUTEX_EGL_INITIALIZE);
  StaticLock lock(OSUP_MUTEX_EGL_DISPLAYS);
  for (eglp_display& display : displays) {
    if (display.state == DisplayState::Uninitialized && !display.device && !display.terminating) {
      displays.remove(display);
      delete &display;
    }
  }
}

// Fork handling. The forking thread takes every lock of this file's order, so that the child inherits each free and
// what it guards whole, and both processes then let them go. The display list holds still meanwhile, since it changes
// only under the first of them. docs/architecture.md says how the library's fork handlers fit together.
constexpr osup_static_mutex kLocksBeforeDisplays[] = {OSUP_MUTEX_EGL_INITIALIZE, OSUP_MUTEX_EGL_OBJECTS};
constexpr osup_static_mutex kLocksAfterDisplays[] = {OSUP_MUTEX_EGL_PIXMAPS, OSUP_MUTEX_EGL_THREADS,
                                                     OSUP_MUTEX_EGL_DISPLAYS};

std::array<std::mutex*, 5> locks_of(eglp_display& display) {
  return {&display.surfaces_mutex, &display.contexts_mutex, &display.images_mutex, &display.syncs_mutex,
          &display.mutex};
}

void before_fork() {
  for (osup_static_mutex index : kLocksBeforeDisplays) osup_mutex_lock(osup_mutex_static_get(index));
  for (eglp_display& display : displays) {
    for (std::mutex* mutex : locks_of(display)) mutex->lock();
  }
  for (osup_static_mutex index : kLocksAfterDisplays) osup_mutex_lock(osup_mutex_static_get(index));
}

void after_fork_in_parent() {
  for (osup_static_mutex index : kLocksAfterDisplays | std::views::reverse)
    osup_mutex_unlock(osup_mutex_static_get(index));
  for (eglp_display& display : displays) {
    for (std::mutex* mutex : locks_of(display) | std::views::reverse) mutex->unlock();
  }
  for (osup_static_mutex index : kLocksBeforeDisplays | std::views::reverse)
    osup_mutex_unlock(osup_mutex_static_get(index));
}

// The child has its parent's objects without the device and the threads behind them, so it cannot destroy them. It
// forgets them, and with them the calls that the other threads had in flight and any termination they had begun: each
// display is uninitialised here, and is set up afresh by eglInitialize.
void forget_inherited_objects(eglp_display& display) {
  (void)display.device.leak();
  display.terminating = false;
  remake_in_child(display.terminated);
  display.uses.forget_others();
  display.surfaces = {};
  display.contexts = {};
  display.images = {};
  display.syncs = {};
  display.current_bindings = 0;
  display.state = DisplayState::Uninitialized;
}

void after_fork_in_child() {
  for (eglp_display& display : displays) forget_inherited_objects(display);
  after_fork_in_parent();
  eglp_forget_other_threads();
}

// Registered as the library is loaded, before any lock of ours can be held, and after the layers beneath, whose
// locks come after ours.
bool handles_fork = false;
[[gnu::constructor]] void register_fork_handlers() {
  handles_fork = cmpbep_codegen_handle_fork() && cctx_handle_fork() &&
                 pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
}

void eglp_unload_callback(void*) {
  eglp_release_all_thread_states();
  for (eglp_display* display : eglp_all_displays()) {
    if (display->device) eglp_display_terminate(*display, DisplayState::Initialized);
  }
  eglp_forget_all_thread_states();
  forget_displays();
}

// The shared context is opened first, so that its unload callback runs after ours.
bool start_once() {
  static bool started = false;
  StaticLock lock(OSUP_MUTEX_EGL_INITIALIZE);
  if (!started)
    started = handles_fork && cctx_open_shared() && osup_register_unload_callback(eglp_unload_callback, nullptr) == 0;
  return started;
}

RefPtr<cctx_context> open_device(const eglp_display& display) {
  StaticLock lock(OSUP_MUTEX_EGL_DISPLAYS);
  return &display == displays.back() ? cctx_open_shared() : cctx_create_private();
}

bool set_up(eglp_display& display, RefPtr<cctx_context> device) {
  cmar_set_api_callback(*device, ApiClient::Egl, ApiHook::AfterSubmit, eglp_sync_api_callback);
  display.device = std::move(device);
  display.winsys_display = display.winsys->display_init(display.native, &display, nullptr);
  if (!display.winsys_display) {
    display.device.reset();
    return false;
  }
  display.extensions = eglp_display_build_extension_string(&display);
  display.protected_surfaces = eglp_extension_string_contains("EGL_EXT_protected_surface", display.extensions);
  display.protected_content = eglp_extension_string_contains("EGL_EXT_protected_content", display.extensions);
  if (display.winsys->get_config_attributes) {
    const egl_winsys_config_attribute* records = nullptr;
    EGLint count = 0;
    display.winsys->get_config_attributes(display.winsys_display, &records, &count);
    display.config_attributes = {records, static_cast<size_t>(count)};
  }
  eglp_display_build_configs(display);
  eglp_frame_saving_reset();
  return true;
}

void tear_down(eglp_display& display) {
  display.winsys->display_term(std::exchange(display.winsys_display, nullptr));
  display.configs = std::vector<eglp_config>();
  display.config_attributes = {};
  display.extensions = std::string();
  display.device.reset();
}

// The thread that ends the last binding of a terminated display frees what is left of it, and may still be doing so
// when the thread that terminated it initialises it again. That waits, and then sets the display up afresh.
void await_termination(eglp_display& display) {
  std::unique_lock lock(display.mutex);
  display.terminated.wait(lock, [&] { return !display.terminating; });
}

EGLint initialize(eglp_display& display) {
  for (;;) {
    await_termination(display);
    RefPtr<cctx_context> device = open_device(display);
    std::scoped_lock lock(display.contexts_mutex, display.mutex);
    // Another thread may have initialised it and begun to terminate it again meanwhile.
    if (display.terminating) continue;
    if (!device) return EGL_NOT_INITIALIZED;
    if (display.state == DisplayState::Initialized) return EGL_SUCCESS;
    display.blob_cache = {};
    if (display.state == DisplayState::Uninitialized && !set_up(display, std::move(device))) return EGL_NOT_INITIALIZED;
    display.state = DisplayState::Initialized;
    return EGL_SUCCESS;
  }
}

}  // namespace

eglp_display* eglp_display_find(EGLDisplay handle) {
  StaticLock lock(OSUP_MUTEX_EGL_DISPLAYS);
  return find_handle(displays, handle);
}

std::vector<eglp_display*> eglp_all_displays() {
  StaticLock lock(OSUP_MUTEX_EGL_DISPLAYS);
  std::vector<eglp_display*> all;
  for (eglp_display& display : displays) all.push_back(&display);
  return all;
}

EGLint eglp_display_acquire(EGLDisplay handle, RefPtr<eglp_display>& use) {
  eglp_display* display = eglp_display_find(handle);
  if (!display) return EGL_BAD_DISPLAY;
  std::lock_guard lock(display->mutex);
  if (display->state != DisplayState::Initialized) return EGL_NOT_INITIALIZED;
  display->uses.retain();
  use = RefPtr<eglp_display>::adopt(display);
  return EGL_SUCCESS;
}

void eglp_display_terminate(eglp_display& display, DisplayState from) {
  {
    StaticLock objects_lock(OSUP_MUTEX_EGL_OBJECTS);
    bool in_use = display.current_bindings != 0;
    SurfaceList surfaces;
    ContextList contexts;
    {
      std::scoped_lock lock(display.surfaces_mutex, display.contexts_mutex, display.images_mutex, display.syncs_mutex,
                            display.mutex);
      if (display.state != from) return;
      display.state = in_use ? DisplayState::Terminated : DisplayState::Uninitialized;
      display.terminating = !in_use;
      surfaces.splice_back(display.surfaces);
      contexts.splice_back(display.contexts);
      eglp_display_destroy_images(display);
      eglp_display_release_syncs(display);
    }
    eglp_display_destroy_surfaces(surfaces);
    eglp_display_destroy_contexts(contexts);
    if (in_use) return;
  }
  display.uses.drain();
  tear_down(display);
  std::lock_guard lock(display.mutex);
  display.terminating = false;
  display.terminated.notify_all();
}

cctx_context* eglp_display_get_device_context(EGLDisplay handle) {
  RefPtr<eglp_display> display;
  return eglp_display_acquire(handle, display) == EGL_SUCCESS ? display->device.get() : nullptr;
}

gles_context* eglp_display_lookup_context(EGLDisplay handle, EGLContext context_handle) {
  RefPtr<eglp_display> display;
  if (eglp_display_acquire(handle, display) != EGL_SUCCESS) return nullptr;
  RefPtr<eglp_context> context = eglp_context_acquire(*display, context_handle);
  return context ? context->gles : nullptr;
}

}  // namespace quor

using namespace quor;

EGLDisplay eglGetDisplay(EGLNativeDisplayType native) {
  EGLDisplay display = EGL_NO_DISPLAY;
  eglp_call([&](eglp_thread_state&) {
    const egl_winsys_implementation* winsys = egl_winsys_get_implementation();
    EGLBoolean acceptable = native == EGL_DEFAULT_DISPLAY;
    if (winsys->check_native_display) EGL_TRY(winsys->check_native_display(native, nullptr, &acceptable));
    if (acceptable) display = find_or_create(native, winsys);
    return EGL_SUCCESS;
  });
  return display;
}

// No platform has a name of its own here.
EGLDisplay eglGetPlatformDisplayEXT(EGLenum, void*, const EGLint*) {
  eglp_call([](eglp_thread_state&) { return EGL_BAD_PARAMETER; });
  return EGL_NO_DISPLAY;
}

EGLBoolean eglInitialize(EGLDisplay handle, EGLint* major, EGLint* minor) {
  return eglp_call([&](eglp_thread_state&) {
    if (!start_once()) return EGL_NOT_INITIALIZED;
    eglp_display* display = eglp_display_find(handle);
    if (!display) return EGL_BAD_DISPLAY;
    EGL_TRY(initialize(*display));
    if (major) *major = kMajorVersion;
    if (minor) *minor = kMinorVersion;
    return EGL_SUCCESS;
  });
}

EGLBoolean eglTerminate(EGLDisplay handle) {
  return eglp_call([&](eglp_thread_state&) {
    eglp_display* display = eglp_display_find(handle);
    if (!display) return EGL_BAD_DISPLAY;
    eglp_display_terminate(*display, DisplayState::Initialized);
    return EGL_SUCCESS;
  });
}
