/*
 * Makes the buffers and sub-buffers of an OpenCL context, finds their storage, answers queries
 * about memory objects and takes them apart at the last release. qcl_mem_create sets up an object
 * without storage; qcl_mem_get_backing allocates it on the first call, under the root's mutex.
 * Creating a buffer makes that call at once through fill, unless the application's pointer lies in
 * SVM, whose allocation is then borrowed. A sub-buffer shares its parent's storage, so an address
 * in it is the backing's address plus origin. qcl_release leads to destroy_mem_object, which also
 * cleans up objects whose creation stopped halfway.
 */
#include <algorithm>
#include <cstring>
#include <mutex>

#include "cctx/opencl_module.h"
#include "cl/context.h"
#include "cl/egl_sharing.h"
#include "cl/info.h"
#include "cl/memory.h"
#include "cmem/heap.h"

namespace quor {

static_assert(sizeof(qcl_mem_object) <= kOpenClLargeObjectSize);

namespace {

constexpr uint32_t kBufferAlignmentLog2 = 7;
constexpr size_t kFirstCallbackCapacity = 8;
// CL_MEM_TYPE is answered with this base plus the value of MemKind, so the order of MemKind has to
// follow the CL_MEM_OBJECT constants, with Buffer at 0.
constexpr uint32_t kMemTypeBase = CL_MEM_OBJECT_BUFFER;

void destroy_mem_object(qcl_object_header& object);
constexpr qcl_object_operations kMemOperations = {destroy_mem_object};

// Divides instead of masking because the granule need not be a power of two: 200 bytes with a
// granule of 192 give 391 / 192 * 192 = 384. A granule of 0 would divide by zero.
uint64_t round_up(uint64_t size, uint64_t granule) { return (size + granule - 1) / granule * granule; }

qcl_context& context_of(const qcl_mem_object& memory) { return *memory.context; }

void run_destructor_callbacks(qcl_mem_object& memory) {
  // Last registered runs first, as OpenCL asks: A, B, C are called as C, B, A. Each entry is
  // copied and removed before its call, so the loop holds no reference into the array while
  // application code runs.
  while (!memory.callbacks.empty()) {
    const qcl_mem_callback callback = memory.callbacks.back();
    memory.callbacks.pop_back();
    callback.function(qcl_handle<cl_mem>(&memory), callback.user_data);
  }
}

void destroy_mem_object(qcl_object_header& object) {
  auto& memory = static_cast<qcl_mem_object&>(object);
  // Callbacks come first, while the object still has its tag, its context and its storage.
  run_destructor_callbacks(memory);
  // A sub-buffer carries its parent's record and a buffer in SVM that of the SVM allocation, so
  // the release depends on ownership.
  if (memory.owns_allocation()) qcl_alloc_record_release(std::exchange(memory.allocation, nullptr));
  if (memory.host_view) memory.host_view->release();
  if (memory.surface_backing) memory.surface_backing->release();
  qcl_egl_interop_destroy(std::exchange(memory.interop, nullptr));
  for (cutils_ptrdict_iter at = cutils_ptrdict_iter_init(memory.map_records);;) {
    void* record = nullptr;
    if (failed(cutils_ptrdict_iter_next(at, nullptr, &record))) break;
    cmem_heap_free(record);
  }
  if (!memory.has(kMemFlagInternal)) qcl_release(memory.context);
  // The reference taken in qcl_sub_buffer_create kept the parent, and with it the shared storage,
  // alive until here.
  qcl_release(std::exchange(memory.parent, nullptr));
  memory.tag = qcl_object_tag::Destroyed;
  cmem_pool_delete(&memory);
}

// Copies the application's bytes into new memory.
qcl_status fill(qcl_mem_object& buffer, const void* data) { return qcl_mem_init_contents(buffer, data, buffer.size); }

// A buffer over the application's memory: an SVM allocation of the context is used in place, other memory is copied
// into GPU memory of its own.
qcl_status use_host_memory(qcl_context& context, qcl_mem_object& buffer) {
  qcl_alloc_record* svm = nullptr;
  uint64_t offset = 0;
  if (qcl_svm_lookup(context.svm, buffer.host_ptr, &svm, &offset)) {
    // The whole buffer has to lie inside the allocation: 200 bytes at offset 4000 of a 4096-byte
    // allocation end at 4200 and are refused.
    if (svm->size < offset + buffer.size) return QCL_MEM_OBJECT_ALLOCATION_FAILURE;
    buffer.flags |= kMemFlagUsesSvmPointer;
    buffer.origin = offset;
    buffer.allocation = svm;
    buffer.host_view = qcl_host_ptr_backing_create(*context.device_context, svm->backing->cpu_address());
    return buffer.host_view ? QCL_SUCCESS : QCL_OUT_OF_HOST_MEMORY;
  }
  buffer.host_view = qcl_host_ptr_backing_create(*context.device_context, buffer.host_ptr);
  if (!buffer.host_view) return QCL_OUT_OF_HOST_MEMORY;
  return fill(buffer, buffer.host_ptr);
}

}  // namespace

qcl_status qcl_mem_init_contents(qcl_mem_object& memory, const void* data, uint64_t size) {
  qcl_backing* backing = qcl_mem_get_backing(memory);
  if (!backing) return QCL_MEM_OBJECT_ALLOCATION_FAILURE;
  if (data) {
    // Writes from the start of the backing without adding origin, so it suits objects that begin
    // there, and size must not exceed the storage.
    std::memcpy(backing->cpu_address(), data, size);
    backing->flush_range(0, size);
  }
  return QCL_SUCCESS;
}

bool qcl_mem_flags_are_valid(uint64_t flags) {
  const uint64_t access = flags & kMemAccessFlags;
  return !(flags & ~kApplicationMemFlags) && std::popcount(flags & kMemHostAccessFlags) <= 1 &&
         std::popcount(access) <= 1 && !(access && (flags & CL_MEM_KERNEL_READ_AND_WRITE)) &&
         !((flags & CL_MEM_USE_HOST_PTR) && (flags & (CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR)));
}

uint64_t qcl_mem_flags_with_access(uint64_t flags) {
  return flags & kMemAccessFlags ? flags : flags | CL_MEM_READ_WRITE;
}

// Status is written on failure alone, so a caller that returns it has to give it a value first.
// The new object has one reference, which belongs to the caller.
qcl_mem_object* qcl_mem_create(qcl_context& context, MemKind kind, uint64_t size, uint64_t flags, void* host_ptr,
                               qcl_status& status) {
  cctx_opencl_state& opencl = context.opencl();
  auto* memory = cmem_pool_new<qcl_mem_object>(opencl.large_objects);
  if (!memory) {
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  qcl_object_init(*memory, kMemOperations, qcl_object_tag::MemObject, &context);
  // Internal objects, such as the printf buffer that the context's device state holds, take no
  // reference on the context, which would otherwise keep itself alive. destroy_mem_object tests
  // the same flag, so it must not change in between.
  if (!(flags & kMemFlagInternal)) qcl_retain(context);
  memory->kind = kind;
  memory->size = size;
  memory->flags = flags;
  memory->host_ptr = host_ptr;
  memory->device_context = context.device_context.get();
  memory->callbacks = cmem_array<qcl_mem_callback>(opencl.heap);
  cutils_ptrdict_init(memory->map_records, cmem_heap_allocator(opencl.heap));
  cutils_ptrdict_init(memory->write_ranges, cmem_heap_allocator(opencl.heap));
  return memory;
}

qcl_mem_object* qcl_mem_create_internal(qcl_context& context, uint64_t size, qcl_status& status) {
  return qcl_mem_create(context, MemKind::Buffer, size, CL_MEM_READ_WRITE | kMemFlagInternal, nullptr, status);
}

qcl_mem_object* qcl_buffer_create(qcl_context& context, uint64_t flags, uint64_t size, void* host_ptr,
                                  qcl_status& status) {
  qcl_mem_object* buffer = qcl_mem_create(context, MemKind::Buffer, size, flags, host_ptr, status);
  if (!buffer) return nullptr;
  if (flags & CL_MEM_USE_HOST_PTR)
    status = use_host_memory(context, *buffer);
  else
    status = fill(*buffer, flags & CL_MEM_COPY_HOST_PTR ? host_ptr : nullptr);
  if (status) {
    qcl_release(buffer);
    return nullptr;
  }
  return buffer;
}

qcl_mem_object* qcl_sub_buffer_create(qcl_mem_object& parent, uint64_t flags, uint64_t origin, uint64_t size,
                                      qcl_status& status) {
  // A sub-buffer of a buffer in SVM lies where its parent does in that allocation.
  const uint64_t inherited = parent.flags & (kMemFlagExemptFromPlaneTest | kMemFlagUsesSvmPointer);
  qcl_mem_object* buffer =
      qcl_mem_create(context_of(parent), MemKind::Buffer, size, flags | inherited, nullptr, status);
  if (!buffer) return nullptr;
  // Origins add up to the distance from the start of the storage: a sub-buffer at 256 of a buffer
  // at 4096 in SVM gets 4352.
  buffer->origin = parent.origin + origin;
  buffer->parent_view = &parent;
  buffer->allocation = parent.allocation;
  qcl_retain(parent);
  buffer->parent = &parent;
  return buffer;
}

qcl_backing* qcl_mem_get_backing(qcl_mem_object& buffer) {
  if (buffer.kind != MemKind::Buffer && buffer.kind != MemKind::Pipe) return buffer.surface_backing;
  qcl_mem_object& root = buffer.root();
  // The root's mutex makes threads that come through different sub-buffers share one allocation. A
  // failed attempt leaves allocation null, so a later call tries again.
  std::scoped_lock lock(root.backing_mutex);
  if (!root.allocation) {
    qcl_context& context = context_of(root);
    qcl_status status = QCL_SUCCESS;
    root.allocation = qcl_alloc_record_create(context, root.flags, round_up(root.size, context.allocation_granule),
                                              kBufferAlignmentLog2, status);
  }
  return root.allocation ? root.allocation->backing : nullptr;
}

uint8_t* qcl_mem_cpu_address(qcl_mem_object& buffer) {
  qcl_backing* backing = qcl_mem_get_backing(buffer);
  uint8_t* base = backing ? backing->cpu_address() : nullptr;
  return base ? base + buffer.origin : nullptr;
}

qcl_status qcl_mem_get_info(qcl_mem_object& memory, cl_mem_info name, size_t size, void* value, size_t* size_ret) {
  // Sub-buffers and buffers in SVM begin `origin` bytes into their storage; the application counts from its root.
  qcl_mem_object& root = memory.root();
  const uint64_t offset = memory.kind == MemKind::Buffer ? memory.origin - root.origin : 0;
  switch (name) {
    case CL_MEM_TYPE:
      return qcl_answer<cl_mem_object_type>(kMemTypeBase + static_cast<uint32_t>(memory.kind), size, value, size_ret);
    case CL_MEM_FLAGS: return qcl_answer<cl_mem_flags>(memory.flags & kApplicationMemFlags, size, value, size_ret);
    // For 10 packets of 16 bytes the answer is 160, while qcl_pipe_create made the storage 44 +
    // (12 + 16) * 10 = 324 bytes. Widening first keeps the product from wrapping at 32 bits.
    case CL_MEM_SIZE: {
      // A pipe's storage holds more than its packets.
      const uint64_t bytes =
          memory.kind == MemKind::Pipe ? uint64_t{memory.pipe.packet_size} * memory.pipe.max_packets : memory.size;
      return qcl_answer<size_t>(bytes, size, value, size_ret);
    }
    case CL_MEM_HOST_PTR: {
      void* host = memory.kind == MemKind::Buffer && root.host_ptr ? static_cast<uint8_t*>(root.host_ptr) + offset
                   : memory.kind == MemKind::Pipe                  ? nullptr
                                                                   : memory.host_ptr;
      return qcl_answer(host, size, value, size_ret);
    }
    case CL_MEM_MAP_COUNT: return qcl_answer<cl_uint>(memory.map_count, size, value, size_ret);
    case CL_MEM_REFERENCE_COUNT:
      return qcl_answer<cl_uint>(memory.references.load(std::memory_order_acquire), size, value, size_ret);
    case CL_MEM_CONTEXT: return qcl_answer(qcl_handle<cl_context>(memory.context), size, value, size_ret);
    case CL_MEM_ASSOCIATED_MEMOBJECT: {
      qcl_mem_object* associated = memory.kind == MemKind::Buffer ? memory.parent_view
                                   : memory.kind == MemKind::Image2d || memory.kind == MemKind::Image1dBuffer
                                       ? memory.image_source
                                       : nullptr;
      return qcl_answer(qcl_handle<cl_mem>(associated), size, value, size_ret);
    }
    case CL_MEM_OFFSET: return qcl_answer<size_t>(offset, size, value, size_ret);
    case CL_MEM_USES_SVM_POINTER: return qcl_answer<cl_bool>(memory.has(kMemFlagUsesSvmPointer), size, value, size_ret);
    default: return QCL_INVALID_VALUE;
  }
}

qcl_status qcl_mem_set_destructor_callback(qcl_mem_object& memory, qcl_mem_destructor function, void* user_data) {
  std::scoped_lock lock(memory.backing_mutex);
  // The first eight registrations ask for room for 8, the ninth for 9. Without memory the callback
  // is not registered and will not run.
  if (failed(memory.callbacks.reserve(std::max(memory.callbacks.size() + 1, kFirstCallbackCapacity))))
    return QCL_OUT_OF_HOST_MEMORY;
  return failed(memory.callbacks.push_back({function, user_data})) ? QCL_OUT_OF_HOST_MEMORY : QCL_SUCCESS;
}

}  // namespace quor
