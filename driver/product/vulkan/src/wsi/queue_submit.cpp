// Submission of batches to a queue.
//
// A batch goes to the queue's back-end in a fixed order: its semaphore waits, its command buffers, its semaphore
// signals; the submission's fence closes the last one. A batch that waits for a timeline value that nobody has
// submitted for signalling yet is copied into the queue's deferred list, and so is every later batch of the queue,
// until the value has been submitted; every submission and every host signal runs what has become ready, on all
// queues of the device, under the device's synchronisation mutex.
//
// A submission takes all the host memory of its batches before the first goes to the back-end: the list of each
// batch's command buffers, the private copies of simultaneous-use ones, the records of timeline signals with their
// internal fence, and the copy of a batch that may be deferred. When memory runs out there, nothing has reached the
// queue and no semaphore or fence has changed: the submission is refused with VK_ERROR_OUT_OF_HOST_MEMORY and the
// queue goes on. A failure once work has gone to the back-end cannot be undone, and loses the queue.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>

#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/src/commands/command_buffer.h"
#include "vulkan/src/commands/device_sync.h"
#include "vulkan/src/device.h"
#include "vulkan/src/objects/semaphore.h"
#include "vulkan/src/objects/sync_objects.h"
#include "vulkan/src/queue.h"
#include "vulkan/src/result.h"
#include "vulkan/src/structure_chain.h"
#include "vulkan/src/wsi/queue_entries.h"
#include "vulkan/src/wsi/queue_submit.h"

namespace quor::vulkan {
namespace {

// One batch, whether the application's or a deferred copy of it.
struct batch_view {
  std::span<const VkSemaphore> waits;
  const VkPipelineStageFlags* wait_stages = nullptr;
  const uint64_t* wait_values = nullptr;  // Of timeline waits, by the index of the wait.
  std::span<const VkCommandBuffer> command_buffers;
  const uint32_t* device_masks = nullptr;  // Of the command buffers; a mask of 0 leaves its command buffer out.
  std::span<const VkSemaphore> signals;
  const uint64_t* signal_values = nullptr;
  // Of a deferred batch: the payloads that temporarily imported semaphores held when the batch was deferred, by the
  // index of the wait; a payload without a job state was not taken.
  semaphore_payload* taken_payloads = nullptr;
  bool protected_submit = false;
};

// The host memory of one batch, taken before any of the submission goes to the queue. Its command buffers' back-ends,
// up to one whose recording failed, are listed in place for a few, else in a block of the device's; the private copies
// of simultaneous-use command buffers among them are chained by `next_retired`; the reserved records of its timeline
// signals, in the order of the signals, by `next`.
struct batch_host_memory {
  std::array<command_buffer_backend*, kStackEntries> in_place{};
  command_buffer_backend** block = nullptr;
  size_t count = 0;
  command_buffer_backend* replays = nullptr;
  timeline_signal* signals = nullptr;
  fence* timeline_fence = nullptr;  // One reference, when the batch signals a timeline.

  command_buffer_backend** backends() { return block ? block : in_place.data(); }
};

}  // namespace

struct deferred_batch {
  VkFence fence = VK_NULL_HANDLE;
  batch_view view;
  batch_host_memory memory;
  deferred_batch* next = nullptr;
};

namespace {

semaphore& semaphore_of(VkSemaphore handle) { return *from_handle<semaphore>(handle); }

batch_view view_of(const VkSubmitInfo& info) {
  batch_view view;
  view.waits = {info.pWaitSemaphores, info.waitSemaphoreCount};
  view.wait_stages = info.pWaitDstStageMask;
  view.command_buffers = {info.pCommandBuffers, info.commandBufferCount};
  view.signals = {info.pSignalSemaphores, info.signalSemaphoreCount};
  if (const auto* values =
          find_in_chain<VkTimelineSemaphoreSubmitInfo>(&info, VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO)) {
    if (values->waitSemaphoreValueCount == info.waitSemaphoreCount) view.wait_values = values->pWaitSemaphoreValues;
    if (values->signalSemaphoreValueCount == info.signalSemaphoreCount)
      view.signal_values = values->pSignalSemaphoreValues;
  }
  if (const auto* group = find_in_chain<VkDeviceGroupSubmitInfo>(&info, VK_STRUCTURE_TYPE_DEVICE_GROUP_SUBMIT_INFO)) {
    if (group->commandBufferCount == info.commandBufferCount) view.device_masks = group->pCommandBufferDeviceMasks;
  }
  if (const auto* protection = find_in_chain<VkProtectedSubmitInfo>(&info, VK_STRUCTURE_TYPE_PROTECTED_SUBMIT_INFO)) {
    view.protected_submit = protection->protectedSubmit;
  }
  return view;
}

uint64_t wait_value(const batch_view& view, size_t index) { return view.wait_values ? view.wait_values[index] : 0; }
uint64_t signal_value(const batch_view& view, size_t index) {
  return view.signal_values ? view.signal_values[index] : 0;
}

// Whether every timeline value that the batch waits for has been submitted for signalling, or set by the host.
bool ready(const batch_view& view) {
  for (size_t index = 0; index < view.waits.size(); ++index) {
    const semaphore& object = semaphore_of(view.waits[index]);
    if (object.timeline && wait_value(view, index) > object.pending) return false;
  }
  return true;
}

Result wait_for(queue& target, const batch_view& view, size_t index) {
  semaphore& object = semaphore_of(view.waits[index]);
  const uint32_t classes = view.wait_stages ? stage_mask_of(view.wait_stages[index], dependency_side::destination) : 0;
  if (view.taken_payloads && view.taken_payloads[index].state)
    return queue::wait_semaphore(target.backend, view.taken_payloads[index], classes);
  if (!object.timeline) {
    // The wait takes what was imported for it.
    object.temporary_import = false;
    return queue::wait_semaphore(target.backend, object.payload, classes);
  }
  const uint64_t value = wait_value(view, index);
  if (object.current >= value) return Result::Ok;
  // Without a record the host has set the value.
  const timeline_signal* record = timeline::earliest_signal(object, value);
  if (!record || !record->signal.event) return Result::Ok;
  // Every wait for the signal takes a copy of it.
  semaphore_payload copy;
  semaphore_payload_set_event(copy, record->signal.event);
  return queue::wait_semaphore(target.backend, copy, classes);
}

// A simultaneous-use command buffer keeps its commands, and each submission replays them into a back-end of its own.
// Null when memory ran out or the replay failed; the result says which.
command_buffer_backend* replay_for_submission(queue& target, const command_buffer_state& source, Result& result) {
  command_buffer_state transient;
  command_buffer_init_transient(transient);
  VkResult replayed = command_buffer_instantiate(transient, source, *target.device);
  if (replayed == VK_SUCCESS) replayed = transient.error;
  command_buffer_backend* backend = replayed == VK_SUCCESS ? command_buffer_take_backend(transient) : nullptr;
  command_buffer_term(transient);
  result = replayed == VK_SUCCESS                    ? Result::Ok
           : replayed == VK_ERROR_OUT_OF_HOST_MEMORY ? Result::OutOfMemory
                                                     : Result::BadInput;
  return backend;
}

void release_replayed(void* backend) {
  backend_operations_in_use().destroy(*static_cast<command_buffer_backend*>(backend));
}

// Gives back what the batch's memory still holds: the copies that never went to the queue, the records that were never
// added, its reference of the internal fence and the block.
void release_host_memory(const allocation_callbacks& callbacks, batch_host_memory& memory) {
  while (command_buffer_backend* backend = memory.replays) {
    memory.replays = std::exchange(backend->next_retired, nullptr);
    release_replayed(backend);
  }
  while (timeline_signal* record = memory.signals) {
    memory.signals = record->next;
    timeline::discard_signal(record);
  }
  if (memory.timeline_fence) fence_release(*std::exchange(memory.timeline_fence, nullptr));
  release(callbacks, std::exchange(memory.block, nullptr));
  memory.count = 0;
}

// Takes the memory that the batch needs. OutOfMemory when it ran out, BadInput when a replay failed otherwise; either
// way nothing is left taken.
Result take_host_memory(queue& target, const batch_view& view, batch_host_memory& memory) {
  const allocation_callbacks& callbacks = target.device->default_allocator();
  if (view.command_buffers.size() > kStackEntries) {
    memory.block = static_cast<command_buffer_backend**>(
        allocate(callbacks, view.command_buffers.size() * sizeof(command_buffer_backend*)));
    if (!memory.block) return Result::OutOfMemory;
  }
  Result result = Result::Ok;
  for (size_t index = 0; index < view.command_buffers.size() && result == Result::Ok; ++index) {
    if (view.device_masks && view.device_masks[index] == 0) continue;
    const command_buffer_state& state = state_of(view.command_buffers[index]);
    if (state.error != VK_SUCCESS) break;
    command_buffer_backend* backend = state.backend;
    if (state.list) {
      backend = replay_for_submission(target, state, result);
      if (backend) backend->next_retired = std::exchange(memory.replays, backend);
    }
    if (backend) memory.backends()[memory.count++] = backend;
  }
  // Built from the last signal backwards, the chain holds the records in the order of the signals.
  for (size_t index = view.signals.size(); index-- > 0 && result == Result::Ok;) {
    semaphore& object = semaphore_of(view.signals[index]);
    if (!object.timeline) continue;
    timeline_signal* record = timeline::reserve_signal(object);
    if (!record) {
      result = Result::OutOfMemory;
      break;
    }
    record->next = std::exchange(memory.signals, record);
  }
  if (result == Result::Ok && memory.signals) {
    const VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if (fence_create(callbacks, info, memory.timeline_fence) != VK_SUCCESS) {
      memory.timeline_fence = nullptr;
      result = Result::OutOfMemory;
    }
  }
  if (failed(result)) release_host_memory(callbacks, memory);
  return result;
}

// The batch's command buffers go to the back-end at once. A replayed back-end goes once the work submitted so far has
// completed.
Result submit_command_buffers(queue& target, batch_host_memory& memory) {
  const Result result = memory.count ? queue::submit(target.backend, {memory.backends(), memory.count}) : Result::Ok;
  while (command_buffer_backend* backend = memory.replays) {
    memory.replays = std::exchange(backend->next_retired, nullptr);
    // Its work may still be to run: without the call, the copy waits for the queue to be idle.
    if (failed(queue::run_after(target.backend, release_replayed, backend))) {
      backend->next_retired = std::exchange(target.retired, backend);
    }
  }
  return result;
}

Result signal(queue& target, const batch_view& view, size_t index, batch_host_memory& memory) {
  semaphore& object = semaphore_of(view.signals[index]);
  if (!object.timeline) return queue::signal_semaphore(target.backend, kAllStageClasses, object.payload);
  timeline_signal& record = *std::exchange(memory.signals, memory.signals->next);
  timeline::add_signal(record, signal_value(view, index), *memory.timeline_fence);
  return queue::signal_semaphore(target.backend, kAllStageClasses, record.signal);
}

Result close_with(queue& target, fence* object) {
  if (object) object->queue = &target.backend;
  return queue::fence_part(target.backend, object);
}

// Sends one batch to the back-end with the memory taken for it, then closes it with the fence, if any. What was
// handed over cannot be taken back: any failure loses the queue. The caller releases the memory.
Result send_batch(queue& target, const batch_view& view, batch_host_memory& memory, VkFence fence_handle) {
  for (size_t index = 0; index < view.waits.size(); ++index) TRY(wait_for(target, view, index));
  TRY(submit_command_buffers(target, memory));
  for (size_t index = 0; index < view.signals.size(); ++index) TRY(signal(target, view, index, memory));
  if (memory.timeline_fence) TRY(close_with(target, memory.timeline_fence));
  return close_with(target, from_handle<fence>(fence_handle));
}

VkResult submit_batches(queue& target, const batch_view& view, batch_host_memory& memory, VkFence fence_handle) {
  if (queue_lost(target)) return VK_ERROR_DEVICE_LOST;
  if (failed(send_batch(target, view, memory, fence_handle))) {
    target.lost = true;
    return VK_ERROR_DEVICE_LOST;
  }
  return VK_SUCCESS;
}

template <typename T>
T* copy_array(const allocation_callbacks& callbacks, const T* source, size_t count, bool& failed) {
  if (!source || count == 0) return nullptr;
  auto* copy = static_cast<T*>(allocate(callbacks, count * sizeof(T)));
  if (!copy) {
    failed = true;
    return nullptr;
  }
  std::memcpy(copy, source, count * sizeof(T));
  return copy;
}

void free_taken_payloads(const allocation_callbacks& callbacks, semaphore_payload* payloads, size_t count) {
  if (!payloads) return;
  for (size_t index = 0; index < count; ++index) {
    semaphore_payload_release(payloads[index]);
    payloads[index].~semaphore_payload();
  }
  release(callbacks, payloads);
}

bool temporary(VkSemaphore handle) {
  const semaphore& object = semaphore_of(handle);
  return !object.timeline && object.temporary_import;
}

// Room for the payloads of the batch's temporarily imported semaphores, when it has any.
semaphore_payload* room_for_temporary_payloads(const allocation_callbacks& callbacks,
                                               std::span<const VkSemaphore> waits, bool& failed) {
  if (std::none_of(waits.begin(), waits.end(), temporary)) return nullptr;
  auto* payloads = static_cast<semaphore_payload*>(allocate(callbacks, waits.size() * sizeof(semaphore_payload)));
  if (!payloads) {
    failed = true;
    return nullptr;
  }
  for (size_t index = 0; index < waits.size(); ++index) new (&payloads[index]) semaphore_payload;
  return payloads;
}

// A temporarily imported payload belongs to the wait that follows the import: the deferred batch takes it as it is
// deferred, so that a later signal of the semaphore cannot stand in for it when the batch runs.
void take_temporary_payloads(const batch_view& view) {
  if (!view.taken_payloads) return;
  for (size_t index = 0; index < view.waits.size(); ++index) {
    if (!temporary(view.waits[index])) continue;
    semaphore& object = semaphore_of(view.waits[index]);
    semaphore_payload& taken = view.taken_payloads[index];
    taken.state = object.payload.state;
    taken.event = semaphore_payload_take_event(object.payload);
    if (object.payload.has_fence) semaphore_import_fd(taken, semaphore_export_fd(object.payload));
    object.temporary_import = false;
  }
}

void free_deferred(const allocation_callbacks& callbacks, deferred_batch* record) {
  release_host_memory(callbacks, record->memory);
  const batch_view& view = record->view;
  free_taken_payloads(callbacks, view.taken_payloads, view.waits.size());
  release(callbacks, const_cast<VkSemaphore*>(view.waits.data()));
  release(callbacks, const_cast<VkPipelineStageFlags*>(view.wait_stages));
  release(callbacks, const_cast<uint64_t*>(view.wait_values));
  release(callbacks, const_cast<VkCommandBuffer*>(view.command_buffers.data()));
  release(callbacks, const_cast<uint32_t*>(view.device_masks));
  release(callbacks, const_cast<VkSemaphore*>(view.signals.data()));
  release(callbacks, const_cast<uint64_t*>(view.signal_values));
  destroy(callbacks, record);
}

// A copy of the batch that lives until it has been submitted, with room for the payloads that it takes when it is
// deferred. Null when memory ran out.
deferred_batch* copy_deferred(const allocation_callbacks& callbacks, const batch_view& view, VkFence fence) {
  auto* record = create<deferred_batch>(callbacks);
  if (!record) return nullptr;
  record->fence = fence;
  bool failed = false;
  batch_view& copy = record->view;
  copy.waits = {copy_array(callbacks, view.waits.data(), view.waits.size(), failed), view.waits.size()};
  copy.wait_stages = copy_array(callbacks, view.wait_stages, view.waits.size(), failed);
  copy.wait_values = copy_array(callbacks, view.wait_values, view.waits.size(), failed);
  copy.command_buffers = {copy_array(callbacks, view.command_buffers.data(), view.command_buffers.size(), failed),
                          view.command_buffers.size()};
  copy.device_masks = copy_array(callbacks, view.device_masks, view.command_buffers.size(), failed);
  copy.signals = {copy_array(callbacks, view.signals.data(), view.signals.size(), failed), view.signals.size()};
  copy.signal_values = copy_array(callbacks, view.signal_values, view.signals.size(), failed);
  copy.protected_submit = view.protected_submit;
  if (!failed) copy.taken_payloads = room_for_temporary_payloads(callbacks, view.waits, failed);
  if (failed) {
    free_deferred(callbacks, record);
    return nullptr;
  }
  return record;
}

deferred_batch*& deferred_of(queue& target) { return target.deferred; }

void defer(queue& target, deferred_batch* record) {
  take_temporary_payloads(record->view);
  deferred_batch** tail = &deferred_of(target);
  while (*tail) tail = &(*tail)->next;
  *tail = record;
}

// Submits the queue's deferred batches that have become ready, oldest first. Raises `progress` for each.
VkResult run_deferred(queue& target, uint32_t& progress) {
  deferred_batch*& head = deferred_of(target);
  while (deferred_batch* oldest = head) {
    if (!ready(oldest->view)) break;
    head = oldest->next;
    const VkResult result = submit_batches(target, oldest->view, oldest->memory, oldest->fence);
    free_deferred(target.device->default_allocator(), oldest);
    ++progress;
    device_sync_ops::notify_changed(*target.device->sync_state);
    if (result != VK_SUCCESS) return result;
  }
  return VK_SUCCESS;
}

}  // namespace

VkResult queue_run_all_deferred(device& owner) {
  VkResult first = VK_SUCCESS;
  for (uint32_t progress = 1; progress != 0;) {
    progress = 0;
    for (uint32_t index = 0; index < owner.queue_count; ++index) {
      const VkResult result = run_deferred(*owner.queues[index], progress);
      if (first == VK_SUCCESS) first = result;
    }
  }
  return first;
}

command_buffer_backend* queue_take_retired(queue& target) { return std::exchange(target.retired, nullptr); }

void queue_release_retired(command_buffer_backend* retired) {
  while (command_buffer_backend* backend = retired) {
    retired = backend->next_retired;
    release_replayed(backend);
  }
}

void queue_free_deferred(queue& target) {
  while (deferred_batch* oldest = deferred_of(target)) {
    deferred_of(target) = oldest->next;
    free_deferred(target.device->default_allocator(), oldest);
  }
}

namespace {

// The memory of a submission's batches: each batch's own, or, for a batch that may have to wait in the deferred list,
// its copy, which holds the batch's memory.
class submission_memory {
 public:
  submission_memory(const allocation_callbacks& callbacks, size_t count)
      : callbacks_(callbacks), memory_(callbacks, count), copies_(callbacks, count) {}
  ~submission_memory() {
    if (!ok()) return;
    for (size_t index = 0; index < memory_.size(); ++index) {
      release_host_memory(callbacks_, memory_[index]);
      if (copies_[index]) free_deferred(callbacks_, copies_[index]);
    }
  }
  submission_memory(const submission_memory&) = delete;

  bool ok() const { return memory_.data() && copies_.data(); }
  batch_host_memory& of(size_t index) { return copies_[index] ? copies_[index]->memory : memory_[index]; }
  deferred_batch*& copy(size_t index) { return copies_[index]; }

 private:
  const allocation_callbacks& callbacks_;
  small_array<batch_host_memory> memory_;
  small_array<deferred_batch*> copies_;
};

// Takes the memory of every batch before any goes to the queue. A batch is deferred when the queue has deferred
// batches or it waits for a value not yet submitted; as values only grow, a batch that is not ready now, or follows one
// that is not, is the only kind that may be, and gets its copy.
VkResult take_submission_memory(queue& target, std::span<const VkSubmitInfo> submits, VkFence fence,
                                submission_memory& memory) {
  const allocation_callbacks& callbacks = target.device->default_allocator();
  if (!memory.ok()) return VK_ERROR_OUT_OF_HOST_MEMORY;
  bool may_defer = deferred_of(target) != nullptr;
  for (size_t index = 0; index < submits.size(); ++index) {
    const batch_view view = view_of(submits[index]);
    may_defer = may_defer || !ready(view);
    if (may_defer) {
      const VkFence closing = index + 1 == submits.size() ? fence : VK_NULL_HANDLE;
      memory.copy(index) = copy_deferred(callbacks, view, closing);
      if (!memory.copy(index)) return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    switch (take_host_memory(target, view, memory.of(index))) {
      case Result::Ok: break;
      case Result::OutOfMemory: return VK_ERROR_OUT_OF_HOST_MEMORY;
      default: return VK_ERROR_DEVICE_LOST;
    }
  }
  return VK_SUCCESS;
}

VkResult submit_or_defer(queue& target, std::span<const VkSubmitInfo> submits, VkFence fence) {
  device& owner = *target.device;
  submission_memory memory(owner.default_allocator(), submits.size());
  if (VkResult result = take_submission_memory(target, submits, fence, memory); result != VK_SUCCESS) return result;
  deferred_batch* fence_only = nullptr;
  if (submits.empty() && fence && deferred_of(target)) {
    fence_only = copy_deferred(owner.default_allocator(), {}, fence);
    if (!fence_only) return VK_ERROR_OUT_OF_HOST_MEMORY;
  }
  // From here on work goes to the queue.
  for (size_t index = 0; index < submits.size(); ++index) {
    const batch_view view = view_of(submits[index]);
    const VkFence closing = index + 1 == submits.size() ? fence : VK_NULL_HANDLE;
    if (!deferred_of(target) && ready(view)) {
      if (VkResult result = submit_batches(target, view, memory.of(index), closing); result != VK_SUCCESS)
        return result;
      continue;
    }
    defer(target, std::exchange(memory.copy(index), nullptr));
  }
  if (fence_only) defer(target, fence_only);
  if (submits.empty() && fence && !fence_only) {
    batch_host_memory none;
    return submit_batches(target, {}, none, fence);
  }
  if (submits.empty() && !fence && failed(queue::fence_part(target.backend, nullptr))) {
    target.lost = true;
    return VK_ERROR_DEVICE_LOST;
  }
  return queue_run_all_deferred(owner);
}

}  // namespace

namespace {

// Whether a host wait may find something changed: a semaphore signal was submitted, which may be the value that a
// wait for a timeline waits to see submitted, or the queue has deferred work. Deferred batches that were run have
// woken the waits already. A submission that failed part of the way wakes them too. Otherwise nothing that a wait
// looks at has changed, and the wake is left out: after the application's wait for its last work, the condition's
// line is seldom still in the processor's cache, and reading it costs every submission a miss.
bool may_wake_host_waits(queue& target, std::span<const VkSubmitInfo> submits, VkResult result) {
  if (result != VK_SUCCESS || deferred_of(target)) return true;
  return std::any_of(submits.begin(), submits.end(),
                     [](const VkSubmitInfo& info) { return info.signalSemaphoreCount != 0; });
}

}  // namespace

namespace {

// The back-end of the submission's first command buffer, if it is to be submitted as it was recorded.
const command_buffer_backend* first_recorded(std::span<const VkSubmitInfo> submits) {
  if (submits.empty() || submits[0].commandBufferCount == 0) return nullptr;
  const command_buffer_state& state = state_of(submits[0].pCommandBuffers[0]);
  return state.list ? nullptr : state.backend;
}

}  // namespace

VkResult queue::submit_all(queue& target, std::span<const VkSubmitInfo> submits, VkFence fence) {
  device_sync_state& sync = *target.device->sync_state;
  std::lock_guard lock(sync.mutex);
  const VkResult result = submit_or_defer(target, submits, fence);
  if (may_wake_host_waits(target, submits, result)) device_sync_ops::notify_changed(sync);
  return result;
}

VkResult queue::wait_deferred(queue& target) {
  device_sync_state& sync = *target.device->sync_state;
  std::unique_lock lock(sync.mutex);
  while (deferred_of(target)) {
    if (VkResult result = queue_run_all_deferred(*target.device); result != VK_SUCCESS) return result;
    if (!deferred_of(target)) break;
    sync.changed.wait(lock);
  }
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkQueueSubmit(VkQueue queue_handle, uint32_t submitCount, const VkSubmitInfo* pSubmits,
                                             VkFence fence) {
  queue& target = *from_handle<queue>(queue_handle);
  // Whether the queue is lost is read from lines that the runtime's back end and the GPU wrote last, among those asked
  // for.
  queue::ask_ahead(target.backend, first_recorded({pSubmits, submitCount}));
  if (queue_lost(target)) return VK_ERROR_DEVICE_LOST;
  const VkResult result = queue::submit_all(target, {pSubmits, submitCount}, fence);
  // Refused before any of it went to the queue, which goes on.
  if (result == VK_ERROR_OUT_OF_HOST_MEMORY) return result;
  if (result != VK_SUCCESS) {
    target.lost = true;
    return VK_ERROR_DEVICE_LOST;
  }
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkQueueWaitIdle(VkQueue queue_handle) {
  queue& target = *from_handle<queue>(queue_handle);
  if (queue_lost(target)) return VK_ERROR_DEVICE_LOST;
  return queue::device_wait(target);
}

// No memory is sparse: there is nothing to bind, and the fence is left alone.
VKAPI_ATTR VkResult VKAPI_CALL vkQueueBindSparse(VkQueue, uint32_t, const VkBindSparseInfo*, VkFence) {
  return VK_SUCCESS;
}

}  // namespace quor::vulkan
