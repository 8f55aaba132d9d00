// The units of a region that are ready to be placed in a clause, and the length of the path that each one starts.

#pragma once

#include <llvm/CodeGen/ScheduleDAG.h>

namespace llvm::Vestrel {

// The clause former scans `available()` itself, so the queue never pops; it schedules top-down. Units are numbered by
// their position in the region, and each edge goes from a lower number to a higher one.
class VestrelClauseReadyQueue : public SchedulingPriorityQueue {
 public:
  bool isBottomUp() const override { return false; }

  // Computes the path lengths: the longest chain of unit latencies from a unit to the end of the region.
  void initNodes(std::vector<SUnit>& Units) override;
  void addNode(const SUnit*) override {}
  void updateNode(const SUnit*) override {}
  void releaseState() override { Available.clear(); }

  bool empty() const override { return Available.empty(); }
  bool isReady(SUnit*) const override { return true; }
  void push(SUnit* Unit) override { Available.push_back(Unit); }
  SUnit* pop() override;
  // Does nothing when the unit is not queued.
  void remove(SUnit* Unit) override;
  void dump(ScheduleDAG*) const override {}

  // In no particular order.
  ArrayRef<SUnit*> available() const { return Available; }
  unsigned getPathLength(const SUnit& Unit) const { return PathLength[Unit.NodeNum]; }

 private:
  std::vector<SUnit*> Available;
  std::vector<unsigned> PathLength;  // by unit number
};

}  // namespace llvm::Vestrel
