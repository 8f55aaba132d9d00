// The evaluation of register pressure after allocation: the lanes live around each block and bundle, found by
// stepping backwards, and the highest weight of live lanes over a range of a block.

#include "compiler/target/scheduling/reg_pressure.h"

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
  VestrelRegLaneSet Live = liveAround(Block, Block.begin(), Block.end()).second;
  int Current = Live.weight(), Peak = Current;
  addFixedRegisters(Live);
  Walk.load(Live);
  unsigned Stamp = ++BoundWalks;
  const unsigned Units = Live.getNumRegUnits();
  if (LiveInWalk.size() < MF.getRegInfo().getNumVirtRegs()) LiveInWalk.resize(MF.getRegInfo().getNumVirtRegs());
  for (unsigned Lane : Live.bits()) {
    if (Lane >= Units) LiveInWalk[(Lane - Units) / LanesPerVirtualReg] = Stamp;
  }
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
          if (Walk.test(Lane) || isUndefined(Lane)) continue;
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

}  // namespace llvm::Vestrel
