// GPU memory of any size, its CPU mappings, and aliases over it.
#pragma once

#include <optional>
#include <span>

#include "base/base.h"
#include "cmem/heap.h"

namespace quor {

struct cmem_alias_record;
struct cmem_region_mapping;

struct cmem_gpu_heap : cmem_heap {
  Flags<MemFlag> stored_flags;
};

// One allocation. It is a plain value: exactly one copy must be freed.
struct cmem_gpu_handle {
  uint64_t address = 0;
  cmem_heap_block* block = nullptr;

  explicit operator bool() const { return block != nullptr; }
};

// Memory that the GPU can use, but not execute, and that is not protected has one address for the CPU and the GPU.
Result cmem_gpu_heap_init(cmem_gpu_heap& heap, cctx_context& context, unsigned region_size_log2, cmem_flags flags);
// A heap whose one region is memory from base_mem_import or base_mem_alloc. The caller frees that after the heap.
Result cmem_gpu_heap_init_queried(cmem_gpu_heap& heap, cctx_context& context, base_mem_handle memory, uint64_t pages);
void cmem_gpu_heap_term(cmem_gpu_heap& heap);
void cmem_gpu_heap_free_all(cmem_gpu_heap& heap);

// The context's heap of executable memory.
cmem_gpu_heap& cmem_gpu_program_heap(cctx_context& context);

// Both give Failure and an empty handle when GPU memory ran out.
Result cmem_gpu_alloc(cmem_gpu_heap& heap, cmem_gpu_handle& handle, uint64_t size, unsigned alignment_log2);
// The allocation starts at exactly `offset` in the heap's one region.
Result cmem_gpu_alloc_ex(cmem_gpu_heap& heap, cmem_gpu_handle& handle, uint64_t offset, uint64_t size);
// An empty handle is ignored.
void cmem_gpu_free(cmem_gpu_handle& handle);

uint64_t cmem_gpu_get_size(const cmem_gpu_handle& handle);
Flags<MemFlag> cmem_gpu_get_flags(const cmem_gpu_handle& handle);
// The address by which a job names the allocation's memory as an external resource, when it was imported.
std::optional<uint64_t> cmem_gpu_get_region_address(const cmem_gpu_handle& handle);
// Changes the two coherency flags. BadInput unless the memory came from outside the heap.
Result cmem_gpu_set_cache_mode(const cmem_gpu_handle& handle, Flags<MemFlag> coherency);

// A CPU view of GPU memory. It unmaps itself, and must do so before the memory is freed.
struct cmem_mapping {
  cmem_mapping() = default;
  cmem_mapping(cmem_mapping&& other) noexcept { *this = std::move(other); }
  cmem_mapping& operator=(cmem_mapping&& other) noexcept;
  ~cmem_mapping();

  uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t gpu_address = 0;
  cmem_region_mapping* window = nullptr;
};

inline constexpr uint64_t kToEndOfAllocation = ~uint64_t{0};

// Both give OutOfMemory and an empty mapping on failure.
Result cmem_gpu_map_range(const cmem_gpu_handle& handle, cmem_mapping& mapping, uint64_t offset, uint64_t size);
Result cmem_gpu_map(const cmem_gpu_handle& handle, cmem_mapping& mapping);
void cmem_mapping_unmap(cmem_mapping& mapping);

// Cache maintenance, which only memory that is CPU-cached and not coherent needs.
void cmem_mapping_sync_to_gpu(const cmem_mapping& mapping);
void cmem_mapping_sync_to_cpu(const cmem_mapping& mapping);
void cmem_mapping_sync_range_to_gpu(const cmem_mapping& mapping, const void* start, uint64_t size);
void cmem_mapping_sync_range_to_cpu(const cmem_mapping& mapping, const void* start, uint64_t size);
// The same for memory of a heap with MemFlag::SameAddress, which the CPU reaches at its GPU address for as long as it
// lives and so needs no mapping: nothing is allocated. BadInput for other memory.
Result cmem_gpu_sync_in_place_to_gpu(const cmem_gpu_handle& handle, uint64_t offset, uint64_t size);

// Allocates and fills GPU memory in one step.
Result cmem_gpu_upload(cmem_gpu_heap& heap, cmem_gpu_handle& handle, const void* data, uint64_t size,
                       unsigned alignment_log2);

// One range of GPU addresses that shows several allocations side by side, `stride` bytes apart.
struct cmem_alias {
  uint64_t address = 0;
  uint64_t stride = 0;
  cmem_alias_record* record = nullptr;
};

// The allocations start on a page and have the size of the first; empty handles leave holes, but not all may be empty.
Result cmem_alias_create(cmem_alias& alias, std::span<const cmem_gpu_handle> pieces);
void cmem_alias_destroy(cmem_alias& alias);

}  // namespace quor
