/*
 * First-fit allocation over a map of free ranges, which `free` merges with their neighbours.
 */
#include "simulator/kernel/range_allocator.h"

namespace quor::sim {

std::optional<uint64_t> RangeAllocator::allocate(uint64_t size) {
  for (auto [start, available] : free_) {
    if (available < size) continue;
    free_.erase(start);
    if (available > size) free_[start + size] = available - size;
    return start;
  }
  return std::nullopt;
}

void RangeAllocator::free(uint64_t start, uint64_t size) {
  // With 4 bytes free at 0 and at 8, freeing 4 at 4 absorbs the later range, then extends the
  // first to 12.
  if (auto after = free_.extract(start + size)) size += after.mapped();
  auto next = free_.lower_bound(start);
  if (next != free_.begin() && std::prev(next)->first + std::prev(next)->second == start)
    std::prev(next)->second += size;
  else
    free_[start] = size;
}

}  // namespace quor::sim
