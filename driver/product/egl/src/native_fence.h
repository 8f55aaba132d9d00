// The kernel's fence descriptors, and how they are made from events and back.
#pragma once

#include "egl/src/context.h"

namespace quor {

struct eglp_native_fence {
  RefCount references;
  gpu::FenceRecord record{kClosedFence, kClosedFence};
  SyncObject ready;  // The kernel has seen the record, or never will.
};

inline void ref_retain(eglp_native_fence* fence) { fence->references.retain(); }
void ref_release(eglp_native_fence* fence);

// Null when the descriptor is no fence. It stays the caller's.
RefPtr<eglp_native_fence> eglp_native_fence_from_fd(eglp_display& display, int fd);
// A fence on the stream that is signalled with the event. Null on failure.
RefPtr<eglp_native_fence> eglp_native_fence_from_event(eglp_context& context, const UniqueFd& stream,
                                                       cmar_event& event);

// EGL_CONDITION_SATISFIED_KHR, EGL_TIMEOUT_EXPIRED_KHR, or EGL_FALSE on failure.
EGLint eglp_native_fence_wait(eglp_native_fence& fence, EGLTimeKHR timeout);
// Waits until the descriptor is known. Empty on failure.
UniqueFd eglp_native_fence_dup(eglp_native_fence& fence);

// The same conversions for plain descriptors. Both give an empty result on failure.
UniqueFd eglp_export_fence_fd(eglp_context& context, const UniqueFd& stream, cmar_event& event);
RefPtr<cmar_event> eglp_import_fence_fd(eglp_context& context, UniqueFd fd);

}  // namespace quor
