// The GPU memory of one kernel context. Any thread may call it; a bad request throws a Refusal.
#pragma once

#include <map>
#include <mutex>
#include <unordered_map>

#include "gpu/kernel/requests.h"
#include "simulator/kernel/pages.h"
#include "simulator/kernel/range_allocator.h"
#include "simulator/memory/address_space.h"

namespace quor::sim {

class MemoryManager : public std::enable_shared_from_this<MemoryManager> {
 public:
  MemoryManager();
  ~MemoryManager();

  const AddressSpace& address_space() const { return space_; }

  // Same-address memory comes back as a cookie: mapping that gives it its address, and unmapping frees it.
  gpu::MemAlloc::Out allocate(const gpu::MemAlloc::In& request);
  gpu::MappedMemory import(const gpu::MemImport::In& request);
  gpu::MappedMemory alias(const gpu::MemAlias::In& request);
  void free(uint64_t address_or_cookie);
  DeviceMapping map(uint64_t address_or_cookie, uint64_t size, int protection);

  void commit(uint64_t address, uint64_t pages);
  uint64_t query(const gpu::MemQuery::In& request);
  void change_flags(const gpu::MemFlagsChange& request);
  // The host is coherent, so this only checks the range.
  void synchronise(const gpu::MemSync& request);
  void set_sticky(uint64_t address, bool sticky);
  bool is_imported(uint64_t address);

  void init_executable_zone(uint64_t pages);
  void init_jit(const gpu::MemJitInit& request);
  // The address of the new allocation; nothing while the most that may live at once do.
  std::optional<uint64_t> allocate_jit(const gpu::JitAllocation& request);
  void free_jit(uint8_t id);

 private:
  enum class Origin { Native, Imported, Alias };

  // A range of an allocation that lies in one run of pages.
  struct Piece {
    uint64_t position;
    std::shared_ptr<Pages> pages;
    uint64_t offset;
    uint64_t size;
  };

  struct Allocation {
    Origin origin;
    Flags<MemFlag> flags;
    uint64_t size;
    std::vector<Piece> pieces;
    uint64_t charged = 0;  // The committed size before the GPU grew it.
    uint64_t growth = 0;
    unsigned sticky_count = 0;
    RangeAllocator* zone = nullptr;  // Null for same-address memory.
    std::shared_ptr<Region> first_region;
  };

  gpu::MemAlloc::Out allocate_locked(const gpu::MemAlloc::In& request);
  gpu::MappedMemory add(Allocation allocation);
  void place(Allocation allocation, uint64_t address);
  DeviceMapping map_cookie(uint64_t cookie, uint64_t size, int protection);
  void release(uint64_t address);
  void charge(Allocation& allocation, uint64_t bytes);
  Allocation& at(uint64_t address);
  std::pair<uint64_t, Allocation&> containing(uint64_t address);

  std::mutex mutex_;
  AddressSpace space_;
  PagePool pool_;
  std::map<uint64_t, Allocation> allocations_;
  // The same allocations by their first address, for the requests that name an allocation by it: a request then
  // reads a line or two, where a walk down the ordered map reads a node a level, most of them cache misses once a
  // context holds a few hundred allocations.
  std::unordered_map<uint64_t, Allocation*> by_start_;
  std::map<uint64_t, Allocation> unmapped_;  // By cookie.
  RangeAllocator cookies_;
  RangeAllocator data_zone_;
  std::optional<RangeAllocator> executable_zone_;
  uint64_t charged_ = 0;
  unsigned max_jit_allocations_ = 0;
  std::map<uint8_t, uint64_t> jit_addresses_;
};

}  // namespace quor::sim
