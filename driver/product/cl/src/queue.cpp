#include "cl/queue.h"

#include "cl/memory.h"

#include <CL/cl_ext.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "cctx/opencl_module.h"
#include "cl/context.h"
#include "cl/device_enqueue.h"
#include "cl/device_queue.h"
#include "cl/device_state.h"
#include "cl/gpu_time.h"
#include "cl/host_command.h"
#include "cl/info.h"
#include "cl/kernel_launch.h"
#include "cl/memory.h"
#include "cl/platform.h"
#include "cmar/executor.h"
#include "cmem/heap.h"
#include "gpu/descriptors/job.h"

namespace quor {

static_assert(sizeof(qcl_command_queue) <= kOpenClLargeObjectSize);

namespace {

constexpr uint64_t kNanosecondsPerMicrosecond = 1'000;

void destroy_queue(qcl_object_header& object);
constexpr qcl_object_operations kQueueOperations = {destroy_queue};

// ---- The host executor: host commands run on the utility workers

// Runs on a utility worker.
int qcl_sbe_host_run(void* command) {
  qcl_host_command_run(*static_cast<qcl_host_command*>(command));
  return 0;
}

// Hands ready host commands to idle utility workers; true asks to be called again when none was idle.
bool qcl_sbe_submit(cmar_executor_queue& executor) {
  while (cmar_executor_has_ready(executor)) {
    cmar_worker* worker = cmar_worker_acquire(executor);
    if (!worker) return true;
    cmar_command& command = cmar_executor_take_ready(executor);
    auto* host = static_cast<qcl_host_command*>(cmar_command_get_target(command));
    host->worker = worker;
    if (host->profiled) host->submitted_at = qcl_host_time_now();
    cmar_worker_post(*worker, command, qcl_sbe_host_run, host, false);
  }
  return false;
}

EventStatus qcl_sbe_host_complete(cmar_executor_queue&, const cmar_completion& completion) {
  auto* host = static_cast<qcl_host_command*>(cmar_command_get_target(*completion.command));
  cmar_worker_release(*std::exchange(host->worker, nullptr));
  return host->status;
}

constexpr cmar_executor_operations kHostExecutor = {qcl_sbe_submit, qcl_sbe_host_complete};

// Each device-wide context has its own, which its queues keep using for as long as it lives.
cmar_executor_queue* host_executor(cctx_context& device_context) {
  cctx_opencl_state& opencl = *device_context.opencl;
  std::scoped_lock lock(opencl.mutex);
  if (!opencl.host_executor)
    opencl.host_executor = cmar_create_executor_queue(device_context, kHostExecutor, ExecutorKind::OpenCl);
  return opencl.host_executor;
}

Flags<QueueFlag> backend_flags(uint64_t properties) {
  // A failed command fails only the commands that wait for its event, not the rest of the queue.
  Flags<QueueFlag> flags = QueueFlag::FailuresStayPut;
  if (properties & (kQueueOutOfOrder | kQueueOnDevice | kQueueOnDeviceDefault)) flags |= QueueFlag::OutOfOrder;
  if (properties & (kQueueProfiling | kQueueOnDevice)) flags |= QueueFlag::Profiling;
  return flags;
}

QueuePriority backend_priority(qcl_queue_priority priority) {
  switch (priority) {
    case qcl_queue_priority::High: return QueuePriority::High;
    case qcl_queue_priority::Low: return QueuePriority::Low;
    default: return QueuePriority::Medium;
  }
}

RefPtr<cmar_queue> create_backend_queue(qcl_command_queue& queue, uint64_t properties) {
  RefPtr<cmar_queue> backend = cmar_create_queue(*queue.device_context, backend_flags(properties), &queue);
  if (backend) cmar_queue_set_priority(*backend, backend_priority(queue.priority));
  return backend;
}

void release_all(cmem_array<qcl_event*>& events) {
  for (qcl_event* event : events) qcl_release(event);
  events.clear();
}

// The buffer of an on-device queue: its header says how many bytes follow it, none yet taken or filled in, and which
// queue it stands for. The room after it is cleared, since kernels commit over every entry that looks filled in and
// the memory may have held another queue's.
qcl_status create_device_queue_buffer(qcl_context& context, uint32_t size, qcl_command_queue& queue) {
  if (size < sizeof(qcl_device_command_queue)) return QCL_INVALID_VALUE;
  qcl_status status = QCL_SUCCESS;
  qcl_mem_object* buffer = qcl_mem_create_internal(context, size, status);
  if (!buffer) return status;
  qcl_backing* backing = qcl_mem_get_backing(*buffer);
  if (!backing) {
    qcl_release(buffer);
    return QCL_MEM_OBJECT_ALLOCATION_FAILURE;
  }
  qcl_device_command_queue header{};
  header.size = size - static_cast<uint32_t>(sizeof header);
  header.queue = reinterpret_cast<uintptr_t>(&queue);
  std::memcpy(backing->cpu_address(), &header, sizeof header);
  std::memset(backing->cpu_address() + sizeof header, 0, header.size);
  backing->flush_range(0, size);
  queue.device_queue_buffer = buffer;
  return QCL_SUCCESS;
}

void release_device_queue_buffer(qcl_command_queue& queue) {
  qcl_release(std::exchange(queue.device_queue_buffer, nullptr));
}

void destroy_queue(qcl_object_header& object) {
  auto& queue = static_cast<qcl_command_queue&>(object);
  release_device_queue_buffer(queue);
  queue.backend_queue = nullptr;
  if (qcl_context_device_state* state = queue.context->device_states[queue.device->index]) {
    void* self = &queue;
    state->default_queue.compare_exchange_strong(self, nullptr);
  }
  release_all(queue.markers);
  release_all(queue.held);
  queue.enqueuing = nullptr;
  qcl_context* context = queue.context;
  queue.tag = qcl_object_tag::Destroyed;
  cmem_pool_delete(&queue);
  qcl_release(context);
}

// ---- Status of the command-runtime event, copied to the application's

void copy_status(cmar_event*, EventStatus status, void* data) {
  auto* event = static_cast<qcl_event*>(data);
  if (status == EventStatus::Submitted && event->queue->times_commands())
    event->set_time(qcl_event_time::Submit, qcl_host_time_now());
  cmar_event_signal(*event->own_event, status);
  qcl_release(event);
}

// A GPU command ran between the two clock samples that bracket its job chain, which the GPU takes in both its own
// clock and the host's. A command without them ran, as far as the host knows, when it saw it complete.
qcl_clock_sample sample_of(const gpu::TimestampBlock& block) {
  return {block.seconds, uint64_t{block.microseconds} * kNanosecondsPerMicrosecond, block.system_time};
}

// The host may hear that the command was submitted only after the GPU has started it: the GPU's clock has the last
// word, and the submission is placed no later than the start.
void set_gpu_times(qcl_event& event, cmar_event& command_event) {
  gpu::TimestampBlock before{}, after{};
  cmar_gl_executor_collect(command_event, before, after);
  const uint64_t now = qcl_host_time_now();
  const qcl_gpu_job_span span = before.seconds && after.seconds ? qcl_gpu_job_times(sample_of(before), sample_of(after))
                                                                : qcl_gpu_job_span{now, now};
  auto time = [&](qcl_event_time which) {
    return event.times[static_cast<size_t>(which)].load(std::memory_order_relaxed);
  };
  const uint64_t queued = time(qcl_event_time::Queued);
  const uint64_t start = std::max(queued, span.start);
  const uint64_t submitted = time(qcl_event_time::Submit);
  event.set_time(qcl_event_time::Submit, submitted ? std::clamp(submitted, queued, start) : start);
  event.set_time(qcl_event_time::Start, start);
  event.set_time(qcl_event_time::End, std::max(start, span.end));
}

// The host command is done with once the command's event is final, whether or not it ran.
void finish_command(cmar_event* command_event, EventStatus status, void* data) {
  auto* event = static_cast<qcl_event*>(data);
  qcl_host_command* host = std::exchange(event->command, nullptr);
  if (host && host->profiled && host->launch) {
    set_gpu_times(*event, *command_event);
  } else if (host && host->profiled) {
    event->set_time(qcl_event_time::Submit, host->submitted_at);
    event->set_time(qcl_event_time::Start, host->started_at);
    event->set_time(qcl_event_time::End, host->ended_at);
  }
  // Before the event completes, so that the application knows why once it sees the failure. A command that failed
  // because one that it waited for did was not at fault itself.
  if (status < EventStatus::Complete && status != EventStatus::DependencyFailed)
    qcl_event_report_failure(*event->context, static_cast<int32_t>(status));
  // What the kernel enqueued on the device runs now, and the event completes after the last of it.
  if (host && host->launch && host->launch->family)
    qcl_device_enqueue_end(*host->launch, *event, status);
  else
    qcl_event_complete(*event, status);
  qcl_host_command_destroy(host);
  qcl_release(event);
}

struct FollowRule {
  EventStatus level;
  cmar_event_callback function;
};
// The final status goes last, after the times of the host command.
constexpr FollowRule kFollowRules[] = {{EventStatus::Submitted, copy_status},
                                       {EventStatus::Running, copy_status},
                                       {EventStatus::Complete, finish_command}};

// The callbacks that the command's event starts with, each holding a reference on the application's event until it
// has run. Given to the enqueue, so that they come with the command or not at all.
cmar_deplist_ptr follow_command_event(cctx_context& device_context, qcl_event& event) {
  cmar_deplist_ptr list = cmar_deplist_get(device_context);
  if (!list) return nullptr;
  for (const FollowRule& rule : kFollowRules)
    if (failed(cmar_deplist_add(*list, rule.level, rule.function, &event))) return nullptr;
  return list;
}

// Hands a command to the command-runtime queue, with the queue's lock held. On failure the command stays the
// event's.
qcl_status submit(qcl_command_queue& queue, qcl_event& event, std::span<qcl_event* const> waits) {
  cctx_context& device_context = *queue.device_context;
  if (queue.times_commands()) event.set_time(qcl_event_time::Queued, qcl_host_time_now());
  cmar_deplist_ptr callbacks = follow_command_event(device_context, event);
  if (!callbacks) return QCL_OUT_OF_HOST_MEMORY;
  for (size_t count = 0; count < std::size(kFollowRules); ++count) qcl_retain(event);
  Result result = Result::Ok;
  if (event.is_marker_or_barrier()) {
    cmem_array<cmar_event*> events(device_context.opencl->heap);
    cmar_event* enqueuing = queue.has(kQueueOutOfOrder) ? nullptr : queue.enqueuing.get();
    result = events.reserve(waits.size() + (enqueuing ? 1 : 0));
    for (qcl_event* waited : waits) static_cast<void>(events.push_back(waited->own_event.get()));
    if (enqueuing) static_cast<void>(events.push_back(enqueuing));
    // The command runtime's barrier is what OpenCL calls a marker, and the other way round: see cmar/queue.h.
    const std::span<cmar_event* const> list{events.data(), events.size()};
    if (!failed(result))
      result = event.command_type == qcl_command_type::Marker
                   ? cmar_enqueue_barrier(*queue.backend_queue, list, callbacks.get(), &event.command_event)
                   : cmar_enqueue_marker(*queue.backend_queue, list, callbacks.get(), &event.command_event);
  } else {
    // A kernel's job chain goes to the GPU; everything else is done by the host.
    qcl_kernel_launch* launch = event.command->launch;
    cmar_executor_queue* executor = launch ? cctx_get_gl_executor(device_context) : host_executor(device_context);
    void* target = launch ? static_cast<void*>(&launch->chain) : event.command;
    cmar_eventlist_ptr list;
    if (!executor) result = Result::OutOfMemory;
    cmar_event* enqueuing = queue.has(kQueueOutOfOrder) ? nullptr : queue.enqueuing.get();
    if (!failed(result) && (!waits.empty() || enqueuing)) {
      list = cmar_eventlist_get(device_context);
      if (!list) result = Result::OutOfMemory;
      for (size_t at = 0; !failed(result) && at < waits.size(); ++at)
        result = cmar_eventlist_add(*list, waits[at]->own_event.get(), WaitKind::Data);
      if (!failed(result) && enqueuing) result = cmar_eventlist_add(*list, enqueuing, WaitKind::Order);
    }
    event.command->profiled = queue.times_commands();
    // A launch that uses EGL images is asked about them again just before it goes to the GPU.
    cmar_metadata metadata;
    const bool shares = launch && std::ranges::any_of(launch->memory, &qcl_mem_object::interop);
    if (shares) cmar_metadata_set(metadata, ApiClient::OpenCl, launch);
    if (!failed(result))
      result = cmar_enqueue_commands(*queue.backend_queue, executor, target, list.get(), callbacks.get(),
                                     shares ? &metadata : nullptr, &event.command_event);
  }
  if (failed(result)) {
    for (size_t count = 0; count < std::size(kFollowRules); ++count) qcl_release(&event);
    return QCL_OUT_OF_HOST_MEMORY;
  }
  if (!queue.has(kQueueOutOfOrder) && event.command && event.command->launch && event.command->launch->family)
    queue.enqueuing = event.own_event;
  queue.submitted.fetch_add(1, std::memory_order_relaxed);
  return QCL_SUCCESS;
}

// The events of a wait list, which the call only reads.
struct WaitEvents {
  std::array<qcl_event*, 16> inline_events{};
  cmem_array<qcl_event*> more;
  std::span<qcl_event* const> events;
};

qcl_status gather_waits(cctx_context& device_context, uint32_t count, const cl_event* list, WaitEvents& out) {
  qcl_event** at = out.inline_events.data();
  if (count > out.inline_events.size()) {
    out.more = cmem_array<qcl_event*>(device_context.opencl->heap);
    if (failed(out.more.resize(count))) return QCL_OUT_OF_HOST_MEMORY;
    at = out.more.data();
  }
  for (uint32_t index = 0; index < count; ++index) at[index] = qcl_cast<qcl_event>(list[index]);
  out.events = {at, count};
  return QCL_SUCCESS;
}

void drop_wait_list(qcl_event& event) {
  for (qcl_event* waited : event.wait_list) qcl_release(waited);
  event.wait_list.clear();
}

qcl_status enqueue(qcl_command_queue& queue, qcl_command_type type, qcl_host_command* command, uint32_t wait_count,
                   const cl_event* wait_list, cl_event* event_out) {
  if (event_out) *event_out = nullptr;
  qcl_event* event = qcl_event_create(*queue.context, type, &queue);
  if (!event) {
    qcl_host_command_destroy(command);
    return QCL_OUT_OF_HOST_MEMORY;
  }
  event->command = command;
  WaitEvents waits;
  qcl_status status = gather_waits(*queue.device_context, wait_count, wait_list, waits);
  if (!status && queue.has(kQueueOutOfOrder)) {
    bool held = false;
    status = event->wait_list.reserve(wait_count) == Result::Ok ? QCL_SUCCESS : QCL_OUT_OF_HOST_MEMORY;
    for (size_t at = 0; !status && at < waits.events.size(); ++at) {
      qcl_retain(*waits.events[at]);
      static_cast<void>(event->wait_list.push_back(waits.events[at]));
    }
    if (!status) status = qcl_enqueue_with_dependencies(*queue.context, *event, held);
    // A command that goes on at once no longer needs its waits held: a chain of commands would keep each other alive.
    if (!held) drop_wait_list(*event);
    if (!status && held) {
      if (event_out) {
        qcl_retain(*event);
        *event_out = qcl_handle<cl_event>(event);
      }
      qcl_release(event);
      return QCL_SUCCESS;
    }
  }
  if (!status) {
    std::scoped_lock lock(queue.lock);
    status = submit(queue, *event, waits.events);
  }
  if (status) {
    qcl_host_command_destroy(std::exchange(event->command, nullptr));
  } else if (event_out) {
    qcl_retain(*event);
    *event_out = qcl_handle<cl_event>(event);
  }
  qcl_release(event);
  return status;
}

// A device has one default on-device queue in a context: a second one asked for is the first.
qcl_command_queue* become_default(qcl_command_queue& queue) {
  qcl_context_device_state& state = *queue.context->device_states[queue.device->index];
  void* current = nullptr;
  if (state.default_queue.compare_exchange_strong(current, &queue)) return &queue;
  auto* winner = static_cast<qcl_command_queue*>(current);
  qcl_retain(*winner);
  qcl_release(&queue);
  return winner;
}

}  // namespace

cl_int qcl_queue_read_properties(const cl_queue_properties* list, qcl_queue_properties& out) {
  bool has_properties = false;
  bool has_size = false;
  out = {};
  for (const cl_queue_properties* pair = list; pair && pair[0]; pair += 2) {
    const uint64_t value = pair[1];
    switch (pair[0]) {
      case CL_QUEUE_PROPERTIES:
        if (has_properties) return CL_INVALID_PROPERTY;
        has_properties = true;
        if (value > kQueuePropertyMask || (value & (kQueueOnDevice | kQueueOutOfOrder)) == kQueueOnDevice ||
            (value & (kQueueOnDevice | kQueueOnDeviceDefault)) == kQueueOnDeviceDefault)
          return CL_INVALID_VALUE;
        out.properties = value;
        break;
      case CL_QUEUE_SIZE:
        if (has_size) return CL_INVALID_PROPERTY;
        has_size = true;
        out.size = static_cast<uint32_t>(value);
        break;
      case CL_QUEUE_PRIORITY_KHR:
        out.priority = value == CL_QUEUE_PRIORITY_HIGH_KHR  ? qcl_queue_priority::High
                       : value == CL_QUEUE_PRIORITY_LOW_KHR ? qcl_queue_priority::Low
                                                            : qcl_queue_priority::Medium;
        break;
      default: return CL_INVALID_QUEUE_PROPERTIES;
    }
  }
  if (out.properties & (kQueueOutOfOrder | kQueueProfiling) & ~kDeviceQueueProperties)
    return CL_INVALID_QUEUE_PROPERTIES;
  const bool on_device = out.properties & kQueueOnDevice;
  if (has_size && !on_device) return CL_INVALID_VALUE;
  if (on_device) {
    if (!has_size) out.size = kPreferredDeviceQueueSize;
    if (out.size > kMaxDeviceQueueSize) return CL_INVALID_VALUE;
  }
  return CL_SUCCESS;
}

qcl_command_queue* qcl_command_queue_create(qcl_context& context, qcl_device& device,
                                            const qcl_queue_properties& properties, qcl_status& status) {
  cctx_opencl_state& opencl = context.opencl();
  auto* queue = cmem_pool_new<qcl_command_queue>(opencl.large_objects);
  if (!queue) {
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  qcl_object_init(*queue, kQueueOperations, qcl_object_tag::CommandQueue, &context);
  qcl_retain(context);
  queue->device = &device;
  queue->properties = properties.properties;
  queue->priority = properties.priority;
  queue->device_context = context.device_context.get();
  queue->markers = cmem_array<qcl_event*>(opencl.heap);
  queue->held = cmem_array<qcl_event*>(opencl.heap);
  queue->backend_queue = create_backend_queue(*queue, properties.properties);
  if (!queue->backend_queue || !host_executor(*queue->device_context)) {
    qcl_release(queue);
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  if (properties.properties & kQueueOnDevice) {
    queue->device_queue_size = properties.size;
    if (status = create_device_queue_buffer(context, properties.size, *queue); status) {
      qcl_release(queue);
      return nullptr;
    }
  }
  status = QCL_SUCCESS;
  if (properties.properties & kQueueOnDeviceDefault) return become_default(*queue);
  return queue;
}

qcl_status qcl_command_queue_enqueue_command(qcl_command_queue& queue, qcl_command_type type, qcl_host_command* command,
                                             uint32_t wait_count, const cl_event* wait_list, cl_event* event_out) {
  return enqueue(queue, type, command, wait_count, wait_list, event_out);
}

qcl_status qcl_command_queue_enqueue_marker(qcl_command_queue& queue, uint32_t wait_count, const cl_event* wait_list,
                                            cl_event* event_out, qcl_command_type type) {
  return enqueue(queue, type, nullptr, wait_count, wait_list, event_out);
}

qcl_status qcl_command_queue_submit_ready(qcl_command_queue& queue, qcl_event& event) {
  qcl_status status = QCL_SUCCESS;
  {
    std::scoped_lock lock(queue.lock);
    status = submit(queue, event, {event.wait_list.data(), event.wait_list.size()});
  }
  if (status) {
    qcl_host_command_destroy(std::exchange(event.command, nullptr));
    qcl_event_complete(event, EventStatus::Failed);
  }
  std::scoped_lock lock(queue.context->command_mutex);
  drop_wait_list(event);
  return status;
}

void qcl_command_queue_enqueued_ran(qcl_command_queue& queue, qcl_event& event) {
  RefPtr<cmar_event> finished;
  std::scoped_lock lock(queue.lock);
  if (queue.enqueuing == event.own_event) finished = std::exchange(queue.enqueuing, nullptr);
}

qcl_status qcl_command_queue_flush(qcl_command_queue& queue) {
  {
    std::scoped_lock lock(queue.context->command_mutex);
    queue.flushed_sequence = queue.last_sequence;
  }
  std::scoped_lock lock(queue.lock);
  return failed(cmar_queue_flush(*queue.backend_queue)) ? QCL_OUT_OF_HOST_MEMORY : QCL_SUCCESS;
}

qcl_status qcl_command_queue_finish(qcl_command_queue& queue) {
  // Commands that the dependency engine holds join the queue later; the loop waits until none is left and nothing
  // new was accepted while it waited.
  for (;;) {
    const uint32_t submitted = queue.submitted.load(std::memory_order_acquire);
    if (qcl_status status = qcl_command_queue_flush(queue)) return status;
    RefPtr<cmar_queue> backend;
    {
      std::scoped_lock lock(queue.lock);
      backend = queue.backend_queue;
    }
    cmar_queue_finish(*backend);
    cmem_array<qcl_event*> held(queue.context->opencl().heap);
    auto gather = [&](cutils_mutex& mutex, const cmem_array<qcl_event*>& events) {
      std::scoped_lock lock(mutex);
      if (failed(held.reserve(held.size() + events.size()))) return false;
      for (qcl_event* event : events) {
        qcl_retain(*event);
        static_cast<void>(held.push_back(event));
      }
      return true;
    };
    if (!gather(queue.context->command_mutex, queue.held)) {
      for (qcl_event* event : held) qcl_release(event);
      return QCL_OUT_OF_HOST_MEMORY;
    }
    RefPtr<cmar_event> enqueuing;
    {
      std::scoped_lock lock(queue.lock);
      enqueuing = queue.enqueuing;
    }
    if (enqueuing) cmar_event_wait(*enqueuing);
    for (qcl_event* event : held) {
      cmar_event_wait(*event->own_event);
      qcl_release(event);
    }
    if (held.empty() && submitted == queue.submitted.load(std::memory_order_acquire)) return QCL_SUCCESS;
  }
}

qcl_status qcl_command_queue_wait_event(qcl_event& event) {
  if (event.queue) {
    if (qcl_status status = qcl_command_queue_flush(*event.queue)) return status;
  }
  return is_error(cmar_event_wait(*event.own_event)) ? QCL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST : QCL_SUCCESS;
}

qcl_status qcl_command_queue_set_default_device_queue(qcl_context& context, qcl_device& device,
                                                      qcl_command_queue& queue) {
  constexpr int kAttempts = 17;
  qcl_context_device_state& state = *context.device_states[device.index];
  std::scoped_lock lock(state.mutex);
  void* previous = state.default_queue.load();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!state.default_queue.compare_exchange_strong(previous, &queue)) continue;
    if (previous && previous != &queue)
      static_cast<qcl_command_queue*>(previous)->properties.fetch_and(~kQueueOnDeviceDefault);
    queue.properties.fetch_or(kQueueOnDeviceDefault);
    return QCL_SUCCESS;
  }
  return QCL_FAILURE;
}

qcl_status qcl_command_queue_get_info(qcl_command_queue& queue, uint32_t index, size_t size, void* value,
                                      size_t* size_ret) {
  switch (index + CL_QUEUE_CONTEXT) {
    case CL_QUEUE_CONTEXT: return qcl_answer(qcl_handle<cl_context>(queue.context), size, value, size_ret);
    case CL_QUEUE_DEVICE: return qcl_answer(qcl_handle<cl_device_id>(queue.device), size, value, size_ret);
    case CL_QUEUE_REFERENCE_COUNT:
      return qcl_answer<cl_uint>(queue.references.load(std::memory_order_acquire), size, value, size_ret);
    case CL_QUEUE_PROPERTIES:
      return qcl_answer<cl_command_queue_properties>(queue.properties & kQueuePropertyMask, size, value, size_ret);
    case CL_QUEUE_SIZE:
      if (!queue.device_queue_size) return QCL_INVALID_VALUE;
      return qcl_answer<cl_uint>(queue.device_queue_size, size, value, size_ret);
    case CL_QUEUE_DEVICE_DEFAULT: {
      qcl_context_device_state* state = queue.context->device_states[queue.device->index];
      void* handle = state ? qcl_handle_of(static_cast<qcl_command_queue*>(state->default_queue.load())) : nullptr;
      return qcl_answer(handle, size, value, size_ret);
    }
    default: return QCL_INVALID_VALUE;
  }
}

qcl_status qcl_command_queue_set_property(qcl_command_queue& queue, uint64_t properties, bool enable,
                                          cl_command_queue_properties* old_properties) {
  const uint64_t old = queue.properties.load();
  if (old_properties) *old_properties = old;
  if (!properties) return QCL_SUCCESS;
  const uint64_t next = enable ? old | properties : old & ~properties;
  if (next == old) return QCL_SUCCESS;
  // The new back-end queue starts once everything of the old one has completed.
  RefPtr<cmar_queue> replacement = create_backend_queue(queue, next);
  if (!replacement) return QCL_OUT_OF_HOST_MEMORY;
  if (qcl_status status = qcl_command_queue_finish(queue)) return status;
  std::scoped_lock lock(queue.lock);
  queue.properties = next;
  queue.backend_queue = std::move(replacement);
  return QCL_SUCCESS;
}

}  // namespace quor
