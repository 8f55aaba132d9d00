// Before register allocation, reorders the regions of the blocks that come close to the register budget, where that
// lowers their peak. The order comes from the group scheduler, run bottom-up over a graph of the region whose edges
// carry the register lanes that flow along them.

#include "compiler/target/scheduling/cluster_scheduler.h"

#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/CodeGen/LiveIntervals.h>
#include <llvm/CodeGen/MachineDominators.h>
#include <llvm/CodeGen/MachineLoopInfo.h>
#include <llvm/CodeGen/MachinePassRegistry.h>
#include <llvm/CodeGen/TargetInstrInfo.h>
#include <llvm/InitializePasses.h>
#include <llvm/Support/Timer.h>

#include "compiler/target/machine/options.h"
#include "compiler/target/machine/pass_config.h"
#include "compiler/target/machine/subtarget.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/registries.h"
#include "compiler/target/scheduling/pressure_scheduler.h"
#include "compiler/target/scheduling/reg_pressure.h"
#include "gpu/isa/registers.h"

namespace llvm::Vestrel {
namespace {

constexpr float CriticalShareOfBudget = 0.9f;
constexpr unsigned Upwards = 1;  // the walk direction of the scheduler

class VestrelPreRASchedDAG : public ClusterScheduleDAG {
 public:
  // LLVM's generic strategy only hears of the blocks and regions; the DAG picks the order itself.
  explicit VestrelPreRASchedDAG(MachineSchedContext* Context)
      : ClusterScheduleDAG(Context, std::make_unique<GenericScheduler>(Context)),
        Liveness(MF),
        Pressure(MF, Liveness),
        BlockPressure(MF.getNumBlockIDs()) {
    if (Options::ClusterScheduling && Options::PreRAScheduling) {
      Budget = getSubtarget(MF).features().NumRegsVsNumThreads ? ISA::kRegisterCount / 2 : ISA::kRegisterCount;
      if (LIS) Bounds = Pressure.boundBlocksByIntervals(*LIS);
    }
    BelowThreshold = Bounds && all_of(*Bounds, [&](unsigned Bound) { return Bound < getThreshold(); });
    if (BelowThreshold && !Options::CheckPressureBounds) return;
    Liveness.compute();
    Pressure.computeAllBlocks();
    if (Options::CheckPressureBounds && Bounds) checkBounds();
  }

  std::string getDAGName() const override { return "Vestrel Custom Pre-RA Scheduler"; }

  // Whether some block of the function comes close enough to the budget for its regions to be worth reordering.
  bool shouldScheduleRegions() override {
    if (!Options::ClusterScheduling || !Options::PreRAScheduling || BelowThreshold) return false;
    return maxBlockPressure() >= getThreshold();
  }

  void schedule() override {
    if (RegionBegin == RegionEnd) return;
    unsigned Old = BlockPressure[BB->getNumber()];
    if (Old < getThreshold()) return;
    const VestrelRegLaneSet& LiveAfter = Pressure.liveAround(*BB, RegionBegin, RegionEnd).second;
    // No order that the scheduler finds has a peak below the bound, so where that reaches the block's pressure the
    // region would keep its order: neither its units nor its graph are made. A region without units makes an empty
    // order of no pressure, which is taken.
    std::optional<unsigned> Bound;
    if (NumRegionInstrs)
      Bound = boundRegionPeak(LiveAfter, RegionBegin, RegionEnd, Options::CheckPressureBounds ? UINT_MAX : Old);
    if (Bound && *Bound >= Old && !Options::CheckPressureBounds) return;
    buildSchedGraph(AA);
    NamedRegionTimer Timer("custom_pre_ra", "Vestrel Custom Pre-RA Scheduler", "pre_ra_sched",
                           "Pre-RA Machine Scheduler", TimePassesIsEnabled);
    VestrelGraphRunner Runner(*this, SUnits, LiveAfter);
    Runner.getGraph().Direction = Upwards;
    // The same from the graph, node by node, before the groups are gathered and ordered.
    unsigned GraphBound = boundGraphPeak(Runner.getGraph(), LiveAfter);
    if (GraphBound >= Old && !Options::CheckPressureBounds) return;
    VestrelGroupScheduler Scheduler(Runner);
    Scheduler.init(Runner.getGraph(), Upwards);
    Scheduler.runAll();
    std::vector<SUnit*> Order = Scheduler.result();
    // A unit left out of the walk would be lost with its instruction.
    if (Order.size() != SUnits.size()) return;
    unsigned New = Scheduler.getPeakPressure();
    if (Options::CheckPressureBounds && ((Bound && New < *Bound) || New < GraphBound))
      report_fatal_error("the peak bound of a region of block " + Twine(BB->getNumber()) + " of " + MF.getName() +
                         " is above the peak that the scheduler finds");
    if (New >= Old) return;
    BlockPressure[BB->getNumber()] = New;
    std::reverse(Order.begin(), Order.end());
    moveInstructions(Order);
  }

 private:
  unsigned getThreshold() const { return unsigned(float(Budget) * CriticalShareOfBudget); }

  // The highest pressure of the function's blocks where it reaches the threshold, else a bound of it below the
  // threshold. A block whose bound stays below the threshold is not evaluated and keeps no cached pressure: its own
  // cannot reach the threshold, and `schedule` leaves the regions of a block as they are when its cached pressure, or
  // the 0 of one not known, is below it. Most blocks of most shaders are far below it. The bound from the live
  // intervals is tried first, as it is at hand; the one from the lanes is closer, and is walked where that fails.
  unsigned maxBlockPressure() {
    unsigned Highest = 0;
    for (const MachineBasicBlock& Block : MF) {
      unsigned& Cached = BlockPressure[Block.getNumber()];
      if (!Cached) {
        unsigned Bound = Bounds ? (*Bounds)[Block.getNumber()] : UINT_MAX;
        if (Bound >= getThreshold()) Bound = Pressure.boundBlock(Block);
        if (Bound < getThreshold()) {
          Highest = std::max(Highest, Bound);
          continue;
        }
        Cached = Pressure.evalRange(Block, Block.begin(), Block.end());
      }
      Highest = std::max(Highest, Cached);
    }
    return Highest;
  }

  // Stops where the bound of a block falls below its pressure, which would let a function be passed over that the
  // full computation schedules.
  void checkBounds() {
    for (const MachineBasicBlock& Block : MF) {
      if ((*Bounds)[Block.getNumber()] < Pressure.evalRange(Block, Block.begin(), Block.end()))
        report_fatal_error("the pressure bound of block " + Twine(Block.getNumber()) + " of " + MF.getName() +
                           " is below its pressure");
    }
  }

  // One instruction at a time, so that each step leaves the code in a valid order, as the live intervals need.
  void moveInstructions(ArrayRef<SUnit*> Order) {
    MachineBasicBlock::iterator Top = RegionBegin;
    for (SUnit* Unit : Order) {
      MachineInstr* MI = Unit->getInstr();
      if (&*Top == MI)
        ++Top;
      else
        moveInstruction(MI, Top);
    }
  }

  LiveInsEngine Liveness;
  VestrelRegPressureEval Pressure;
  std::vector<unsigned> BlockPressure;  // by block number; 0 until computed
  unsigned Budget = 0;
  // By block number, from the live intervals, before the liveness engine runs: where every block's stays below the
  // threshold, the function keeps its order, and neither the engine nor the block table is computed.
  std::optional<std::vector<unsigned>> Bounds;
  bool BelowThreshold = false;
};

// Whether LLVM's "misched" names a scheduler of its registry other than the default.
MachineSchedRegistry::ScheduleDAGCtor getChosenScheduler() {
  using ChoiceOption = cl::opt<MachineSchedRegistry::ScheduleDAGCtor, false, RegisterPassParser<MachineSchedRegistry>>;
  auto Option = cl::getRegisteredOptions().find("misched");
  if (Option == cl::getRegisteredOptions().end() || !Option->second->getNumOccurrences()) return nullptr;
  MachineSchedRegistry::ScheduleDAGCtor Chosen = *static_cast<ChoiceOption*>(Option->second);
  for (MachineSchedRegistry* Entry = MachineSchedRegistry::getList(); Entry; Entry = Entry->getNext()) {
    if (Entry->getName() == "default" && Entry->getCtor() == Chosen) return nullptr;
  }
  return Chosen;
}

// LLVM's "enable-misched" when given, else the subtarget's choice.
bool isMachineSchedulingEnabled(const MachineFunction& MF) {
  auto Option = cl::getRegisteredOptions().find("enable-misched");
  if (Option == cl::getRegisteredOptions().end() || !Option->second->getNumOccurrences())
    return MF.getSubtarget().enableMachineScheduler();
  return *static_cast<cl::opt<bool>*>(Option->second);
}

class VestrelMachineSchedulerCluster : public MachineSchedContext, public MachineFunctionPass {
 public:
  static char ID;

  // LLVM's machine scheduler registers, in LLVM's registry, the loop and dominator analyses that this pass requires
  // as well; this pass's own registration adds the rest and enters the pass in the driver's registry.
  VestrelMachineSchedulerCluster() : MachineFunctionPass(ID) {
    initializeMachineSchedulerPass(*PassRegistry::getPassRegistry());
    initializeMachineSchedulerClusterPass(getOwnPassRegistry());
  }

  StringRef getPassName() const override { return "Machine Instruction Cluster Scheduler"; }

  // What LLVM's machine scheduler needs and keeps.
  void getAnalysisUsage(AnalysisUsage& Usage) const override {
    Usage.setPreservesCFG();
    Usage.addRequired<MachineDominatorTree>().addRequired<MachineLoopInfo>().addRequired<AAResultsWrapperPass>();
    Usage.addRequired<TargetPassConfig>().addRequired<SlotIndexes>().addPreserved<SlotIndexes>();
    Usage.addRequired<LiveIntervals>().addPreserved<LiveIntervals>();
    MachineFunctionPass::getAnalysisUsage(Usage);
  }

  bool runOnMachineFunction(MachineFunction& Function) override {
    if (skipFunction(Function.getFunction()) || !isMachineSchedulingEnabled(Function)) return false;
    MF = &Function;
    MLI = &getAnalysis<MachineLoopInfo>();
    MDT = &getAnalysis<MachineDominatorTree>();
    PassConfig = &getAnalysis<TargetPassConfig>();
    AA = &getAnalysis<AAResultsWrapperPass>().getAAResults();
    LIS = &getAnalysis<LiveIntervals>();
    if (VerifyScheduling) MF->verify(this, "Before machine scheduling.");
    RegClassInfo->runOnMachineFunction(*MF);

    std::unique_ptr<ScheduleDAGInstrs> Scheduler;
    ClusterScheduleDAG* Cluster = nullptr;
    if (MachineSchedRegistry::ScheduleDAGCtor Chosen = getChosenScheduler())
      Scheduler.reset(Chosen(this));
    else if ((Cluster = static_cast<const VestrelPassConfigBase*>(PassConfig)->createMachineClusterScheduler(this)))
      Scheduler.reset(Cluster);
    else
      Scheduler.reset(createGenericSchedLive(this));

    if (!Cluster || Cluster->shouldScheduleRegions())
      scheduleRegions(*Scheduler);
    else
      Scheduler->finalizeSchedule();
    if (VerifyScheduling) MF->verify(this, "After machine scheduling.");
    return true;
  }

 private:
  bool isBoundary(const MachineInstr& MI, const MachineBasicBlock& Block) const {
    return MI.isCall() || MF->getSubtarget().getInstrInfo()->isSchedulingBoundary(MI, &Block, *MF);
  }

  // As LLVM cuts them: every block from its end up, every region of two instructions or more.
  void scheduleRegions(ScheduleDAGInstrs& Scheduler) {
    for (MachineBasicBlock& Block : *MF) {
      Scheduler.startBlock(&Block);
      for (MachineBasicBlock::iterator End = Block.end(); End != Block.begin(); End = Scheduler.begin()) {
        if (End != Block.end() || isBoundary(*std::prev(End), Block)) --End;
        unsigned Count = 0;
        MachineBasicBlock::iterator Begin = End;
        for (; Begin != Block.begin() && !isBoundary(*std::prev(Begin), Block); --Begin)
          Count += !std::prev(Begin)->isDebugOrPseudoInstr();
        Scheduler.enterRegion(&Block, Begin, End, Count);
        if (Begin != End && std::next(Begin) != End) Scheduler.schedule();
        Scheduler.exitRegion();
      }
      Scheduler.finishBlock();
    }
    Scheduler.finalizeSchedule();
  }
};

char VestrelMachineSchedulerCluster::ID;

}  // namespace

Pass* createVestrelMachineSchedulerClusterPass() { return new VestrelMachineSchedulerCluster(); }

ClusterScheduleDAG* createVestrelPreRASchedDAG(MachineSchedContext* Context) {
  return new VestrelPreRASchedDAG(Context);
}

void initializeMachineSchedulerClusterPass(PassRegistry& Registry) {
  static std::once_flag Once;
  std::call_once(Once, [&] {
    PassRegistry& Analyses = *PassRegistry::getPassRegistry();
    initializeAAResultsWrapperPassPass(Analyses);
    initializeSlotIndexesPass(Analyses);
    initializeLiveIntervalsPass(Analyses);
    static const PassInfo Info("Machine Instruction Cluster Scheduler", "machine-scheduler-cluster",
                               &VestrelMachineSchedulerCluster::ID, createVestrelMachineSchedulerClusterPass,
                               /*CFGOnly=*/false, /*IsAnalysis=*/false);
    Registry.registerPass(Info);
  });
}

}  // namespace llvm::Vestrel
