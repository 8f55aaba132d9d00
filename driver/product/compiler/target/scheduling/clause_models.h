// The clauses of one block of finished code as objects, for the passes that look at a block's clauses, tuples and slot
// instructions once the clauses are formed. A pass builds the list of a block when it comes to the block and releases
// it when it leaves; the models point into the function's code, which must not change meanwhile.

#pragma once

#include "compiler/target/scheduling/function_code.h"

namespace llvm::Vestrel {

struct BlockClauseList;

struct ClauseModel {
  const BlockClauseList* Owner;
  const Clause* Source;
  // Its slot instructions in issue order, the FMA slot of each tuple before its ADD slot. Empty slots hold
  // no-operations, so every tuple has two.
  SmallVector<const ISA::Instruction*, std::size(ISA::kPipes)* ISA::maxClauseTuples> SlotInstrs = {};

  unsigned getTupleCount() const { return SlotInstrs.size() / std::size(ISA::kPipes); }
  // The header word as the clause holds it; the encoder fills in its message type and staging register.
  uint64_t getHeaderWord() const { return Source->header.bits; }
};

struct BlockClauseList {
  const MachineBasicBlock* Block = nullptr;
  SmallVector<ClauseModel, 4> Clauses = {};
};

// Appends a model of each clause of `List.Block` in `Code` to `List`, in block order.
void buildBlockClauseList(BlockClauseList& List, const FunctionCode& Code);

// Destroys the models of `List` and detaches it from its block, so that it can take the next one. It keeps its
// storage.
void releaseClauseModels(BlockClauseList& List);

}  // namespace llvm::Vestrel
