#include "egl/src/native_fence.h"

#include <poll.h>

#include <cerrno>

#include "egl/src/display.h"

namespace quor {
namespace {

RefPtr<eglp_native_fence> new_fence(eglp_display& display) {
  return RefPtr<eglp_native_fence>::adopt(cmem_new<eglp_native_fence>(display.heap()));
}

// A command whose dependency failed is never submitted, and nobody may be left waiting for that.
void on_job_done(cmar_event*, EventStatus, void* data) {
  RefPtr<eglp_native_fence>::adopt(static_cast<eglp_native_fence*>(data))->ready.set();
}

// Has the kernel work on the fence's record, behind `after` when there is one.
RefPtr<cmar_event> enqueue_fence_job(eglp_context& context, gpu::SoftJobCode code, RefPtr<eglp_native_fence> fence,
                                     cmar_event* after) {
  cctx_context& device = *context.display.device;
  cmar_eventlist_ptr waits = cmar_eventlist_get(device);
  cmar_deplist_ptr callbacks = cmar_deplist_get(device);
  if (!waits || !callbacks || failed(cmar_eventlist_add(*waits, after, WaitKind::Data)) ||
      failed(cmar_deplist_add(*callbacks, EventStatus::Complete, on_job_done, fence.get()))) {
    return nullptr;
  }
  cmar_metadata metadata;
  metadata.soft_job = {code, reinterpret_cast<uintptr_t>(&fence->record)};
  cmar_metadata_set(metadata, ApiClient::Egl, &fence->ready);
  RefPtr<cmar_event> event;
  if (failed(cmar_enqueue_commands(*context.queue, cctx_get_gl_executor(device), nullptr, waits.get(), callbacks.get(),
                                   &metadata, &event))) {
    return nullptr;
  }
  (void)fence.leak();
  return failed(cmar_queue_flush(*context.queue)) ? nullptr : event;
}

// The last reference is gone: closes the fence's descriptor and frees the record.
void eglp_native_fence_destroy(eglp_native_fence* fence) {
  base_fence_close_checked(fence->record.fd);
  cmem_delete(fence);
}

}  // namespace

void ref_release(eglp_native_fence* fence) {
  if (fence->references.release()) eglp_native_fence_destroy(fence);
}

void eglp_sync_api_callback(void* ready) { static_cast<SyncObject*>(ready)->set(); }

RefPtr<eglp_native_fence> eglp_native_fence_from_fd(eglp_display& display, int fd) {
  RefPtr<eglp_native_fence> fence = new_fence(display);
  if (!fence || failed(base_fence_validate(*display.device, fence->record.fd, fd))) return nullptr;
  fence->ready.set();
  return fence;
}

RefPtr<eglp_native_fence> eglp_native_fence_from_event(eglp_context& context, const UniqueFd& stream,
                                                       cmar_event& event) {
  RefPtr<eglp_native_fence> fence = new_fence(context.display);
  if (!fence || !stream) return nullptr;
  fence->record = base_fence_init_from(stream.get());
  return enqueue_fence_job(context, gpu::SoftJobCode::FenceTrigger, fence, &event) ? fence : nullptr;
}

UniqueFd eglp_native_fence_dup(eglp_native_fence& fence) {
  fence.ready.wait();
  return fence.record.fd >= 0 ? UniqueFd(base_fence_dup(fence.record.fd)) : UniqueFd();
}

EGLint eglp_native_fence_wait(eglp_native_fence& fence, EGLTimeKHR timeout) {
  bool forever = timeout == EGL_FOREVER_KHR;
  if (!forever && !fence.ready.wait_for(timeout)) return EGL_TIMEOUT_EXPIRED_KHR;
  UniqueFd fd = eglp_native_fence_dup(fence);
  if (!fd) return EGL_FALSE;
  timespec limit{time_t(timeout / kNanosecondsPerSecond), long(timeout % kNanosecondsPerSecond)};
  pollfd request{fd.get(), POLLIN, 0};
  int count;
  do {
    count = ppoll(&request, 1, forever ? nullptr : &limit, nullptr);
  } while (count < 0 && (errno == EAGAIN || errno == EINTR));
  if (count == 0) return EGL_TIMEOUT_EXPIRED_KHR;
  return count < 0 || (request.revents & (POLLERR | POLLNVAL)) ? EGL_FALSE : EGL_CONDITION_SATISFIED_KHR;
}

UniqueFd eglp_export_fence_fd(eglp_context& context, const UniqueFd& stream, cmar_event& event) {
  RefPtr<eglp_native_fence> fence = eglp_native_fence_from_event(context, stream, event);
  return fence ? eglp_native_fence_dup(*fence) : UniqueFd();
}

RefPtr<cmar_event> eglp_import_fence_fd(eglp_context& context, UniqueFd fd) {
  RefPtr<eglp_native_fence> fence = eglp_native_fence_from_fd(context.display, fd.get());
  return fence ? enqueue_fence_job(context, gpu::SoftJobCode::FenceWait, fence, nullptr) : nullptr;
}

}  // namespace quor
