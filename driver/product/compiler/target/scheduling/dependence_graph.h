// Which instructions of a block must precede which, after register allocation.

#pragma once

#include <llvm/CodeGen/ScheduleDAG.h>

#include "compiler/target/scheduling/clause_former.h"

namespace llvm::Vestrel {

// The unit of an instruction has the instruction's position in the block as its number, and its latency in issue
// slots. Edges of registers are data, anti or output edges; the others are barriers.
struct DependenceGraph {
  std::vector<SUnit>& Units;
  // By unit number: the result must reach the register file, however close its readers are: it is live out, or a
  // message stages it.
  std::vector<bool> NeedsRegister;
};

// Each message or discard is weighed against fewer than this many of those before it, and simply comes after the
// others.
constexpr unsigned MaxComparedMessages = 32;

// Completes `Units`, one for each instruction of the block with the edges of their registers, by the order of the
// messages and the latencies. Branches get no edges but those of their registers: the scheduler takes them last.
DependenceGraph completeDependenceGraph(const BlockToSchedule& Block, std::vector<SUnit>& Units);

}  // namespace llvm::Vestrel
