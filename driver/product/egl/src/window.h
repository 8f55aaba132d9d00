// The cycle of a window's frames: a buffer is acquired when GLES first needs it, rendered, flushed and presented.
#pragma once

#include "egl/src/surface.h"

namespace quor {

// Makes sure that the window has a buffer for this frame. GLES calls it with the surface, and so does EGL itself.
Result eglp_window_acquire_callback(void* surface);
// Has GLES call the above before it next uses the window, on whichever sides the thread has bound it.
void eglp_window_await_acquisition(const eglp_thread_state& thread, eglp_surface& surface);
// The error for a swap that could not get a buffer.
EGLint eglp_window_acquire_error(const eglp_surface& surface);
// Tells the thread's context how the surface's target is oriented.
Result eglp_set_surface_transforms(const eglp_thread_state& thread, const eglp_surface& surface);

// In single-buffer mode every flush presents. Both give false, and change nothing, when the window system refuses.
bool eglp_window_enter_single_buffer(eglp_surface& surface, gles_context& gles);
bool eglp_window_leave_single_buffer(eglp_surface& surface, gles_context& gles);

// The parts of the application's rectangles that lie on the surface.
std::vector<egl_rectangle> eglp_clip_damage(const EGLint* rectangles, EGLint count, cobj_extent extent);

}  // namespace quor
