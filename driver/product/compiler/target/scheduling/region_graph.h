// The start of the graph of one region after allocation, for the graphs whose register edges are built here: one unit
// for each instruction of the region, with the flags and latency that the framework gives it. The framework's builder
// also maps each instruction to its unit, which only that builder reads; these graphs make their units without it.

#pragma once

#include <llvm/CodeGen/ScheduleDAGInstrs.h>

namespace llvm::Vestrel {

class VestrelRegionGraph : public ScheduleDAGInstrs {
 protected:
  VestrelRegionGraph(MachineFunction& MF, const MachineLoopInfo* Loops, bool RemoveKillFlags = false);

  // Clears the graph and makes the units of the entered region, as the framework's `initSUnits` does.
  void makeUnits();

  // The latency of a data edge from operand `WriterOperand` of `Writer` to operand `ReaderOperand` of `Reader`, as
  // the framework computes it; `Reader` is null for the region's exit.
  unsigned getDataLatency(const SUnit& Writer, unsigned WriterOperand, const MachineInstr* Reader,
                          int ReaderOperand) const {
    const MachineInstr& WriterMI = *Writer.getInstr();
    if (LatencyIsWriters && !WriterMI.isBundle()) return Writer.Latency;
    return SchedModel.computeOperandLatency(&WriterMI, WriterOperand, Reader, ReaderOperand);
  }

 private:
  // Without a model of instructions or itineraries, the framework gives a data edge the default latency of its
  // writer, whatever the reader, which is the latency that it gave the writer's unit unless the writer is a bundle.
  bool LatencyIsWriters;
};

}  // namespace llvm::Vestrel
