// The checks that the enqueue entries share, each with its error.
#pragma once

#include <CL/cl.h>

#include "cl/context.h"
#include "cl/event.h"
#include "cl/image.h"
#include "cl/memory.h"
#include "cl/platform.h"
#include "cl/queue.h"

// A list of checks ends at its first fault, whose code the entry returns.
#define RETURN_ON_FAULT(check)                \
  do {                                        \
    if (cl_int code_ = (check)) return code_; \
  } while (false)

namespace quor {

inline constexpr uint64_t kHostReadBarred = CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_NO_ACCESS;
inline constexpr uint64_t kHostWriteBarred = CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS;
inline constexpr cl_map_flags kMapFlags = CL_MAP_READ | CL_MAP_WRITE | CL_MAP_WRITE_INVALIDATE_REGION;
inline constexpr cl_mem_migration_flags kMigrationFlags =
    CL_MIGRATE_MEM_OBJECT_HOST | CL_MIGRATE_MEM_OBJECT_CONTENT_UNDEFINED;
// The base address alignment of the device, in bytes.
inline constexpr uint64_t kSubBufferAlignment = 1024 / 8;

// The map flags of an SVM map: none means reading and writing; invalidating a region stands alone.
inline cl_map_flags qcl_svm_map_flags(cl_map_flags flags, bool& invalid) {
  invalid =
      (flags & ~kMapFlags) || ((flags & CL_MAP_WRITE_INVALIDATE_REGION) && flags != CL_MAP_WRITE_INVALIDATE_REGION);
  return flags ? flags : CL_MAP_READ | CL_MAP_WRITE;
}
inline cl_mem_migration_flags qcl_svm_migrate_flags(cl_mem_migration_flags flags, bool& invalid) {
  invalid = flags & ~kMigrationFlags;
  return invalid ? 0 : flags;
}
inline bool qcl_mem_is_kind(const void* handle, MemKind kind) {
  qcl_mem_object* memory = qcl_cast<qcl_mem_object>(handle);
  return memory && memory->kind == kind;
}

inline qcl_mem_object* as_buffer(cl_mem handle) {
  qcl_mem_object* memory = qcl_cast<qcl_mem_object>(handle);
  return memory && memory->kind == MemKind::Buffer ? memory : nullptr;
}

// The host may not touch memory that was made for it not to, nor memory of an EGL image outside acquisition.
inline cl_int check_host_access(const qcl_mem_object& memory, uint64_t barred) {
  return memory.flags & barred ? CL_INVALID_OPERATION : CL_SUCCESS;
}
inline cl_int check_no_egl_source(const qcl_mem_object& memory) {
  return memory.interop ? CL_INVALID_OPERATION : CL_SUCCESS;
}
inline cl_int check_same_context(const qcl_command_queue& queue, const qcl_mem_object& memory) {
  return memory.context == queue.context ? CL_SUCCESS : CL_INVALID_CONTEXT;
}
inline cl_int check_wait_list(const qcl_command_queue& queue, cl_uint count, const cl_event* list) {
  return qcl_check_event_wait_list(count, list, queue.context);
}
// A sub-buffer begins on the device's base address alignment.
inline cl_int check_sub_buffer_alignment(const qcl_mem_object& buffer) {
  if (!buffer.parent) return CL_SUCCESS;
  return (buffer.origin - buffer.parent->origin) % kSubBufferAlignment ? CL_MISALIGNED_SUB_BUFFER_OFFSET : CL_SUCCESS;
}
inline cl_int check_range(const qcl_mem_object& buffer, uint64_t offset, uint64_t size) {
  return offset < buffer.size && buffer.size - offset >= size ? CL_SUCCESS : CL_INVALID_VALUE;
}

inline qcl_mem_object* as_image(cl_mem handle) {
  qcl_mem_object* memory = qcl_cast<qcl_mem_object>(handle);
  return memory && qcl_mem_kind_is_image(memory->kind) ? memory : nullptr;
}

inline cl_int check_device_images(const qcl_command_queue& queue) {
  return queue.device->capabilities & static_cast<uint32_t>(qcl_device_capability::ImageSupport) ? CL_SUCCESS
                                                                                                 : CL_INVALID_OPERATION;
}

inline bool region_is_valid(const size_t* region) { return region && region[0] && region[1] && region[2]; }

inline cl_int check_limits(qcl_command_queue& queue, const qcl_mem_object& image, const size_t* origin,
                           const size_t* region) {
  if (qcl_image_fits_device(image.image, *queue.device)) return CL_INVALID_IMAGE_SIZE;
  return qcl_image_check_region(image, origin, region) ? CL_INVALID_VALUE : CL_SUCCESS;
}

inline cl_int check_format(const qcl_command_queue& queue, const qcl_mem_object& image) {
  return qcl_image_check_device_format(*queue.device, image.format, image.kind, image.flags)
             ? CL_IMAGE_FORMAT_NOT_SUPPORTED
             : CL_SUCCESS;
}

}  // namespace quor
