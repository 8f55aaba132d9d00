/*
 * Manages a context's shared virtual memory through a registry that ties host address ranges to
 * allocation records. Allocation adds an entry, lookup resolves an address to its record and
 * offset, and free removes the entry and drops the record. The registry's mutex guards the
 * entries; each record's own mutex guards its table of mapped sizes, which map and unmap commands
 * fill and empty.
 */
#include "cl/svm.h"

#include <algorithm>
#include <bit>
#include <mutex>

#include "cl/context.h"
#include "cl/memory.h"

namespace quor {
namespace {

constexpr uint32_t kDefaultAlignment = 128;
constexpr uint64_t kSvmFlags = kMemAccessFlags | CL_MEM_SVM_FINE_GRAIN_BUFFER | CL_MEM_SVM_ATOMICS | kMemoryGroupMask;

bool flags_are_valid(uint64_t flags) {
  // No access flag at all is accepted, but two together are not, and atomics need the fine-grained
  // flag beside them.
  return !(flags & ~kSvmFlags) && std::popcount(flags & kMemAccessFlags) <= 1 &&
         (!(flags & CL_MEM_SVM_ATOMICS) || (flags & CL_MEM_SVM_FINE_GRAIN_BUFFER));
}

bool devices_accept(const qcl_context& context, uint64_t flags, size_t size) {
  // One device that can't hold the size, or lacks requested fine-grained support, refuses the
  // allocation for the whole context.
  return std::ranges::all_of(context.device_list(), [&](const qcl_device* device) {
    const bool fine_grain = qcl_device_svm_capabilities(*device) & CL_DEVICE_SVM_FINE_GRAIN_BUFFER;
    return qcl_device_max_alloc_size(*device) >= size && (fine_grain || !(flags & CL_MEM_SVM_FINE_GRAIN_BUFFER));
  });
}

}  // namespace

void qcl_svm_registry_init(qcl_svm_registry& registry, qcl_context& context) {
  registry.allocations = cmem_array<qcl_svm_allocation>(context.opencl().heap);
}

void qcl_svm_registry_term(qcl_svm_registry& registry, qcl_context& context) {
  std::scoped_lock lock(registry.mutex);
  if (!registry.allocations.empty())
    qcl_context_notify(context, qcl_message_level::Info, "SVM allocations not freed on termination of CL context.");
  // Entries still registered own their records, so they are released here.
  for (const qcl_svm_allocation& allocation : registry.allocations) qcl_alloc_record_release(allocation.record);
  registry.allocations.clear();
}

// Tries exact start addresses first, then ranges. The record comes back without a new reference,
// so it is usable just as long as the allocation isn't freed. Both outputs are optional and stay
// untouched on failure.
bool qcl_svm_lookup(qcl_svm_registry& registry, const void* address, qcl_alloc_record** record, uint64_t* offset) {
  const auto wanted = reinterpret_cast<uintptr_t>(address);
  std::scoped_lock lock(registry.mutex);
  auto found = std::ranges::find(registry.allocations, wanted, &qcl_svm_allocation::start);
  if (found == registry.allocations.end()) {
    found = std::ranges::find_if(registry.allocations, [&](const qcl_svm_allocation& allocation) {
      // The end is exclusive: with start 0x1000 and size 0x100, 0x10FF gives offset 0xFF and
      // 0x1100 is not inside.
      return allocation.start <= wanted && wanted < allocation.end;
    });
  }
  if (found == registry.allocations.end()) return false;
  if (record) *record = found->record;
  if (offset) *offset = wanted - found->start;
  return true;
}

void* qcl_svm_alloc(qcl_context& context, uint64_t flags, size_t size, uint32_t alignment) {
  if (alignment == 0) alignment = kDefaultAlignment;
  if (size == 0 || alignment > kDefaultAlignment || !std::has_single_bit(alignment) || !flags_are_valid(flags))
    return nullptr;
  flags = qcl_mem_flags_with_access(flags);
  if (!devices_accept(context, flags, size)) return nullptr;
  qcl_status status = QCL_SUCCESS;
  // The alignment is a single bit here, so its trailing zeros are its logarithm: 128 becomes 7.
  qcl_alloc_record* record =
      qcl_alloc_record_create(context, flags, size, static_cast<uint32_t>(std::countr_zero(alignment)), status);
  if (!record) return nullptr;
  uint8_t* address = record->backing->cpu_address();
  const auto start = reinterpret_cast<uintptr_t>(address);
  std::scoped_lock lock(context.svm.mutex);
  // Once listed, the record belongs to the registry; if listing fails it has to be released here.
  if (failed(context.svm.allocations.push_back({start, start + size, record}))) {
    qcl_alloc_record_release(record);
    return nullptr;
  }
  return address;
}

void qcl_svm_free(qcl_context& context, void* address) {
  qcl_alloc_record* record = nullptr;
  {
    std::scoped_lock lock(context.svm.mutex);
    auto found =
        std::ranges::find(context.svm.allocations, reinterpret_cast<uintptr_t>(address), &qcl_svm_allocation::start);
    // Null, unknown and interior addresses end here without effect, since only an exact start
    // matches.
    if (found == context.svm.allocations.end()) return;
    record = found->record;
    context.svm.allocations.erase(found);
  }
  // Released after the entry is gone, so lookups can't find it any more, and outside the lock to
  // keep the registry free meanwhile.
  qcl_alloc_record_release(record);
}

qcl_status qcl_alloc_record_add_map(qcl_alloc_record& record, const void* address, uint64_t size) {
  std::scoped_lock lock(record.mutex);
  const auto key = reinterpret_cast<uintptr_t>(address);
  // One size is kept per address, so mapping the same address again replaces the earlier size.
  if (cutils_ptrdict_contains(record.svm_maps, key)) cutils_ptrdict_remove(record.svm_maps, key);
  // The size itself is stored in the pointer-sized value; it is not an address to follow.
  return failed(cutils_ptrdict_insert(record.svm_maps, key, reinterpret_cast<void*>(size))) ? QCL_OUT_OF_HOST_MEMORY
                                                                                            : QCL_SUCCESS;
}

qcl_status qcl_alloc_record_take_map(qcl_alloc_record& record, const void* address, uint64_t& size) {
  std::scoped_lock lock(record.mutex);
  void* value = nullptr;
  // Removing the entry makes a map usable once: a second take for the same address fails and
  // leaves size unchanged.
  if (failed(cutils_ptrdict_remove(record.svm_maps, reinterpret_cast<uintptr_t>(address), &value)))
    return QCL_INVALID_VALUE;
  size = reinterpret_cast<uintptr_t>(value);
  return QCL_SUCCESS;
}

}  // namespace quor
