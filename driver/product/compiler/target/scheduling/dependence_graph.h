// Which instructions of a block must precede which, after register allocation.

#pragma once

#include <llvm/ADT/SmallVector.h>

#include "compiler/target/scheduling/clause_former.h"

namespace llvm::Vestrel {

// The node of an instruction has the instruction's position in the block.
struct DependenceNode {
  SmallVector<unsigned, 4> Successors;
  unsigned PredecessorCount = 0;
  // The instructions that read its result.
  SmallVector<unsigned, 2> Readers;
  // Its result must reach the register file, however close the readers are: it is live out, or a message stages it.
  bool NeedsRegister = false;
  // The longest chain of latencies from here to the end of the block.
  unsigned PathLength = 0;
};

// Branches get no edges but those of their registers: the scheduler takes them last.
std::vector<DependenceNode> buildDependenceGraph(const BlockToSchedule& Block);

}  // namespace llvm::Vestrel
