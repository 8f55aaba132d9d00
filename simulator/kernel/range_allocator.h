#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace quor::sim {

// Hands out ranges of an interval, lowest first.
class RangeAllocator {
 public:
  RangeAllocator() = default;
  RangeAllocator(uint64_t start, uint64_t size) : free_{{start, size}} {}

  std::optional<uint64_t> allocate(uint64_t size);
  void free(uint64_t start, uint64_t size);

 private:
  std::map<uint64_t, uint64_t> free_;  // Sizes by start.
};

}  // namespace quor::sim
