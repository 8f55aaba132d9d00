// A function as a sequence of clauses. The post-RA scheduler makes it from the machine instructions; the passes after
// it complete the clause headers, and the assembly printer encodes it.

#pragma once

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/UniqueVector.h>
#include <llvm/CodeGen/MachineInstr.h>

#include "compiler/target/machine/operands.h"
#include "gpu/isa/clause.h"
#include "gpu/isa/encoding/instruction_word.h"

namespace llvm::Vestrel {

struct Clause : ISA::VestrelClause {
  const MachineBasicBlock* Block = nullptr;
  const MachineInstr* Message = nullptr;  // what its message was made from
  SmallVector<ISA::SymbolId, 1> Labels = {};
  // Positions in the function. A call counts as going on to the clause that it returns to.
  SmallVector<unsigned, 2> Predecessors = {};
  SmallVector<unsigned, 2> Successors = {};
  // It calls or returns.
  bool LeavesFunction = false;

  // That of its own message: finished code has several clauses with messages, all made from one pseudo.
  ISA::MessageKind getMessageKind() const { return Message ? ISA::getListClassCode(tuples) : ISA::MessageKind::None; }

  template <typename Visitor>
  void forEachInstruction(Visitor Visit) const {
    for (const ISA::VestrelTuple& Tuple : tuples) for_each(Tuple.slots, Visit);
  }
};

struct FunctionCode {
  std::vector<Clause> Clauses;
  // The names that the operands and labels refer to by number.
  UniqueVector<std::string> Symbols;
  // The label that each block's first clause carries. The assembly printer leaves out those that no code names.
  DenseMap<const MachineBasicBlock*, ISA::SymbolId> BlockLabels;
  // What the post-RA scheduler worked out of the instructions' modifiers, which the assembly printer asks about again
  // as it encodes the same instructions.
  mutable ISA::CombinationMemo Combinations;

  // Makes `Waiting` start only after the dependency slots in `Mask` have drained.
  void waitBefore(const Clause& Waiting, unsigned Mask) {
    for (unsigned Before : Waiting.Predecessors) Clauses[Before].orHeaderField40(Mask);
  }
};

}  // namespace llvm::Vestrel
