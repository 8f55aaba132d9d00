/*
 * Carves regions into blocks and merges them again when they are freed. The blocks of a region
 * tile it in address order, and a free block is also on the list of its size class, with a bitmap
 * that marks the filled classes. Allocation searches those lists and then falls back to a new
 * region, and splitting files what is left over. One freed block may be parked in spare_, where it
 * still counts as live and is not merged. Apart from that atomic slot, callers must serialise
 * changes with a lock.
 */
#include "cmem/heap_core.h"

#include <algorithm>

#include "cmem/src/hoard.h"

namespace quor {
namespace {

constexpr uint64_t kMinAlignment = 8;
constexpr uint64_t kMinFragment = 8;
constexpr uint64_t kLargestBlock = uint64_t{1} << 48;

// Small sizes have a class for every 8 bytes, larger ones a class for every power of two.
constexpr unsigned kFirstLargeClass = cmem_heap_core::kSmallSizeLimit / kMinAlignment - 1;
constexpr unsigned kLastClass = 85;

// Sizes 8 to 15 give class 0 and 16 to 23 give class 1; the max keeps sizes below 8 from wrapping
// around. The cap puts the largest sizes together in class 85, so blocks there can differ widely.
unsigned size_class_of(uint64_t size) {
  if (size < cmem_heap_core::kSmallSizeLimit) return std::max<uint64_t>(size / kMinAlignment, 1) - 1;
  return std::min(kFirstLargeClass + floor_log2(size / cmem_heap_core::kSmallSizeLimit), kLastClass);
}

// Every alignment here is a power of two.
uint64_t round_down(uint64_t value, uint64_t alignment) { return value & -alignment; }
uint64_t round_up(uint64_t value, uint64_t alignment) { return round_down(value + alignment - 1, alignment); }

// Finds the lowest address in the block at which address + offset is aligned. Start 0x1000,
// alignment 16 and offset 8 give 0x1008, since 0x1010 is the aligned address.
uint64_t first_address(const cmem_heap_block& block, uint64_t alignment, uint64_t offset) {
  return round_up(block.start + offset, alignment) - offset;
}

bool holds(const cmem_heap_block& block, uint64_t address, uint64_t size) {
  return address >= block.start && address + size <= block.start + block.size;
}

// Only the holder of the lock changes a live count, so it needs no atomic addition. The result is the new count.
uint32_t add_live(cmem_heap_region& region, int32_t change) {
  uint32_t count = region.live_count.load(std::memory_order_relaxed) + static_cast<uint32_t>(change);
  region.live_count.store(count, std::memory_order_relaxed);
  return count;
}

}  // namespace

void cmem_heap_core::init(cmem_hoard_client& bookkeeping, cmem_hoard_client& memory, cmem_flags flags,
                          unsigned region_size_log2) {
  // Block and region records share one slab pool, so its slots are sized for the larger of the
  // two.
  records_.init(bookkeeping, bookkeeping, flags.keeps(), std::max(sizeof(cmem_heap_block), sizeof(cmem_heap_region)),
                0);
  memory_ = &memory;
  memory_alignment_log2_ = memory.alignment_log2;
  flags_ = flags;
  region_size_log2_ = region_size_log2;
  alignment_ = std::max(kMinAlignment, uint64_t{1} << memory.alignment_log2);
}

void cmem_heap_core::term() {
  // The spare is dropped without a release, because its record and memory go with its region
  // below.
  spare_.store(nullptr, std::memory_order_relaxed);
  while (cmem_heap_region* region = regions_.front()) release_region(*region);
  records_.term();
}

void cmem_heap_core::reset() {
  spare_.store(nullptr, std::memory_order_relaxed);
  for (cmem_heap_region& region : regions_) {
    if (!flags_.keeps()) {
      release_region(region);
      continue;
    }
    // A kept region collapses into its first block, which swallows the others whether free or
    // live. Pointers to earlier allocations and their records are invalid afterwards.
    cmem_heap_block& whole = *region.blocks.front();
    unfile(whole);
    while (cmem_heap_block* next = region.blocks.next(whole)) absorb(whole, next);
    region.live_count.store(0, std::memory_order_relaxed);
    file(whole);
  }
}

void cmem_heap_core::file(cmem_heap_block& block) {
  block.free_class = size_class_of(block.size);
  free_lists_[block.free_class].push_front(block);
  // Class 70 is bit 6 of word 1. The bit must be set exactly while the list is not empty, since
  // the search takes front() without a check.
  filled_classes_[block.free_class / 64] |= uint64_t{1} << block.free_class % 64;
}

void cmem_heap_core::unfile(cmem_heap_block& block) {
  if (!block.is_free()) return;
  unsigned size_class = std::exchange(block.free_class, cmem_heap_block::kNotFree);
  free_lists_[size_class].remove(block);
  if (free_lists_[size_class].empty()) filled_classes_[size_class / 64] &= ~(uint64_t{1} << size_class % 64);
}

unsigned cmem_heap_core::next_filled_class(unsigned first) const {
  for (unsigned word = first / 64; word < filled_classes_.size(); ++word) {
    // In the first word the classes below `first` are masked out; later words count in full.
    uint64_t candidates = filled_classes_[word] & (word == first / 64 ? ~low_mask(first % 64) : ~uint64_t{0});
    if (candidates) return word * 64 + std::countr_zero(candidates);
  }
  return kSizeClassCount;
}

// Only the first block of each class is looked at: the search starts at a class whose blocks nearly always fit.
cmem_heap_block* cmem_heap_core::allocate_from_free_lists(uint64_t size, uint64_t alignment, uint64_t offset) {
  uint64_t slack = alignment > alignment_ && size < kSmallSizeLimit ? alignment - alignment_ : 0;
  // For 40 bytes at alignment 16 and offset 8, with alignment_ 8, the slack is 8, the sum 56
  // rounds to 64, and bit_ceil keeps 64. A free block of 56 bytes is passed over even if it would
  // fit, in exchange for not walking the lists.
  uint64_t wanted = std::bit_ceil(round_up(size + slack + offset, std::max(alignment, alignment_)));
  for (unsigned size_class = next_filled_class(size_class_of(wanted)); size_class < kSizeClassCount;
       size_class = next_filled_class(size_class + 1)) {
    cmem_heap_block& block = *free_lists_[size_class].front();
    uint64_t address = first_address(block, alignment, offset);
    // Larger sizes get no slack and the last class is mixed, so a front block can still be too
    // short once aligned; the search then tries the next filled class. A failed split is a lack of
    // records and ends the search.
    if (holds(block, address, size)) return split(block, address, size, kMinFragment) ? &block : nullptr;
  }
  return nullptr;
}

cmem_heap_block* cmem_heap_core::allocate(uint64_t size, unsigned alignment_log2, uint64_t offset) {
  if (size > kLargestBlock) return nullptr;
  uint64_t alignment = alignment_of(alignment_log2);
  // Only the remainder matters: offset 24 at alignment 16 acts as 8.
  offset &= alignment - 1;
  // Merging the spare first lets its space serve this request.
  release_spare();
  if (cmem_heap_block* block = allocate_from_free_lists(size, alignment, offset)) return block;

  // The extra alignment - 1 bytes cover the worst distance from the region's start to an aligned
  // address.
  cmem_heap_block* whole = add_region(size + alignment - 1);
  return whole ? split_new_region(*whole, first_address(*whole, alignment, offset), size, kMinFragment) : nullptr;
}

// Offsets count from the base of the first region, which the first call creates. Later calls add
// no region, and fail unless one free block covers the whole range.
cmem_heap_block* cmem_heap_core::allocate_at(uint64_t offset, uint64_t size) {
  if (offset > kLargestBlock || size > kLargestBlock) return nullptr;
  release_spare();
  if (regions_.empty()) {
    cmem_heap_block* whole = add_region(offset + size);
    return whole ? split_new_region(*whole, whole->start + offset, size, 1) : nullptr;
  }
  uint64_t address = regions_.front()->base + offset;
  for (cmem_heap_block& block : regions_.front()->blocks) {
    if (block.is_free() && holds(block, address, size)) return split(block, address, size, 1) ? &block : nullptr;
  }
  return nullptr;
}

// The result is the region's one block, not yet on a free list.
cmem_heap_block* cmem_heap_core::add_region(uint64_t needed) {
  needed = round_up(std::max(needed, alignment_), alignment_);
  bool grows = flags_.memory.has(MemFlag::GrowOnFault);
  cmem_region* backing = nullptr;
  // If a full-sized region cannot be had, smaller ones are tried: from 4 MiB with 1 MiB needed,
  // the sizes are 4, 2 and 1 MiB.
  for (uint64_t size = std::max(uint64_t{1} << region_size_log2_, needed); !backing && size >= needed; size /= 2) {
    backing = cmem_region_get(*memory_, grows ? 0 : size, size);
  }
  auto* region = backing ? records_.create<cmem_heap_region>() : nullptr;
  auto* block = region ? records_.create<cmem_heap_block>() : nullptr;
  if (!block) {
    if (region) records_.destroy(*region);
    if (backing) cmem_region_put(*backing);
    return nullptr;
  }

  // A region that grows on fault was requested with nothing committed, so its usable end is the
  // reserve and not the committed size.
  uint64_t end = backing->address + (grows ? backing->reserve : backing->committed);
  block->start = region->base = round_up(backing->address, alignment_);
  block->size = region->size = round_down(end - region->base, alignment_);
  block->region = region;
  region->core = this;
  region->backing = backing;
  region->blocks.push_back(*block);
  regions_.push_back(*region);
  return block;
}

cmem_heap_block* cmem_heap_core::split_new_region(cmem_heap_block& whole, uint64_t address, uint64_t size,
                                                  uint64_t min_fragment) {
  // When the request cannot be placed, the new region goes back at once and does not linger
  // without an allocation.
  if (holds(whole, address, size) && split(whole, address, size, min_fragment)) return &whole;
  release_region(*whole.region);
  return nullptr;
}

void cmem_heap_core::release_region(cmem_heap_region& region) {
  while (cmem_heap_block* block = region.blocks.pop_front()) {
    // Must come before the destroy, or a free list would keep pointing at a dead record.
    unfile(*block);
    records_.destroy(*block);
  }
  regions_.remove(region);
  cmem_region_put(*region.backing);
  records_.destroy(region);
}

// Makes `block` the allocation of [address, address + size), and what lies before and after it free blocks.
bool cmem_heap_core::split(cmem_heap_block& block, uint64_t address, uint64_t size, uint64_t min_fragment) {
  // Fragments are multiples of alignment_, and the remainders stay in the block as pad and tail.
  // With alignment_ 16, a 256-byte block at 0x1000 and 36 bytes wanted at 0x1018, the front is 16
  // and the back 192. The block becomes 48 bytes at 0x1010, with pad 8 and tail 4.
  uint64_t front_size = round_down(address - block.start, alignment_);
  uint64_t back_size = round_down(block.start + block.size - address - size, alignment_);
  // Both records are obtained before anything changes, so a failure leaves the block as it was,
  // still on its free list.
  auto* front = front_size >= min_fragment ? records_.create<cmem_heap_block>() : nullptr;
  auto* back = back_size >= min_fragment ? records_.create<cmem_heap_block>() : nullptr;
  if ((front_size >= min_fragment && !front) || (back_size >= min_fragment && !back)) {
    if (front) records_.destroy(*front);
    if (back) records_.destroy(*back);
    return false;
  }

  unfile(block);
  auto carve = [&](cmem_heap_block& fragment, uint64_t start, uint64_t fragment_size) {
    fragment.start = start;
    fragment.size = fragment_size;
    fragment.region = block.region;
    block.size -= fragment_size;
    file(fragment);
  };
  if (front) {
    // The fragment gets the old start while the exchange moves the block's own start past it.
    carve(*front, std::exchange(block.start, block.start + front_size), front_size);
    block.region->blocks.insert_before(block, *front);
  }
  if (back) {
    carve(*back, block.start + block.size - back_size, back_size);
    block.region->blocks.insert_after(block, *back);
  }
  block.pad = address - block.start;
  block.tail = block.size - block.pad - size;
  add_live(*block.region, 1);
  return true;
}

void cmem_heap_core::absorb(cmem_heap_block& block, cmem_heap_block* neighbour) {
  // Taking the smaller start makes this work for a neighbour on either side.
  block.start = std::min(block.start, neighbour->start);
  block.size += neighbour->size;
  unfile(*neighbour);
  block.region->blocks.remove(*neighbour);
  records_.destroy(*neighbour);
}

// The block set aside before is merged and this one takes its place, in one exchange.
void cmem_heap_core::free(cmem_heap_block& block) {
  if (!may_set_aside(block)) {
    release_spare();
    return release(block);
  }
  cmem_heap_block* before = spare_.exchange(&block, std::memory_order_acq_rel);
  if (!before) return;
  release(*before);
  // Releasing `before` lowered a live count, so the test is repeated. The exchange takes the block
  // back only if it is still parked; if another thread has taken it, it is in use again and must
  // not be released.
  cmem_heap_block* expected = &block;
  if (!may_set_aside(block) &&
      spare_.compare_exchange_strong(expected, nullptr, std::memory_order_acquire, std::memory_order_relaxed)) {
    release(block);
  }
}

void cmem_heap_core::release_spare() {
  if (cmem_heap_block* spare = take_aside()) release(*spare);
}

void cmem_heap_core::release(cmem_heap_block& block) {
  cmem_heap_region& region = *block.region;
  // The last live block takes the whole region with it, so there is nothing to merge or file.
  if (add_live(region, -1) == 0 && !flags_.keeps()) return release_region(region);
  // Both neighbours are looked up before the first merge. Merging on both sides keeps free blocks
  // from lying next to each other.
  for (cmem_heap_block* neighbour : {region.blocks.previous(block), region.blocks.next(block)}) {
    if (neighbour && neighbour->is_free()) absorb(block, neighbour);
  }
  file(block);
}

}  // namespace quor
