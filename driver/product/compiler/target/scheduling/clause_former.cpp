// The simplest clause forming: each instruction in a clause of its own, in block order.

#include "compiler/target/scheduling/clause_former.h"

namespace llvm::Vestrel {

std::vector<FormedClause> formSimpleClauses(const BlockToSchedule& Block, ISA::Features Features) {
  std::vector<FormedClause> Clauses;
  for (unsigned Position = 0; Position < Block.Instructions.size(); ++Position) {
    const ISA::Instruction& Instruction = Block.Instructions[Position];
    Clauses.push_back({ISA::clauseOfInstruction(Instruction, Features), std::nullopt});
    if (Instruction.record().isMessage()) Clauses.back().Message = Position;
  }
  return Clauses;
}

}  // namespace llvm::Vestrel
