// Events: what the application waits for and asks about. The status, waits and callbacks of an event live in its
// command-runtime event; the fields of the dependency engine live beside them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include <CL/cl.h>

#include "cl/object.h"
#include "cl/status.h"
#include "cmar/event.h"
#include "cmem/array.h"

namespace quor {

struct qcl_command_queue;
struct qcl_context;
struct qcl_host_command;

// The command type less CL_COMMAND_NDRANGE_KERNEL.
enum class qcl_command_type : uint32_t {
  NdRangeKernel = 0,
  Task = 1,
  ReadBuffer = 3,
  WriteBuffer = 4,
  CopyBuffer = 5,
  ReadImage = 6,
  WriteImage = 7,
  CopyImage = 8,
  CopyImageToBuffer = 9,
  CopyBufferToImage = 10,
  MapBuffer = 11,
  MapImage = 12,
  UnmapMemObject = 13,
  Marker = 14,
  ReadBufferRect = 17,
  WriteBufferRect = 18,
  CopyBufferRect = 19,
  User = 20,
  Barrier = 21,
  MigrateMemObjects = 22,
  FillBuffer = 23,
  FillImage = 24,
  SvmFree = 25,
  SvmMemcpy = 26,
  SvmMemfill = 27,
  SvmMap = 28,
  SvmUnmap = 29,
  AcquireEglObjects = 30,
  ReleaseEglObjects = 31,
  SvmMigrateMem = 32,
};
inline constexpr uint32_t kCommandTypeBase = CL_COMMAND_NDRANGE_KERNEL;

// The CL_COMMAND_* that the application sees.
uint32_t qcl_command_type_reported(qcl_command_type type);

// The times of a command, in nanoseconds of the device's clock, by the index of its profiling query.
enum class qcl_event_time : uint32_t { Queued = 0, Submit = 1, Start = 2, End = 3, Complete = 4 };
inline constexpr size_t kEventTimeCount = 5;

struct qcl_event : qcl_object_header {
  static constexpr qcl_object_tag kTag = qcl_object_tag::Event;

  qcl_command_queue* queue = nullptr;  // Holds a reference; null for a user event.
  qcl_command_type command_type = qcl_command_type::User;
  // What the application waits for and reads; it takes the status of the command's own event.
  RefPtr<cmar_event> own_event;
  RefPtr<cmar_event> command_event;  // Set when the command is handed to the command runtime.
  std::array<std::atomic<uint64_t>, kEventTimeCount> times{};
  std::atomic<bool> user_status_set{false};

  // The command that the event belongs to, owned by the event until it has been handed on.
  qcl_host_command* command = nullptr;
  // The dependency engine's, under the context's command mutex.
  uint64_t sequence = 0;
  uint64_t pending = 0;
  bool wait_all = false;  // A marker or barrier without a wait list: it waits for every command held before it.
  bool failed = false;    // Failed by the engine, before its status is given to the application.
  cmem_array<qcl_event*> dependents;  // Held commands waiting for this one.
  cmem_array<qcl_event*> wait_list;   // Of a held command, each with a reference.

  bool is_marker_or_barrier() const {
    return command_type == qcl_command_type::Marker || command_type == qcl_command_type::Barrier;
  }
  void set_time(qcl_event_time which, uint64_t nanoseconds) {
    times[static_cast<size_t>(which)].store(nanoseconds, std::memory_order_relaxed);
  }
};

// With one reference, and one on the context and the queue. Null when memory ran out.
qcl_event* qcl_event_create(qcl_context& context, qcl_command_type type, qcl_command_queue* queue);

qcl_event* qcl_user_event_create(qcl_context& context, qcl_status& status);
// QCL_INVALID_OPERATION when the status was set before.
qcl_status qcl_user_event_set_status(qcl_event& event, int32_t status);

// The status that the application reads: CL_RUNNING reads as CL_SUBMITTED, and an error that the command runtime
// names is given its OpenCL code. With a context, an error is also told to its callback.
int32_t qcl_event_get_cl_status(const qcl_event& event, const qcl_context* context);

// Flushes the queue of each event, then waits for all of them. QCL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST when
// one failed.
// Tells the context's callback of a command that failed with the status, by the failure's name.
void qcl_event_report_failure(const qcl_context& context, int32_t status);

qcl_status qcl_wait_for_events(uint32_t count, const cl_event* events);
qcl_status qcl_event_get_info(qcl_event& event, uint32_t index, size_t size, void* value, size_t* size_ret);
qcl_status qcl_event_get_profiling_info(qcl_event& event, uint32_t index, size_t size, void* value, size_t* size_ret);

using qcl_event_notify = void(CL_CALLBACK*)(cl_event event, cl_int status, void* user_data);
qcl_status qcl_event_set_callback(qcl_event& event, int32_t type, qcl_event_notify function, void* user_data);

// Gives the application's status of a command's final state to the event, with the times that go with it.
void qcl_event_complete(qcl_event& event, EventStatus status);

// CL_SUCCESS, or the code of the first fault of the list: a handle that is no event, or an event of another context
// than `context` (or than the list's first, without one).
cl_int qcl_check_event_wait_list(uint32_t count, const cl_event* events, const qcl_context* context);

}  // namespace quor
