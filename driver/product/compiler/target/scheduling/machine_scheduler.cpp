// The strategy of the pre-allocation machine scheduler: LLVM's for register pressure, with a rank that makes discards
// early and messages that wait for older fragments late.

#include "compiler/target/scheduling/machine_scheduler.h"

#include "compiler/target/machine/operands.h"

namespace llvm::Vestrel {
namespace {

// How late a unit should run; the order among units of one rank is LLVM's.
int getRank(const SUnit& Unit) {
  const MachineInstr& MI = *Unit.getInstr();
  if (isOneOf(MI.getOpcode(), DISCARD, DISCARD_F32)) return -1;
  return isOneOf(getInstrClassCode(MI), ISA::MessageKind::Blend, ISA::MessageKind::Tile);
}

class VestrelSchedStrategy : public GenericScheduler {
 public:
  using GenericScheduler::GenericScheduler;

  bool shouldTrackLaneMasks() const override { return false; }

  // The ranks of a region's units, once: the pick compares each ready unit with the best so far at every step.
  void initialize(ScheduleDAGMI* DAG) override {
    GenericScheduler::initialize(DAG);
    Ranks.clear();
    Ranks.reserve(DAG->SUnits.size());
    for (const SUnit& Unit : DAG->SUnits) Ranks.push_back(getRank(Unit));
  }

 protected:
  bool tryCandidate(SchedCandidate& Best, SchedCandidate& Trial, SchedBoundary* Zone) const override {
    if (!Zone || !Best.isValid()) return GenericScheduler::tryCandidate(Best, Trial, Zone);
    int BestRank = rankOf(*Best.SU), TrialRank = rankOf(*Trial.SU);
    if (BestRank == TrialRank) return GenericScheduler::tryCandidate(Best, Trial, Zone);
    auto Prefer = Zone->isTop() ? tryLess : tryGreater;
    Prefer(TrialRank, BestRank, Trial, Best, PhysReg);
    return Trial.Reason != NoCand;
  }

 private:
  int rankOf(const SUnit& Unit) const { return Unit.NodeNum < Ranks.size() ? Ranks[Unit.NodeNum] : getRank(Unit); }

  SmallVector<int8_t, 0> Ranks;  // by unit number
};

}  // namespace

ScheduleDAGInstrs* createVestrelMachineScheduler(MachineSchedContext* Context) {
  auto* DAG = new ScheduleDAGMILive(Context, std::make_unique<VestrelSchedStrategy>(Context));
  DAG->addMutation(createCopyConstrainDAGMutation(DAG->TII, DAG->TRI));
  // Both are null when LLVM's -misched-cluster is off.
  DAG->addMutation(createLoadClusterDAGMutation(DAG->TII, DAG->TRI));
  DAG->addMutation(createStoreClusterDAGMutation(DAG->TII, DAG->TRI));
  return DAG;
}

}  // namespace llvm::Vestrel
