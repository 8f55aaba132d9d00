// The parts into which mem2reg cuts a local allocation. Each becomes one variable.
#pragma once

#include <map>
#include <span>

#include "compiler/shader/passes/memory/address_uses.h"

namespace quor {

inline constexpr int64_t kMaxIntervalBytes = 16;

struct Interval {
  int64_t begin;
  int64_t end;
  lir::Type type;  // Of its whole length; none when that is more than kMaxIntervalBytes.
};

class SplitAllocation {
 public:
  // Makes the intervals of the loads and the stores.
  explicit SplitAllocation(lir::Node* node);

  // Widens and merges intervals until one covers the access, in lanes that suit all accesses to it. True when the
  // bounds of any have changed.
  bool mem2reg_interval_insert(int64_t begin, lir::Type type);

  // The parts of the intervals that lie in a range.
  std::vector<Interval> clipped(int64_t begin, int64_t end) const;

  const Interval& covering(int64_t offset) const { return intervals.upper_bound(offset)->second; }

  lir::Node* node;
  cmpbep_address_uses uses;
  // False once the address escapes, an access is at an offset that is not constant, or an interval grows beyond
  // kMaxIntervalBytes.
  bool promotable;
  std::map<int64_t, Interval> intervals;  // By their ends.
};

// Replaces copies to and from the allocations by loads and stores of their intervals, where that leaves the allocations
// promotable; marks the others as not promotable. True when it replaced any, which makes the records stale.
bool mem2reg_split_copies(std::span<SplitAllocation> allocations);

}  // namespace quor
