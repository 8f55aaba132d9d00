// An EGL context: a GLES context, with what is needed to bind it and to make fences of its work.
#pragma once

#include "egl/src/egl.h"
#include "egl/src/use_count.h"
#include "gles/context/egl_interface.h"

namespace quor {

struct eglp_display;

struct eglp_context {
  explicit eglp_context(eglp_display& display) : display(display) {}
  ~eglp_context();

  eglp_display& display;
  ListLink<eglp_context> link;
  UseCount uses;  // The owner's, one for a binding, and one for each call in flight.
  EGLint config_id = 0;
  gles_context_options options;
  gles_context* gles = nullptr;
  RefPtr<cmar_queue> queue;  // For the commands of native fences.
  UniqueFd fence_stream;     // May be missing.

  // Guarded by OSUP_MUTEX_EGL_OBJECTS.
  bool is_current = false;
  bool was_current = false;
  bool is_destroyed = false;  // It is off the display's list, and goes when its binding ends.
};

using ContextList = IntrusiveList<eglp_context, &eglp_context::link>;

inline void eglp_context_retain(eglp_context& context) { context.uses.retain(); }
inline void ref_retain(eglp_context* context) { eglp_context_retain(*context); }
inline void ref_release(eglp_context* context) { context->uses.release(); }

// Null unless the handle is one of the display's contexts.
RefPtr<eglp_context> eglp_context_acquire(eglp_display& display, EGLContext handle);

// For these three the objects mutex is held. With `teardown` no further work is handed to the GPU.
void eglp_context_bind_current(eglp_context& context);
void eglp_context_release_current(eglp_context& context, bool teardown);
void eglp_display_destroy_contexts(ContextList& detached);

// A stream on which the kernel makes native fences; empty when it cannot.
UniqueFd eglp_create_fence_stream(eglp_display& display, const void* owner);

extern "C" void egl_register_gles_blob_cache_callbacks(EGLDisplay display, EGLSetBlobFuncANDROID set,
                                                       EGLGetBlobFuncANDROID get);

}  // namespace quor
