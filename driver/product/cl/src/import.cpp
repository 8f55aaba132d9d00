// Buffers over memory that the application already has: host memory, or a dma-buf. The kernel driver imports its
// pages, a GPU heap spans them, and one allocation covers the heap; nothing is copied.
#include "cl/import.h"

#include <unistd.h>

#include "base/base.h"
#include "cctx/opencl_module.h"
#include "cl/context.h"
#include "cl/memory.h"
#include "cmem/heap.h"
#include "cutils/scope_guard.h"

namespace quor {
namespace {

// Works as a mask because the page size is a power of two.
constexpr uint64_t kPageOffsetMask = kPageSize - 1;
constexpr Flags<MemFlag> kImportedMemory = MemFlag::ReadWrite | MemFlag::CoherentLocal;
constexpr Flags<MemFlag> kCoherentImportedMemory = MemFlag::ReadWrite | MemFlag::CoherentSystem;

// Holds the stages of an import: the imported pages, the sticky mapping of a dma-buf, the heap,
// its one allocation and the CPU mapping. Members and flags record how far import got, so the
// destructor can also undo an import that stopped half way.
class qcl_import_backing final : public qcl_backing {
 public:
  explicit qcl_import_backing(cctx_context& context) : qcl_backing(qcl_layout::Linear), context_(context) {}
  // Takes the stages down in the reverse of the order in which import made them, since each lies
  // on the one before: the mapping on the allocation, the allocation on the heap, the heap on the
  // pages.
  ~qcl_import_backing() override {
    cmem_mapping_unmap(mapping_);
    cmem_gpu_free(allocation_);
    if (heap_started_) cmem_gpu_heap_term(heap_);
    if (sticky_) {
      const uint64_t address = memory_.address();
      base_sticky_resource_unmap(context_, {&address, 1});
    }
    if (memory_) base_mem_free(context_, memory_, pages_);
  }

  // `offset` is where the first byte lies in the first imported page. Host memory keeps the application's own
  // mapping as its CPU view: only a dma-buf is mapped again.
  qcl_status import(gpu::ImportType type, const void* external, uint64_t size, uint64_t offset, Flags<MemFlag> flags,
                    uint8_t* host) {
    memory_ = base_mem_import(context_, type, external, flags, 0, &pages_);
    // The pages must cover the bytes before the data too: with 4096-byte pages, 4096 bytes at
    // offset 256 need two pages. memory_ is already assigned here, so pages that turn out too few
    // are still freed by the destructor.
    if (!memory_ || pages_ * kPageSize < size + offset) return QCL_OUT_OF_HOST_MEMORY;
    if (type == gpu::ImportType::DmaBuf) {
      const uint64_t address = memory_.address();
      if (failed(base_sticky_resource_map(context_, {&address, 1}))) return QCL_OUT_OF_HOST_MEMORY;
      // Set after the map succeeds, so the destructor does not unmap what was never mapped.
      sticky_ = true;
    }
    if (failed(cmem_gpu_heap_init_queried(heap_, context_, memory_, pages_))) return QCL_OUT_OF_HOST_MEMORY;
    heap_started_ = true;
    // The allocation takes the whole heap and so begins at the first imported page; offset_ then
    // leads to the first byte of the data.
    if (failed(cmem_gpu_alloc_ex(heap_, allocation_, 0, pages_ * kPageSize))) return QCL_OUT_OF_HOST_MEMORY;
    if (!host && failed(cmem_gpu_map(allocation_, mapping_))) return QCL_OUT_OF_HOST_MEMORY;
    host_ = host;
    offset_ = offset;
    size_ = size;
    return QCL_SUCCESS;
  }

  // The host pointer already names the first byte, while the mapping begins at the start of the
  // page and needs the offset added.
  uint8_t* cpu_address() override { return host_ ? host_ : mapping_.data + offset_; }
  uint64_t size() const override { return size_; }
  uint64_t gpu_address() const override { return allocation_.address + offset_; }
  const cmem_gpu_handle* gpu_memory() const override { return &allocation_; }
  // With host memory there is no mapping of the driver's own to synchronise, so both range calls
  // do nothing.
  void flush_range(uint64_t offset, uint64_t size) override {
    if (!host_) cmem_mapping_sync_range_to_gpu(mapping_, cpu_address() + offset, size);
  }
  void invalidate_range(uint64_t offset, uint64_t size) override {
    if (!host_) cmem_mapping_sync_range_to_cpu(mapping_, cpu_address() + offset, size);
  }

 private:
  cctx_context& context_;
  base_mem_handle memory_{};
  uint64_t pages_ = 0;
  bool sticky_ = false;
  bool heap_started_ = false;
  cmem_gpu_heap heap_;
  cmem_gpu_handle allocation_;
  cmem_mapping mapping_;
  uint8_t* host_ = nullptr;
  uint64_t offset_ = 0;
  uint64_t size_ = 0;
};

// One device with a coherency level is enough to make the import coherent for the whole context,
// as all its devices share the same pages.
Flags<MemFlag> qcl_mem_import_flags(const qcl_context& context, const qcl_import& import) {
  const bool coherent = std::ranges::any_of(context.device_list(),
                                            [](qcl_device* device) { return qcl_device_coherency_level(*device); });
  Flags<MemFlag> flags = coherent ? kCoherentImportedMemory : kImportedMemory;
  // What the host writes through its own mapping of a dma-buf must reach the GPU without maintenance.
  if (import.type == qcl_import_type::DmaBuf && import.host_consistent) flags |= MemFlag::CoherentSystemRequired;
  return flags;
}

// Imports the pages of host memory or of a dma-buf into the backing.
qcl_status qcl_mem_import_backing(qcl_context& context, qcl_import_backing& backing, const qcl_import& import,
                                  void* memory, uint64_t size) {
  if (import.type == qcl_import_type::Host) {
    const auto address = reinterpret_cast<uint64_t>(memory);
    // The import begins on a page boundary, and the length grows by what was cut off: with
    // 4096-byte pages, address 0x12345 gives base 0x12000 and length 0x345 + size. The same 0x345
    // is passed on as the offset.
    const gpu::UserBuffer pages{address & ~kPageOffsetMask, (address & kPageOffsetMask) + size};
    return backing.import(gpu::ImportType::UserBuffer, &pages, size, address & kPageOffsetMask,
                          qcl_mem_import_flags(context, import), static_cast<uint8_t*>(memory));
  }
  // The descriptor is the value of the pointer itself; the pointer is not followed.
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(memory));
  return backing.import(gpu::ImportType::DmaBuf, &fd, size, 0, qcl_mem_import_flags(context, import), nullptr);
}

}  // namespace

qcl_status qcl_mem_import_size(const qcl_import& import, void* memory, uint64_t& size) {
  if (import.type != qcl_import_type::DmaBuf) return QCL_INVALID_VALUE;
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(memory));
  const off_t end = lseek(fd, 0, SEEK_END);
  // Covers both a failed seek, which gives -1, and an empty file.
  if (end <= 0) return QCL_INVALID_VALUE;
  size = static_cast<uint64_t>(end);
  return QCL_SUCCESS;
}

qcl_mem_object* qcl_mem_import(qcl_context& context, uint64_t flags, const qcl_import& import, uint64_t size,
                               void* memory, qcl_status& status) {
  // The real size must be known before the buffer object and its record are made, as both are
  // given it.
  if (size == kImportWholeDmaBuf) {
    if (status = qcl_mem_import_size(import, memory, size); status) return nullptr;
  }
  qcl_mem_object* buffer = qcl_mem_create(context, MemKind::Buffer, size, flags, memory, status);
  if (!buffer) return nullptr;
  ScopeGuard undo([&] { qcl_release(buffer); });
  auto* backing = cmem_new<qcl_import_backing>(context.opencl().heap, *context.device_context);
  buffer->allocation = qcl_alloc_record_wrap(context, flags, size, backing);
  if (!buffer->allocation) {
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  // The backing is already in the buffer's record at this point, so the same undo covers a failed
  // import.
  status = qcl_mem_import_backing(context, *backing, import, memory, size);
  if (status) return nullptr;
  undo.dismiss();
  return buffer;
}

}  // namespace quor
