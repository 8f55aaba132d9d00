// What EGL keeps for each application thread.
#pragma once

#include "cutils/list.h"
#include "egl/src/egl.h"

namespace quor {

struct eglp_context;
struct eglp_display;
struct eglp_surface;

struct eglp_thread_state {
  // Notes the outcome of a call, and gives what most calls return.
  EGLBoolean report(EGLint outcome) {
    error = outcome;
    return outcome == EGL_SUCCESS;
  }

  eglp_context* context = nullptr;
  eglp_surface* read = nullptr;
  eglp_surface* draw = nullptr;
  EGLint error = EGL_SUCCESS;
  ListLink<eglp_thread_state> link;
  bool listed = false;
};

// Made on first use; null when memory ran out.
eglp_thread_state* eglp_get_thread_state();
// Flushes and ends its bindings. For the state's own thread.
void eglp_free_thread_state(eglp_thread_state* thread);
// Ends the bindings of all threads, without flushing. For the unloading of the library.
void eglp_release_all_thread_states();
// The same, and frees every thread's state. For the last step of unloading, after which no thread reads its slot.
void eglp_forget_all_thread_states();

// For a forked child, whose only thread is the calling one: frees the states of the parent's other threads, and ends
// the calling thread's bindings, which were to objects that the child has forgotten.
void eglp_forget_other_threads();

// The calling thread's context, or its display; null without one.
eglp_context* eglp_current_context();
eglp_display* eglp_current_display();

// Ends the thread's bindings; the objects mutex is held. With `teardown` the calling thread need not be that one.
void eglp_thread_unbind(eglp_thread_state& thread, bool teardown);

}  // namespace quor
