/*
 * Keeps one state per application thread in a thread-local slot and on one of two lists.
 * eglp_get_thread_state makes the state on first use and puts it on thread_states;
 * eglp_release_all_thread_states ends its bindings and moves it to released_states, from which the
 * thread's next call takes it back. OSUP_MUTEX_EGL_THREADS guards the lists, and bindings are
 * ended outside it, under OSUP_MUTEX_EGL_OBJECTS. A state is freed at thread exit, by
 * eglReleaseThread, at the last step of unloading or in a forked child.
 */
#include "egl/src/thread_state.h"

#include "egl/src/display.h"
#include "egl/src/extensions.h"

namespace quor {
namespace {

// All are guarded by OSUP_MUTEX_EGL_THREADS. A released state waits for its thread's next call or exit.
using ThreadStateList = IntrusiveList<eglp_thread_state, &eglp_thread_state::link>;
ThreadStateList thread_states;
ThreadStateList released_states;
bool exit_callback_installed = false;

// The thread library has already emptied the slot. What the teardown calls must find this state, not make another.
void eglp_thread_exit_callback(void* thread) {
  osup_thread_data_set(thread);
  eglp_free_thread_state(static_cast<eglp_thread_state*>(thread));
}

void end_bindings(eglp_thread_state& thread, bool teardown) {
  if (!thread.context) return;
  // Fetched before the unbinding, which sets thread.context to null.
  eglp_display& display = thread.context->display;
  {
    StaticLock lock(OSUP_MUTEX_EGL_OBJECTS);
    if (!teardown) gles_egl_flush(*thread.context->gles, false);
    eglp_thread_unbind(thread, teardown);
  }
  eglp_display_terminate(display, DisplayState::Terminated);
}

// Moves one state at a time, so the caller can end its bindings without holding the threads mutex.
eglp_thread_state* take_listed_state() {
  StaticLock lock(OSUP_MUTEX_EGL_THREADS);
  eglp_thread_state* thread = thread_states.pop_front();
  if (!thread) return nullptr;
  thread->listed = false;
  released_states.push_front(*thread);
  return thread;
}

}  // namespace

eglp_thread_state* eglp_get_thread_state() {
  auto* thread = static_cast<eglp_thread_state*>(osup_thread_data_get());
  // The usual path takes no lock. A state that is present but not listed was released by
  // eglp_release_all_thread_states and must be put back on thread_states below.
  if (thread && thread->listed) return thread;

  StaticLock lock(OSUP_MUTEX_EGL_THREADS);
  if (!thread) {
    if (!std::exchange(exit_callback_installed, true)) osup_thread_callback_set(eglp_thread_exit_callback);
    std::unique_ptr<eglp_thread_state> fresh(new (std::nothrow) eglp_thread_state);
    // On failure `fresh` frees the new state. The registry hold is given back by hand only when
    // the slot could not be set, as that is the one failure after it was taken.
    if (!fresh || eglp_registry_acquire() != EGL_SUCCESS) return nullptr;
    if (!osup_thread_data_set(fresh.get())) {
      eglp_registry_release();
      return nullptr;
    }
    thread = fresh.release();
  } else {
    released_states.remove(*thread);
  }
  thread_states.push_front(*thread);
  thread->listed = true;
  return thread;
}

void eglp_free_thread_state(eglp_thread_state* thread) {
  // Comes first, while the slot still holds the state, so that calls made during the unbinding
  // find it there.
  end_bindings(*thread, false);
  {
    StaticLock lock(OSUP_MUTEX_EGL_THREADS);
    eglp_registry_release();
    (thread->listed ? thread_states : released_states).remove(*thread);
  }
  // Emptied before the delete, so no later call on this thread can find a dangling pointer.
  osup_thread_data_set(nullptr);
  delete thread;
}

void eglp_release_all_thread_states() {
  {
    StaticLock lock(OSUP_MUTEX_EGL_THREADS);
    eglp_registry_release();
  }
  while (eglp_thread_state* thread = take_listed_state()) {
    end_bindings(*thread, true);
    // The state may serve its thread again, and the next eglGetError should not report an error
    // from before the release.
    thread->error = EGL_SUCCESS;
  }
}

void eglp_forget_all_thread_states() {
  eglp_release_all_thread_states();
  StaticLock lock(OSUP_MUTEX_EGL_THREADS);
  // The callback goes before the states do; a thread that exited later would otherwise hand it a
  // state already deleted.
  osup_thread_callback_unset();
  exit_callback_installed = false;
  while (eglp_thread_state* thread = released_states.pop_front()) delete thread;
  osup_thread_data_set(nullptr);
  eglp_registry_unload();
}

void eglp_forget_other_threads() {
  auto* own = static_cast<eglp_thread_state*>(osup_thread_data_get());
  StaticLock lock(OSUP_MUTEX_EGL_THREADS);
  for (ThreadStateList* list : {&thread_states, &released_states}) {
    for (eglp_thread_state& thread : *list) {
      if (&thread == own) continue;
      list->remove(thread);
      eglp_registry_release();
      delete &thread;
    }
  }
  if (!own) return;
  // The pointers are simply cleared, not unbound through eglp_thread_unbind, because that would
  // touch the context and surfaces.
  own->context = nullptr;
  own->draw = own->read = nullptr;
  gles_set_current_context(nullptr);
}

void eglp_thread_unbind(eglp_thread_state& thread, bool teardown) {
  eglp_context_release_current(*std::exchange(thread.context, nullptr), teardown);
  eglp_surface* read = std::exchange(thread.read, nullptr);
  eglp_surface* draw = std::exchange(thread.draw, nullptr);
  if (read) eglp_surface_unbind_current(*read);
  // A surface bound to both sides is unbound once, and nothing happens when both are null.
  if (draw != read) eglp_surface_unbind_current(*draw);
  gles_set_current_context(nullptr);
}

// Reads the slot directly, so asking never creates a state: a thread that has made no EGL call
// gets null.
eglp_context* eglp_current_context() {
  auto* thread = static_cast<eglp_thread_state*>(osup_thread_data_get());
  return thread ? thread->context : nullptr;
}

eglp_display* eglp_current_display() {
  eglp_context* context = eglp_current_context();
  return context ? &context->display : nullptr;
}

}  // namespace quor

using namespace quor;

EGLint eglGetError() {
  eglp_thread_state* thread = eglp_get_thread_state();
  // Reading resets the error: after a failure with EGL_BAD_MATCH the first call returns that and
  // the second EGL_SUCCESS.
  return thread ? std::exchange(thread->error, EGL_SUCCESS) : EGL_BAD_ALLOC;
}

EGLBoolean eglBindAPI(EGLenum api) {
  return eglp_call([&](eglp_thread_state&) { return require(api == EGL_OPENGL_ES_API, EGL_BAD_PARAMETER); });
}

EGLenum eglQueryAPI() {
  return eglp_call([](eglp_thread_state&) { return EGL_SUCCESS; }) ? EGL_OPENGL_ES_API : EGL_NONE;
}

EGLBoolean eglReleaseThread() {
  // Reads the slot itself, since eglp_get_thread_state would make a state just to free it.
  if (void* thread = osup_thread_data_get()) eglp_free_thread_state(static_cast<eglp_thread_state*>(thread));
  return EGL_TRUE;
}
