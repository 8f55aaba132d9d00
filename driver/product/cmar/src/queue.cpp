/*
 * Creates queues, flushes them and frees them, by two counts. Clients share `references`; when the
 * last goes, the open batch is flushed and the one user that stood for them all is dropped, and
 * the queue is freed once its batches have dropped theirs too. Enqueuing gathers commands in the
 * open batch and their data under the open payload mark; a flush takes both under the queue's
 * mutex and posts the batch to the back end.
 */
#include "cmar/queue.h"

#include "cinstr/timeline.h"
#include "cmar/src/runtime.h"
#include "cutils/prefetch.h"

namespace quor {
namespace {

constexpr unsigned kPayloadChunkLog2 = 12;

}  // namespace

RefPtr<cmar_queue> cmar_create_queue(cctx_context& context, Flags<QueueFlag> flags, void* owner) {
  auto* queue = cmem_pool_new<cmar_queue>(context.cmar->queue_pool, context, flags, owner);
  if (!queue || failed(cmem_linear_init(queue->payloads, context, kPayloadChunkLog2, {MemChannel::CmarHost}))) {
    cmem_pool_delete(queue);
    return nullptr;
  }
  if (cinstr_tl_enabled()) cinstr_tl_queue_new(queue);
  return RefPtr<cmar_queue>::adopt(queue);
}

void ref_retain(cmar_queue* queue) { queue->references.retain(); }

void cmar_queue_release(cmar_queue* queue) {
  if (!queue || !queue->references.release()) return;
  // The flush comes first, so that commands enqueued but not yet flushed still run after their
  // client has let the queue go. Dropping the user first could free the queue under it.
  cmar_queue_flush(*queue);
  cmar_queue_drop_user(*queue);
}

void cmar_queue_drop_user(cmar_queue& queue) {
  if (!queue.users.release()) return;
  if (cinstr_tl_enabled()) cinstr_tl_queue_del(&queue);
  cmem_pool_delete(queue.spare_batch.exchange(nullptr, std::memory_order_acquire));
  cmem_pool_delete(&queue);
}

Result cmar_queue_flush(cmar_queue& queue) {
  cctx_context& context = queue.context;
  {
    std::lock_guard lock(queue.mutex);
    cmar_batch* batch = std::exchange(queue.open_batch, nullptr);
    if (!batch) return Result::Ok;
    batch->payload = std::exchange(queue.open_payload, nullptr);
    uint64_t opening = batch->opening;  // Once posted, the batch is the back end's.
    // Posted while the mutex is held, so that two threads that flush the same queue post its
    // batches in the order in which they were opened.
    cmar_post_message(context, batch->flush_message);
    context.cmar->open_batches.fetch_sub(1, std::memory_order_relaxed);
    // Unless a later batch has been opened since, those still open are older: no sign of a client's enqueuing.
    context.cmar->last_batch_opened.compare_exchange_strong(opening, 0, std::memory_order_relaxed);
  }
  cmar_process_deferred(context);
  return Result::Ok;
}

// The result tells of the marker, not of the commands before it: if one of those faults, the
// marker may still complete and this returns Ok.
Result cmar_queue_finish(cmar_queue& queue) {
  RefPtr<cmar_event> marker;
  TRY(cmar_enqueue_marker(queue, {}, nullptr, &marker));
  TRY(cmar_queue_flush(queue));
  return is_error(cmar_event_wait(*marker)) ? Result::BadInput : Result::Ok;
}

void cmar_queue_set_priority(cmar_queue& queue, QueuePriority priority) {
  queue.priority = priority;
  if (priority == QueuePriority::High) cmar_backend_use_real_time(queue.context);
}

Flags<QueueFlag> cmar_queue_get_flags(const cmar_queue& queue) { return queue.flags; }
void* cmar_queue_get_owner(const cmar_queue& queue) { return queue.owner; }
bool cmar_queue_has_error(const cmar_queue& queue) { return queue.has_error; }

uint64_t cmar_event_get_number(const cmar_event& event) { return event.number; }

bool cmar_queue_has_retired(const cmar_queue& queue, uint64_t number) {
  return number != 0 && number <= queue.retired.load(std::memory_order_acquire);
}

// A ninth event, or one let go with no batch open, finds no room: its reference then goes with the
// parameter, which outlives the lock, so the event is not destroyed under the queue's mutex.
void cmar_queue_release_event(cmar_queue& queue, RefPtr<cmar_event> event) {
  if (!event) return;
  std::unique_lock lock(queue.mutex);
  cmar_batch* batch = queue.open_batch;
  if (!batch || batch->handed_count == batch->handed.size()) return;
  batch->handed[batch->handed_count++] = event.leak();
}

void* cmar_queue_alloc_payload(cmar_queue& queue, size_t size) {
  std::lock_guard lock(queue.mutex);
  bool opens_mark = !queue.open_payload;
  if (opens_mark) queue.open_payload = cmem_linear_mark(queue.payloads);
  void* memory = queue.open_payload ? cmem_linear_alloc(queue.payloads, size) : nullptr;
  // Only the call that opened the mark undoes it. After a later failure the mark stays, since
  // earlier payloads lie under it.
  if (!memory && opens_mark) cmem_linear_release(std::exchange(queue.open_payload, nullptr));
  return memory;
}

void cmar_queue_ask_ahead(const cmar_queue& queue) {
  // What enqueuing and flushing write, and what retiring wrote: the rest is written once.
  ask_for(queue.users, LineUse::Write);
  ask_for(queue.spare_batch, LineUse::Write);
  ask_for(queue.mutex, LineUse::Write);
  ask_for(queue.last_event, LineUse::Write);
  ask_for(queue.batches_in_flight, LineUse::Write);
  if (const cmar_batch* spare = queue.spare_batch.load(std::memory_order_relaxed)) ask_for(*spare, LineUse::Write);
  const cmar_state& runtime = *queue.context.cmar;
  runtime.event_slots.ask_ahead();
  runtime.command_slots.ask_ahead();
  ask_for(runtime.message_mutex, LineUse::Write);
  ask_for(runtime.messages, LineUse::Write);
  ask_for(runtime.last_batch_opened, LineUse::Write);
}

}  // namespace quor
