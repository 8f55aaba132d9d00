/*
 * Handles the accesses that the inline window check does not grant. It finds the region among
 * those this object has seen, or else in the address space, grows it where it may grow, and
 * refills the window slot of the address's page, which then decides the access.
 */
#include "simulator/memory/gpu_memory.h"

#include <algorithm>
#include <cinttypes>

namespace quor::sim {
namespace {

// What the kernel driver does on a page fault in growable memory.
void grow_to_cover(Region& region, uint64_t end) {
  uint64_t wanted = std::min(align_up(end, region.growth), region.size);
  uint64_t committed = region.committed.load();
  // A failed exchange reloads `committed`, so the loop ends once this thread or another has
  // reached `wanted`, and the count does not shrink.
  while (committed < wanted && !region.committed.compare_exchange_weak(committed, wanted)) {
  }
}

const char* verb_of(Flags<Access> access) {
  return access.has(Access::Execute) ? "fetch" : access.has(Access::Write) ? "write" : "read";
}

}  // namespace

Region* GpuMemory::find_region(uint64_t address) {
  // `seen_` sorts in descending order, so lower_bound gives the greatest start at or below
  // `address`.
  auto seen = seen_.lower_bound(address);
  if (seen != seen_.end() && address - seen->first < seen->second->size) return seen->second.get();
  std::shared_ptr<Region> region = space_->find(address);
  if (!region) return nullptr;
  return seen_.try_emplace(region->address, region).first->second.get();
}

uint8_t* GpuMemory::translate_slowly(uint64_t address, uint64_t size, Flags<Access> access) {
  Region* region = find_region(address);
  if (!region) return nullptr;
  uint64_t offset = address - region->address;
  // An empty access still grows the region to cover one byte, since a window allows even zero
  // bytes only at an offset below its size.
  if (region->growth && size <= region->size - offset) grow_to_cover(*region, offset + std::max<uint64_t>(size, 1));

  Window& window = windows_[window_index(address)];
  window = {region->address, region->committed.load(), region->host, region->rights};
  return window.allows(address, size, access) ? window.host + offset : nullptr;
}

std::span<uint8_t> GpuMemory::rest_of_region(uint64_t address, Flags<Access> access) {
  uint8_t* host = try_translate(address, 1, access);
  if (!host) return {};
  const Window& window = windows_[window_index(address)];
  return {host, window.host + window.size};
}

void GpuMemory::raise_access_fault(uint64_t address, uint64_t size, Flags<Access> access, const char* what) {
  const Region* region = find_region(address);
  bool forbidden = region && !region->rights.has(access);
  raise_fault(forbidden ? gpu::EventCode::PermissionFault : gpu::EventCode::TranslationFault,
              "%s: %s of %" PRIu64 " bytes at 0x%" PRIx64 " is %s", what, verb_of(access), size, address,
              forbidden ? "not permitted" : "outside mapped memory");
}

}  // namespace quor::sim
