// Fences, for GL's sync objects and for EGL's. A fence is the event behind all that its context had submitted.
#include "cctx/context.h"
#include "gles/context/modules.h"
#include "gles/context/sync/transfer.h"

namespace quor {

// The memory of a share group's sync objects. EGL may keep a sync after the last context of its group has gone, so
// every sync holds a reference to the pool it came from.
struct gles_sync_pool {
  RefCount references;  // The share group's, and one for each sync taken from the pool.
  cmem_pool pool;
};

void gles_sync_pool_destroy(gles_sync_pool* holder) { cmem_delete(holder); }
void ref_retain(gles_sync_pool* holder) { holder->references.retain(); }
void ref_release(gles_sync_pool* holder) {
  if (holder->references.release()) gles_sync_pool_destroy(holder);
}

// A fence is signalled by the completion callback of its event, never by asking the GPU. Until the callback has run,
// it holds a reference of its own.
struct gles_sync final : gles_object {
  gles_sync(GLuint name, RefPtr<cmar_event> event, gles_sync_pool& holder, gles_transfer_state& transfer)
      : gles_object(name), event(std::move(event)), holder(&holder), transfer(&transfer) {}
  void destroy() override;

  const RefPtr<cmar_event> event;
  std::atomic<bool> signalled = false;  // Set once, whatever the event's final status.
  RefPtr<gles_sync_pool> holder;
  // Of the context that made it, whose glFinish waits for the callback.
  RefPtr<gles_transfer_state> transfer;
};

// Releases the event and the label, and gives the memory back to the pool, then drops the references on the pool and
// on the transfer state, either of which may go with it.
void gles_sync_destroy(gles_sync* sync) {
  RefPtr<gles_sync_pool> holder = std::move(sync->holder);
  RefPtr<gles_transfer_state> transfer = std::move(sync->transfer);
  cmem_pool_delete(sync);
}

void gles_sync::destroy() { gles_sync_destroy(this); }

Result gles_share_group_syncs_init(gles_context& ctx, gles_share_group& group) {
  auto holder = RefPtr<gles_sync_pool>::adopt(cmem_new<gles_sync_pool>(ctx.heap));
  if (!holder) return Result::OutOfMemory;
  TRY(cmem_pool_init(holder->pool, ctx.device, sizeof(gles_sync), {MemChannel::GlesHost}));
  TRY(gles_ns_init(ctx, group.syncs));
  group.sync_pool = holder.leak();
  return Result::Ok;
}

void gles_share_group_syncs_term(gles_share_group& group) {
  gles_ns_term(group.syncs);
  ref_release(std::exchange(group.sync_pool, nullptr));
}

namespace {

constexpr uint64_t kLongestWaitNs = std::chrono::nanoseconds(std::chrono::days(1)).count();

RefPtr<cmar_event> gles_transfer_enqueue_barrier(gles_context& ctx, std::span<cmar_event* const> waits,
                                                 const cmar_deplist* callbacks = nullptr) {
  cmar_queue& queue = *ctx.transfer->queue;
  RefPtr<cmar_event> event;
  Result result =
      cmar_enqueue_command_array(queue, cctx_get_gl_executor(ctx.device), waits, callbacks, &event, WaitKind::Data);
  return failed(result) || failed(cmar_queue_flush(queue)) ? nullptr : event;
}

// Completes the fence of an implicit-external sync as soon as the barrier runs, and drops the barrier's reference on
// it.
void gles_sync_implicit_callback(cmar_event*, EventStatus, void* fence) {
  cmar_event_signal(*RefPtr<cmar_event>::adopt(static_cast<cmar_event*>(fence)), EventStatus::Complete);
}

// Completes once the kernel driver has the work, which is all that implicit synchronisation needs.
RefPtr<cmar_event> submission_of(gles_context& ctx, std::span<cmar_event* const> waits) {
  RefPtr<cmar_event> submitted = cmar_event_create(ctx.device);
  cmar_deplist_ptr callbacks = cmar_deplist_get(ctx.device);
  if (!submitted || !callbacks ||
      failed(cmar_deplist_add(*callbacks, EventStatus::Running, gles_sync_implicit_callback, submitted.get())))
    return nullptr;
  ref_retain(submitted.get());
  if (gles_transfer_enqueue_barrier(ctx, waits, callbacks.get())) return submitted;
  ref_release(submitted.get());
  return nullptr;
}

RefPtr<cmar_event> fence_event(gles_context& ctx, SyncCondition condition, bool may_swap) {
  if (failed(ctx.framebuffer_hooks->flush(ctx, may_swap))) return nullptr;
  gles_retire_finished_work(ctx);
  std::vector<cmar_event*> waits;
  for (RefPtr<cmar_event>& event : ctx.transfer->pending) waits.push_back(event.get());
  if (waits.empty()) {
    RefPtr<cmar_event> event = cmar_event_create(ctx.device);
    if (event) cmar_event_signal(*event, EventStatus::Complete);
    return event;
  }
  if (condition == SyncCondition::ImplicitExternal) return submission_of(ctx, waits);
  return waits.size() == 1 ? RefPtr(waits.front()) : gles_transfer_enqueue_barrier(ctx, waits);
}

// Runs on whichever thread completes the event, also when it fails.
void gles_sync_signal_callback(cmar_event*, EventStatus, void* data) {
  auto sync = RefPtr<gles_sync>::adopt(static_cast<gles_sync*>(data));
  sync->signalled.store(true, std::memory_order_release);
  sync->transfer->callbacks.ended();
}

// A fence with the caller's reference, or null when memory ran out.
gles_sync* new_fence(gles_context& ctx, GLuint name, RefPtr<cmar_event> event) {
  if (!event) return nullptr;
  gles_sync_pool& holder = *ctx.share_group->sync_pool;
  auto sync = RefPtr<gles_sync>::adopt(cmem_pool_new<gles_sync>(holder.pool, name, event, holder, *ctx.transfer));
  if (!sync) return nullptr;
  ctx.transfer->callbacks.started();
  // The callback's reference. An event that is already complete runs the callback here.
  ref_retain(sync.get());
  if (!failed(cmar_event_add_callback(*event, gles_sync_signal_callback, sync.get()))) return sync.leak();
  ref_release(sync.get());
  ctx.transfer->callbacks.ended();
  return nullptr;
}

GLuint name_of(GLsync handle) {
  auto name = reinterpret_cast<uintptr_t>(handle);
  return name <= UINT32_MAX ? name : 0;
}

RefPtr<gles_sync> find_sync(gles_context& ctx, GLsync handle) {
  gles_object_namespace& ns = ctx.share_group->syncs;
  std::unique_lock lock(ns.mutex);
  RefPtr sync(static_cast<gles_sync*>(gles_ns_find<gles_object>(ns, name_of(handle))));
  lock.unlock();
  if (!sync) gles_set_error(ctx, GL_INVALID_VALUE, Message::BadSync);
  return sync;
}

// 0 when memory ran out.
GLuint name_fence(gles_context& ctx, RefPtr<cmar_event> event) {
  gles_object_namespace& ns = ctx.share_group->syncs;
  std::scoped_lock lock(ns.mutex);
  GLuint name;
  if (!gles_ns_gen_names(ns, {&name, 1})) return 0;
  gles_object* sync = new_fence(ctx, name, std::move(event));
  if (sync && gles_ns_insert(ns, name, sync)) return name;
  gles_object_release(sync);
  gles_ns_delete_name(ns, name);
  return 0;
}

}  // namespace

void ref_retain(gles_sync* sync) { sync->references.retain(); }

void ref_release(gles_sync* sync) { gles_object_release(sync); }

RefPtr<gles_sync> gles_sync_create(gles_context& ctx, SyncCondition condition, bool may_swap) {
  return RefPtr<gles_sync>::adopt(new_fence(ctx, 0, fence_event(ctx, condition, may_swap)));
}

bool gles_sync_is_signalled(const gles_sync& sync) { return sync.signalled.load(std::memory_order_acquire); }

cmar_event& gles_sync_get_event(const gles_sync& sync) { return *sync.event; }

SyncWait gles_sync_client_wait(gles_context* ctx_to_flush, gles_sync& sync, std::optional<uint64_t> timeout_ns,
                               bool may_swap) {
  if (gles_sync_is_signalled(sync)) return SyncWait::AlreadySignalled;
  if (ctx_to_flush && failed(ctx_to_flush->framebuffer_hooks->flush(*ctx_to_flush, may_swap))) return SyncWait::Failed;
  if (timeout_ns == 0) return SyncWait::TimeoutExpired;
  EventStatus status;
  if (!timeout_ns)
    status = cmar_event_wait(*sync.event);
  else if (failed(cmar_event_wait_timeout(*sync.event, &status, std::min(*timeout_ns, kLongestWaitNs))))
    return SyncWait::TimeoutExpired;
  // The wait returns after the event's callbacks have run, so a fence that completed is signalled by now.
  return is_error(status) || !gles_sync_is_signalled(sync) ? SyncWait::Failed : SyncWait::Satisfied;
}

Result gles_transfer_wait_event(gles_context& ctx, cmar_event& event) {
  if (cmar_event_get_status(event) == EventStatus::Complete) return Result::Ok;
  cmar_event* waits[] = {&event, gles_transfer_dependency(ctx)};
  RefPtr<cmar_event> barrier = gles_transfer_enqueue_barrier(ctx, {waits, waits[1] ? 2u : 1u});
  if (!barrier) return Result::OutOfMemory;
  ctx.transfer->last_wait = barrier;
  ctx.framebuffer_hooks->wait_changed(ctx);
  return gles_track_pending_gpu_callback(ctx, *barrier);
}

Result gles_sync_server_wait(gles_context& ctx, gles_sync& sync, bool may_swap) {
  if (gles_sync_is_signalled(sync)) return Result::Ok;
  TRY(ctx.framebuffer_hooks->flush(ctx, may_swap));
  return gles_transfer_wait_event(ctx, *sync.event);
}

void gles_sync_with_object_label(gles_context& ctx, GLuint name, const gles_label_visitor& visit) {
  gles_ns_with_object_label(ctx.share_group->syncs, name, visit);
}

GLsync gles_fence_sync(gles_context& ctx, GLenum condition, GLbitfield flags) {
  if (condition != GL_SYNC_GPU_COMMANDS_COMPLETE)
    return gles_refuse<GLsync>(ctx, GL_INVALID_ENUM, Message::BadSyncCondition);
  if (flags != 0) return gles_refuse<GLsync>(ctx, GL_INVALID_VALUE, Message::BadSyncFlags);
  RefPtr<cmar_event> event = fence_event(ctx, SyncCondition::PriorCommandsComplete, true);
  uintptr_t name = event ? name_fence(ctx, event) : 0;
  if (name == 0) gles_report_failure(ctx, Result::OutOfMemory);
  return reinterpret_cast<GLsync>(name);
}

void gles_delete_sync(gles_context& ctx, GLsync handle) {
  if (!handle) return;
  gles_object_namespace& ns = ctx.share_group->syncs;
  std::unique_lock lock(ns.mutex);
  auto sync = RefPtr<gles_object>::adopt(gles_ns_find<gles_object>(ns, name_of(handle)));
  gles_ns_delete_name(ns, name_of(handle));
  lock.unlock();
  if (!sync) gles_set_error(ctx, GL_INVALID_VALUE, Message::BadSync);
}

GLboolean gles_is_sync(gles_context& ctx, GLsync handle) {
  return gles_ns_has_object(ctx.share_group->syncs, name_of(handle));
}

GLenum gles_client_wait_sync(gles_context& ctx, GLsync handle, GLbitfield flags, GLuint64 timeout) {
  // In the order of SyncWait.
  constexpr GLenum kOutcomes[] = {GL_ALREADY_SIGNALED, GL_TIMEOUT_EXPIRED, GL_CONDITION_SATISFIED, GL_WAIT_FAILED};
  RefPtr<gles_sync> sync = find_sync(ctx, handle);
  if (!sync) return GL_WAIT_FAILED;
  if (flags & ~GL_SYNC_FLUSH_COMMANDS_BIT) {
    gles_set_error(ctx, GL_INVALID_VALUE, Message::BadSyncFlags);
    return GL_WAIT_FAILED;
  }
  return kOutcomes[to_underlying(gles_sync_client_wait(flags ? &ctx : nullptr, *sync, timeout, true))];
}

void gles_wait_sync(gles_context& ctx, GLsync handle, GLbitfield flags, GLuint64 timeout) {
  RefPtr<gles_sync> sync = find_sync(ctx, handle);
  if (!sync) return;
  if (flags != 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadSyncFlags);
  if (timeout != GL_TIMEOUT_IGNORED) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadSyncTimeout);
  gles_check(ctx, gles_sync_server_wait(ctx, *sync, true));
}

void gles_get_synciv(gles_context& ctx, GLsync handle, GLenum pname, GLsizei count, GLsizei* length, GLint* values) {
  RefPtr<gles_sync> sync = find_sync(ctx, handle);
  if (!sync) return;
  if (count < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadSync);
  GLint value;
  switch (pname) {
    case GL_OBJECT_TYPE: value = GL_SYNC_FENCE; break;
    case GL_SYNC_CONDITION: value = GL_SYNC_GPU_COMMANDS_COMPLETE; break;
    case GL_SYNC_STATUS: value = gles_sync_is_signalled(*sync) ? GL_SIGNALED : GL_UNSIGNALED; break;
    case GL_SYNC_FLAGS: value = 0; break;
    default: return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  }
  // The length counts the values written: none when there is no room.
  const bool writes = count > 0 && values;
  if (writes) *values = value;
  if (length) *length = writes ? 1 : 0;
}

}  // namespace quor
