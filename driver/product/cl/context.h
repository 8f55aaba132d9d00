// Contexts: the application's device, bound to a device-wide context, with what the objects made in it share.
#pragma once

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>

#include <CL/cl.h>

#include "cctx/context.h"
#include "cctx/opencl_module.h"
#include "cl/object.h"
#include "cl/platform.h"
#include "cl/svm.h"
#include "cutils/mutex.h"

namespace quor {

struct qcl_context_device_state;
struct qcl_heap_groups;

using qcl_notify_callback = void(CL_CALLBACK*)(const char* message, const void* private_info, size_t size,
                                               void* user_data);

// The first field of every message to the application's callback.
enum class qcl_message_level : int32_t { Error = 0, Warning = 1, Performance = 2, Info = 3 };

inline constexpr size_t kMaxDevices = 1;
// The pairs of the six keys that may be given once each, and the zero that ends them.
inline constexpr size_t kContextPropertyWords = 13;
inline constexpr uint64_t kDefaultPrintfBufferSize = 1 << 20;

struct qcl_context : qcl_object_header {
  static constexpr qcl_object_tag kTag = qcl_object_tag::Context;

  RefPtr<cctx_context> device_context;
  // Words of `properties`, the zero included; 0 when the application gave none.
  uint32_t property_word_count = 0;
  std::array<uint64_t, kContextPropertyWords> properties{};
  qcl_platform* platform = nullptr;  // Holds a reference.
  uint32_t device_count = 0;
  std::array<qcl_device*, kMaxDevices> devices{};
  qcl_notify_callback notify = nullptr;
  void* user_data = nullptr;
  std::atomic<int32_t> message_threshold{0};  // The highest level delivered.
  std::array<qcl_context_device_state*, kMaxDevices> device_states{};
  qcl_heap_groups* heap_groups = nullptr;
  uint64_t printf_buffer_size = 0;  // Bytes, a power of two.
  void* printf_callback = nullptr;
  std::atomic<qcl_object_header*> builtin_program{nullptr};  // The program of the built-in kernels.
  cutils_mutex builtin_mutex;                                // Guards making the built-in program.
  qcl_svm_registry svm;
  uint64_t allocation_granule = 1;  // The largest of its devices'.
  cutils_mutex command_mutex;       // Of the dependency engine.
  uint64_t command_sequence = 0;
  bool counted = false;  // Among the OpenCL contexts of its device-wide context.

  cctx_opencl_state& opencl() const { return *device_context->opencl; }
  std::span<qcl_device* const> device_list() const { return {devices.data(), device_count}; }
};

// Makes a context from checked arguments: a property list that the entry point accepted and at least one device.
qcl_context* qcl_context_create(const cl_context_properties* properties, std::span<qcl_device* const> devices,
                                qcl_notify_callback notify, void* user_data, qcl_status& status);

// Checks a property list as both create entries do: the code of the first fault, else CL_SUCCESS.
cl_int qcl_context_check_properties(const cl_context_properties* properties);

// "Level::text" to the callback, when there is one and the level is delivered.
void qcl_context_notify(const qcl_context& context, qcl_message_level level, const char* text);
// "Level:id:format", then formatted with the arguments.
[[gnu::format(printf, 4, 5)]] void qcl_context_message(const qcl_context& context, qcl_message_level level,
                                                       const char* id, const char* format, ...);

// The value of the first pair of `key` in a zero-terminated list, 0 when there is none.
uint64_t qcl_property_get(uint64_t key, const cl_context_properties* properties);
// Whether the list holds `key`, and its value.
bool qcl_property_find(uint64_t key, const cl_context_properties* properties, uint64_t* value);

}  // namespace quor
