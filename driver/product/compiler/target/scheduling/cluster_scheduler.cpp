// Before register allocation, reorders the regions of the blocks that come close to the register budget, where that
// lowers their peak. The order comes from the group scheduler, run bottom-up over a graph of the region whose edges
// carry the register lanes that flow along them.

#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/CodeGen/LiveIntervals.h>
#include <llvm/CodeGen/ScheduleDAGInstrs.h>
#include <llvm/Support/Timer.h>

#include "compiler/target/machine/options.h"
#include "compiler/target/machine/subtarget.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/scheduling/pressure_scheduler.h"
#include "compiler/target/scheduling/reg_pressure.h"
#include "gpu/isa/registers.h"

namespace llvm::Vestrel {
namespace {

constexpr float CriticalShareOfBudget = 0.9f;
constexpr unsigned Upwards = 1;  // the walk direction of the scheduler

class VestrelPreRASchedDAG : public ScheduleDAGInstrs {
 public:
  VestrelPreRASchedDAG(MachineFunction& MF, LiveIntervals& Intervals, AAResults& Aliases)
      : ScheduleDAGInstrs(MF, /*mli=*/nullptr, /*RemoveKillFlags=*/false),
        Intervals(Intervals),
        Aliases(Aliases),
        Liveness(MF),
        Pressure(MF, Liveness),
        BlockPressure(MF.getNumBlockIDs()) {
    Liveness.compute();
    Pressure.computeAllBlocks();
  }

  std::string getDAGName() const override { return "Vestrel Custom Pre-RA Scheduler"; }

  // Whether some block of the function comes close enough to the budget for its regions to be worth reordering.
  bool shouldScheduleRegions() {
    if (!Options::ClusterScheduling || !Options::PreRAScheduling) return false;
    Budget = getSubtarget(MF).features().NumRegsVsNumThreads ? ISA::kRegisterCount / 2 : ISA::kRegisterCount;
    return maxBlockPressure() >= getThreshold();
  }

  void schedule() override {
    if (RegionBegin == RegionEnd) return;
    unsigned Old = BlockPressure[BB->getNumber()];
    if (Old < getThreshold()) return;
    buildSchedGraph(&Aliases);
    NamedRegionTimer Timer("custom_pre_ra", "Vestrel Custom Pre-RA Scheduler", "pre_ra_sched",
                           "Pre-RA Machine Scheduler", TimePassesIsEnabled);
    VestrelGraphRunner Runner(*this, SUnits, Pressure.liveAround(*BB, RegionBegin, RegionEnd).second);
    Runner.getGraph().Direction = Upwards;
    VestrelGroupScheduler Scheduler(Runner);
    Scheduler.init(Runner.getGraph(), Upwards);
    Scheduler.runAll();
    std::vector<SUnit*> Order = Scheduler.result();
    // A unit left out of the walk would be lost with its instruction.
    if (Order.size() != SUnits.size()) return;
    unsigned New = Scheduler.getPeakPressure();
    if (New >= Old) return;
    BlockPressure[BB->getNumber()] = New;
    std::reverse(Order.begin(), Order.end());
    moveInstructions(Order);
  }

 private:
  unsigned getThreshold() const { return unsigned(float(Budget) * CriticalShareOfBudget); }

  unsigned maxBlockPressure() {
    unsigned Highest = 0;
    for (const MachineBasicBlock& Block : MF) {
      unsigned& Cached = BlockPressure[Block.getNumber()];
      if (!Cached) Cached = Pressure.evalRange(Block, Block.begin(), Block.end());
      Highest = std::max(Highest, Cached);
    }
    return Highest;
  }

  // One instruction at a time, so that each step leaves the code in a valid order, as the live intervals need.
  void moveInstructions(ArrayRef<SUnit*> Order) {
    MachineBasicBlock::iterator Top = RegionBegin;
    bool First = true;
    for (SUnit* Unit : Order) {
      MachineInstr* MI = Unit->getInstr();
      if (&*Top == MI) {
        ++Top;
      } else {
        BB->splice(Top, BB, MI);
        Intervals.handleMove(*MI, /*UpdateFlags=*/true);
      }
      if (std::exchange(First, false)) RegionBegin = MI;
    }
  }

  LiveIntervals& Intervals;
  AAResults& Aliases;
  LiveInsEngine Liveness;
  VestrelRegPressureEval Pressure;
  std::vector<unsigned> BlockPressure;  // by block number; 0 until computed
  unsigned Budget = 0;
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
