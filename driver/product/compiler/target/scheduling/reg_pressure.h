// The register pressure of instruction ranges before allocation, in 32-bit registers: a walk from the end of a range
// to its start over the live lanes, starting from the lanes that the liveness engines found live out of the block.

#pragma once

#include <llvm/CodeGen/LiveIntervals.h>
#include <llvm/CodeGen/MachineBasicBlock.h>

#include <map>
#include <optional>
#include <tuple>
#include <vector>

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
  // No less than `evalRange` over the whole block, and equal to it where no definition writes a part of a register
  // and no read is of lanes that nothing defines: the same walk, with each virtual register live or dead as a whole.
  // It needs no lanes of theirs, and so costs a small part of the walk that it bounds.
  unsigned boundBlock(const MachineBasicBlock& Block);
  // A bound of each block's pressure as `boundBlock` finds it, by block number, that needs neither the liveness
  // engine nor the block table: the registers live out of a block are taken from the live intervals, those whose
  // intervals may not hold every lane that the engine finds live are taken as live out of every block with a
  // successor, unless all their operands lie in one block that is on no cycle, and so is every unit that anything
  // reads or takes in. None where the function tracks the liveness of parts of registers, which the engine's lanes do
  // not follow.
  std::optional<std::vector<unsigned>> boundBlocksByIntervals(const LiveIntervals& Intervals);

 private:
  // The general registers that the function keeps for itself all through: their units go into `Lanes`. They are
  // found on the first call.
  void addFixedRegisters(VestrelRegLaneSet& Lanes);
  void stepBackwards(VestrelRegLaneSet& Live, const MachineInstr& MI) const;
  // The walk of `boundBlock` from the lanes `Live` and the virtual registers `LiveOut`, by index, live after the
  // block.
  unsigned boundFrom(const MachineBasicBlock& Block, const VestrelRegLaneSet& Live,
                     ArrayRef<ArrayRef<unsigned>> LiveOut);

  // The live lanes of one walk of `evalRange`, as plain bits over the universe of the set that the walk starts from:
  // the walk tests and changes a few lanes for each instruction, which a sparse set would each find by a search. Only
  // lanes below the universe are held, as a set shows no others. `clear` takes back each lane that was set, so the
  // bits serve the next walk without a pass over all of them.
  class WalkLanes {
   public:
    void load(const VestrelRegLaneSet& Live);
    bool test(unsigned Lane) const { return Lane < Universe && Bits.test(Lane); }
    bool anyIn(LaneRange Range) const;
    void set(unsigned Lane);
    void reset(unsigned Lane) {
      if (Lane < Universe) Bits.reset(Lane);
    }
    void clear();

   private:
    BitVector Bits;
    unsigned Universe = 0;
    SmallVector<unsigned, 64> Set;  // every lane set since the last clear
  };

  // The weight that lane `Lane` of `Live`'s registers adds to the lanes `Lanes` without it: a unit 1, and a virtual
  // register its words when none of its lanes is there yet.
  unsigned getLaneWeight(const VestrelRegLaneSet& Live, const WalkLanes& Lanes, unsigned Lane) const;
  // Whether `Lane` is one that no path defines.
  bool isUndefined(unsigned Lane);

  const MachineFunction& MF;
  const LiveInsEngine& Liveness;
  std::vector<std::optional<LivePair>> Blocks;  // by block number
  using RangeKey = std::tuple<unsigned, const MachineInstr*, const MachineInstr*>;
  std::map<RangeKey, LivePair> Ranges;  // a range from the block's start, or to its end, has a null there
  BitVector FixedRegisters;
  std::optional<VestrelRegLaneSet> FixedLanes;  // their units
  WalkLanes Walk;
  std::optional<BitVector> Undefined;  // the liveness engine's undefined lanes, made plain on the first walk
  // By virtual register index: the walk of `boundBlock` in which it was last live, or 0.
  std::vector<unsigned> LiveInWalk;
  unsigned BoundWalks = 0;
};

}  // namespace llvm::Vestrel
