/*
 * Creates and destroys OpenCL contexts, checks their property lists and sends messages to the
 * application's callback. Creation picks a device-wide context, either the one of the GL context
 * shared with or the common one, allocates the object from its heap and lets init_context() fill
 * it. Contexts on the same device-wide context share one compiler context, counted under that
 * state's mutex: the first to join makes it and the last to leave destroys it. A failure during
 * initialization goes through the normal release, so destroy_context() must cope with a context
 * that is only partly filled.
 */
#include "cl/context.h"

#include <CL/cl_egl.h>
#include <CL/cl_gl.h>

#include <algorithm>
#include <bit>
#include <mutex>

#include "cctx/opencl_module.h"
#include "cl/device_state.h"
#include "cl/egl_sharing.h"
#include "cl/memory.h"
#include "cl/vendor.h"
#include "cmem/heap.h"
#include "compiler/opencl/clcc.h"
#include "cutils/cstr.h"
#include "cutils/scope_guard.h"

namespace quor {
namespace {

// Indexed by the value of qcl_message_level, so the order must match that enum.
constexpr const char* kLevelNames[] = {"Error", "Warning", "Performance", "Info"};
constexpr size_t kMessageSize = 1024;
constexpr size_t kMessageFormatSize = 768;
constexpr uint64_t kSmallestPrintfBuffer = 256;
// The buffer's header holds the ring's capacity in 32 bits.
constexpr uint64_t kLargestPrintfBuffer = uint64_t(1) << 31;

// What a property's value must satisfy, and the error returned when it does not.
struct PropertyRule {
  cl_context_properties key;
  bool (*value_is_valid)(uint64_t value);
  cl_int invalid_value;
};

bool nonzero(uint64_t value) { return value != 0; }
bool boolean(uint64_t value) { return value <= 1; }

// The keys that a context accepts, each once. A key of another window system's sharing is refused apart.
constexpr PropertyRule kPropertyRules[] = {
    {CL_CONTEXT_PLATFORM, nonzero, CL_INVALID_PROPERTY},
    {CL_CONTEXT_INTEROP_USER_SYNC, boolean, CL_INVALID_PROPERTY},
    {CL_GL_CONTEXT_KHR, nonzero, CL_INVALID_GL_SHAREGROUP_REFERENCE_KHR},
    {CL_EGL_DISPLAY_KHR, nonzero, CL_INVALID_GL_SHAREGROUP_REFERENCE_KHR},
    {CL_PRINTF_CALLBACK_OXU, nonzero, CL_INVALID_PROPERTY},
    {CL_PRINTF_BUFFERSIZE_OXU, nonzero, CL_INVALID_PROPERTY},
};
// These are known keys that cannot be served, so they give CL_INVALID_OPERATION, where an unknown
// key gives CL_INVALID_PROPERTY.
constexpr cl_context_properties kOtherSharingKeys[] = {CL_GLX_DISPLAY_KHR, CL_WGL_HDC_KHR, CL_CGL_SHAREGROUP_KHR};

void destroy_context(qcl_object_header& object);
constexpr qcl_object_operations kContextOperations = {destroy_context};

// Turns the requested size into a power of two from 256 to 2^31, with a warning for each change:
// 100 becomes 256, 3000 becomes 4096, and 2^32 becomes 2^31. Zero means that nothing was requested
// and gives the default silently. The upper limit is tested before rounding, so bit_ceil cannot go
// past 2^31.
uint64_t printf_buffer_size(qcl_context& context, uint64_t requested) {
  if (requested == 0) return kDefaultPrintfBufferSize;
  if (requested < kSmallestPrintfBuffer) {
    qcl_context_message(context, qcl_message_level::Warning, "printf-buffer-small-size",
                        "Requested printf buffer of %zu is too small, using %zu", size_t(requested),
                        size_t(kSmallestPrintfBuffer));
    return kSmallestPrintfBuffer;
  }
  if (requested > kLargestPrintfBuffer) {
    qcl_context_message(context, qcl_message_level::Warning, "printf-buffer-large-size",
                        "Requested printf buffer of %zu is too large, using %zu", size_t(requested),
                        size_t(kLargestPrintfBuffer));
    return kLargestPrintfBuffer;
  }
  if (!std::has_single_bit(requested)) {
    const uint64_t size = std::bit_ceil(requested);
    qcl_context_message(context, qcl_message_level::Warning, "printf-buffer-size-not-power-2",
                        "Requested printf buffer of %zu is not a power of 2, using %zu", size_t(requested),
                        size_t(size));
    return size;
  }
  return requested;
}

// Keeps a copy of the list and a reference on the platform. Expects a list that
// qcl_context_check_properties() accepts: no key repeats there, so it has at most six pairs, or 12
// words before the terminator.
void take_properties(qcl_context& context, const cl_context_properties* properties) {
  qcl_platform& platform = qcl_platform_instance();
  // The default platform is retained first, so the context has a platform even when the list names
  // none.
  qcl_retain(platform);
  context.platform = &platform;
  if (!properties) return;
  size_t words = 0;
  for (const cl_context_properties* pair = properties; *pair; pair += 2) {
    context.properties[words++] = pair[0];
    context.properties[words++] = pair[1];
    // The platform of the last pair holds; a pair gives its platform a reference of its own.
    if (pair[0] == CL_CONTEXT_PLATFORM) {
      qcl_release(std::exchange(context.platform, nullptr));
      context.platform = qcl_cast<qcl_platform>(reinterpret_cast<void*>(pair[1]));
      if (context.platform) qcl_retain(*context.platform);
    }
  }
  // Counts the terminating zero as well: two pairs give 5. Without a list the count is left as it
  // was.
  context.property_word_count = words + 1;
}

// Counts the context among those of its device-wide context; the first makes the compiler context that they share.
qcl_status join_device_context(qcl_context& context) {
  cctx_opencl_state& state = context.opencl();
  std::scoped_lock lock(state.mutex);
  if (state.context_count == 0) {
    // On failure neither the count nor the context's flag changes, so leave_device_context() later
    // does nothing for this context.
    if (int32_t status = clcc_context_create(&state.compiler)) return static_cast<qcl_status>(status);
  }
  ++state.context_count;
  context.counted = true;
  return QCL_SUCCESS;
}

// Also called for contexts that never joined, which the flag tells apart; without it they would
// take away another context's count.
void leave_device_context(qcl_context& context) {
  if (!context.counted) return;
  cctx_opencl_state& state = context.opencl();
  std::scoped_lock lock(state.mutex);
  if (--state.context_count == 0) clcc_context_destroy(std::exchange(state.compiler, nullptr));
}

qcl_status init_context(qcl_context& context, const cl_context_properties* properties) {
  take_properties(context, properties);
  // Must come before the printf buffer size is worked out, since that may send warnings, and these
  // are compared with this threshold.
  context.message_threshold.store(static_cast<int32_t>(qcl_message_level::Warning), std::memory_order_release);
  context.printf_callback = reinterpret_cast<void*>(qcl_property_get(CL_PRINTF_CALLBACK_OXU, properties));
  context.printf_buffer_size = printf_buffer_size(context, qcl_property_get(CL_PRINTF_BUFFERSIZE_OXU, properties));
  if (qcl_status status = join_device_context(context)) return status;
  qcl_status status = QCL_SUCCESS;
  context.heap_groups = qcl_heap_groups_create(context, status);
  if (!context.heap_groups) return status;
  for (qcl_device* device : context.device_list()) {
    // Stored under the device's own index, which need not be its position in the context's list.
    context.device_states[device->index] = qcl_device_create_context_state(*device, context, status);
    if (!context.device_states[device->index]) return status;
    // The context takes the largest granule of its devices, so one allocation size suits them all:
    // 4 KiB and 64 KiB give 64 KiB.
    context.allocation_granule = std::max(context.allocation_granule, device->allocation_granule);
  }
  qcl_svm_registry_init(context.svm, context);
  return QCL_SUCCESS;
}

// Takes the context down while its device-wide context is still there. The built-in program goes
// first and the shared compiler context is left only after the device states, SVM registry and
// heap groups are gone. States that were not created are null.
void destroy_context(qcl_object_header& object) {
  auto& context = static_cast<qcl_context&>(object);
  qcl_release(context.builtin_program.exchange(nullptr));
  for (qcl_context_device_state*& state : context.device_states)
    qcl_device_destroy_context_state(std::exchange(state, nullptr));
  qcl_svm_registry_term(context.svm, context);
  qcl_heap_groups_destroy(std::exchange(context.heap_groups, nullptr));
  leave_device_context(context);
  qcl_release(std::exchange(context.platform, nullptr));
  context.tag = qcl_object_tag::Destroyed;
  // The memory comes from the device-wide context, which may go with the last reference.
  RefPtr<cctx_context> device_context = std::move(context.device_context);
  cmem_delete(&context);
}

void deliver(const qcl_context& context, const char* message) {
  context.notify(message, nullptr, 0, context.user_data);
}

// Lower levels are more severe: at the initial threshold of Warning, errors and warnings pass,
// while performance and info messages are dropped. Without a callback nothing is delivered.
bool delivers(const qcl_context& context, qcl_message_level level) {
  return context.notify && static_cast<int32_t>(level) <= context.message_threshold.load(std::memory_order_acquire);
}

}  // namespace

// Returns the error of the first bad pair, and looks at the platform handle and the GL and EGL
// keys only once all pairs have passed. No list at all is valid.
cl_int qcl_context_check_properties(const cl_context_properties* properties) {
  if (!properties) return CL_SUCCESS;
  bool seen[std::size(kPropertyRules)] = {};
  for (const cl_context_properties* pair = properties; *pair; pair += 2) {
    const auto value = static_cast<uint64_t>(pair[1]);
    if (std::ranges::find(kOtherSharingKeys, pair[0]) != std::end(kOtherSharingKeys)) return CL_INVALID_OPERATION;
    auto rule = std::ranges::find(kPropertyRules, pair[0], &PropertyRule::key);
    if (rule == std::end(kPropertyRules)) return CL_INVALID_PROPERTY;
    bool& given = seen[rule - std::begin(kPropertyRules)];
    // A repeated key is refused even if both values are the same, and before its value is looked
    // at.
    if (given) return CL_INVALID_PROPERTY;
    if (!rule->value_is_valid(value)) return rule->invalid_value;
    given = true;
  }
  uint64_t platform = 0;
  // A zero handle has already failed its rule with CL_INVALID_PROPERTY, so this catches a nonzero
  // one that is no platform.
  if (qcl_property_find(CL_CONTEXT_PLATFORM, properties, &platform) &&
      !qcl_cast<qcl_platform>(reinterpret_cast<void*>(platform)))
    return CL_INVALID_PLATFORM;
  const bool gl_context = qcl_property_find(CL_GL_CONTEXT_KHR, properties, nullptr);
  const bool egl_display = qcl_property_find(CL_EGL_DISPLAY_KHR, properties, nullptr);
  // Sharing needs both the GL context and its EGL display; one without the other is refused.
  if (gl_context != egl_display) return CL_INVALID_GL_SHAREGROUP_REFERENCE_KHR;
  return CL_SUCCESS;
}

// Returns null with the reason in status, or a new context that the caller owns.
qcl_context* qcl_context_create(const cl_context_properties* properties, std::span<qcl_device* const> devices,
                                qcl_notify_callback notify, void* user_data, qcl_status& status) {
  qcl_platform* platform = nullptr;
  uint64_t platform_handle = 0;
  if (qcl_property_find(CL_CONTEXT_PLATFORM, properties, &platform_handle))
    platform = qcl_cast<qcl_platform>(reinterpret_cast<void*>(platform_handle));
  if (status = qcl_platform_ensure_device(platform ? *platform : qcl_platform_instance()); status) return nullptr;
  for (const qcl_device* device : devices) {
    if (status = qcl_context_check_gl_sharing(properties, *device); status) return nullptr;
  }
  // A context that shares with a GL context runs on that one's device-wide context.
  RefPtr<cctx_context> device_context = qcl_context_gl_device_context(properties);
  if (!device_context) device_context = cctx_open_shared();
  if (!device_context || !device_context->opencl) {
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  auto* context = cmem_new<qcl_context>(device_context->opencl->heap);
  if (!context) {
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  qcl_object_init(*context, kContextOperations, qcl_object_tag::Context);
  // Has to run before the next line moves the reference away.
  qcl_egl_install_submit_check(*device_context);
  context->device_context = std::move(device_context);
  context->device_count = devices.size();
  std::ranges::copy(devices, context->devices.begin());
  // Set before init_context(), whose warnings may already go to the callback.
  context->notify = notify;
  context->user_data = user_data;
  context->svm.allocations = cmem_array<qcl_svm_allocation>(context->opencl().heap);
  status = init_context(*context, properties);
  if (status) {
    // From qcl_object_init() on, releasing the object is the way to undo a partial creation,
    // because it runs destroy_context().
    qcl_release(context);
    return nullptr;
  }
  return context;
}

void qcl_context_notify(const qcl_context& context, qcl_message_level level, const char* text) {
  if (!delivers(context, level)) return;
  char message[kMessageSize];
  // The text is an argument and not part of the format, so percent signs in it stay as they are.
  if (cutils_cstr_snprintf(message, sizeof message, "%s::%s", kLevelNames[static_cast<int32_t>(level)], text) < 0)
    return;
  deliver(context, message);
}

// Works in two steps: the level and id are put in front of the format, then the arguments are
// filled in. This gives, for instance, "Warning:printf-buffer-small-size:Requested printf buffer
// of 100 is too small, using 256". The id becomes part of the format, so it must hold no percent
// sign.
void qcl_context_message(const qcl_context& context, qcl_message_level level, const char* id, const char* format, ...) {
  if (!delivers(context, level)) return;
  char full_format[kMessageFormatSize];
  if (cutils_cstr_snprintf(full_format, sizeof full_format, "%s:%s:%s", kLevelNames[static_cast<int32_t>(level)], id,
                           format) < 0)
    return;
  char message[kMessageSize];
  va_list arguments;
  va_start(arguments, format);
  const int length = cutils_cstr_vsnprintf(message, sizeof message, full_format, arguments);
  va_end(arguments);
  if (length >= 0) deliver(context, message);
}

// Finds the first pair with the key. A null value pointer asks only whether the key is there; when
// it is not, the caller's value stays untouched.
bool qcl_property_find(uint64_t key, const cl_context_properties* properties, uint64_t* value) {
  if (!properties) return false;
  for (const cl_context_properties* pair = properties; *pair; pair += 2) {
    if (static_cast<uint64_t>(pair[0]) != key) continue;
    if (value) *value = static_cast<uint64_t>(pair[1]);
    return true;
  }
  return false;
}

// Gives 0 for a missing key, which callers cannot tell from a stored 0; qcl_property_find() can.
uint64_t qcl_property_get(uint64_t key, const cl_context_properties* properties) {
  uint64_t value = 0;
  qcl_property_find(key, properties, &value);
  return value;
}

}  // namespace quor
