/*
 * Creates, waits on, queries and destroys EGL sync objects, each backed by a GLES fence or a
 * native one. A handle is the object's address and counts only while the object is on its
 * display's list, which owns one reference. Waits and queries go through sync_call, which takes a
 * second reference under syncs_mutex and then runs its body without that mutex, so destroying a
 * sync during a wait cannot free it too early. The last entry points wait for whole APIs and use
 * no sync object.
 */
#include "egl/src/sync.h"

#include <GLES2/gl2.h>

#include "egl/src/display.h"

namespace quor {

static void ref_retain(eglp_sync* sync) { sync->references.retain(); }
static void ref_release(eglp_sync* sync) {
  if (sync->references.release()) cmem_delete(sync);
}

namespace {

// Errors have an order: a bad attribute or condition is reported before a missing context, and
// nothing is created until both checks have passed.
EGLint create_fence(eglp_context* context, const EGLint* requested, eglp_sync& sync) {
  // A fence starts unsignalled and takes no status: only the condition may be chosen.
  EGLint attributes[] = {EGL_SYNC_CONDITION_KHR, EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR, EGL_NONE};
  EGL_TRY(eglp_merge_attributes(requested, attributes));
  EGLint condition = eglp_get_attribute_value(attributes, EGL_SYNC_CONDITION_KHR);
  bool is_external = condition == EGL_SYNC_PRIOR_COMMANDS_IMPLICIT_EXTERNAL_OXU;
  if (!is_external && condition != EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR) return EGL_BAD_ATTRIBUTE;
  if (!context) return EGL_BAD_MATCH;
  sync.gles = gles_sync_create(
      *context->gles, is_external ? SyncCondition::ImplicitExternal : SyncCondition::PriorCommandsComplete, false);
  return require(sync.gles.get(), EGL_BAD_ALLOC);
}

// Takes one of two paths. Without a descriptor it makes a new fence behind the context's earlier
// commands; with one it wraps the application's fence. Both leave sync.gles null, which is how the
// other functions tell the two kinds of sync apart.
EGLint create_native_fence(eglp_context* context, const EGLint* requested, eglp_sync& sync) {
  EGLint attributes[] = {EGL_SYNC_NATIVE_FENCE_FD_ANDROID, EGL_NO_NATIVE_FENCE_FD_ANDROID, EGL_NONE};
  EGL_TRY(eglp_merge_attributes(requested, attributes));
  if (!context) return EGL_BAD_MATCH;
  int fd = eglp_get_attribute_value(attributes, EGL_SYNC_NATIVE_FENCE_FD_ANDROID);
  if (fd == EGL_NO_NATIVE_FENCE_FD_ANDROID) {
    // The GLES sync is only a means to get an event for the commands so far. It is dropped on
    // return, and the native fence built on its event is what stays. If either step fails,
    // sync.native is null and the result is EGL_BAD_ALLOC.
    RefPtr<gles_sync> prior = gles_sync_create(*context->gles, SyncCondition::PriorCommandsComplete, false);
    if (prior) sync.native = eglp_native_fence_from_event(*context, context->fence_stream, gles_sync_get_event(*prior));
    return require(sync.native.get(), EGL_BAD_ALLOC);
  }
  sync.condition = EGL_SYNC_NATIVE_FENCE_SIGNALED_ANDROID;
  sync.native = eglp_native_fence_from_fd(context->display, fd);
  if (!sync.native) return EGL_BAD_ATTRIBUTE;
  // The descriptor is closed only after the import has succeeded. On EGL_BAD_ATTRIBUTE the
  // application still owns it and must close it itself.
  osup_close_fd(fd);
  return EGL_SUCCESS;
}

// The frame of an entry point with `body(thread, sync)`. It holds no lock and no use of the display, so it may block.
template <typename Body>
EGLBoolean sync_call(EGLDisplay handle, EGLSyncKHR sync_handle, Body body) {
  // Declared before `sync` so that it is destroyed after it: if this call drops the last reference
  // to the sync, the device is still held while the sync is deleted.
  RefPtr<cctx_context> device;
  RefPtr<eglp_sync> sync;
  auto find = [&](eglp_thread_state&, eglp_display& display) {
    std::lock_guard lock(display.syncs_mutex);
    device = display.device;
    sync = RefPtr(find_handle(display.syncs, sync_handle));
    return require(sync.get(), EGL_BAD_PARAMETER);
  };
  // The lookup must succeed before the body runs, so `*sync` is never null there. An unknown
  // handle ends the call with EGL_BAD_PARAMETER.
  return eglp_display_call(handle, find) && eglp_call([&](eglp_thread_state& thread) { return body(thread, *sync); });
}

// Returns the EGL wait status, with EGL_FALSE for a failed wait. A flush needs a current context;
// without one the flag has no effect and the wait goes ahead.
EGLint client_wait(eglp_context* context, eglp_sync& sync, bool flush, EGLTimeKHR timeout) {
  if (sync.native) {
    if (context && flush) glFlush();
    return eglp_native_fence_wait(*sync.native, timeout);
  }
  // EGL_FOREVER_KHR becomes an empty limit, meaning no deadline, instead of being passed on as a
  // very large number of nanoseconds. A timeout of 0 stays 0 and only polls.
  std::optional<uint64_t> limit = timeout == EGL_FOREVER_KHR ? std::nullopt : std::optional(timeout);
  switch (gles_sync_client_wait(context && flush ? context->gles : nullptr, *sync.gles, limit, false)) {
    case SyncWait::TimeoutExpired: return EGL_TIMEOUT_EXPIRED_KHR;
    case SyncWait::Failed: return EGL_FALSE;
    default: return EGL_CONDITION_SATISFIED_KHR;
  }
}

Result server_wait(eglp_context& context, eglp_sync& sync) {
  if (sync.gles) return gles_sync_server_wait(*context.gles, *sync.gles, false);
  // Works on a duplicate, so the sync keeps its own descriptor and can be waited on again or
  // exported later.
  RefPtr<cmar_event> signalled = eglp_import_fence_fd(context, eglp_native_fence_dup(*sync.native));
  return signalled ? gles_transfer_wait_event(*context.gles, *signalled) : Result::OutOfMemory;
}

// Never blocks: a native fence is asked with a timeout of 0, so a pending one gives a status other
// than EGL_CONDITION_SATISFIED_KHR and counts as unsignalled.
bool is_signalled(eglp_sync& sync) {
  return sync.gles ? gles_sync_is_signalled(*sync.gles)
                   : eglp_native_fence_wait(*sync.native, 0) == EGL_CONDITION_SATISFIED_KHR;
}

}  // namespace

// Drops only the list's reference to each sync. One that a running sync_call still holds leaves
// the list here and is deleted when that call returns.
void eglp_display_release_syncs(eglp_display& display) {
  while (eglp_sync* sync = display.syncs.pop_front()) ref_release(sync);
}

}  // namespace quor

using namespace quor;

EGLSyncKHR eglCreateSyncKHR(EGLDisplay handle, EGLenum type, const EGLint* attributes) {
  EGLSyncKHR result = EGL_NO_SYNC_KHR;
  eglp_display_call(handle, [&](eglp_thread_state& thread, eglp_display& display) {
    if (type != EGL_SYNC_FENCE_KHR && type != EGL_SYNC_NATIVE_FENCE_ANDROID) return EGL_BAD_ATTRIBUTE;
    // The owning pointer deletes the half-built sync on every early return below, until release()
    // hands it to the list.
    cmem_ptr<eglp_sync> sync = cmem_make<eglp_sync>(display.heap());
    if (!sync) return EGL_BAD_ALLOC;
    EGL_TRY((type == EGL_SYNC_FENCE_KHR ? create_fence : create_native_fence)(thread.context, attributes, *sync));
    std::lock_guard lock(display.syncs_mutex);
    // Checked with the mutex held, directly before the insertion, because the sync was built
    // without it. A display that has left the Initialized state gets no new entry.
    if (display.state != DisplayState::Initialized) return EGL_NOT_INITIALIZED;
    display.syncs.push_front(*sync);
    result = sync.release();
    return EGL_SUCCESS;
  });
  return result;
}

EGLBoolean eglDestroySyncKHR(EGLDisplay handle, EGLSyncKHR sync_handle) {
  return eglp_display_call(handle, [&](eglp_thread_state&, eglp_display& display) {
    std::lock_guard lock(display.syncs_mutex);
    eglp_sync* sync = find_handle(display.syncs, sync_handle);
    if (!sync) return EGL_BAD_PARAMETER;
    // Once off the list, the handle is no longer found, so destroying it a second time gives
    // EGL_BAD_PARAMETER. The object itself lives on while a wait holds it.
    display.syncs.remove(*sync);
    ref_release(sync);
    return EGL_SUCCESS;
  });
}

EGLint eglClientWaitSyncKHR(EGLDisplay display, EGLSyncKHR handle, EGLint flags, EGLTimeKHR timeout) {
  EGLint status = EGL_FALSE;
  sync_call(display, handle, [&](eglp_thread_state& thread, eglp_sync& sync) {
    status = client_wait(thread.context, sync, flags & EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, timeout);
    // A timeout is not an error: EGL_TIMEOUT_EXPIRED_KHR is returned with the error at
    // EGL_SUCCESS. If the lookup fails, this body never runs and `status` keeps its initial
    // EGL_FALSE.
    return require(status != EGL_FALSE, EGL_BAD_ALLOC);
  });
  return status;
}

EGLint eglWaitSyncKHR(EGLDisplay display, EGLSyncKHR handle, EGLint flags) {
  return sync_call(display, handle, [&](eglp_thread_state& thread, eglp_sync& sync) {
    if (!thread.context) return EGL_BAD_MATCH;
    if (flags != 0) return EGL_BAD_PARAMETER;
    return require(!failed(server_wait(*thread.context, sync)), EGL_BAD_ALLOC);
  });
}

EGLBoolean eglGetSyncAttribKHR(EGLDisplay display, EGLSyncKHR handle, EGLint name, EGLint* value) {
  return sync_call(display, handle, [&](eglp_thread_state&, eglp_sync& sync) {
    if (!value) return EGL_BAD_PARAMETER;
    switch (name) {
      case EGL_SYNC_TYPE_KHR: *value = sync.gles ? EGL_SYNC_FENCE_KHR : EGL_SYNC_NATIVE_FENCE_ANDROID; break;
      case EGL_SYNC_CONDITION_KHR: *value = sync.condition; break;
      case EGL_SYNC_STATUS_KHR: *value = is_signalled(sync) ? EGL_SIGNALED_KHR : EGL_UNSIGNALED_KHR; break;
      default: return EGL_BAD_ATTRIBUTE;
    }
    return EGL_SUCCESS;
  });
}

EGLint eglDupNativeFenceFDANDROID(EGLDisplay display, EGLSyncKHR handle) {
  UniqueFd fd;
  sync_call(display, handle, [&](eglp_thread_state&, eglp_sync& sync) {
    if (!sync.native) return EGL_BAD_PARAMETER;
    // Flushes first, so that commands the fence depends on are not left queued in the current
    // context when the descriptor goes to another user.
    glFlush();
    fd = eglp_native_fence_dup(*sync.native);
    return require(bool(fd), EGL_BAD_PARAMETER);
  });
  // Ownership passes to the application; otherwise the descriptor would be closed as `fd` goes out
  // of scope.
  return fd.leak();
}

EGLBoolean eglWaitClient() {
  eglp_call([](eglp_thread_state& thread) {
    if (thread.context) glFinish();
    return EGL_SUCCESS;
  });
  return EGL_TRUE;
}

// GLES is the only client API.
EGLBoolean eglWaitGL() { return eglWaitClient(); }

EGLBoolean eglWaitNative(EGLint engine) {
  return eglp_call([&](eglp_thread_state& thread) {
    RefPtr<eglp_display> display;
    if (eglp_display_acquire(eglp_current_display(), display) != EGL_SUCCESS) return EGL_SUCCESS;
    // A window system without a wait_native hook counts as having waited. The GLES side is still
    // told below when the hook fails, and only then is the failure reported.
    bool waited =
        !display->winsys->wait_native || display->winsys->wait_native(display->winsys_display, engine) == EGL_TRUE;
    gles_wait_native(*thread.context->gles);
    return require(waited, EGL_BAD_PARAMETER);
  });
}
