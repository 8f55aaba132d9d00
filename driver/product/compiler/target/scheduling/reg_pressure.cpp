// The evaluation of register pressure after allocation: the lanes live around each block and bundle, found by
// stepping backwards, and the highest weight of live lanes over a range of a block.

#include "compiler/target/scheduling/reg_pressure.h"

#include <llvm/ADT/SCCIterator.h>
#include <llvm/CodeGen/MachineInstrBundle.h>
#include <llvm/Support/Timer.h>

#include "compiler/target/machine/register_info.h"
#include "gpu/isa/registers.h"

namespace llvm::Vestrel {
namespace {

const MachineInstr* keyOf(MachineBasicBlock::const_iterator Place, MachineBasicBlock::const_iterator Bound) {
  return Place == Bound ? nullptr : &*Place;
}

// Bundle heads from the one before `End` down to `Start`.
template <typename Visit>
void forEachBackwards(MachineBasicBlock::const_iterator Start, MachineBasicBlock::const_iterator End, Visit Step) {
  MachineBasicBlock::const_instr_iterator First = Start.getInstrIterator();
  for (MachineBasicBlock::const_instr_iterator Place = End.getInstrIterator(); Place != First;) {
    --Place;
    if (!Place->isBundledWithPred()) Step(*Place);
  }
}

}  // namespace

VestrelRegPressureEval::VestrelRegPressureEval(const MachineFunction& MF, const LiveInsEngine& Liveness)
    : MF(MF), Liveness(Liveness) {}

void VestrelRegPressureEval::addFixedRegisters(VestrelRegLaneSet& Lanes) {
  if (!FixedLanes) {
    const TargetRegisterInfo& TRI = *MF.getSubtarget().getRegisterInfo();
    const MachineRegisterInfo& MRI = MF.getRegInfo();
    BitVector BudgetReserved = getBudgetReservedRegs(MF);
    FixedRegisters.clear();
    FixedRegisters.resize(TRI.getNumRegs());
    FixedLanes.emplace(TRI, MRI);
    for (unsigned Number = 0; Number < quor::gpu::isa::kRegisterCount; ++Number) {
      MCRegister Reg = getGeneralReg(Number);
      if (!MRI.isReserved(Reg) || BudgetReserved.test(Reg)) continue;
      FixedRegisters.set(Reg);
      FixedLanes->set(FixedLanes->getRange(Reg));
    }
  }
  Lanes.bits() |= FixedLanes->bits();
}

void VestrelRegPressureEval::computeAllBlocks() {
  for (const MachineBasicBlock& Block : MF) computeBlock(Block);
}

void VestrelRegPressureEval::computeBlock(const MachineBasicBlock& Block) {
  VestrelRegLaneSet LiveOut(*MF.getSubtarget().getRegisterInfo(), MF.getRegInfo());
  for (const MachineBasicBlock* Successor : Block.successors())
    LiveOut.bits() |= Liveness.getLiveInfo(*Successor).LiveIn.bits();
  VestrelRegLaneSet LiveIn = Liveness.getLiveInfo(Block).LiveIn;
  addFixedRegisters(LiveIn);
  addFixedRegisters(LiveOut);
  if (Blocks.size() < MF.getNumBlockIDs()) Blocks.resize(MF.getNumBlockIDs());
  Blocks[Block.getNumber()].emplace(std::move(LiveIn), std::move(LiveOut));
}

void VestrelRegPressureEval::stepBackwards(VestrelRegLaneSet& Live, const MachineInstr& MI) const {
  for (const MachineOperand& Operand : MI.defs()) {
    if (!Operand.isReg() || !Operand.getReg()) continue;
    if (Operand.getReg().isPhysical() && FixedRegisters.test(Operand.getReg())) continue;
    Live.reset(Live.getRange(Operand));
  }
  for (const MachineOperand& Operand : drop_begin(MI.operands(), MI.getNumExplicitDefs())) {
    if (!Operand.isReg() || !Operand.getReg() || Operand.isDef()) continue;
    LaneRange Range = Live.getRange(Operand);
    for (unsigned Lane = Range.Begin; Lane < Range.End; ++Lane) {
      if (!Liveness.getUndefs().anyIn({Lane, Lane + 1})) Live.set({Lane, Lane + 1});
    }
  }
}

const VestrelRegPressureEval::LivePair& VestrelRegPressureEval::liveAround(const MachineBasicBlock& Block,
                                                                           MachineBasicBlock::const_iterator Start,
                                                                           MachineBasicBlock::const_iterator End) {
  const LivePair& Whole = Blocks.at(Block.getNumber()).value();
  if (Start == Block.begin() && End == Block.end()) return Whole;
  RangeKey Key{Block.getNumber(), keyOf(Start, Block.begin()), keyOf(End, Block.end())};
  if (auto Cached = Ranges.find(Key); Cached != Ranges.end()) return Cached->second;
  LivePair Around = Whole;
  if (End != Block.end()) {
    forEachBackwards(End, Block.end(), [&](const MachineInstr& MI) { stepBackwards(Around.second, MI); });
  }
  if (Start != Block.begin()) {
    Around.first = Around.second;
    forEachBackwards(Start, End, [&](const MachineInstr& MI) { stepBackwards(Around.first, MI); });
  }
  return Ranges.try_emplace(Key, std::move(Around)).first->second;
}

void VestrelRegPressureEval::WalkLanes::load(const VestrelRegLaneSet& Live) {
  Universe = Live.getUniverseSize();
  if (Bits.size() < Universe) Bits.resize(Universe);
  for (unsigned Lane : Live.bits()) set(Lane);
}

bool VestrelRegPressureEval::WalkLanes::anyIn(LaneRange Range) const {
  for (unsigned Lane = Range.Begin; Lane < Range.End; ++Lane) {
    if (test(Lane)) return true;
  }
  return false;
}

void VestrelRegPressureEval::WalkLanes::set(unsigned Lane) {
  if (Lane >= Universe || Bits.test(Lane)) return;
  Bits.set(Lane);
  Set.push_back(Lane);
}

void VestrelRegPressureEval::WalkLanes::clear() {
  for (unsigned Lane : Set) Bits.reset(Lane);
  Set.clear();
}

bool VestrelRegPressureEval::isUndefined(unsigned Lane) {
  const VestrelRegLaneSet& Undefs = Liveness.getUndefs();
  if (!Undefined) {
    Undefined.emplace(Undefs.getUniverseSize());
    for (unsigned Each : Undefs.bits()) {
      if (Each < Undefined->size()) Undefined->set(Each);
    }
  }
  return Lane < Undefined->size() && Undefined->test(Lane);
}

// A virtual register's lanes come from its operands, which name no word past the end of its class.
unsigned VestrelRegPressureEval::getLaneWeight(const VestrelRegLaneSet& Live, const WalkLanes& Lanes,
                                               unsigned Lane) const {
  if (Lane < Live.getNumRegUnits()) return 1;
  Register Reg = Live.getRegOfLane(Lane);
  unsigned Words = Live.getWords(Reg);
  unsigned First = Lane - (Lane - Live.getNumRegUnits()) % LanesPerVirtualReg;
  return Lanes.anyIn({First, First + std::min(Words, LanesPerVirtualReg)}) ? 0 : Words;
}

unsigned VestrelRegPressureEval::evalRange(const MachineBasicBlock& Block, MachineBasicBlock::const_iterator Start,
                                           MachineBasicBlock::const_iterator End) {
  NamedRegionTimer Timer("eval_regp", "Eval Register pressure", "pre_ra_sched", "Pre-RA Machine Scheduler",
                         TimePassesIsEnabled);
  if (Start == End) return 0;
  VestrelRegLaneSet Live = liveAround(Block, Start, End).second;
  int Current = Live.weight(), Peak = Current;
  addFixedRegisters(Live);
  Walk.load(Live);
  const TargetRegisterClass& FauRegs = Vestrel::FAU32RegsRegClass;
  forEachBackwards(Start, End, [&](const MachineInstr& MI) {
    for (const MachineOperand& Operand : MI.defs()) {
      if (!Operand.isReg() || !Operand.getReg()) continue;
      if (Operand.getReg().isPhysical() && FixedRegisters.test(Operand.getReg())) continue;
      LaneRange Range = Live.getRange(Operand);
      for (unsigned Lane = Range.Begin; Lane < Range.End; ++Lane) {
        if (!Walk.test(Lane)) continue;
        Walk.reset(Lane);
        Current -= getLaneWeight(Live, Walk, Lane);
      }
    }
    for (const MachineOperand& Operand : drop_begin(MI.operands(), MI.getNumExplicitDefs())) {
      if (!Operand.isReg() || !Operand.getReg() || Operand.isDef()) continue;
      Register Reg = Operand.getReg();
      if (Reg.isPhysical() ? FauRegs.contains(Reg) : MF.getRegInfo().getRegClass(Reg) == &FauRegs) continue;
      LaneRange Range = Live.getRange(Operand);
      for (unsigned Lane = Range.Begin; Lane < Range.End; ++Lane) {
        if (Walk.test(Lane) || isUndefined(Lane)) continue;
        Current += getLaneWeight(Live, Walk, Lane);
        Walk.set(Lane);
      }
    }
    Peak = std::max(Peak, Current);
  });
  Walk.clear();
  return Peak;
}

// The walk of `evalRange` weighs a virtual register whole while any lane of it is live. This one keeps a register
// live from any read of it and ends it only where a definition writes it whole, so at each place it holds every
// register that that walk holds, and some more. It treats units as that walk does, and a register made after the
// live sets, of whose lanes that walk weighs each at each read, the same way.
unsigned VestrelRegPressureEval::boundBlock(const MachineBasicBlock& Block) {
  if (Block.empty()) return 0;
  return boundFrom(Block, liveAround(Block, Block.begin(), Block.end()).second, {});
}

// The more is live after the block, the more is live at each place of the walk, and the higher its peak: a bound
// walked from more than the live lanes is a bound still. The liveness engine's undefined lanes are never units, so
// the walk needs none of its sets. `Live` holds the fixed registers' units already, as every set live after a block
// does.
unsigned VestrelRegPressureEval::boundFrom(const MachineBasicBlock& Block, const VestrelRegLaneSet& Live,
                                           ArrayRef<ArrayRef<unsigned>> LiveOut) {
  int Current = Live.weight();
  Walk.load(Live);
  unsigned Stamp = ++BoundWalks;
  const unsigned Units = Live.getNumRegUnits();
  if (LiveInWalk.size() < MF.getRegInfo().getNumVirtRegs()) LiveInWalk.resize(MF.getRegInfo().getNumVirtRegs());
  for (unsigned Lane : Live.bits()) {
    if (Lane >= Units) LiveInWalk[(Lane - Units) / LanesPerVirtualReg] = Stamp;
  }
  for (ArrayRef<unsigned> Regs : LiveOut) {
    for (unsigned Index : Regs) {
      if (LiveInWalk[Index] == Stamp) continue;
      LiveInWalk[Index] = Stamp;
      Current += Live.getWords(Register::index2VirtReg(Index));
    }
  }
  int Peak = Current;
  const TargetRegisterClass& FauRegs = Vestrel::FAU32RegsRegClass;
  auto isMadeAfterSets = [&](Register Reg) {
    return Units + LanesPerVirtualReg * (Reg.virtRegIndex() + 1) > Live.getUniverseSize();
  };
  forEachBackwards(Block.begin(), Block.end(), [&](const MachineInstr& MI) {
    for (const MachineOperand& Operand : MI.defs()) {
      if (!Operand.isReg() || !Operand.getReg()) continue;
      Register Reg = Operand.getReg();
      if (Reg.isPhysical()) {
        if (FixedRegisters.test(Reg)) continue;
        LaneRange Range = Live.getRange(Operand);
        for (unsigned Lane = Range.Begin; Lane < Range.End; ++Lane) {
          if (!Walk.test(Lane)) continue;
          Walk.reset(Lane);
          --Current;
        }
      } else if (!Operand.getSubReg() && !isMadeAfterSets(Reg) && LiveInWalk[Reg.virtRegIndex()] == Stamp) {
        LiveInWalk[Reg.virtRegIndex()] = 0;
        Current -= Live.getWords(Reg);
      }
    }
    for (const MachineOperand& Operand : drop_begin(MI.operands(), MI.getNumExplicitDefs())) {
      if (!Operand.isReg() || !Operand.getReg() || Operand.isDef()) continue;
      Register Reg = Operand.getReg();
      if (Reg.isPhysical() ? FauRegs.contains(Reg) : MF.getRegInfo().getRegClass(Reg) == &FauRegs) continue;
      if (Reg.isPhysical()) {
        LaneRange Range = Live.getRange(Operand);
        for (unsigned Lane = Range.Begin; Lane < Range.End; ++Lane) {
          if (Walk.test(Lane)) continue;
          ++Current;
          Walk.set(Lane);
        }
      } else if (isMadeAfterSets(Reg)) {
        LaneRange Range = Live.getRange(Operand);
        Current += (Range.End - Range.Begin) * Live.getWords(Reg);
      } else if (LiveInWalk[Reg.virtRegIndex()] != Stamp) {
        LiveInWalk[Reg.virtRegIndex()] = Stamp;
        Current += Live.getWords(Reg);
      }
    }
    Peak = std::max(Peak, Current);
  });
  Walk.clear();
  return Peak;
}

namespace {

constexpr int kNoBlock = -1, kManyBlocks = -2;

// Whether each block lies on a cycle of the graph, by block number; a block that the entry does not reach is taken
// to lie on one.
BitVector findBlocksOnCycles(const MachineFunction& MF) {
  BitVector OnCycle(MF.getNumBlockIDs(), true);
  for (scc_iterator<const MachineFunction*> Component = scc_begin(&MF); !Component.isAtEnd(); ++Component) {
    if (Component.hasCycle()) continue;
    for (const MachineBasicBlock* Block : *Component) OnCycle.reset(Block->getNumber());
  }
  return OnCycle;
}

// Whether an operand names a lane that a definition of its whole register does not write.
bool reachesPastWhole(const VestrelRegLaneSet& Set, const MachineOperand& Operand) {
  return Operand.getSubReg() && Set.getRange(Operand).End > Set.getRange(Operand.getReg()).End;
}

}  // namespace

// The engine finds a lane of a virtual register live into a block when some path from the block reads it before a
// definition of that lane, and some block before it defines the lane first. The interval of a register holds every
// place from which some path reads the register before a definition that does not read it. Every definition of the
// whole register is one of those and defines every lane; a definition of a part is one only where marked undefined.
// So without such marks, without reads marked undefined or by debug instructions, which the intervals do not follow
// and the engine does, and without parts that reach past the lanes of a whole definition, the interval holds every
// place where the engine finds a lane of the register live. With them, the engine may find it live further up; but
// only into a block that one of the register's own blocks comes before, and that a path leads from to one of them,
// which for a register of one block means a cycle through that block.
std::optional<std::vector<unsigned>> VestrelRegPressureEval::boundBlocksByIntervals(const LiveIntervals& Intervals) {
  const MachineRegisterInfo& MRI = MF.getRegInfo();
  if (MRI.subRegLivenessEnabled()) return std::nullopt;
  const TargetRegisterInfo& TRI = *MF.getSubtarget().getRegisterInfo();
  VestrelRegLaneSet Exits(TRI, MRI);  // what is live out of a block without successors
  addFixedRegisters(Exits);
  VestrelRegLaneSet Through = Exits;  // the units live out of any other
  for (const MachineBasicBlock& Block : MF) {
    for (const MachineBasicBlock::RegisterMaskPair& Pair : Block.liveins()) {
      for (MCRegUnitIterator Unit(Pair.PhysReg, &TRI); Unit.isValid(); ++Unit) Through.bits().set(*Unit);
    }
  }
  for (MCPhysReg Reg = 1; Reg < TRI.getNumRegs(); ++Reg) {
    for (const MachineOperand& Operand : MRI.use_operands(Reg)) Through.set(Through.getRange(Operand));
  }
  const BitVector OnCycle = findBlocksOnCycles(MF);
  const SlotIndexes& Indexes = *Intervals.getSlotIndexes();
  std::vector<std::vector<unsigned>> LiveIn(MF.getNumBlockIDs());  // virtual register indexes, by block number
  std::vector<unsigned> Everywhere;
  for (unsigned Index = 0; Index < MRI.getNumVirtRegs(); ++Index) {
    const Register Reg = Register::index2VirtReg(Index);
    int Where = kNoBlock;
    bool Marked = false;
    for (const MachineOperand& Operand : MRI.reg_operands(Reg)) {
      const MachineInstr& MI = *Operand.getParent();
      const int Number = MI.getParent()->getNumber();
      Where = Where == kNoBlock || Where == Number ? Number : kManyBlocks;
      Marked |= Operand.isUndef() || MI.isDebugInstr() || reachesPastWhole(Exits, Operand);
    }
    if (Where == kNoBlock) continue;
    if (Marked || !Intervals.hasInterval(Reg)) {
      if (Where == kManyBlocks || OnCycle.test(Where)) Everywhere.push_back(Index);
      continue;
    }
    for (const LiveRange::Segment& Segment : Intervals.getInterval(Reg)) {
      // Most segments run from a definition to reads of the same block, and hold no block's start.
      if (const MachineInstr* First = Indexes.getInstructionFromIndex(Segment.start);
          First && Segment.end <= Indexes.getMBBEndIdx(First->getParent()))
        continue;
      for (SlotIndexes::MBBIndexIterator Start = Indexes.findMBBIndex(Segment.start);
           Start != Indexes.MBBIndexEnd() && Start->first < Segment.end; ++Start)
        LiveIn[Start->second->getNumber()].push_back(Index);
    }
  }
  std::vector<unsigned> Bounds(MF.getNumBlockIDs());
  SmallVector<ArrayRef<unsigned>, 8> LiveOut;
  for (const MachineBasicBlock& Block : MF) {
    if (Block.empty()) continue;
    if (Block.succ_empty()) {
      Bounds[Block.getNumber()] = boundFrom(Block, Exits, {});
      continue;
    }
    LiveOut.assign({Everywhere});
    for (const MachineBasicBlock* Successor : Block.successors()) LiveOut.push_back(LiveIn[Successor->getNumber()]);
    Bounds[Block.getNumber()] = boundFrom(Block, Through, LiveOut);
  }
  return Bounds;
}

}  // namespace llvm::Vestrel
