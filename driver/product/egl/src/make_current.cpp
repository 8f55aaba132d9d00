// Binding a context and its surfaces to the calling thread.
#include "egl/src/display.h"
#include "egl/src/window.h"

namespace quor {
namespace {

struct Binding {
  RefPtr<eglp_context> context;
  RefPtr<eglp_surface> draw, read;  // Both or neither.
};

EGLint validate(const eglp_thread_state& thread, eglp_display& display, EGLSurface draw, EGLSurface read,
                EGLContext context, Binding& binding) {
  if (!context || !draw != !read) return EGL_BAD_MATCH;
  if (display.state != DisplayState::Initialized) return EGL_NOT_INITIALIZED;
  if (draw) {
    EGL_TRY(eglp_surface_acquire(display, draw, binding.draw));
    EGL_TRY(eglp_surface_acquire(display, read, binding.read));
    if (draw != read && eglp_surface_is_protected(*binding.read) && !eglp_surface_is_protected(*binding.draw))
      return EGL_BAD_ACCESS;
    if (binding.draw->pbuffer.is_bound || binding.read->pbuffer.is_bound) return EGL_BAD_ACCESS;
  }
  binding.context = eglp_context_acquire(display, context);
  if (!binding.context) return EGL_BAD_CONTEXT;
  if (binding.context->is_current && binding.context != thread.context) return EGL_BAD_ACCESS;
  for (eglp_surface* surface : {binding.draw.get(), binding.read.get()}) {
    if (surface && surface->is_current && surface != thread.draw && surface != thread.read) return EGL_BAD_ACCESS;
  }
  return EGL_SUCCESS;
}

// Work for a surface that has been destroyed is of no interest, so it may fail.
EGLint flush_old_binding(eglp_thread_state& thread) {
  if (!thread.context) return EGL_SUCCESS;
  gles_context& gles = *thread.context->gles;
  if (thread.draw && thread.draw->is_window() && thread.draw->render_buffer == EGL_SINGLE_BUFFER) {
    eglp_window_leave_single_buffer(*thread.draw, gles);
  }
  return require(gles_egl_flush(gles, false) || (thread.draw && thread.draw->is_destroyed), EGL_BAD_ALLOC);
}

gles_drawable_binding describe(const eglp_surface* surface) {
  if (!surface) return {};
  const eglp_config& config = surface->config;
  return {.frame = surface->frame,
          .red_bits = uint8_t(config.red_size),
          .green_bits = uint8_t(config.green_size),
          .blue_bits = uint8_t(config.blue_size),
          .alpha_bits = uint8_t(config.alpha_size),
          .depth_bits = uint8_t(config.depth_size),
          .stencil_bits = uint8_t(config.stencil_size),
          .samples = uint8_t(config.samples),
          .srgb = surface->is_srgb};
}

void bind(eglp_thread_state& thread, const Binding& binding) {
  eglp_context& context = *binding.context;
  thread.context = &context;
  thread.draw = binding.draw.get();
  thread.read = binding.read.get();
  gles_set_current_context(context.gles);
  gles_make_current_bind(*context.gles, describe(thread.draw), describe(thread.read));
  for (eglp_surface* surface : {thread.draw, thread.read}) {
    if (!surface) continue;
    eglp_surface_bind_current(*surface);
    if (surface->target()) eglp_set_surface_transforms(thread, *surface);
    if (surface->is_window() && !surface->window.is_acquired) eglp_window_await_acquisition(thread, *surface);
  }
  if (!context.was_current) {
    cobj_extent size = thread.draw ? eglp_surface_get_size(*thread.draw) : cobj_extent();
    gles_make_current_viewport(*context.gles, size.width, size.height);
  }
  eglp_context_bind_current(context);
  if (thread.draw && thread.draw->window.requested_render_buffer == EGL_SINGLE_BUFFER) {
    eglp_window_enter_single_buffer(*thread.draw, *context.gles);
  }
}

// The binding ends even when its work cannot be flushed.
EGLint release(eglp_thread_state& thread) {
  StaticLock lock(OSUP_MUTEX_EGL_OBJECTS);
  EGLint outcome = flush_old_binding(thread);
  if (thread.context) eglp_thread_unbind(thread, false);
  return outcome;
}

EGLint switch_to(eglp_thread_state& thread, EGLDisplay handle, EGLSurface draw, EGLSurface read, EGLContext context) {
  RefPtr<eglp_display> display;
  EGL_TRY(eglp_display_acquire(handle, display));
  StaticLock lock(OSUP_MUTEX_EGL_OBJECTS);
  Binding binding;
  EGL_TRY(validate(thread, *display, draw, read, context, binding));
  EGL_TRY(flush_old_binding(thread));
  if (thread.context) eglp_thread_unbind(thread, false);
  bind(thread, binding);
  return EGL_SUCCESS;
}

template <typename Handle>
Handle query_current(Handle (*get)(eglp_thread_state&)) {
  eglp_thread_state* thread = eglp_get_thread_state();
  return thread && thread->report(EGL_SUCCESS) ? get(*thread) : nullptr;
}

}  // namespace
}  // namespace quor

using namespace quor;

EGLBoolean eglMakeCurrent(EGLDisplay handle, EGLSurface draw, EGLSurface read, EGLContext context) {
  return eglp_call([&](eglp_thread_state& thread) {
    if (!eglp_display_is_valid(handle)) return EGL_BAD_DISPLAY;
    eglp_display* old_display = eglp_current_display();
    EGLint outcome = draw || read || context ? switch_to(thread, handle, draw, read, context) : release(thread);
    if (old_display) eglp_display_terminate(*old_display, DisplayState::Terminated);
    return outcome;
  });
}

EGLContext eglGetCurrentContext() {
  return query_current<EGLContext>([](eglp_thread_state& thread) -> EGLContext { return thread.context; });
}

EGLDisplay eglGetCurrentDisplay() {
  return query_current<EGLDisplay>([](eglp_thread_state&) -> EGLDisplay { return eglp_current_display(); });
}

EGLSurface eglGetCurrentSurface(EGLint side) {
  EGLSurface surface = EGL_NO_SURFACE;
  eglp_call([&](eglp_thread_state& thread) {
    if (side != EGL_DRAW && side != EGL_READ) return EGL_BAD_PARAMETER;
    surface = side == EGL_DRAW ? thread.draw : thread.read;
    return EGL_SUCCESS;
  });
  return surface;
}
