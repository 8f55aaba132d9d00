// A segregated-fit allocator over regions of the backing store: the core of the host and GPU heaps. Its records lie
// outside the memory that it hands out. It does not lock.
#pragma once

#include <array>

#include "cmem/slab_core.h"

namespace quor {

class cmem_heap_core;
struct cmem_heap_region;

// Serves [start + pad, start + size - tail) while it is allocated.
struct cmem_heap_block {
  static constexpr uint8_t kNotFree = 0xFF;

  ListLink<cmem_heap_block> in_region;
  ListLink<cmem_heap_block> in_free_list;
  uint64_t start;
  uint64_t size;
  cmem_heap_region* region;
  cmem_slab* slab;
  uint32_t pad;
  uint32_t tail;
  uint8_t free_class = kNotFree;

  bool is_free() const { return free_class != kNotFree; }
  uint64_t address() const { return start + pad; }
  uint64_t usable_size() const { return size - pad - tail; }
};

struct cmem_heap_region {
  ListLink<cmem_heap_region> link;
  IntrusiveList<cmem_heap_block, &cmem_heap_block::in_region> blocks;  // By address.
  uint64_t base;
  uint64_t size;
  cmem_heap_core* core;
  cmem_region* backing;
  cmem_slab* slab;
  uint32_t live_count;
};

class cmem_heap_core {
 public:
  // Both clients must outlive the core.
  void init(cmem_hoard_client& bookkeeping, cmem_hoard_client& memory, cmem_flags flags, unsigned region_size_log2);
  void term();
  // Frees every block.
  void reset();

  // A block whose address plus `offset` is aligned, or null.
  cmem_heap_block* allocate(uint64_t size, unsigned alignment_log2, uint64_t offset);
  // A block at exactly `offset` from the start of the heap's one region, or null.
  cmem_heap_block* allocate_at(uint64_t offset, uint64_t size);
  void free(cmem_heap_block& block);

  cmem_flags flags() const { return flags_; }

 private:
  static constexpr unsigned kSizeClassCount = 86;
  using FreeList = IntrusiveList<cmem_heap_block, &cmem_heap_block::in_free_list>;

  cmem_heap_block* allocate_from_free_lists(uint64_t size, uint64_t alignment, uint64_t offset);
  cmem_heap_block* add_region(uint64_t needed);
  cmem_heap_block* split_new_region(cmem_heap_block& whole, uint64_t address, uint64_t size, uint64_t min_fragment);
  void release_block(cmem_heap_block& block);
  void release_spare();
  void release_region(cmem_heap_region& region);
  bool split(cmem_heap_block& block, uint64_t address, uint64_t size, uint64_t min_fragment);
  void absorb(cmem_heap_block& block, cmem_heap_block* neighbour);
  void file(cmem_heap_block& block);
  void unfile(cmem_heap_block& block);
  unsigned next_filled_class(unsigned first) const;

  IntrusiveList<cmem_heap_region, &cmem_heap_region::link> regions_;
  std::array<FreeList, kSizeClassCount> free_lists_;
  std::array<uint64_t, 2> filled_classes_ = {};
  // The small block that was freed last, not yet merged with its neighbours. It is never all that holds its region.
  cmem_heap_block* spare_ = nullptr;
  cmem_slab_core records_;
  cmem_hoard_client* memory_ = nullptr;
  cmem_flags flags_;
  uint64_t alignment_ = 0;
  unsigned region_size_log2_ = 0;
};

}  // namespace quor
