// Submission of batches to a queue.
//
// A batch goes to the queue's back-end in a fixed order: its semaphore waits, its command buffers, its semaphore
// signals; the submission's fence closes the last one. A batch that waits for a timeline value that nobody has
// submitted for signalling yet is copied into the queue's deferred list, and so is every later batch of the queue,
// until the value has been submitted; every submission and every host signal runs what has become ready, on all
// queues of the device, under the device's synchronisation mutex.
#include <algorithm>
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

}  // namespace

struct deferred_batch {
  VkFence fence = VK_NULL_HANDLE;
  batch_view view;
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

// The batch's command buffers, up to one whose recording failed, go to the back-end at once. A replayed back-end goes
// once the work submitted so far has completed.
Result submit_command_buffers(queue& target, const batch_view& view) {
  const allocation_callbacks& callbacks = target.device->default_allocator();
  small_array<command_buffer_backend*> collected(callbacks, view.command_buffers.size());
  small_array<command_buffer_backend*> replayed(callbacks, view.command_buffers.size());
  if (!collected.data() || !replayed.data()) return Result::OutOfMemory;
  size_t count = 0, replays = 0;
  Result result = Result::Ok;
  for (size_t index = 0; index < view.command_buffers.size() && result == Result::Ok; ++index) {
    if (view.device_masks && view.device_masks[index] == 0) continue;
    const command_buffer_state& state = state_of(view.command_buffers[index]);
    if (state.error != VK_SUCCESS) break;
    command_buffer_backend* backend = state.backend;
    if (state.list) {
      backend = replay_for_submission(target, state, result);
      if (backend) replayed[replays++] = backend;
    }
    if (backend) collected[count++] = backend;
  }
  if (result == Result::Ok && count) result = queue::submit(target.backend, {collected.data(), count});
  for (size_t index = 0; index < replays; ++index) {
    command_buffer_backend* backend = replayed[index];
    // Its work may still be to run: without the call, the copy waits for the queue to be idle.
    if (failed(queue::run_after(target.backend, release_replayed, backend))) {
      backend->next_retired = std::exchange(target.retired, backend);
    }
  }
  return result;
}

// The fence that the batch's timeline signals follow, made on the first of them.
class submission_fence {
 public:
  explicit submission_fence(const device& owner) : owner_(owner) {}
  ~submission_fence() {
    if (fence_) fence_release(*fence_);
  }
  submission_fence(const submission_fence&) = delete;

  fence* get() {
    if (!fence_) {
      const VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      if (fence_create(owner_.default_allocator(), info, fence_) != VK_SUCCESS) fence_ = nullptr;
    }
    return fence_;
  }
  fence* made() const { return fence_; }

 private:
  const device& owner_;
  fence* fence_ = nullptr;
};

Result signal(queue& target, const batch_view& view, size_t index, submission_fence& submission) {
  semaphore& object = semaphore_of(view.signals[index]);
  if (!object.timeline) return queue::signal_semaphore(target.backend, kAllStageClasses, object.payload);
  fence* follows = submission.get();
  if (!follows) return Result::OutOfMemory;
  timeline_signal* record = timeline::add_signal(object, signal_value(view, index), *follows);
  if (!record) return Result::OutOfMemory;
  return queue::signal_semaphore(target.backend, kAllStageClasses, record->signal);
}

Result close_with(queue& target, fence* object) {
  if (object) object->queue = &target.backend;
  return queue::fence_part(target.backend, object);
}

// Sends one batch to the back-end, then closes it with the fence, if any.
VkResult submit_batches(queue& target, const batch_view& view, VkFence fence_handle) {
  if (queue_lost(target)) return VK_ERROR_DEVICE_LOST;
  for (size_t index = 0; index < view.waits.size(); ++index) {
    if (Result result = wait_for(target, view, index); failed(result)) return result_to_vkresult(result);
  }
  if (Result result = submit_command_buffers(target, view); failed(result)) return result_to_vkresult(result);
  submission_fence submission(*target.device);
  for (size_t index = 0; index < view.signals.size(); ++index) {
    if (Result result = signal(target, view, index, submission); failed(result)) return result_to_vkresult(result);
  }
  if (submission.made()) {
    if (Result result = close_with(target, submission.made()); failed(result)) return result_to_vkresult(result);
  }
  if (Result result = close_with(target, from_handle<fence>(fence_handle)); failed(result)) {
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

// A temporarily imported payload belongs to the wait that follows the import: the deferred batch takes it now, so that
// a later signal of the semaphore cannot stand in for it when the batch runs.
semaphore_payload* take_temporary_payloads(const allocation_callbacks& callbacks, std::span<const VkSemaphore> waits,
                                           bool& failed) {
  const auto temporary = [](VkSemaphore handle) {
    const semaphore& object = semaphore_of(handle);
    return !object.timeline && object.temporary_import;
  };
  if (std::none_of(waits.begin(), waits.end(), temporary)) return nullptr;
  auto* payloads = static_cast<semaphore_payload*>(allocate(callbacks, waits.size() * sizeof(semaphore_payload)));
  if (!payloads) {
    failed = true;
    return nullptr;
  }
  for (size_t index = 0; index < waits.size(); ++index) {
    semaphore_payload& taken = *new (&payloads[index]) semaphore_payload;
    if (!temporary(waits[index])) continue;
    semaphore& object = semaphore_of(waits[index]);
    taken.state = object.payload.state;
    taken.event = semaphore_payload_take_event(object.payload);
    if (object.payload.has_fence) semaphore_import_fd(taken, semaphore_export_fd(object.payload));
    object.temporary_import = false;
  }
  return payloads;
}

void free_deferred(const allocation_callbacks& callbacks, deferred_batch* record) {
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

// A copy of the batch that lives until it has been submitted. Null when memory ran out.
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
  if (!failed) copy.taken_payloads = take_temporary_payloads(callbacks, view.waits, failed);
  if (failed) {
    free_deferred(callbacks, record);
    return nullptr;
  }
  return record;
}

deferred_batch*& deferred_of(queue& target) { return target.deferred; }

void defer(queue& target, deferred_batch* record) {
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
    const VkResult result = submit_batches(target, oldest->view, oldest->fence);
    free_deferred(target.device->default_allocator(), oldest);
    ++progress;
    device_sync_ops::notify_changed(*target.device->sync_state);
    if (result != VK_SUCCESS) {
      target.lost = true;
      return VK_ERROR_DEVICE_LOST;
    }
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

VkResult submit_or_defer(queue& target, std::span<const VkSubmitInfo> submits, VkFence fence) {
  device& owner = *target.device;
  for (size_t index = 0; index < submits.size(); ++index) {
    const batch_view view = view_of(submits[index]);
    const VkFence closing = index + 1 == submits.size() ? fence : VK_NULL_HANDLE;
    if (!deferred_of(target) && ready(view)) {
      if (VkResult result = submit_batches(target, view, closing); result != VK_SUCCESS) return result;
      continue;
    }
    deferred_batch* record = copy_deferred(owner.default_allocator(), view, closing);
    if (!record) return VK_ERROR_OUT_OF_HOST_MEMORY;
    defer(target, record);
  }
  if (submits.empty() && fence) {
    if (!deferred_of(target)) return submit_batches(target, {}, fence);
    deferred_batch* record = copy_deferred(owner.default_allocator(), {}, fence);
    if (!record) return VK_ERROR_OUT_OF_HOST_MEMORY;
    defer(target, record);
  }
  if (submits.empty() && !fence) {
    if (Result result = queue::fence_part(target.backend, nullptr); failed(result)) return result_to_vkresult(result);
  }
  return queue_run_all_deferred(owner);
}

}  // namespace

VkResult queue::submit_all(queue& target, std::span<const VkSubmitInfo> submits, VkFence fence) {
  device_sync_state& sync = *target.device->sync_state;
  std::lock_guard lock(sync.mutex);
  const VkResult result = submit_or_defer(target, submits, fence);
  // Signals that were submitted may be what a host wait has been waiting for.
  device_sync_ops::notify_changed(sync);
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
  if (queue_lost(target)) return VK_ERROR_DEVICE_LOST;
  if (queue::submit_all(target, {pSubmits, submitCount}, fence) != VK_SUCCESS) {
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
