// A segregated-fit allocator over regions of the backing store: the core of the host and GPU heaps. Its records lie
// outside the memory that it hands out. It does not lock: the caller holds its allocator's lock for every call but
// `set_aside`, `take_aside` and `serves`.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>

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
  // The allocated blocks. Changed only under the lock, and read without it too.
  std::atomic<uint32_t> live_count;
};

class cmem_heap_core {
 public:
  // Blocks below this size have a free list for every 8 bytes, and only they are set aside.
  static constexpr uint64_t kSmallSizeLimit = 512;

  // Both clients must outlive the core.
  void init(cmem_hoard_client& bookkeeping, cmem_hoard_client& memory, cmem_flags flags, unsigned region_size_log2);
  void term();
  // Frees every block.
  void reset();

  // A block whose address plus `offset` is aligned, or null.
  cmem_heap_block* allocate(uint64_t size, unsigned alignment_log2, uint64_t offset);
  // A block at exactly `offset` from the start of the heap's one region, or null.
  cmem_heap_block* allocate_at(uint64_t offset, uint64_t size);
  // Sets a small block aside, or gives it back at once.
  void free(cmem_heap_block& block);
  // Gives a block back at once, merged with its free neighbours.
  void release(cmem_heap_block& block);

  // One small block that was freed last waits aside, allocated still and not merged, for the next allocation of its
  // size. These two need no lock, so that such a free and allocation take none.
  //
  // Sets the block aside when nothing else is, unless it is large or all that holds its region.
  bool set_aside(cmem_heap_block& block) {
    cmem_heap_block* nothing = nullptr;
    return may_set_aside(block) && !spare_.load(std::memory_order_relaxed) &&
           spare_.compare_exchange_strong(nothing, &block, std::memory_order_release, std::memory_order_relaxed);
  }
  // Takes out the block set aside, or null. The caller gives it back unless it `serves`.
  cmem_heap_block* take_aside() {
    if (!spare_.load(std::memory_order_relaxed)) return nullptr;
    return spare_.exchange(nullptr, std::memory_order_acquire);
  }
  // Whether the allocated block is one that `allocate` with these arguments could return.
  bool serves(const cmem_heap_block& block, uint64_t size, unsigned alignment_log2, uint64_t offset) const {
    return block.usable_size() == size && ((block.address() + offset) & (alignment_of(alignment_log2) - 1)) == 0;
  }

  cmem_flags flags() const { return flags_; }

 private:
  static constexpr unsigned kSizeClassCount = 86;
  using FreeList = IntrusiveList<cmem_heap_block, &cmem_heap_block::in_free_list>;

  cmem_heap_block* allocate_from_free_lists(uint64_t size, uint64_t alignment, uint64_t offset);
  cmem_heap_block* add_region(uint64_t needed);
  cmem_heap_block* split_new_region(cmem_heap_block& whole, uint64_t address, uint64_t size, uint64_t min_fragment);
  // What a request for this alignment gets: never less than the backing store's.
  uint64_t alignment_of(unsigned alignment_log2) const {
    return uint64_t{1} << std::max(alignment_log2, memory_alignment_log2_);
  }
  bool may_set_aside(const cmem_heap_block& block) const {
    return block.size < kSmallSizeLimit && block.region->live_count.load(std::memory_order_relaxed) > 1;
  }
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
  // The block set aside. It holds its region alone only when two threads freed the region's last two blocks at once,
  // and then until the next allocation or free.
  std::atomic<cmem_heap_block*> spare_ = nullptr;
  cmem_slab_core records_;
  cmem_hoard_client* memory_ = nullptr;
  cmem_flags flags_;
  uint64_t alignment_ = 0;
  unsigned memory_alignment_log2_ = 0;
  unsigned region_size_log2_ = 0;
};

}  // namespace quor
