/*
 * Creates, imports, divides, shares and queries memory objects, and allocates and frees shared
 * virtual memory. The creating entries check the caller's flags, sizes and pointers, then call an
 * internal constructor that returns either an object, which becomes a cl_mem handle, or null with
 * a status. Sub-buffers and imports need more preparation: helpers merge the flags with those of
 * the parent, or read a property list into a qcl_import, before anything is created. The SVM
 * entries have no error code to return, so a bad context shows only as a null result or as no
 * effect.
 */
#include <algorithm>

#include "cl/context.h"
#include "cl/import.h"
#include "cl/memory.h"
#include "cl/platform.h"
#include "cl/src/entry/enqueue_checks.h"
#include "cl/src/entry/entry.h"
#include "cl/vendor.h"

namespace quor {
namespace {

// The access that a sub-buffer asks for must be one that its parent allows, host access likewise.
bool narrows(uint64_t parent, uint64_t requested) {
  // Asking for nothing passes every test here, and so does asking for what the parent has. A
  // read-only parent refuses CL_MEM_READ_WRITE too, because that includes writing.
  // CL_MEM_HOST_NO_ACCESS in the request is never refused, as it only takes access away.
  if ((parent & CL_MEM_READ_ONLY) && (requested & (CL_MEM_WRITE_ONLY | CL_MEM_READ_WRITE))) return false;
  if ((parent & CL_MEM_WRITE_ONLY) && (requested & (CL_MEM_READ_ONLY | CL_MEM_READ_WRITE))) return false;
  if ((parent & CL_MEM_HOST_NO_ACCESS) && (requested & (CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_READ_ONLY))) return false;
  if ((parent & CL_MEM_HOST_READ_ONLY) && (requested & CL_MEM_HOST_WRITE_ONLY)) return false;
  return !((parent & CL_MEM_HOST_WRITE_ONLY) && (requested & CL_MEM_HOST_READ_ONLY));
}

// The flags of a sub-buffer: what it asks for, and what it takes from its parent where it asks nothing.
cl_int sub_buffer_flags(const qcl_mem_object& parent, uint64_t requested, uint64_t& flags) {
  // Host pointer flags belong to the parent's storage, so a request that names any of them is
  // refused.
  if (!narrows(parent.flags, requested) || (requested & kMemHostPointerFlags)) return CL_INVALID_VALUE;
  flags = requested;
  // Access is inherited as a group: one access flag in the request keeps out all of the parent's.
  // With a parent of CL_MEM_READ_ONLY | CL_MEM_HOST_READ_ONLY, a request of 0 gives both flags,
  // while a request of CL_MEM_HOST_NO_ACCESS gives CL_MEM_READ_ONLY | CL_MEM_HOST_NO_ACCESS.
  if (!(requested & (kMemAccessFlags | CL_MEM_KERNEL_READ_AND_WRITE)))
    flags |= parent.flags & (kMemAccessFlags | CL_MEM_KERNEL_READ_AND_WRITE);
  if (!(requested & kMemHostAccessFlags)) flags |= parent.flags & kMemHostAccessFlags;
  flags |= parent.flags & kMemHostPointerFlags;
  // The merged set is checked once more, since asked and inherited flags come together only here.
  // flags has been written by now even if the result is an error, so callers may use it only on
  // success.
  return qcl_mem_flags_are_valid(flags) ? CL_SUCCESS : CL_INVALID_VALUE;
}

// The boundary is 1024 / 8 = 128 bytes: an origin of 256 passes, while 192 leaves 64 and fails.
// Origin 0 is aligned.
bool is_aligned_for_a_device(const qcl_context& context, uint64_t origin) {
  constexpr uint32_t kBaseAddressAlignmentBits = 1024;
  constexpr uint32_t kBitsPerByte = 8;
  return std::ranges::any_of(context.device_list(), [&](const qcl_device*) {
    return origin % (kBaseAddressAlignmentBits / kBitsPerByte) == 0;
  });
}

// The import properties, read to their end: the last valid value of a key wins, and a fault is reported once the
// list has been read. Without a type the memory is host memory.
cl_int read_import_properties(const cl_import_properties_oxu* list, qcl_import& import) {
  // Set rather than returned at once, so the loop reaches the end of the list. import may
  // therefore hold values from the good pairs even when the call fails.
  bool faulty = false;
  // The list is a row of key and value pairs closed by a key of 0. A null list counts as empty and
  // leaves import with its defaults. An unknown key is stepped over with its value, so the pairs
  // stay in step.
  for (const cl_import_properties_oxu* pair = list; pair && pair[0]; pair += 2) {
    switch (pair[0]) {
      case CL_IMPORT_TYPE_OXU:
        if (pair[1] == CL_IMPORT_TYPE_HOST_OXU)
          import.type = qcl_import_type::Host;
        else if (pair[1] == CL_IMPORT_TYPE_DMA_BUF_OXU)
          import.type = qcl_import_type::DmaBuf;
        else
          faulty = true;
        break;
      case CL_IMPORT_DMA_BUF_DATA_CONSISTENCY_WITH_HOST_OXU:
        // The value is a switch: 0 and 1 are taken, anything greater is a fault.
        if (pair[1] > 1)
          faulty = true;
        else
          import.host_consistent = pair[1];
        break;
      default: faulty = true;
    }
  }
  // Consistency with the host is tied to the DMA-BUF type only after the loop, so the two keys may
  // come in either order. Asking for it without a type fails, because the type is then still host
  // memory.
  if (faulty || (import.host_consistent && import.type != qcl_import_type::DmaBuf)) return CL_INVALID_PROPERTY;
  return CL_SUCCESS;
}

}  // namespace
}  // namespace quor

using namespace quor;

extern "C" {

CL_API_ENTRY cl_mem CL_API_CALL clCreateBuffer(cl_context context_handle, cl_mem_flags flags, size_t size,
                                               void* host_ptr, cl_int* errcode_ret) {
  ErrorOut error(errcode_ret);
  qcl_context* context = qcl_cast<qcl_context>(context_handle);
  if (!context) return error.fail(CL_INVALID_CONTEXT);
  if (!qcl_mem_flags_are_valid(flags)) return error.fail(CL_INVALID_VALUE);
  if (size == 0) return error.fail(CL_INVALID_BUFFER_SIZE);
  const bool needs_host_ptr = flags & (CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR);
  // Pointer and flags must agree in both directions: a flag without a pointer fails, and so does a
  // pointer that no flag asks for.
  if (needs_host_ptr != (host_ptr != nullptr)) return error.fail(CL_INVALID_HOST_PTR);
  qcl_status status = QCL_SUCCESS;
  qcl_mem_object* buffer = qcl_buffer_create(*context, qcl_mem_flags_with_access(flags), size, host_ptr, status);
  return buffer ? error.succeed(qcl_handle<cl_mem>(buffer)) : error.fail(status);
}

CL_API_ENTRY cl_mem CL_API_CALL clImportMemoryOXU(cl_context context_handle, cl_mem_flags flags,
                                                  const cl_import_properties_oxu* properties, void* memory, size_t size,
                                                  cl_int* errcode_ret) {
  ErrorOut error(errcode_ret);
  qcl_context* context = qcl_cast<qcl_context>(context_handle);
  const auto can_import = [](qcl_device* device) { return device->has(qcl_extension::ImportMemory); };
  // Every device of the context must have the extension; one without it makes the whole context
  // invalid for this call. The null test comes first because the device list is read through the
  // context.
  if (!context || !std::ranges::all_of(context->device_list(), can_import)) return error.fail(CL_INVALID_CONTEXT);
  // An import works on memory that the caller brings, so flags that ask for new or copied storage
  // are refused.
  if ((flags & (CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR)) || !qcl_mem_flags_are_valid(flags))
    return error.fail(CL_INVALID_VALUE);
  qcl_import import;
  if (cl_int code = read_import_properties(properties, import)) return error.fail(code);
  if (size == 0) return error.fail(CL_INVALID_BUFFER_SIZE);
  if (!memory) return error.fail(CL_INVALID_VALUE);
  qcl_status status = QCL_SUCCESS;
  qcl_mem_object* buffer = qcl_mem_import(*context, qcl_mem_flags_with_access(flags), import, size, memory, status);
  return buffer ? error.succeed(qcl_handle<cl_mem>(buffer)) : error.fail(status);
}

CL_API_ENTRY cl_mem CL_API_CALL clCreateSubBuffer(cl_mem buffer_handle, cl_mem_flags flags,
                                                  cl_buffer_create_type create_type, const void* info,
                                                  cl_int* errcode_ret) {
  ErrorOut error(errcode_ret);
  qcl_mem_object* parent = qcl_cast<qcl_mem_object>(buffer_handle);
  // Only a buffer that has no parent itself can be divided, so sub-buffers never nest and a
  // parent's origin needs no adding up.
  if (!parent || parent->kind != MemKind::Buffer || parent->parent) return error.fail(CL_INVALID_MEM_OBJECT);
  uint64_t combined = 0;
  if (cl_int code = sub_buffer_flags(*parent, flags, combined)) return error.fail(code);
  // The type has to be checked before info is read, since it is what says that info points to a
  // cl_buffer_region.
  if (create_type != CL_BUFFER_CREATE_TYPE_REGION || !info) return error.fail(CL_INVALID_VALUE);
  const auto& region = *static_cast<const cl_buffer_region*>(info);
  if (region.size == 0) return error.fail(CL_INVALID_BUFFER_SIZE);
  // Written as a subtraction because origin + size could wrap around. The first test keeps the
  // subtraction from going below zero. With a parent of 1024 bytes and an origin of 768, 256 bytes
  // remain, so a size of 256 passes and 512 fails.
  if (region.origin >= parent->size || parent->size - region.origin < region.size) return error.fail(CL_INVALID_VALUE);
  if (!is_aligned_for_a_device(*parent->context, region.origin)) return error.fail(CL_MISALIGNED_SUB_BUFFER_OFFSET);
  qcl_status status = QCL_SUCCESS;
  qcl_mem_object* buffer = qcl_sub_buffer_create(*parent, combined, region.origin, region.size, status);
  return buffer ? error.succeed(qcl_handle<cl_mem>(buffer)) : error.fail(status);
}

CL_API_ENTRY cl_int CL_API_CALL clRetainMemObject(cl_mem handle) {
  return retain_entry<qcl_mem_object>(handle, CL_INVALID_MEM_OBJECT);
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseMemObject(cl_mem handle) {
  return release_entry<qcl_mem_object>(handle, CL_INVALID_MEM_OBJECT);
}

CL_API_ENTRY cl_int CL_API_CALL clGetMemObjectInfo(cl_mem handle, cl_mem_info param_name, size_t param_value_size,
                                                   void* param_value, size_t* param_value_size_ret) {
  qcl_mem_object* memory = qcl_cast<qcl_mem_object>(handle);
  if (!memory) return CL_INVALID_MEM_OBJECT;
  // The names form one unbroken run of values, so two comparisons are enough. A name added after
  // CL_MEM_USES_SVM_POINTER is refused until this upper end is moved.
  if (param_name < CL_MEM_TYPE || param_name > CL_MEM_USES_SVM_POINTER) return CL_INVALID_VALUE;
  return qcl_status_to_cl_error(
      qcl_mem_get_info(*memory, param_name, param_value_size, param_value, param_value_size_ret));
}

CL_API_ENTRY cl_int CL_API_CALL clSetMemObjectDestructorCallback(cl_mem handle, qcl_mem_destructor pfn_notify,
                                                                 void* user_data) {
  qcl_mem_object* memory = qcl_cast<qcl_mem_object>(handle);
  if (!memory) return CL_INVALID_MEM_OBJECT;
  // The callback is required, while user_data is passed on unchecked and may be null.
  if (!pfn_notify) return CL_INVALID_VALUE;
  return qcl_status_to_cl_error(qcl_mem_set_destructor_callback(*memory, pfn_notify, user_data));
}

CL_API_ENTRY cl_mem CL_API_CALL clCreatePipe(cl_context context_handle, cl_mem_flags flags, cl_uint pipe_packet_size,
                                             cl_uint pipe_max_packets, const cl_pipe_properties* properties,
                                             cl_int* errcode_ret) {
  constexpr cl_mem_flags kPipeAccess = CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY | CL_MEM_READ_ONLY | CL_MEM_HOST_NO_ACCESS;
  ErrorOut error(errcode_ret);
  qcl_context* context = qcl_cast<qcl_context>(context_handle);
  if (!context) return error.fail(CL_INVALID_CONTEXT);
  // Flags of 0 are accepted, but nonzero flags must include at least one from kPipeAccess.
  // properties must be null: even an empty list is refused.
  if ((flags && !(flags & kPipeAccess)) || !qcl_mem_flags_are_valid(flags) || properties)
    return error.fail(CL_INVALID_VALUE);
  // Starts at 0 so that a query which writes nothing leaves a limit that no packet size can meet,
  // and the call ends in CL_INVALID_PIPE_SIZE. The limit is taken from the context's first device.
  cl_uint largest_packet = 0;
  qcl_device_get_info(*context->devices[0], CL_DEVICE_PIPE_MAX_PACKET_SIZE, sizeof largest_packet, &largest_packet,
                      nullptr);
  if (pipe_packet_size == 0 || pipe_packet_size > largest_packet || pipe_max_packets == 0)
    return error.fail(CL_INVALID_PIPE_SIZE);
  qcl_status status = QCL_SUCCESS;
  qcl_mem_object* pipe =
      qcl_pipe_create(*context, qcl_mem_flags_with_access(flags), pipe_packet_size, pipe_max_packets, status);
  return pipe ? error.succeed(qcl_handle<cl_mem>(pipe)) : error.fail(status);
}

CL_API_ENTRY cl_int CL_API_CALL clGetPipeInfo(cl_mem handle, cl_pipe_info param_name, size_t param_value_size,
                                              void* param_value, size_t* param_value_size_ret) {
  // The kind is tested on the handle itself, so a buffer or an image gives CL_INVALID_MEM_OBJECT
  // whatever param_name says.
  if (!qcl_mem_is_kind(handle, MemKind::Pipe)) return CL_INVALID_MEM_OBJECT;
  qcl_mem_object* pipe = qcl_cast<qcl_mem_object>(handle);
  if (param_name != CL_PIPE_PACKET_SIZE && param_name != CL_PIPE_MAX_PACKETS) return CL_INVALID_VALUE;
  return qcl_status_to_cl_error(
      qcl_pipe_get_info(*pipe, param_name, param_value_size, param_value, param_value_size_ret));
}

CL_API_ENTRY void* CL_API_CALL clSVMAlloc(cl_context context_handle, cl_svm_mem_flags flags, size_t size,
                                          cl_uint alignment) {
  qcl_context* context = qcl_cast<qcl_context>(context_handle);
  // Flags, size and alignment are not examined here; qcl_svm_alloc gets them as the caller gave
  // them.
  return context ? qcl_svm_alloc(*context, flags, size, alignment) : nullptr;
}

CL_API_ENTRY void CL_API_CALL clSVMFree(cl_context context_handle, void* svm_pointer) {
  qcl_context* context = qcl_cast<qcl_context>(context_handle);
  // A null pointer is ignored, as with free.
  if (context && svm_pointer) qcl_svm_free(*context, svm_pointer);
}

}  // extern "C"
