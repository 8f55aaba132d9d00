/*
 * Keeps regions in a map ordered by start address, behind a reader-writer lock: lookups share it,
 * changes take it alone. Lookups hand out shared pointers, so a region found just before an unmap
 * lives on for its holder.
 */
#include "simulator/memory/address_space.h"

#include <mutex>

namespace quor::sim {

void AddressSpace::map(std::shared_ptr<Region> region) {
  std::unique_lock lock(mutex_);
  // Read first, because the move on the next line leaves `region` null.
  uint64_t address = region->address;
  regions_[address] = std::move(region);
}

void AddressSpace::map(uint64_t address, void* host, uint64_t size, Flags<Access> rights) {
  map(std::shared_ptr<Region>(new Region{address, size, static_cast<uint8_t*>(host), rights, size}));
}

void AddressSpace::unmap(uint64_t address, uint64_t size) {
  std::unique_lock lock(mutex_);
  regions_.erase(regions_.lower_bound(address), regions_.lower_bound(address + size));
}

std::shared_ptr<Region> AddressSpace::find(uint64_t address) const {
  std::shared_lock lock(mutex_);
  auto after = regions_.upper_bound(address);
  if (after == regions_.begin()) return nullptr;
  const std::shared_ptr<Region>& region = std::prev(after)->second;
  // The lookup above ensures that the region starts at or below `address`, so this difference
  // cannot wrap.
  return address - region->address < region->size ? region : nullptr;
}

}  // namespace quor::sim
