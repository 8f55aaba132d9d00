/*
 * Turns shared virtual memory operations into host commands on a queue. Addresses are resolved
 * through the context's registry into a backing and an offset, which become the source or
 * destination of a command that then enters the queue with its wait list. Map records its size
 * under the address and unmap takes it back, so an unmap needs an earlier map of the same address.
 * Free carries its own copy of the pointers and does its work when the command runs.
 */
#include <cstring>

#include "cctx/opencl_module.h"
#include "cl/context.h"
#include "cl/host_command.h"
#include "cl/memory.h"
#include "cl/queue.h"
#include "cl/svm.h"
#include "cmem/heap.h"

namespace quor {
namespace {

// The allocation that holds `size` bytes from `address` on, as one side of a host command.
std::optional<qcl_transfer_side> svm_side(qcl_context& context, const void* address, uint64_t size) {
  qcl_alloc_record* record = nullptr;
  uint64_t offset = 0;
  if (!qcl_svm_lookup(context.svm, address, &record, &offset)) return std::nullopt;
  // Compared in two steps so that offset + size can't overflow. In a 256-byte allocation at offset
  // 200, 56 bytes fit and 57 do not; size 0 passes for an address inside.
  if (record->size < offset || record->size - offset < size) return std::nullopt;
  return qcl_transfer_side{.backing = record->backing, .offset = offset};
}

// Shared path of copy, map, unmap and migrate. The extent is one row of size bytes. Map, unmap and
// migrate pass a null function, as they have no host work of their own to run.
qcl_status enqueue(qcl_command_queue& queue, qcl_command_type type, bool blocking, qcl_host_function function,
                   const qcl_transfer_side& source, const qcl_transfer_side& destination, uint64_t size,
                   uint32_t wait_count, const cl_event* wait_list, cl_event* event_out) {
  // Cleared first so that a failure to create the command leaves the caller with a null event.
  if (event_out) *event_out = nullptr;
  qcl_host_command* command = qcl_host_command_create(*queue.context, function, source, destination, {size, 1, 1});
  if (!command) return QCL_OUT_OF_HOST_MEMORY;
  return qcl_command_queue_enqueue_host(queue, command, type, blocking, wait_count, wait_list, event_out);
}

qcl_status run_svm_free(qcl_host_command& command) {
  qcl_svm_free_work& work = *command.svm_free;
  // With a callback, freeing is left to it and nothing is freed here. The array it gets is the
  // command's copy, not the one the caller passed when enqueuing.
  if (work.callback) {
    work.callback(work.queue, static_cast<cl_uint>(work.pointers.size()), work.pointers.data(), work.user_data);
    return QCL_SUCCESS;
  }
  // Pointers that are not the start of a registered allocation are skipped by qcl_svm_free, so the
  // command still succeeds.
  for (void* pointer : work.pointers) qcl_svm_free(*work.context, pointer);
  return QCL_SUCCESS;
}

}  // namespace

qcl_status qcl_command_queue_enqueue_svm_free(qcl_command_queue& queue, std::span<void* const> pointers,
                                              qcl_svm_free_callback callback, void* user_data, uint32_t wait_count,
                                              const cl_event* wait_list, cl_event* event_out) {
  if (event_out) *event_out = nullptr;
  cmem_heap& heap = queue.context->opencl().heap;
  auto* work = cmem_new<qcl_svm_free_work>(heap);
  if (!work) return QCL_OUT_OF_HOST_MEMORY;
  work->context = queue.context;
  work->queue = qcl_handle<cl_command_queue>(&queue);
  work->callback = callback;
  work->user_data = user_data;
  // The pointers are copied because the command may run after the caller has reused its array.
  work->pointers = cmem_array<void*>(heap);
  qcl_host_command* command = qcl_host_command_create(*queue.context, run_svm_free, {}, {}, {});
  if (!command || failed(work->pointers.reserve(pointers.size()))) {
    // The command does not refer to the work yet, so each has to be dropped separately.
    cmem_delete(work);
    qcl_host_command_destroy(command);
    return QCL_OUT_OF_HOST_MEMORY;
  }
  // The reserve above made room for all pointers, so these appends need no further memory and
  // their results can be ignored.
  for (void* pointer : pointers) static_cast<void>(work->pointers.push_back(pointer));
  // Attached once the list is complete, since run_svm_free reads it without further checks.
  command->svm_free = work;
  return qcl_command_queue_enqueue_host(queue, command, qcl_command_type::SvmFree, false, wait_count, wait_list,
                                        event_out);
}

qcl_status qcl_command_queue_enqueue_svm_memcpy(qcl_command_queue& queue, bool blocking, void* destination,
                                                const void* source, uint64_t size, uint32_t wait_count,
                                                const cl_event* wait_list, cl_event* event_out) {
  std::optional<qcl_transfer_side> from = svm_side(*queue.context, source, size);
  std::optional<qcl_transfer_side> to = svm_side(*queue.context, destination, size);
  // Both ranges have to lie within registered allocations of the queue's context, each inside a
  // single one.
  if (!from || !to) return QCL_INVALID_VALUE;
  return enqueue(queue, qcl_command_type::SvmMemcpy, blocking, qcl_host_copy, *from, *to, size, wait_count, wait_list,
                 event_out);
}

qcl_status qcl_command_queue_enqueue_svm_fill(qcl_command_queue& queue, void* destination, const void* pattern,
                                              uint32_t pattern_size, uint64_t size, uint32_t wait_count,
                                              const cl_event* wait_list, cl_event* event_out) {
  std::optional<qcl_transfer_side> to = svm_side(*queue.context, destination, size);
  // The size limit has to be checked before the copy into the command's fixed pattern storage
  // below.
  if (!to || pattern_size > kMaxPatternSize) return QCL_INVALID_VALUE;
  if (event_out) *event_out = nullptr;
  qcl_host_command* command = qcl_host_command_create(*queue.context, qcl_host_fill, {}, *to, {size, 1, 1});
  if (!command) return QCL_OUT_OF_HOST_MEMORY;
  // Copying the pattern lets the caller reuse its buffer as soon as this returns.
  std::memcpy(command->pattern.data(), pattern, pattern_size);
  command->pattern_size = pattern_size;
  return qcl_command_queue_enqueue_host(queue, command, qcl_command_type::SvmMemfill, false, wait_count, wait_list,
                                        event_out);
}

// Fine-grained memory is coherent: its maps only order. Other memory is made visible to the host on map and to the
// GPU on unmap.
qcl_status qcl_command_queue_enqueue_svm_map(qcl_command_queue& queue, bool blocking, void* address, uint64_t size,
                                             uint32_t wait_count, const cl_event* wait_list, cl_event* event_out) {
  if (!address) return QCL_INVALID_VALUE;
  std::optional<qcl_transfer_side> side = svm_side(*queue.context, address, size);
  if (!side) return QCL_INVALID_VALUE;
  qcl_alloc_record* record = nullptr;
  // svm_side returns just the backing and offset, so the record is looked up again for its map
  // table and flags.
  qcl_svm_lookup(queue.context->svm, address, &record, nullptr);
  // Unmap receives an address but no size, so the size is stored here. This precedes the enqueue
  // so that the entry exists before the map command can complete.
  if (qcl_status status = qcl_alloc_record_add_map(*record, address, size)) return status;
  const bool coherent = record->flags & CL_MEM_SVM_FINE_GRAIN_BUFFER;
  const qcl_status status =
      enqueue(queue, qcl_command_type::SvmMap, blocking, nullptr, coherent ? qcl_transfer_side{} : *side, {},
              coherent ? 0 : size, wait_count, wait_list, event_out);
  // Without a queued command there is nothing to unmap, so the entry is taken out again; the size
  // written back is not used.
  if (status) qcl_alloc_record_take_map(*record, address, size);
  return status;
}

qcl_status qcl_command_queue_enqueue_svm_unmap(qcl_command_queue& queue, void* address, uint32_t wait_count,
                                               const cl_event* wait_list, cl_event* event_out) {
  if (!address) return QCL_INVALID_VALUE;
  qcl_alloc_record* record = nullptr;
  if (!qcl_svm_lookup(queue.context->svm, address, &record, nullptr)) return QCL_INVALID_VALUE;
  uint64_t size = 0;
  // Looks up the exact address given to map. After mapping base + 64, unmapping base finds the
  // allocation but no map, and fails with QCL_INVALID_VALUE.
  if (qcl_status status = qcl_alloc_record_take_map(*record, address, size)) return status;
  // Rebuilds the mapped range from the stored size, so the same bytes are covered as on map.
  std::optional<qcl_transfer_side> side = svm_side(*queue.context, address, size);
  if (!side) return QCL_INVALID_VALUE;
  const bool coherent = record->flags & CL_MEM_SVM_FINE_GRAIN_BUFFER;
  return enqueue(queue, qcl_command_type::SvmUnmap, false, nullptr, {}, coherent ? qcl_transfer_side{} : *side,
                 coherent ? 0 : size, wait_count, wait_list, event_out);
}

qcl_status qcl_command_queue_enqueue_svm_migrate(qcl_command_queue& queue, std::span<const void* const> pointers,
                                                 const size_t* sizes, uint32_t wait_count, const cl_event* wait_list,
                                                 cl_event* event_out) {
  for (size_t at = 0; at < pointers.size(); ++at) {
    // Without a size array each pointer is checked with size 0, which asks just that it lies
    // inside an allocation. The whole list is checked before anything is enqueued.
    if (!pointers[at] || !svm_side(*queue.context, pointers[at], sizes ? sizes[at] : 0)) return QCL_INVALID_VALUE;
  }
  const qcl_status status =
      enqueue(queue, qcl_command_type::SvmMigrateMem, false, nullptr, {}, {}, 0, wait_count, wait_list, event_out);
  qcl_context_notify(*queue.context, qcl_message_level::Warning,
                     "Calls to clEnqueueSVMMigrateMem don't do anything on this platform.");
  return status;
}

}  // namespace quor
