// Before register allocation, reorders the regions that come close to the register budget, where that lowers their
// peak.

#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/CodeGen/LiveIntervals.h>
#include <llvm/CodeGen/ScheduleDAGInstrs.h>

#include "compiler/target/machine/options.h"
#include "compiler/target/machine/subtarget.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/scheduling/pressure_scheduler.h"
#include "gpu/isa/registers.h"

namespace llvm::Vestrel {
namespace {

constexpr unsigned WordBits = 32;
constexpr float CriticalShareOfBudget = 0.9f;

class VestrelPreRASchedDAG : public ScheduleDAGInstrs {
 public:
  VestrelPreRASchedDAG(MachineFunction& MF, LiveIntervals& Intervals, AAResults& Aliases)
      : ScheduleDAGInstrs(MF, /*mli=*/nullptr), Intervals(Intervals), Aliases(Aliases) {
    unsigned Budget = getSubtarget(MF).features().NumRegsVsNumThreads ? ISA::kRegisterCount / 2 : ISA::kRegisterCount;
    Threshold = Budget * CriticalShareOfBudget;
  }

  std::string getDAGName() const override { return "Vestrel Custom Pre-RA Scheduler"; }

  // Whether some point of the function comes close enough to the budget for a region to be worth reordering.
  bool shouldScheduleRegions() {
    if (!Options::ClusterScheduling || !Options::PreRAScheduling) return false;
    if (LiveWordsFrom.empty()) countLiveWords();
    return any_of(LiveWordsFrom, [&](const auto& Step) { return unsigned(Step.second) >= Threshold; });
  }

  void schedule() override {
    // Shorter regions cannot gain much, and counting what lives through them takes long.
    if (NumRegionInstrs < Threshold / 2) return;
    SmallVector<MachineInstr*, 64> Instructions(make_pointer_range(make_range(RegionBegin, RegionEnd)));
    PressureRegion Region = describeRegisters(Instructions);
    unsigned Peak = Region.getPeakPressure(to_vector(seq<unsigned>(0, Instructions.size())));
    if (Peak + countWordsLiveThrough(Region, *Instructions.back()) < Threshold) return;

    addDependences(Region);
    std::vector<unsigned> Order = Region.schedule();
    if (Region.getPeakPressure(Order) >= Peak) return;
    // Each step leaves the code in a valid order, as the live intervals need.
    MachineBasicBlock::iterator Top = RegionBegin;
    for (unsigned Id : Order) {
      if (Top == Instructions[Id]) {
        ++Top;
        continue;
      }
      BB->splice(Top, BB, Instructions[Id]);
      Intervals.handleMove(*Instructions[Id], /*UpdateFlags=*/true);
    }
  }

 private:
  unsigned getWords(Register Reg) const { return TRI->getRegSizeInBits(Reg, MRI) / WordBits; }
  bool isLiveAfter(Register Reg, const MachineInstr& MI) const {
    return Intervals.hasInterval(Reg) &&
           Intervals.getInterval(Reg).liveAt(Intervals.getInstructionIndex(MI).getDeadSlot());
  }

  PressureRegion describeRegisters(ArrayRef<MachineInstr*> Instructions) const {
    PressureRegion Region;
    for (const MachineInstr* MI : Instructions) {
      PressureNode& Node = Region.Nodes.emplace_back();
      Node.IsSpecial = isOneOf(MI->getOpcode(), ATEST, DISCARD, DISCARD_F32);
      for (const MachineOperand& Operand : MI->operands()) {
        if (!Operand.isReg() || !Operand.getReg().isVirtual()) continue;
        Register Reg = Operand.getReg();
        if (Operand.isDef()) Node.Defines.insert(Reg);
        if (Operand.readsReg()) Node.Uses.insert(Reg);
        if (Region.WordsOfRegister.try_emplace(Reg, getWords(Reg)).second && isLiveAfter(Reg, *Instructions.back()))
          Region.LiveOut.insert(Reg);
      }
    }
    return Region;
  }

  // Reordering a region changes nothing at the ends of the others, so one sweep serves the whole function.
  void countLiveWords() {
    for (unsigned Index = 0; Index < MRI.getNumVirtRegs(); ++Index) {
      Register Reg = Register::index2VirtReg(Index);
      if (!Intervals.hasInterval(Reg)) continue;
      for (const LiveRange::Segment& Segment : Intervals.getInterval(Reg)) {
        LiveWordsFrom.emplace_back(Segment.start, getWords(Reg));
        LiveWordsFrom.emplace_back(Segment.end, -getWords(Reg));
      }
    }
    sort(LiveWordsFrom, less_first());
    int Total = 0;
    for (auto& [Slot, Words] : LiveWordsFrom) Words = Total += Words;
  }

  unsigned countWordsLiveThrough(const PressureRegion& Region, const MachineInstr& Last) {
    if (LiveWordsFrom.empty()) countLiveWords();
    SlotIndex End = Intervals.getInstructionIndex(Last).getDeadSlot();
    auto Later = partition_point(LiveWordsFrom, [&](const auto& Step) { return Step.first <= End; });
    unsigned Words = Later == LiveWordsFrom.begin() ? 0 : std::prev(Later)->second;
    for (unsigned Reg : Region.LiveOut) Words -= getWords(Reg);
    return Words;
  }

  void addDependences(PressureRegion& Region) {
    buildSchedGraph(&Aliases);
    for (const SUnit& Unit : SUnits) {
      for (const SDep& Edge : Unit.Succs) {
        if (Edge.getSUnit()->isBoundaryNode()) continue;
        Region.Nodes[Unit.NodeNum].Successors.insert(Edge.getSUnit()->NodeNum);
        Region.Nodes[Edge.getSUnit()->NodeNum].Predecessors.insert(Unit.NodeNum);
      }
    }
  }

  LiveIntervals& Intervals;
  AAResults& Aliases;
  unsigned Threshold;
  // In the order of the slots: how many words are live from each on.
  std::vector<std::pair<SlotIndex, int>> LiveWordsFrom;
};

class VestrelMachineSchedulerCluster : public CFGPreservingPass {
 public:
  VestrelMachineSchedulerCluster()
      : CFGPreservingPass(VestrelMachineSchedulerClusterID, "Machine Instruction Cluster Scheduler") {}

  void getAnalysisUsage(AnalysisUsage& Usage) const override {
    Usage.addRequired<AAResultsWrapperPass>().addRequired<LiveIntervals>();
    Usage.addPreserved<SlotIndexes>().addPreserved<LiveIntervals>();
    CFGPreservingPass::getAnalysisUsage(Usage);
  }

  bool runOnMachineFunction(MachineFunction& MF) override {
    VestrelPreRASchedDAG DAG(MF, getAnalysis<LiveIntervals>(), getAnalysis<AAResultsWrapperPass>().getAAResults());
    if (!DAG.shouldScheduleRegions()) return false;
    for (MachineBasicBlock& Block : MF) {
      auto EndsRegion = [&](const MachineInstr& MI) {
        return MI.isCall() || MI.isDebugInstr() || DAG.TII->isSchedulingBoundary(MI, &Block, MF);
      };
      DAG.startBlock(&Block);
      for (auto Begin = Block.begin(); Begin != Block.end();) {
        auto End = std::find_if(Begin, Block.end(), EndsRegion);
        DAG.enterRegion(&Block, Begin, End, std::distance(Begin, End));
        DAG.schedule();
        DAG.exitRegion();
        Begin = End == Block.end() ? End : std::next(End);
      }
      DAG.finishBlock();
    }
    return true;
  }
};

}  // namespace

char VestrelMachineSchedulerClusterID;
Pass* createVestrelMachineSchedulerClusterPass() { return new VestrelMachineSchedulerCluster(); }

}  // namespace llvm::Vestrel
