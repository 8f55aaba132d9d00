// Builds and releases the clause list of a block from the function's finished code.

#include "compiler/target/scheduling/clause_models.h"

namespace llvm::Vestrel {

void buildBlockClauseList(BlockClauseList& List, const FunctionCode& Code) {
  auto OfBlock = [&](const Clause& Each) { return Each.Block == List.Block; };
  // The scheduler lays out the clauses of a block together, in order.
  auto First = find_if(Code.Clauses, OfBlock);
  for (const Clause& Each : make_range(First, std::find_if_not(First, Code.Clauses.end(), OfBlock))) {
    ClauseModel& Model = List.Clauses.emplace_back(ClauseModel{&List, &Each});
    Each.forEachInstruction([&](const ISA::Instruction& Slot) { Model.SlotInstrs.push_back(&Slot); });
  }
}

void releaseClauseModels(BlockClauseList& List) {
  List.Clauses.clear();
  List.Block = nullptr;
}

}  // namespace llvm::Vestrel
