// Sync objects: a GLES fence, or a native one.
#pragma once

#include "egl/src/native_fence.h"

namespace quor {

// A wait holds a reference, so that the object outlives its handle.
struct eglp_sync {
  RefCount references;
  ListLink<eglp_sync> link;
  EGLint condition = EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR;
  // Exactly one of the two.
  RefPtr<gles_sync> gles;
  RefPtr<eglp_native_fence> native;
};

// The syncs mutex is held.
void eglp_display_release_syncs(eglp_display& display);
// The command runtime calls it with a native fence's `ready` when it has submitted the fence's job.
void eglp_sync_api_callback(void* ready);

}  // namespace quor
