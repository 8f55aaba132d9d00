// Timeline records: the life of the driver's objects, for a profiling tool. Callers test cinstr_tl_enabled first.
//
// Records are dropped, with BadInput, while no tool is connected.
#pragma once

#include <atomic>
#include <cstdint>

#include "cutils/result.h"

namespace quor {

extern std::atomic<uint32_t> cinstr_active_roles;

inline bool cinstr_tl_enabled() { return cinstr_active_roles.load(std::memory_order_relaxed) != 0; }

enum class TimelineApi : uint32_t { Egl = 0, OpenGles = 1, OpenCl = 2 };
enum class TimelineAtomType : uint32_t { Soft = 0, Gpu = 1 };

// The values of `api_name` that the command runtime reports itself.
enum class TimelineCommand : uint32_t { Marker = 26, Barrier = 27, EnqueueWaitForEvents = 29 };

// ---- Contexts
Result cinstr_tl_obj_new(const void* context);
Result cinstr_tl_obj_attr(const void* context, TimelineApi api);
Result cinstr_tl_device_ctx(const void* context, uint32_t kernel_context_id);
// `context` holds on to `other`.
Result cinstr_tl_egl_record(const void* context, const void* other);
// A new context with its API, its version and the device-wide context that it holds on to.
Result cinstr_tl_ctx_records(const void* context, TimelineApi api, uint32_t version, const void* device_context);
Result cinstr_tl_obj_del(const void* context);
Result cinstr_tl_ctx_del_record(const void* context);

// ---- The command runtime
Result cinstr_tl_worker_records(const void* worker, const void* context, uint32_t number);
Result cinstr_tl_queue_new(const void* queue);
Result cinstr_tl_queue_del(const void* queue);
Result cinstr_tl_command_new(const void* command);
Result cinstr_tl_command_attr(const void* command, TimelineCommand name);
Result cinstr_tl_command_del(const void* command);
Result cinstr_tl_enqueue_records(const void* command, const void* queue, const void* event);
Result cinstr_tl_flush_records(const void* closure, const void* command);
Result cinstr_tl_event_new(const void* event);
Result cinstr_tl_event_del(const void* event);
Result cinstr_tl_dependency(const void* event, const void* command, bool implicit);
Result cinstr_tl_executor_records(const void* atom, uint32_t number, TimelineAtomType type, uint32_t subtype,
                                  const void* context);
Result cinstr_tl_executor_record(const void* closure, const void* atom);
Result cinstr_tl_backend_record(const void* closure, const void* atom);
Result cinstr_tl_backend_records(const void* atom, const void* context);

// ---- OpenCL
Result cinstr_tl_cl_record_9(const void* queue, const char* device_name);
Result cinstr_tl_cl_record_10(const void* queue, const void* context);
Result cinstr_tl_cl_record_17(const void* event, const void* context);
Result cinstr_tl_cl_records_a(const void* command, uint32_t api_name, const void* event, const void* context);
Result cinstr_tl_cl_records_b(const void* closure, const void* kernel, const void* command, uint32_t api_name,
                              const void* event, const void* context);
Result cinstr_tl_cl_queue_record(const void* closure, const void* worker);
Result cinstr_tl_cl_record_31(const void* closure, const void* worker);
Result cinstr_tl_cl_records_c(const void* kernel, const char* name);
Result cinstr_tl_cl_record_35(const void* kernel);
Result cinstr_tl_cl_record_36(uint32_t api_name);
Result cinstr_tl_cl_records_d(uint32_t api_name, const void* queue);
Result cinstr_tl_cl_record_38(const void* queue);
Result cinstr_tl_cl_record_39(const void* closure, uint64_t start, uint64_t end);

}  // namespace quor
