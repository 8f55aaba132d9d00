// Memory objects: buffers, sub-buffers, images and pipes share one record. The memory itself belongs to an allocation
// record, and is reached through a backing.
#pragma once

#include <array>
#include <cstdint>

#include <CL/cl.h>

#include "cl/image_formats.h"
#include "cl/object.h"
#include "cl/status.h"
#include "cmem/array.h"
#include "cmem/gpu_heap.h"
#include "cutils/dictionary.h"
#include "cutils/mutex.h"

namespace quor {

struct cctx_context;
struct qcl_context;
struct qcl_context_device_state;
struct qcl_egl_interop_record;

// The flags that applications give, and the runtime's own above them.
inline constexpr uint64_t kMemoryGroupShift = 32;
inline constexpr uint64_t kMemoryGroupMask = uint64_t{0xF} << kMemoryGroupShift;
inline constexpr uint64_t kApplicationMemFlags = 0x13FF | kMemoryGroupMask;
inline constexpr uint64_t kMemFlagExemptFromPlaneTest = uint64_t{1} << 58;
inline constexpr uint64_t kMemFlagView = uint64_t{1} << 59;
inline constexpr uint64_t kMemFlagUsesSvmPointer = uint64_t{1} << 60;
inline constexpr uint64_t kMemFlagInternal = uint64_t{1} << 61;  // Holds no reference on its context.
inline constexpr uint64_t kMemAccessFlags = CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY | CL_MEM_READ_ONLY;
inline constexpr uint64_t kMemHostPointerFlags = CL_MEM_USE_HOST_PTR | CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR;
inline constexpr uint64_t kMemHostAccessFlags = CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS;

// Whether application flags are a valid combination.
bool qcl_mem_flags_are_valid(uint64_t flags);
// With CL_MEM_READ_WRITE where no access is given.
uint64_t qcl_mem_flags_with_access(uint64_t flags);

// How a backing's memory is laid out: linear memory that the CPU copies directly, or a surface.
enum class qcl_layout : uint32_t { Linear = 0, Surface = 1 };

// A way to reach memory. Counted; the last release frees what it owns.
class qcl_backing {
 public:
  explicit qcl_backing(qcl_layout layout) : layout_(layout) {}
  virtual ~qcl_backing();

  // The CPU address of byte 0, or null.
  virtual uint8_t* cpu_address() = 0;
  // The bytes behind it, 0 when it owns none.
  virtual uint64_t size() const = 0;
  // Makes CPU writes of the range visible to the GPU, and GPU writes to the CPU.
  virtual void flush_range(uint64_t offset, uint64_t size) = 0;
  virtual void invalidate_range(uint64_t offset, uint64_t size) = 0;
  // The GPU address of byte 0, or 0.
  virtual uint64_t gpu_address() const { return 0; }
  // The GPU allocation that byte 0 lies in, when the backing has one of its own.
  virtual const cmem_gpu_handle* gpu_memory() const { return nullptr; }

  // GPU memory that describes the pixels of an image over this backing to the texture unit: one plane record a layer.
  // Made on first need by whichever image is first; freed with the backing.
  std::atomic<cmem_gpu_handle*> plane_records{nullptr};

  qcl_layout layout() const { return layout_; }
  void set_layout(qcl_layout layout) { layout_ = layout; }
  void retain() { references_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) cmem_delete(this);
  }

 private:
  std::atomic<uint32_t> references_{1};
  qcl_layout layout_;
};

// The GPU memory of one memory object or SVM allocation.
struct qcl_alloc_record {
  uint64_t size = 0;
  qcl_backing* backing = nullptr;  // Owned.
  uint64_t flags = 0;
  cutils_ptrdict svm_maps;  // Mapped SVM address -> mapped size.
  cutils_mutex mutex;       // Guards `svm_maps`.
};

// From the context's heap groups: the allocation record of `size` bytes with a backing that maps it for the CPU.
// Null with QCL_MEM_OBJECT_ALLOCATION_FAILURE or QCL_OUT_OF_HOST_MEMORY.
qcl_alloc_record* qcl_alloc_record_create(qcl_context& context, uint64_t flags, uint64_t size, uint32_t alignment_log2,
                                          qcl_status& status);
// A record around a backing made elsewhere, which it then owns; null, with the backing released, when memory ran out.
qcl_alloc_record* qcl_alloc_record_wrap(qcl_context& context, uint64_t flags, uint64_t size, qcl_backing* backing);
void qcl_alloc_record_release(qcl_alloc_record* record);

// A backing over memory that the application owns.
qcl_backing* qcl_host_ptr_backing_create(cctx_context& device_context, void* address);

// The context's GPU heaps for memory objects: a row of 16 memory groups, and the same for memory that the CPU keeps
// coherent, where the GPU offers that.
struct qcl_heap_groups;
qcl_heap_groups* qcl_heap_groups_create(qcl_context& context, qcl_status& status);
void qcl_heap_groups_destroy(qcl_heap_groups* groups);

// The shape of an image: extents in pixels, forced to 1 where its kind has none, and pitches in bytes.
// The extents fit 32 bits once the device's limits have been checked.
struct qcl_image_descriptor {
  uint64_t row_pitch = 0;
  uint64_t slice_pitch = 0;
  MemKind kind = MemKind::Image2d;
  uint32_t width = 0;
  uint32_t height = 1;
  uint32_t depth = 1;
  uint32_t array_size = 1;
};

struct qcl_pipe_descriptor {
  uint32_t packet_size = 0;  // Bytes.
  uint32_t max_packets = 0;
};

using qcl_mem_destructor = void(CL_CALLBACK*)(cl_mem memobj, void* user_data);

struct qcl_mem_callback {
  qcl_mem_destructor function;
  void* user_data;
};

struct qcl_mem_object : qcl_object_header {
  static constexpr qcl_object_tag kTag = qcl_object_tag::MemObject;

  uint64_t flags = 0;
  void* host_ptr = nullptr;
  cctx_context* device_context = nullptr;
  cmem_array<qcl_mem_callback> callbacks;  // Run last first.
  MemKind kind = MemKind::Buffer;
  int32_t map_count = 0;
  cutils_ptrdict map_records;   // Mapped CPU address -> map record.
  cutils_ptrdict write_ranges;  // Start -> end of the ranges mapped for writing.
  uint64_t size = 0;
  uint8_t* mapped_base = nullptr;
  cutils_mutex map_mutex;
  cutils_mutex range_mutex;
  cutils_mutex backing_mutex;  // Guards making the backing, and the callbacks.
  qcl_alloc_record* allocation = nullptr;
  qcl_backing* host_view = nullptr;
  qcl_backing* surface_backing = nullptr;
  // Buffers: where in its allocation record it begins, and the buffer that it views.
  uint64_t origin = 0;
  qcl_mem_object* parent_view = nullptr;
  qcl_mem_object* image_source = nullptr;
  qcl_image_format format{};
  qcl_image_descriptor image{};
  qcl_pipe_descriptor pipe{};
  qcl_egl_interop_record* interop = nullptr;  // Owned. Of an image over an EGL image.
  qcl_mem_object* parent = nullptr;           // Holds a reference.

  bool has(uint64_t flag) const { return flags & flag; }
  // The buffer that owns the storage: the parent of a sub-buffer, else itself.
  qcl_mem_object& root() { return parent && kind == MemKind::Buffer ? *parent : *this; }
  // Whether the allocation record is this object's own, not its parent's or an SVM allocation's.
  bool owns_allocation() const { return kind != MemKind::Buffer || (!parent && !has(kMemFlagUsesSvmPointer)); }
};

// An object of a kind with nothing behind it yet, holding a reference on its context unless it is internal.
qcl_mem_object* qcl_mem_create(qcl_context& context, MemKind kind, uint64_t size, uint64_t flags, void* host_ptr,
                               qcl_status& status);
// A buffer for the runtime's own use.
qcl_mem_object* qcl_mem_create_internal(qcl_context& context, uint64_t size, qcl_status& status);
qcl_mem_object* qcl_buffer_create(qcl_context& context, uint64_t flags, uint64_t size, void* host_ptr,
                                  qcl_status& status);
// `flags` are those that the entry point worked out from the parent's.
qcl_mem_object* qcl_sub_buffer_create(qcl_mem_object& parent, uint64_t flags, uint64_t origin, uint64_t size,
                                      qcl_status& status);

// The backing of a buffer's memory, made on first need, or an image's surface; null when the GPU memory cannot be had.
qcl_backing* qcl_mem_get_backing(qcl_mem_object& buffer);
// Makes the buffer's memory and copies `size` bytes of `data`, when given, to its start.
// QCL_MEM_OBJECT_ALLOCATION_FAILURE when the memory cannot be had.
qcl_status qcl_mem_init_contents(qcl_mem_object& memory, const void* data, uint64_t size);
// The CPU address of a buffer's first byte, or null.
uint8_t* qcl_mem_cpu_address(qcl_mem_object& buffer);

// Host maps of buffers. A map counts on the buffer and on the buffer that owns its storage, and holds a reference on
// each, until its unmap. The address lies in the application's memory for a buffer that copies on map.
// How the pixels of an image map lie on both sides; buffers lie alike on both.
struct qcl_map_shape {
  std::array<uint64_t, 3> bytes{};  // Bytes of a row, rows, slices.
  uint64_t storage_offset = 0;
  uint64_t storage_row_pitch = 0;
  uint64_t storage_slice_pitch = 0;
  uint64_t host_row_pitch = 0;
  uint64_t host_slice_pitch = 0;
};

struct qcl_map_record {
  bool writing = false;
  uint32_t use_count = 0;
  uint64_t offset = 0;  // Of the host's address, from the storage owner's first byte.
  uint64_t size = 0;
  qcl_map_shape shape;  // Of an image.
};
// Whether maps copy between the buffer's storage and the application's memory that it was made over.
bool qcl_mem_copies_on_map(const qcl_mem_object& memory);
// Null with QCL_MEM_OBJECT_ALLOCATION_FAILURE, QCL_MAP_FAILURE, QCL_INVALID_OPERATION (a writing map overlapping
// another) or QCL_OUT_OF_HOST_MEMORY.
uint8_t* qcl_mem_map(qcl_mem_object& memory, uint64_t map_flags, uint64_t offset, uint64_t size, qcl_status& status,
                     const qcl_map_shape& shape = {});
// QCL_INVALID_VALUE when the address is not mapped. `record` receives the map as it was made.
qcl_status qcl_mem_unmap(qcl_mem_object& memory, const void* address, qcl_map_record& record);

// A pipe: its header and the room that kernels keep their state and packets in, zeroed. Null with the status.
qcl_mem_object* qcl_pipe_create(qcl_context& context, uint64_t flags, uint32_t packet_size, uint32_t max_packets,
                                qcl_status& status);
qcl_status qcl_pipe_get_info(qcl_mem_object& pipe, cl_pipe_info name, size_t size, void* value, size_t* size_ret);

qcl_status qcl_mem_get_info(qcl_mem_object& memory, cl_mem_info name, size_t size, void* value, size_t* size_ret);
qcl_status qcl_mem_set_destructor_callback(qcl_mem_object& memory, qcl_mem_destructor function, void* user_data);

// A buffer of the context's printf size, with its 8-byte header, made for the device state on first need.
qcl_mem_object* qcl_context_get_printf_buffer(qcl_context& context, qcl_context_device_state& state);
// Hands what kernels printed to the context's printf callback, once no launch that may print into the buffer is in
// flight: while one is, bytes that it has reserved may not be written yet, and its end passes the text on. Text that
// later text overwrote in the ring is lost. The callback runs on the calling thread, one call at a time.
void qcl_context_drain_printf(qcl_context& context, qcl_context_device_state& state);
// A launch that may print into the device state's buffer begins, and ends (having run or not), which drains it.
void qcl_context_printf_launch_begin(qcl_context_device_state& state);
void qcl_context_printf_launch_end(qcl_context& context, qcl_context_device_state& state);

}  // namespace quor
