/*
 * Creates, signals, queries and destroys the driver's event objects, each wrapping an event of the
 * command runtime in own_event. An event keeps its context and, if it has one, its queue alive; a
 * user event has no queue and is settled by the application, after which the commands held for it
 * are resolved. Statuses are read from the runtime and partly translated for the application on
 * the way out. qcl_check_event_wait_list has to accept a list before qcl_wait_for_events gets it,
 * because the latter dereferences the handles untested.
 */
#include "cl/event.h"

#include <CL/cl_egl.h>

#include <algorithm>

#include "cctx/opencl_module.h"
#include "cl/context.h"
#include "cl/info.h"
#include "cl/platform.h"
#include "cl/queue.h"
#include "cmem/heap.h"

namespace quor {

// qcl_event_create takes events from the large_objects pool, so growth past this size has to stop
// the build.
static_assert(sizeof(qcl_event) <= kOpenClLargeObjectSize);

namespace {

// Command types that are reported apart from the rest.
constexpr uint32_t kReportedAcquireEgl = CL_COMMAND_ACQUIRE_EGL_OBJECTS_KHR;
constexpr uint32_t kReportedReleaseEgl = CL_COMMAND_RELEASE_EGL_OBJECTS_KHR;
// The API names it only from its version 3.0 on.
constexpr uint32_t kReportedSvmMigrate = 0x120E;

// What the command runtime's errors become for the application, and the names by which the context's callback is
// told of them.
struct FailureName {
  int32_t status;
  const char* name;
};
constexpr int32_t kNotAcquired = -5;
constexpr int32_t kPoweredOff = static_cast<int32_t>(0x80004004u);
constexpr FailureName kFailureNames[] = {
    {static_cast<int32_t>(EventStatus::InvalidCommand), "EVENT_UNKNOWN_COMMAND"},
    {kNotAcquired, "EVENT_MEMORY_NOT_ACQUIRED"},
    {static_cast<int32_t>(EventStatus::DependencyFailed), "EVENT_DEPENDENCY_ERROR"},
    {static_cast<int32_t>(EventStatus::OutOfGpuMemory), "EVENT_OUT_OF_GPU_MEMORY"},
    {static_cast<int32_t>(EventStatus::Failed), "EVENT_OUT_OF_MEMORY"},
    {static_cast<int32_t>(0x80000004u), "EVENT_TERMINATED"},
    {static_cast<int32_t>(0x80000040u), "EVENT_JOB_CONFIG_FAULT"},
    {static_cast<int32_t>(0x80000041u), "EVENT_JOB_POWER_FAULT"},
    {static_cast<int32_t>(0x80000042u), "EVENT_JOB_READ_FAULT"},
    {static_cast<int32_t>(0x80000043u), "EVENT_JOB_WRITE_FAULT"},
    {static_cast<int32_t>(0x80000044u), "EVENT_JOB_AFFINITY_FAULT"},
    {static_cast<int32_t>(0x80000048u), "EVENT_JOB_BUS_FAULT"},
    {static_cast<int32_t>(0x80000050u), "EVENT_INSTR_INVALID_PC"},
    {static_cast<int32_t>(0x80000051u), "EVENT_INSTR_INVALID_ENC"},
    {static_cast<int32_t>(0x80000052u), "EVENT_INSTR_TYPE_MISMATCH"},
    {static_cast<int32_t>(0x80000053u), "EVENT_INSTR_OPERAND_FAULT"},
    {static_cast<int32_t>(0x80000054u), "EVENT_INSTR_TLS_FAULT"},
    {static_cast<int32_t>(0x80000055u), "EVENT_INSTR_BARRIER_FAULT"},
    {static_cast<int32_t>(0x80000056u), "EVENT_INSTR_ALIGN_FAULT"},
    {static_cast<int32_t>(0x80000058u), "EVENT_DATA_INVALID_FAULT"},
    {static_cast<int32_t>(0x80000059u), "EVENT_TILE_RANGE_FAULT"},
    {static_cast<int32_t>(0x8000005Au), "EVENT_STATE_FAULT"},
    {static_cast<int32_t>(0x80000060u), "EVENT_OUT_OF_MEMORY"},
    {static_cast<int32_t>(0x8000007Fu), "EVENT_UNKNOWN"},
    {static_cast<int32_t>(0x80000080u), "EVENT_DELAYED_BUS_FAULT"},
    {static_cast<int32_t>(0x80000088u), "EVENT_SHAREABILITY_FAULT"},
    {static_cast<int32_t>(0x800000C1u), "EVENT_TRANSLATION_FAULT_LEVEL1"},
    {static_cast<int32_t>(0x800000C2u), "EVENT_TRANSLATION_FAULT_LEVEL2"},
    {static_cast<int32_t>(0x800000C3u), "EVENT_TRANSLATION_FAULT_LEVEL3"},
    {static_cast<int32_t>(0x800000C4u), "EVENT_TRANSLATION_FAULT_LEVEL4"},
    {static_cast<int32_t>(0x800000C8u), "EVENT_PERMISSION_FAULT"},
    {static_cast<int32_t>(0x800000D1u), "EVENT_TRANSTAB_BUS_FAULT_LEVEL1"},
    {static_cast<int32_t>(0x800000D2u), "EVENT_TRANSTAB_BUS_FAULT_LEVEL2"},
    {static_cast<int32_t>(0x800000D3u), "EVENT_TRANSTAB_BUS_FAULT_LEVEL3"},
    {static_cast<int32_t>(0x800000D4u), "EVENT_TRANSTAB_BUS_FAULT_LEVEL4"},
    {static_cast<int32_t>(0x800000D8u), "EVENT_ACCESS_FLAG"},
    {static_cast<int32_t>(0x80004000u), "EVENT_MEM_GROWTH_FAILED"},
    {static_cast<int32_t>(0x80004001u), "EVENT_TIMED_OUT"},
    {static_cast<int32_t>(0x80004002u), "EVENT_JOB_CANCELLED"},
    {static_cast<int32_t>(0x80004803u), "EVENT_BAG_INVALID"},
    {kPoweredOff, "The power policy has prevented the requested device from being powered on"},
};

// Gives the name in the first matching row. A status without a row still gets a text, so the
// result is never null and can go straight into a format string.
const char* failure_name(int32_t status) {
  const auto* row = std::ranges::find(kFailureNames, status, &FailureName::status);
  return row == std::end(kFailureNames) ? "Unspecified internal error" : row->name;
}

void destroy_event(qcl_object_header& object);
constexpr qcl_object_operations kEventOperations = {destroy_event};

// Undoes qcl_event_create, also when creation failed half way. Context and queue are read first,
// since the event's memory is gone once it returns to the pool. They are released last because the
// pool belongs to the context's OpenCL state, so the context has to outlive the delete.
void destroy_event(qcl_object_header& object) {
  auto& event = static_cast<qcl_event&>(object);
  qcl_context* context = event.context;
  qcl_command_queue* queue = event.queue;
  for (qcl_event* waited : event.wait_list) qcl_release(waited);
  // Held commands that an event never settled.
  for (qcl_event* dependent : event.dependents) qcl_release(dependent);
  event.tag = qcl_object_tag::Destroyed;
  cmem_pool_delete(&event);
  qcl_release(queue);
  qcl_release(context);
}

// One registered callback, kept on the heap until it has been called. It owns a reference to its
// event.
struct EventCallback {
  qcl_event* event;
  qcl_event_notify function;
  void* user_data;
};

}  // namespace

// Turns the driver's numbering into the values of the API. The default adds the enum value to a
// base, so the enum's order shows in the result: a type inserted in the middle would shift the
// reported values after it.
uint32_t qcl_command_type_reported(qcl_command_type type) {
  switch (type) {
    case qcl_command_type::AcquireEglObjects: return kReportedAcquireEgl;
    case qcl_command_type::ReleaseEglObjects: return kReportedReleaseEgl;
    case qcl_command_type::SvmMigrateMem: return kReportedSvmMigrate;
    default: return kCommandTypeBase + static_cast<uint32_t>(type);
  }
}

// Returns null when the event or its runtime event cannot be allocated. The references on context
// and queue are taken before own_event is created, so the failure path can simply release the
// event and let destroy_event give them back. queue may be null, as it is for user events.
qcl_event* qcl_event_create(qcl_context& context, qcl_command_type type, qcl_command_queue* queue) {
  cctx_opencl_state& opencl = context.opencl();
  auto* event = cmem_pool_new<qcl_event>(opencl.large_objects);
  if (!event) return nullptr;
  qcl_object_init(*event, kEventOperations, qcl_object_tag::Event, &context);
  qcl_retain(context);
  if (queue) qcl_retain(*queue);
  event->queue = queue;
  event->command_type = type;
  event->dependents = cmem_array<qcl_event*>(opencl.heap);
  event->wait_list = cmem_array<qcl_event*>(opencl.heap);
  event->own_event = cmar_event_create(*context.device_context);
  if (!event->own_event) {
    qcl_release(event);
    return nullptr;
  }
  return event;
}

qcl_event* qcl_user_event_create(qcl_context& context, qcl_status& status) {
  qcl_event* event = qcl_event_create(context, qcl_command_type::User, nullptr);
  if (!event) {
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  // OpenCL has a user event count as submitted from its creation until the application sets a
  // status.
  cmar_event_signal(*event->own_event, EventStatus::Submitted);
  status = QCL_SUCCESS;
  return event;
}

// A status that could not be set for want of memory may be set again.
qcl_status qcl_user_event_set_status(qcl_event& event, int32_t status) {
  // The exchange lets one of several racing callers through and refuses the others. Only the
  // out-of-memory path lowers the flag again, so after any other failure the status cannot be set
  // a second time.
  if (event.user_status_set.exchange(true)) return QCL_INVALID_OPERATION;
  const Result result = cmar_event_signal_cl(*event.own_event, static_cast<EventStatus>(status));
  if (result == Result::OutOfMemory) {
    event.user_status_set = false;
    return QCL_OUT_OF_HOST_MEMORY;
  }
  if (failed(result)) return QCL_INVALID_OPERATION;
  return qcl_event_resolve_dependents(*event.context, event);
}

void qcl_event_report_failure(const qcl_context& context, int32_t status) {
  qcl_context_message(context, qcl_message_level::Error, "", "Event terminated with internal error code %d ('%s')",
                      status, failure_name(status));
}

// Negative results are errors, the rest is progress. Running is shown as submitted, so 1 becomes
// 2, while 0 and 3 pass unchanged. With a context, a failure is also reported to it;
// qcl_event_get_info passes null, so an application that polls causes no messages.
int32_t qcl_event_get_cl_status(const qcl_event& event, const qcl_context* context) {
  const int32_t status = static_cast<int32_t>(cmar_event_get_status(*event.own_event));
  if (status >= 0) return status == CL_RUNNING ? CL_SUBMITTED : status;
  if (context) qcl_event_report_failure(*context, status);
  if (status == kPoweredOff) return CL_DEVICE_NOT_AVAILABLE;
  if (status == kNotAcquired) return CL_EGL_RESOURCE_NOT_ACQUIRED_KHR;
  // The command runtime fails what waits for a failed command; the application knows that as a failed wait list.
  if (status == static_cast<int32_t>(EventStatus::DependencyFailed))
    return CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST;
  // An error without a case above goes out as the runtime's raw value: 0x80000042 becomes
  // -2147483582.
  return status;
}

// Settles an event and fills in the times it missed. A slot still at 0 takes the present time, so
// a command with nothing recorded gets equal submit, start and end times, while a recorded start
// is kept. The times are stored before the signal because qcl_event_get_profiling_info reads them
// once it sees Complete.
void qcl_event_complete(qcl_event& event, EventStatus status) {
  if (event.queue && event.queue->times_commands()) {
    const uint64_t now = qcl_host_time_now();
    for (qcl_event_time time : {qcl_event_time::Submit, qcl_event_time::Start, qcl_event_time::End}) {
      auto& slot = event.times[static_cast<size_t>(time)];
      if (slot.load(std::memory_order_relaxed) == 0) slot.store(now, std::memory_order_relaxed);
    }
    event.set_time(qcl_event_time::Complete, now);
  }
  cmar_event_signal(*event.own_event, status);
}

// count and events must agree: 0 with a list or 3 with null is refused, while 0 with null passes
// as an empty list. Without a context, the first event's context becomes the one that the rest
// must match.
cl_int qcl_check_event_wait_list(uint32_t count, const cl_event* events, const qcl_context* context) {
  if ((count == 0) != (events == nullptr)) return CL_INVALID_EVENT_WAIT_LIST;
  for (uint32_t at = 0; at < count; ++at) {
    qcl_event* event = qcl_cast<qcl_event>(events[at]);
    if (!event) return CL_INVALID_EVENT_WAIT_LIST;
    if (!context) context = event->context;
    if (event->context != context) return CL_INVALID_CONTEXT;
  }
  return CL_SUCCESS;
}

// The queues are flushed before the first wait, since a command in one queue can depend on one in
// another that has not been sent off yet. A flush error returns at once, without waiting.
qcl_status qcl_wait_for_events(uint32_t count, const cl_event* events) {
  for (uint32_t at = 0; at < count; ++at) {
    qcl_event& event = *qcl_cast<qcl_event>(events[at]);
    if (!event.queue) continue;
    if (qcl_status status = qcl_command_queue_flush(*event.queue)) return status;
  }
  bool any_failed = false;
  // The loop goes on after a failed event, so the later ones are waited for as well.
  for (uint32_t at = 0; at < count; ++at)
    any_failed |= is_error(cmar_event_wait(*qcl_cast<qcl_event>(events[at])->own_event));
  return any_failed ? QCL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST : QCL_SUCCESS;
}

// index counts from the first event query: 0 is the queue, 1 the command type, 2 the reference
// count, 3 the status and 4 the context.
qcl_status qcl_event_get_info(qcl_event& event, uint32_t index, size_t size, void* value, size_t* size_ret) {
  switch (index + CL_EVENT_COMMAND_QUEUE) {
    case CL_EVENT_COMMAND_QUEUE: return qcl_answer(qcl_handle<cl_command_queue>(event.queue), size, value, size_ret);
    case CL_EVENT_COMMAND_TYPE:
      return qcl_answer<cl_command_type>(qcl_command_type_reported(event.command_type), size, value, size_ret);
    case CL_EVENT_REFERENCE_COUNT:
      return qcl_answer<cl_uint>(event.references.load(std::memory_order_acquire), size, value, size_ret);
    case CL_EVENT_COMMAND_EXECUTION_STATUS:
      return qcl_answer<cl_int>(qcl_event_get_cl_status(event, nullptr), size, value, size_ret);
    case CL_EVENT_CONTEXT: return qcl_answer(qcl_handle<cl_context>(event.context), size, value, size_ret);
    default: return qcl_answer_bytes(nullptr, 0, size, value, size_ret);
  }
}

qcl_status qcl_event_get_profiling_info(qcl_event& event, uint32_t index, size_t size, void* value, size_t* size_ret) {
  // A failed command is refused too, as its status is not Complete. index goes straight into times
  // below, so the caller must have checked its range.
  if (event.command_type == qcl_command_type::User || !event.queue || !event.queue->has(kQueueProfiling) ||
      cmar_event_get_status(*event.own_event) != EventStatus::Complete)
    return QCL_PROFILING_INFO_NOT_AVAILABLE;
  return qcl_answer<cl_ulong>(event.times[index].load(std::memory_order_relaxed), size, value, size_ret);
}

qcl_status qcl_event_set_callback(qcl_event& event, int32_t type, qcl_event_notify function, void* user_data) {
  auto* record = cmem_new<EventCallback>(event.context->opencl().heap, &event, function, user_data);
  if (!record) return QCL_OUT_OF_HOST_MEMORY;
  // Keeps the event alive for the callback even if the application releases its own reference
  // first. When registering fails, this reference and the record are given back below.
  qcl_retain(event);
  auto call = [](void* data, EventStatus status, void*) {
    auto* record = static_cast<EventCallback*>(data);
    int32_t reported = static_cast<int32_t>(status);
    if (reported == CL_RUNNING) reported = CL_SUBMITTED;
    record->function(qcl_handle<cl_event>(record->event), reported, record->user_data);
    qcl_release(record->event);
    cmem_delete(record);
  };
  if (failed(cmar_event_add_callback_data(*event.own_event, call, record, nullptr, static_cast<EventStatus>(type)))) {
    qcl_release(&event);
    cmem_delete(record);
    return QCL_OUT_OF_HOST_MEMORY;
  }
  return QCL_SUCCESS;
}

}  // namespace quor
