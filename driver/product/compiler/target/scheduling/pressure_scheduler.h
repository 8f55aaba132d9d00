// Orders a region of instructions so that few registers are live at once. Instructions that feed each other are first
// gathered into groups, which are ordered as wholes; then the instructions of one group after another.

#pragma once

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/DenseSet.h>
#include <llvm/ADT/SetVector.h>

#include <vector>

namespace llvm::Vestrel {

struct PressureNode {
  using Set = SmallSetVector<unsigned, 4>;

  Set Predecessors, Successors;  // positions in the region; a node follows its predecessors
  Set Defines, Uses;             // registers; a definition of a part of one is a use too
  // It stays in a group of its own and goes as early as it can.
  bool IsSpecial = false;
};

struct PressureRegion {
  std::vector<PressureNode> Nodes;
  DenseMap<unsigned, unsigned> WordsOfRegister;
  DenseSet<unsigned> LiveOut;

  // The most words that are live at once when the nodes run in this order, but for those that no node names.
  unsigned getPeakPressure(ArrayRef<unsigned> Order) const;
  std::vector<unsigned> schedule() const;
};

}  // namespace llvm::Vestrel
