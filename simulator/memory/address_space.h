#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>

#include "cutils/flags.h"

namespace quor::sim {

enum class Access : uint8_t { Read = 1 << 0, Write = 1 << 1, Execute = 1 << 2 };
QUOR_FLAG_ENUM(Access);

// A range of GPU addresses and the host memory behind it.
struct Region {
  uint64_t address = 0;
  uint64_t size = 0;
  uint8_t* host = nullptr;
  Flags<Access> rights;
  // Bytes from the start that have pages. Touching more is a fault, unless the region grows by `growth` bytes at a
  // time.
  std::atomic<uint64_t> committed = 0;
  uint64_t growth = 0;
  // Keeps `host` valid for a job that still uses the region after it was unmapped.
  std::shared_ptr<void> backing;
};

// The GPU's view of memory for one kernel context. Safe to use from any thread.
class AddressSpace {
 public:
  void map(std::shared_ptr<Region> region);
  // Maps host memory that the caller keeps alive, all of it committed.
  void map(uint64_t address, void* host, uint64_t size, Flags<Access> rights);
  // Removes every region that starts in the range.
  void unmap(uint64_t address, uint64_t size);
  // The region that holds `address`, or null.
  std::shared_ptr<Region> find(uint64_t address) const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<uint64_t, std::shared_ptr<Region>> regions_;
};

}  // namespace quor::sim
