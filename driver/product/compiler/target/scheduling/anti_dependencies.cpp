// The renaming that breaks anti-dependences: the values that each read of a region sees and the units live below it,
// the region's own dependence graph, and the registers of its operands kept to be put back where a renaming fails.

#include "compiler/target/scheduling/anti_dependencies.h"

#include <llvm/ADT/Statistic.h>
#include <llvm/CodeGen/LivePhysRegs.h>
#include <llvm/CodeGen/MachineInstrBundle.h>
#include <llvm/CodeGen/RegisterClassInfo.h>
#include <llvm/CodeGen/ScheduleDAGInstrs.h>
#include <llvm/CodeGen/TargetInstrInfo.h>

#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/instr_info.h"
#include "compiler/target/machine/operands.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/scheduling/breaker_graph.h"
#include "compiler/target/scheduling/physical_liveness.h"
#include "gpu/isa/registers.h"

#define DEBUG_TYPE "vestrel-post-ra-sched"

namespace llvm::Vestrel {
namespace {

STATISTIC(NumFixedAnti, "Number of fixed anti-dependencies");
STATISTIC(NumUndoneRegions, "Number of regions whose renaming was undone");

// The register units that hold values that code after a point of a block reads, for points that go up the block.
class UnitsLiveBelow {
 public:
  UnitsLiveBelow(MachineBasicBlock& Block, const TargetRegisterInfo& TRI) : TRI(TRI), Live(TRI), Position(Block.end()) {
    Live.addLiveOuts(Block);
  }

  // At `End`, which lies no lower than the point asked before.
  BitVector at(MachineBasicBlock::iterator End) {
    while (Position != End) Live.stepBackward(*--Position);
    BitVector Units(TRI.getNumRegUnits());
    for (MCPhysReg Reg : Live) {
      for (MCRegUnitIterator Unit(Reg, &TRI); Unit.isValid(); ++Unit) Units.set(*Unit);
    }
    return Units;
  }

 private:
  const TargetRegisterInfo& TRI;
  LivePhysRegs Live;
  MachineBasicBlock::iterator Position;
};

}  // namespace

// Values carry the place of their definition, not a register, so that renaming keeps them; a definition's place tells
// apart the operands of one instruction and the units of one operand, so that a tuple whose halves are swapped, or two
// results that trade registers, do not read as before. Debug instructions read nothing: renaming undone for their sake
// would make the code depend on whether it is debugged.
std::vector<HeldValue> getValuesRead(MachineBasicBlock::iterator Begin, MachineBasicBlock::iterator End,
                                     const BitVector& LiveAfter, const TargetRegisterInfo& TRI) {
  std::vector<HeldValue> Definitions(TRI.getNumRegUnits());
  for (unsigned Unit = 0; Unit < Definitions.size(); ++Unit) Definitions[Unit] = HeldValue::arrivedIn(Unit);
  std::vector<HeldValue> Read;
  unsigned Position = 0;
  for (const MachineInstr& MI : make_range(Begin, End)) {
    if (MI.isDebugInstr()) continue;
    for (const MachineOperand& MO : MI.operands()) {
      if (!MO.isReg() || !MO.isUse() || !MO.getReg() || MO.isUndef()) continue;
      for (MCRegUnitIterator Unit(MO.getReg().asMCReg(), &TRI); Unit.isValid(); ++Unit)
        Read.push_back(Definitions[*Unit]);
    }
    for (unsigned Index = 0; Index < MI.getNumOperands(); ++Index) {
      const MachineOperand& MO = MI.getOperand(Index);
      if (!MO.isReg() || !MO.isDef() || !MO.getReg()) continue;
      unsigned UnitOfOperand = 0;
      for (MCRegUnitIterator Unit(MO.getReg().asMCReg(), &TRI); Unit.isValid(); ++Unit)
        Definitions[*Unit] = {Position, Index, UnitOfOperand++};
    }
    ++Position;
  }
  for (unsigned Unit : LiveAfter.set_bits()) Read.push_back(Definitions[Unit]);
  return Read;
}

namespace {

// The registers of a region's operands at one moment, to be put back.
class RegionRegisters {
 public:
  RegionRegisters(MachineBasicBlock::iterator Begin, MachineBasicBlock::iterator End) {
    for (MachineInstr& MI : make_range(Begin, End)) {
      for (MachineOperand& MO : MI.operands()) {
        if (MO.isReg() && MO.getReg()) Kept.push_back({&MO, MO.getReg(), MO.isRenamable()});
      }
    }
  }
  void restore() const {
    for (const Operand& Each : Kept) {
      Each.Operand->setReg(Each.Reg);
      Each.Operand->setIsRenamable(Each.IsRenamable);
    }
  }

 private:
  struct Operand {
    MachineOperand* Operand;
    Register Reg;
    bool IsRenamable;
  };
  std::vector<Operand> Kept;
};

// The dependence graph of one region, built for the breaker only: the clause former schedules. The breaker reads no
// kill flags, so the graph keeps them; a block where a renaming stays has them computed anew.
class RegionGraph : public BreakerGraph {
 public:
  explicit RegionGraph(MachineFunction& MF) : BreakerGraph(MF) {}

  // The breaker may rename a value's definition and leave some of its readers on the old register, as it did in
  // regions cut in the middle of long blocks; a region where any read, within it or after it, would take another
  // value than before keeps its registers. It renames in few regions, so the values are compared only there.
  // The registers to put back are kept, and the graph made, only when the breaker asks, the registers before it
  // renames. A graph asked for after renaming is made of the registers as they came, which are put back meanwhile.
  unsigned breakIn(RegionBreaker& Breaker, unsigned EndIndex, UnitsLiveBelow& LiveBelow, AAResults* Aliases) {
    std::optional<RegionRegisters> Before;
    bool Built = false;
    auto Keep = [&] { Before.emplace(RegionBegin, RegionEnd); };
    auto Build = [&] {
      RegionRegisters Now(RegionBegin, RegionEnd);
      Before->restore();
      buildGraph(Aliases);
      Now.restore();
      Built = true;
      return BreakerRegionGraph{SUnits, DbgValues};
    };
    unsigned Broken = Breaker.breakRegion(RegionBegin, RegionEnd, EndIndex, {Keep, Build});
    if (Broken && !readsAsBefore(*Before, LiveBelow.at(RegionEnd))) {
      Before->restore();
      Broken = 0;
      ++NumUndoneRegions;
    }
    if (Built) clearDAG();
    return Broken;
  }

 private:
  bool readsAsBefore(const RegionRegisters& Before, const BitVector& LiveAfter) {
    const TargetRegisterInfo& TRI = *MF.getSubtarget().getRegisterInfo();
    RegionRegisters After(RegionBegin, RegionEnd);
    Before.restore();
    std::vector<HeldValue> ValuesRead = getValuesRead(RegionBegin, RegionEnd, LiveAfter, TRI);
    After.restore();
    return getValuesRead(RegionBegin, RegionEnd, LiveAfter, TRI) == ValuesRead;
  }
};

using LiveIns = std::vector<std::pair<MCPhysReg, LaneBitmask::Type>>;

LiveIns getLiveIns(const MachineBasicBlock& Block) {
  LiveIns Registers;
  for (const MachineBasicBlock::RegisterMaskPair& Pair : Block.liveins())
    Registers.emplace_back(Pair.PhysReg, Pair.LaneMask.getAsInteger());
  sort(Registers);
  return Registers;
}

// Reads of every general register at each end of the function after which other code may read them. The breaker
// freezes what is live at the boundary that ends a block, so a value that leaves keeps its register.
class RegistersPassedOut {
 public:
  explicit RegistersPassedOut(MachineFunction& MF) {
    for (MachineBasicBlock& Block : MF) {
      if (Block.empty() || !passesRegistersOut(Block)) continue;
      MachineInstr& Last = Block.back();
      for (unsigned Number = 0; Number < ISA::kRegisterCount; ++Number)
        Last.addOperand(MF, MachineOperand::CreateReg(getGeneralReg(Number), /*isDef=*/false, /*isImp=*/true));
      Marked.push_back(&Last);
    }
  }
  ~RegistersPassedOut() {
    for (MachineInstr* MI : Marked) unmark(*MI);
  }

  ArrayRef<MachineInstr*> ends() const { return Marked; }

  // Takes the reads off the end of `Block`, if it has them: only its own walk reads them once the lists of registers
  // live into the blocks are made.
  void release(const MachineBasicBlock& Block) {
    auto Found = find_if(Marked, [&](const MachineInstr* MI) { return MI->getParent() == &Block; });
    if (Found == Marked.end()) return;
    unmark(**Found);
    Marked.erase(Found);
  }

 private:
  static void unmark(MachineInstr& MI) {
    for (unsigned Number = 0; Number < ISA::kRegisterCount; ++Number) MI.RemoveOperand(MI.getNumOperands() - 1);
  }

  SmallVector<MachineInstr*, 4> Marked;
};

bool isBoundary(const MachineInstr& MI) {
  const MachineBasicBlock& Block = *MI.getParent();
  return MI.isCall() ||
         Block.getParent()->getSubtarget().getInstrInfo()->isSchedulingBoundary(MI, &Block, *Block.getParent());
}

// One region of a block for the breaker: the instructions from `Begin` to `End`, which is the block's `EndIndex`-th
// instruction, and the instruction above them that the breaker observes, if any, at `ObservedIndex`.
struct BreakerRegion {
  MachineBasicBlock::iterator Begin, End;
  unsigned EndIndex;
  MachineInstr* Observed;
  unsigned ObservedIndex;

  unsigned size() const { return EndIndex - ObservedIndex; }
};

// Regions run from one boundary to the next, bottom up, as in LLVM's post-RA scheduler, and a long stretch without one
// is cut as if every MaxRegionInstructions-th instruction were one. Bottom up.
SmallVector<BreakerRegion, 4> getBreakerRegions(MachineBasicBlock& Block) {
  SmallVector<BreakerRegion, 4> Regions;
  MachineBasicBlock::iterator Current = Block.end();
  unsigned Count = Block.size(), CurrentCount = Count;
  for (MachineBasicBlock::iterator I = Current; I != Block.begin();) {
    MachineInstr& MI = *std::prev(I);
    --Count;
    if (isBoundary(MI) || CurrentCount - Count >= MaxRegionInstructions) {
      Regions.push_back({I, Current, CurrentCount, &MI, Count});
      Current = MI;
      CurrentCount = Count;
    }
    I = MI;
    if (MI.isBundle()) Count -= MI.getBundleSize();
  }
  Regions.push_back({Block.begin(), Current, CurrentCount, nullptr, 0});
  return Regions;
}

// Whether an instruction of the region writes a register unit that an instruction above it in the region names, or
// the region holds a register mask: without, the region's graph has no anti- or output dependence for the breaker to
// break. `WrittenBelow` is room for a set of register units, which the regions of a block share.
bool mayHaveAntiDependences(const BreakerRegion& Region, const TargetRegisterInfo& TRI, BitVector& WrittenBelow) {
  WrittenBelow.reset();
  // An instruction's operands are met once; its definitions join what is written below after all of them.
  SmallVector<MCRegister, 4> Defined;
  for (const MachineInstr& MI : reverse(make_range(Region.Begin, Region.End))) {
    Defined.clear();
    for (const MachineOperand& MO : const_mi_bundle_ops(MI)) {
      if (MO.isRegMask()) return true;
      if (!MO.isReg() || !MO.getReg().isPhysical()) continue;
      for (MCRegUnitIterator Unit(MO.getReg().asMCReg(), &TRI); Unit.isValid(); ++Unit) {
        if (WrittenBelow.test(*Unit)) return true;
      }
      if (MO.isDef()) Defined.push_back(MO.getReg().asMCReg());
    }
    for (MCRegister Reg : Defined) {
      for (MCRegUnitIterator Unit(Reg, &TRI); Unit.isValid(); ++Unit) WrittenBelow.set(*Unit);
    }
  }
  return false;
}

// A block where the breaker could break nothing is left alone: the breaker keeps nothing from one block to the next.
unsigned breakInBlock(MachineBasicBlock& Block, RegionGraph& Graph, RegionBreaker& Breaker, AAResults* Aliases) {
  const TargetRegisterInfo& TRI = *Block.getParent()->getSubtarget().getRegisterInfo();
  const SmallVector<BreakerRegion, 4> Regions = getBreakerRegions(Block);
  BitVector WrittenBelow(TRI.getNumRegUnits());
  auto MayBreak = [&](const BreakerRegion& Region) { return mayHaveAntiDependences(Region, TRI, WrittenBelow); };
  if (none_of(Regions, MayBreak)) return 0;

  Graph.startBlock(&Block);
  Breaker.StartBlock(&Block);
  UnitsLiveBelow LiveBelow(Block, TRI);
  unsigned Broken = 0;
  for (const BreakerRegion& Region : Regions) {
    Graph.enterRegion(&Block, Region.Begin, Region.End, Region.size());
    Broken += Graph.breakIn(Breaker, Region.EndIndex, LiveBelow, Aliases);
    Graph.exitRegion();
    if (Region.Observed) Breaker.Observe(*Region.Observed, Region.ObservedIndex, Region.EndIndex);
  }
  Breaker.FinishBlock();
  Graph.finishBlock();
  if (Broken && !fixupKillFlags(Block)) Graph.fixupKills(Block);
  return Broken;
}

// On a GPU that runs more threads with fewer registers, a function that names none of R16 to R47 runs with half the
// register space, and twice the threads. Renaming keeps it there: the function keeps to the halved budget while the
// breaker runs, whose reserved registers the breaker leaves alone. On any other GPU every register that the function
// may use is free to take.
class HalvedBudgetWhileRenaming {
 public:
  explicit HalvedBudgetWhileRenaming(MachineFunction& MF)
      : MF(MF), Info(*MF.getInfo<VestrelMachineFunctionInfo>()), Kept(Info.KeepsRegisterBudget) {
    Info.KeepsRegisterBudget = Kept && (!prefersCompactRegisters(MF) || usesRegsBeyondHalvedBudget(MF));
    MF.getRegInfo().freezeReservedRegs(MF);
  }
  // Renaming changes nothing that the reserved registers are found from but the budget, so a budget that was kept
  // leaves the registers that were frozen at the start.
  ~HalvedBudgetWhileRenaming() {
    if (Info.KeepsRegisterBudget == Kept) return;
    Info.KeepsRegisterBudget = Kept;
    MF.getRegInfo().freezeReservedRegs(MF);
  }

 private:
  MachineFunction& MF;
  VestrelMachineFunctionInfo& Info;
  bool Kept;
};

}  // namespace

bool endsInIndirectBranch(const MachineBasicBlock& Block) {
  return !Block.succ_empty() && !Block.empty() && Block.back().getOpcode() == JUMP && !getBranchTarget(Block.back()) &&
         (*Block.succ_begin())->hasAddressTaken();
}

bool flowsOnlyDown(const MachineFunction& MF) {
  std::vector<unsigned> Place(MF.getNumBlockIDs());
  unsigned Next = 0;
  for (const MachineBasicBlock& Block : MF) Place[Block.getNumber()] = Next++;
  return all_of(MF, [&](const MachineBasicBlock& Block) {
    return all_of(Block.successors(), [&](const MachineBasicBlock* Successor) {
      return Place[Successor->getNumber()] > Place[Block.getNumber()];
    });
  });
}

bool passesRegistersOut(const MachineBasicBlock& Block) {
  bool JumpsOut = !Block.empty() && Block.back().getOpcode() == JUMP && !getBranchTarget(Block.back()) &&
                  !endsInIndirectBranch(Block);
  bool EndPassesValues = Block.getParent()->getInfo<VestrelMachineFunctionInfo>()->traits().ReturnsValues;
  return JumpsOut || (EndPassesValues && Block.succ_empty());
}

unsigned breakAntiDependencies(MachineFunction& MF, AAResults* Aliases, BreakerMaker Make, FinishedBlock Finished) {
  HalvedBudgetWhileRenaming HalvedBudget(MF);
  RegistersPassedOut Ends(MF);
  auto Finish = [&](MachineBasicBlock& Block) {
    Ends.release(Block);
    if (Finished) Finished(Block);
  };
  if (!all_of(Ends.ends(), [](const MachineInstr* MI) { return isBoundary(*MI); })) {
    for (MachineBasicBlock& Block : reverse(MF)) Finish(Block);
    return 0;
  }
  // The passes after allocation need not keep the lists of registers live into each block, which the breaker reads
  // of each block's successors only: a function whose blocks have none reads no list.
  const bool ReadsLists = any_of(MF, [](const MachineBasicBlock& Block) { return !Block.succ_empty(); });
  std::vector<LiveIns> Original;
  // Where every block goes on only to blocks below it, the walk makes each block's list as it reaches the block, while
  // the block's instructions are near in memory.
  std::optional<LiveInListsFromBelow> ListsFromBelow;
  if (ReadsLists) {
    for (const MachineBasicBlock& Block : MF) Original.push_back(getLiveIns(Block));
    if (flowsOnlyDown(MF))
      ListsFromBelow.emplace(MF);
    else
      recomputeLiveInLists(MF);
  }

  RegisterClassInfo Classes;
  Classes.runOnMachineFunction(MF);
  std::unique_ptr<RegionBreaker> Breaker = Make(MF, Classes);
  RegionGraph Graph(MF);
  unsigned Broken = 0;
  // What the breaker does to a block depends on its own instructions and on the lists of its successors alone.
  for (MachineBasicBlock& Block : reverse(MF)) {
    if (ListsFromBelow) ListsFromBelow->recompute(Block);
    Broken += breakInBlock(Block, Graph, *Breaker, Aliases);
    Finish(Block);
  }
  NumFixedAnti += Broken;

  // Values at block boundaries keep their registers, so the lists that the passes before kept stay true.
  if (!ReadsLists) return Broken;
  for (auto [Block, LiveIn] : zip(MF, Original)) {
    Block.clearLiveIns();
    for (auto [Register, Lanes] : LiveIn) Block.addLiveIn(Register, LaneBitmask(Lanes));
  }
  return Broken;
}

}  // namespace llvm::Vestrel
