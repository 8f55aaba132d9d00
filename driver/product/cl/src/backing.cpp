// Allocation records, the backings that reach their memory, and the heaps that they come from.
#include <array>
#include <mutex>

#include "cctx/opencl_module.h"
#include "cl/context.h"
#include "cl/memory.h"
#include "cmem/heap.h"

namespace quor {

// Runs after the derived destructor. The pointer stays null when no plane records were made;
// otherwise the GPU memory goes first, since its handle lies in the host object deleted next.
qcl_backing::~qcl_backing() {
  if (cmem_gpu_handle* records = plane_records.load()) {
    cmem_gpu_free(*records);
    cmem_delete(records);
  }
}

// Records come from the `medium_objects` pool, so a record that grows past this size needs another
// pool.
static_assert(sizeof(qcl_alloc_record) <= kOpenClMediumObjectSize);

inline constexpr unsigned kMemoryGroupCount = 16;
inline constexpr unsigned kHeapGroupRegionLog2 = 16;

// Row 0 serves every allocation; row 1, where the GPU offers coherency, what the CPU reads and writes most.
enum class HeapRow : uint32_t { Plain = 0, Coherent = 1 };
// Indexed by `HeapRow`, so the order of the two must agree. The memory group is left out here and
// merged in when a heap starts.
constexpr std::array<Flags<MemFlag>, 2> kRowMemory = {
    MemFlag::ReadWrite | MemFlag::CoherentLocal | MemFlag::CpuCached | MemFlag::SameAddress,
    MemFlag::ReadWrite | MemFlag::CoherentSystem | MemFlag::CpuCached | MemFlag::SameAddress |
        MemFlag::CoherentSystemRequired,
};

struct qcl_heap_groups {
  cctx_context* device_context = nullptr;
  bool has_coherent_row = false;
  // Allocation from a started heap happens after this lock has been dropped.
  std::mutex mutex;  // Guards starting the heaps.
  std::array<std::array<cmem_gpu_heap, kMemoryGroupCount>, 2> heaps;
  std::array<std::array<bool, kMemoryGroupCount>, 2> started{};
};

namespace {

class qcl_heap_backing final : public qcl_backing {
 public:
  qcl_heap_backing() : qcl_backing(qcl_layout::Linear) {}
  // The mapping goes before the memory it maps. This also runs after a failed `allocate`, when the
  // mapping, or both members, may still be empty.
  ~qcl_heap_backing() override {
    cmem_mapping_unmap(mapping_);
    cmem_gpu_free(handle_);
  }

  // Cleans up nothing itself: when mapping fails, the handle keeps its memory until the destructor
  // frees it, so the caller need only release the backing.
  Result allocate(cmem_gpu_heap& heap, uint64_t size, unsigned alignment_log2) {
    TRY(cmem_gpu_alloc(heap, handle_, size, alignment_log2));
    return cmem_gpu_map(handle_, mapping_);
  }

  uint8_t* cpu_address() override { return mapping_.data; }
  uint64_t size() const override { return handle_ ? cmem_gpu_get_size(handle_) : 0; }
  uint64_t gpu_address() const override { return handle_.address; }
  const cmem_gpu_handle* gpu_memory() const override { return &handle_; }
  void flush_range(uint64_t offset, uint64_t size) override {
    cmem_mapping_sync_range_to_gpu(mapping_, mapping_.data + offset, size);
  }
  void invalidate_range(uint64_t offset, uint64_t size) override {
    cmem_mapping_sync_range_to_cpu(mapping_, mapping_.data + offset, size);
  }

 private:
  cmem_gpu_handle handle_;
  cmem_mapping mapping_;
};

// Borrows the address and never frees it. Its size reads 0 because it is given no length, and
// flush and invalidate do nothing, as it holds no mapping to synchronise.
class qcl_host_ptr_backing final : public qcl_backing {
 public:
  explicit qcl_host_ptr_backing(void* address) : qcl_backing(qcl_layout::Linear), address_(address) {}

  uint8_t* cpu_address() override { return static_cast<uint8_t*>(address_); }
  uint64_t size() const override { return 0; }
  void flush_range(uint64_t, uint64_t) override {}
  void invalidate_range(uint64_t, uint64_t) override {}

 private:
  void* address_;
};

// Where an allocation of these memory flags comes from; the heap is started on first use.
cmem_gpu_heap* choose_heap(qcl_heap_groups& groups, uint64_t flags) {
  // The group indexes the arrays below directly, so the mask may yield at most 15.
  const unsigned group = (flags & kMemoryGroupMask) >> kMemoryGroupShift;
  const bool wants_coherent = flags & (CL_MEM_ALLOC_HOST_PTR | CL_MEM_SVM_FINE_GRAIN_BUFFER);
  // Coherency is a preference: with CL_MEM_ALLOC_HOST_PTR and no coherent device, `row` is 0 and
  // the allocation still proceeds from the plain heap.
  const auto row = static_cast<size_t>(wants_coherent && groups.has_coherent_row ? HeapRow::Coherent : HeapRow::Plain);
  std::scoped_lock lock(groups.mutex);
  cmem_gpu_heap& heap = groups.heaps[row][group];
  if (!groups.started[row][group]) {
    const auto memory = Flags<MemFlag>::from_bits(kRowMemory[row].bits() | kMemoryGroupField.encode(group));
    if (failed(cmem_gpu_heap_init(heap, *groups.device_context, kHeapGroupRegionLog2,
                                  {MemChannel::ClSharedVirtual, memory})))
      return nullptr;
    // Set only after success, so a heap that failed to start is tried again by the next allocation
    // that wants it.
    groups.started[row][group] = true;
  }
  return &heap;
}

}  // namespace

qcl_heap_groups* qcl_heap_groups_create(qcl_context& context, qcl_status& status) {
  auto* groups = cmem_new<qcl_heap_groups>(context.opencl().heap);
  if (!groups) {
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  groups->device_context = context.device_context.get();
  // One coherent device is enough to open the second row for the whole context.
  groups->has_coherent_row = std::ranges::any_of(
      context.device_list(), [](qcl_device* device) { return qcl_device_coherency_level(*device); });
  // Starts a heap of each usable row now, so that a failure shows when the groups are created; the
  // other groups wait for their first allocation.
  const bool started =
      choose_heap(*groups, 0) && (!groups->has_coherent_row || choose_heap(*groups, CL_MEM_ALLOC_HOST_PTR));
  if (!started) {
    qcl_heap_groups_destroy(groups);
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  return groups;
}

void qcl_heap_groups_destroy(qcl_heap_groups* groups) { cmem_delete(groups); }

// Takes over `backing` whatever the outcome: on failure it is released here, and the caller must
// not touch it again. A null backing gives a null record, so callers can pass an unchecked
// allocation.
qcl_alloc_record* qcl_alloc_record_wrap(qcl_context& context, uint64_t flags, uint64_t size, qcl_backing* backing) {
  cctx_opencl_state& opencl = context.opencl();
  auto* record = backing ? cmem_pool_new<qcl_alloc_record>(opencl.medium_objects) : nullptr;
  if (!record) {
    if (backing) backing->release();
    return nullptr;
  }
  record->size = size;
  record->flags = flags;
  record->backing = backing;
  cutils_ptrdict_init(record->svm_maps, cmem_heap_allocator(opencl.heap));
  return record;
}

// Builds the record around an empty backing first and fetches GPU memory last, so that releasing
// the record undoes everything after a late failure.
qcl_alloc_record* qcl_alloc_record_create(qcl_context& context, uint64_t flags, uint64_t size, uint32_t alignment_log2,
                                          qcl_status& status) {
  auto* backing = cmem_new<qcl_heap_backing>(context.opencl().heap);
  qcl_alloc_record* record = qcl_alloc_record_wrap(context, flags, size, backing);
  if (!record) {
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  // `backing` is still valid here, although the record now owns it.
  cmem_gpu_heap* heap = choose_heap(*context.heap_groups, flags);
  if (!heap || failed(backing->allocate(*heap, size, alignment_log2))) {
    qcl_alloc_record_release(record);
    status = QCL_MEM_OBJECT_ALLOCATION_FAILURE;
    return nullptr;
  }
  return record;
}

void qcl_alloc_record_release(qcl_alloc_record* record) {
  if (!record) return;
  if (record->backing) record->backing->release();
  cmem_pool_delete(record);
}

// Null when memory ran out, which `qcl_alloc_record_wrap` accepts.
qcl_backing* qcl_host_ptr_backing_create(cctx_context& device_context, void* address) {
  return cmem_new<qcl_host_ptr_backing>(device_context.opencl->heap, address);
}

}  // namespace quor
