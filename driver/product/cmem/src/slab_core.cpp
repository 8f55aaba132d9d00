/*
 * Cuts slabs into slots of one power-of-two size and tracks the free ones in a 64-bit mask, one
 * bit per slot. Slabs with a free slot stay ahead of full ones in the list, so allocation looks
 * only at the front. Nothing here locks the slab list, so the caller must serialise the calls.
 */
#include "cmem/slab_core.h"

#include <algorithm>

#include "cmem/src/allocator.h"

namespace quor {
namespace {

constexpr unsigned kMaxSlotsLog2 = 6;
constexpr uint64_t kMaxSlots = 1 << kMaxSlotsLog2;

}  // namespace

void cmem_slab_core::init(cmem_hoard_client& headers, cmem_hoard_client& memory, bool keep, size_t object_size,
                          size_t offset) {
  headers_ = &headers;
  memory_ = &memory;
  keep_ = keep;
  offset_ = offset;
  slot_size_log2_ = std::max(ceil_log2(object_size), memory.alignment_log2);
}

void cmem_slab_core::term() {
  while (cmem_slab* slab = slabs_.front()) release_slab(*slab);
}

void cmem_slab_core::reset() {
  if (!keep_) return term();
  for (cmem_slab& slab : slabs_) {
    slab.live_count = 0;
    slab.free_slots = low_mask(slab.slot_count);
  }
}

cmem_slab* cmem_slab_core::add_slab() {
  uint64_t size = std::max(slot_size() * kMaxSlots, kPageSize);
  cmem_region* slots = cmem_region_get(*memory_, size, size);
  cmem_region* header = slots ? cmem_region_get(*headers_, sizeof(cmem_slab), sizeof(cmem_slab)) : nullptr;
  if (!header) {
    if (slots) cmem_region_put(*slots);
    return nullptr;
  }
  // A slot's address plus the offset is a multiple of the slot size. With 4096 bytes at address
  // 4096, offset 16 and 64-byte slots, the first slot is at 4144 and 63 fit.
  uint64_t first = align_up<uint64_t>(slots->address + offset_, slot_size()) - offset_;
  auto count = static_cast<uint32_t>(std::min(kMaxSlots, (slots->address + slots->committed - first) / slot_size()));
  auto* slab = new (reinterpret_cast<void*>(header->address))
      cmem_slab{low_mask(count), 0, count, first, this, {}, slots, header};
  slabs_.push_front(*slab);
  return slab;
}

void cmem_slab_core::release_slab(cmem_slab& slab) {
  if (empty_ == &slab) empty_ = nullptr;
  ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(slab.first_slot), slab.slot_count * slot_size());
  slabs_.remove(slab);
  cmem_region_put(*slab.slot_region);
  // The slab record itself lives in this region, so it goes last.
  cmem_region_put(*slab.header_region);
}

cmem_slab_core::Slot cmem_slab_core::allocate() {
  cmem_slab* slab = slabs_.front();
  if (!slab || slab->free_slots == 0) slab = add_slab();
  if (!slab) return {};
  if (slab == empty_) empty_ = nullptr;

  // A mask of 0b1100 picks slot 2, 128 bytes in for 64-byte slots, and the next line leaves
  // 0b1000.
  uint64_t address = slab->first_slot + (uint64_t(std::countr_zero(slab->free_slots)) << slot_size_log2_);
  slab->free_slots &= slab->free_slots - 1;
  ++slab->live_count;
  if (slab->free_slots == 0) {
    slabs_.remove(*slab);
    slabs_.push_back(*slab);
  }
  ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(address), slot_size());
  return {address, slab};
}

void cmem_slab_core::free(Slot slot) {
  cmem_slab& slab = *slot.slab;
  // Unless slabs are kept, an emptied one goes back at once, or stays as the single spare when
  // that is enabled and none waits yet.
  if (--slab.live_count == 0 && !keep_) {
    if (!keeps_one_empty_ || empty_) return release_slab(slab);
    empty_ = &slab;
  }
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(slot.address), slot_size());
  slab.free_slots |= uint64_t{1} << ((slot.address - slab.first_slot) >> slot_size_log2_);
  if (slabs_.front() == &slab) return;
  slabs_.remove(slab);
  slabs_.push_front(slab);
}

}  // namespace quor
