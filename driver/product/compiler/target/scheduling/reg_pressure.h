// The register pressure of instruction ranges before allocation, in 32-bit registers: a walk from the end of a range
// to its start over the live lanes, starting from the lanes that the liveness engines found live out of the block.

#pragma once

#include <llvm/CodeGen/MachineBasicBlock.h>

#include <map>
#include <optional>
#include <tuple>

#include "compiler/target/scheduling/reg_lanes.h"

namespace llvm::Vestrel {

class VestrelRegPressureEval {
 public:
  VestrelRegPressureEval(const MachineFunction& MF, const LiveInsEngine& Liveness);
  virtual ~VestrelRegPressureEval() = default;

  virtual void computeAllBlocks();
  // The lanes live into and out of `Block`, with the fixed registers.
  virtual void computeBlock(const MachineBasicBlock& Block);

  using LivePair = std::pair<VestrelRegLaneSet, VestrelRegLaneSet>;
  // The lanes live before `Start` and after `End`, cached.
  const LivePair& liveAround(const MachineBasicBlock& Block, MachineBasicBlock::const_iterator Start,
                             MachineBasicBlock::const_iterator End);
  // The most registers live at once within [Start, End); 0 for an empty range.
  unsigned evalRange(const MachineBasicBlock& Block, MachineBasicBlock::const_iterator Start,
                     MachineBasicBlock::const_iterator End);

 private:
  // The general registers that the function keeps for itself all through: their units go into `Lanes`. They are
  // found on the first call.
  void addFixedRegisters(VestrelRegLaneSet& Lanes);
  void stepBackwards(VestrelRegLaneSet& Live, const MachineInstr& MI) const;
  unsigned getLaneWeight(const VestrelRegLaneSet& Live, unsigned Lane) const;

  const MachineFunction& MF;
  const LiveInsEngine& Liveness;
  std::map<unsigned, LivePair> Blocks;  // by block number
  using RangeKey = std::tuple<unsigned, const MachineInstr*, const MachineInstr*>;
  std::map<RangeKey, LivePair> Ranges;  // a range from the block's start, or to its end, has a null there
  BitVector FixedRegisters;
  std::optional<VestrelRegLaneSet> FixedLanes;  // their units
};

}  // namespace llvm::Vestrel
