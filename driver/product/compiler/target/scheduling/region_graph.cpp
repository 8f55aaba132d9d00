// Units made as the framework makes them, with their latencies found once.

#include "compiler/target/scheduling/region_graph.h"

namespace llvm::Vestrel {

VestrelRegionGraph::VestrelRegionGraph(MachineFunction& MF, const MachineLoopInfo* Loops, bool RemoveKillFlags)
    : ScheduleDAGInstrs(MF, Loops, RemoveKillFlags),
      LatencyIsWriters(!SchedModel.hasInstrSchedModel() && !SchedModel.hasInstrItineraries()) {}

void VestrelRegionGraph::makeUnits() {
  MISUnitMap.clear();
  clearDAG();
  // The flags of reserved and unbuffered resources come from a model of instructions, which the framework reads.
  if (SchedModel.hasInstrSchedModel()) return initSUnits();
  SUnits.reserve(NumRegionInstrs);
  for (MachineInstr& MI : make_range(RegionBegin, RegionEnd)) {
    if (MI.isDebugOrPseudoInstr()) continue;
    SUnit* Unit = newSUnit(&MI);
    Unit->isCall = MI.isCall();
    Unit->isCommutable = MI.isCommutable();
    Unit->Latency = SchedModel.computeInstrLatency(&MI);
  }
}

}  // namespace llvm::Vestrel
