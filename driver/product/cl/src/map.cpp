/*
 * Maps memory objects into the host's address space and keeps count of the maps. Bookkeeping sits
 * in the root object, the owner: a base address, records keyed by mapped address, and the ranges
 * being written. qcl_mem_map fills these in and takes references, and qcl_mem_unmap undoes one map
 * at a time. Where both mutexes are needed, the map mutex is taken before the range mutex.
 */
#include <mutex>

#include "cctx/opencl_module.h"
#include "cl/context.h"
#include "cl/memory.h"
#include "cmem/heap.h"

namespace quor {
namespace {

constexpr uint64_t kWritingMap = CL_MAP_WRITE | CL_MAP_WRITE_INVALIDATE_REGION;

// The CPU address of the owner's byte 0 as the host sees it: the application's memory for a buffer that copies on
// map, else the storage's mapping.
uint8_t* host_base(qcl_mem_object& owner, qcl_status& status) {
  // The application's pointer is the answer as it stands; neither storage nor origin comes into
  // it.
  if (qcl_mem_copies_on_map(owner)) return static_cast<uint8_t*>(owner.host_ptr);
  qcl_backing* backing = qcl_mem_get_backing(owner);
  if (!backing) {
    status = QCL_MEM_OBJECT_ALLOCATION_FAILURE;
    return nullptr;
  }
  uint8_t* address = backing->cpu_address();
  if (!address) status = QCL_MAP_FAILURE;
  return address ? address + owner.origin : nullptr;
}

// A writing map may not share a byte with another writing map, nor start where one is mapped. Under the range mutex.
qcl_status qcl_mapping_check_overlap(const qcl_mem_object& owner, uintptr_t start, uintptr_t end) {
  // Ranges are keyed by their start, so there can be only one for each.
  if (cutils_ptrdict_contains(owner.write_ranges, start)) return QCL_INVALID_OPERATION;
  for (cutils_ptrdict_iter at = cutils_ptrdict_iter_init(owner.write_ranges);;) {
    uintptr_t other_start = 0;
    void* other_end = nullptr;
    if (failed(cutils_ptrdict_iter_next(at, &other_start, &other_end))) break;
    // Ends are exclusive, so neighbours pass: a map of bytes 0 to 16 and one of 16 to 32 do not
    // overlap.
    if (start < reinterpret_cast<uintptr_t>(other_end) && other_start < end) return QCL_INVALID_OPERATION;
  }
  return QCL_SUCCESS;
}

bool claim_range(qcl_mem_object& owner, uintptr_t start, uintptr_t end) {
  // The check and the insert need one hold of the range mutex, or two maps could both pass the
  // check.
  return !qcl_mapping_check_overlap(owner, start, end) &&
         !failed(cutils_ptrdict_insert(owner.write_ranges, start, reinterpret_cast<void*>(end)));
}

// Under the owner's map mutex; the references are dropped outside it, since the last may destroy the owner.
void count_map(qcl_mem_object& owner, qcl_mem_object& memory, int32_t change) {
  owner.map_count += change;
  // A root object is its own owner and must be counted once, not twice.
  if (&owner != &memory) memory.map_count += change;
  if (change > 0) {
    qcl_retain(owner);
    if (&owner != &memory) qcl_retain(memory);
  }
}

}  // namespace

bool qcl_mem_copies_on_map(const qcl_mem_object& memory) {
  return memory.has(CL_MEM_USE_HOST_PTR) && !memory.has(kMemFlagExemptFromPlaneTest | kMemFlagUsesSvmPointer);
}

uint8_t* qcl_mem_map(qcl_mem_object& memory, uint64_t map_flags, uint64_t offset, uint64_t size, qcl_status& status,
                     const qcl_map_shape& shape) {
  qcl_mem_object& owner = memory.root();
  const bool writing = map_flags & kWritingMap;
  // Only buffers keep their writing maps apart.
  const bool claims = writing && size && memory.kind == MemKind::Buffer;
  // Makes the offset relative to the owner's base: 16 in a buffer that starts 256 bytes into its
  // owner becomes 272.
  if (&owner != &memory) offset += memory.origin - owner.origin;
  std::scoped_lock lock(owner.map_mutex);
  // The base is kept while any map is outstanding, so equal offsets give equal addresses and
  // unmapping finds its record.
  if (!owner.mapped_base) {
    status = QCL_SUCCESS;
    owner.mapped_base = host_base(owner, status);
    if (!owner.mapped_base) return nullptr;
  }
  uint8_t* address = owner.mapped_base + offset;
  const auto start = reinterpret_cast<uintptr_t>(address);
  if (claims) {
    std::scoped_lock ranges(owner.range_mutex);
    if (!claim_range(owner, start, start + size)) {
      // With no other map outstanding, the base set above must not outlive this failure.
      if (owner.map_count == 0) owner.mapped_base = nullptr;
      status = QCL_INVALID_OPERATION;
      return nullptr;
    }
  }
  // Mapping the same address again shares one record and raises its use count.
  auto* record = cutils_ptrdict_find<qcl_map_record>(owner.map_records, start);
  if (!record) {
    record = cmem_new<qcl_map_record>(owner.context->opencl().heap);
    if (!record || failed(cutils_ptrdict_insert(owner.map_records, start, record))) {
      cmem_delete(record);
      // The range was claimed before the record failed; left in place, it would block later
      // writing maps.
      if (claims) {
        std::scoped_lock ranges(owner.range_mutex);
        cutils_ptrdict_remove(owner.write_ranges, start);
      }
      if (owner.map_count == 0) owner.mapped_base = nullptr;
      status = QCL_OUT_OF_HOST_MEMORY;
      return nullptr;
    }
  }
  // Once a writing map has used the record it stays marked, so the range is freed when the last
  // map at this address goes.
  record->writing = record->writing || writing;
  ++record->use_count;
  record->offset = offset;
  record->size = size;
  record->shape = shape;
  count_map(owner, memory, 1);
  status = QCL_SUCCESS;
  return address;
}

qcl_status qcl_mem_unmap(qcl_mem_object& memory, const void* address, qcl_map_record& out) {
  qcl_mem_object& owner = memory.root();
  const auto start = reinterpret_cast<uintptr_t>(address);
  {
    std::scoped_lock lock(owner.map_mutex);
    auto* record = owner.mapped_base ? cutils_ptrdict_find<qcl_map_record>(owner.map_records, start) : nullptr;
    if (!record) return QCL_INVALID_VALUE;
    // Copied before the count falls, since the record may be deleted below.
    out = *record;
    if (--record->use_count == 0) {
      cutils_ptrdict_remove(owner.map_records, start);
      if (record->writing) {
        std::scoped_lock ranges(owner.range_mutex);
        cutils_ptrdict_remove(owner.write_ranges, start);
      }
      cmem_delete(record);
    }
    count_map(owner, memory, -1);
    if (owner.map_count == 0) owner.mapped_base = nullptr;
  }
  // Released after the lock's scope has closed, since the last reference may destroy the owner and
  // its mutex. The owner goes last, its own reference keeping it alive until then.
  if (&owner != &memory) qcl_release(&memory);
  qcl_release(&owner);
  return QCL_SUCCESS;
}

}  // namespace quor
