// Units made as the framework makes them, with their latencies found once.

#include "compiler/target/scheduling/region_graph.h"

namespace llvm::Vestrel {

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

// Without a model of instructions or itineraries, the framework gives a data edge the default latency of its writer,
// whatever the reader, which is the latency that it gave the writer's unit unless the writer is a bundle.
unsigned VestrelRegionGraph::getDataLatency(const SUnit& Writer, unsigned WriterOperand, const MachineInstr* Reader,
                                            int ReaderOperand) const {
  const MachineInstr& WriterMI = *Writer.getInstr();
  if (!SchedModel.hasInstrSchedModel() && !SchedModel.hasInstrItineraries() && !WriterMI.isBundle())
    return Writer.Latency;
  return SchedModel.computeOperandLatency(&WriterMI, WriterOperand, Reader, ReaderOperand);
}

}  // namespace llvm::Vestrel
