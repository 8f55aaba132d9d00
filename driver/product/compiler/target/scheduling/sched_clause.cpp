// Relieves a slot of a formed clause of register reads: each is fetched a tuple earlier, into a free slot there.

#include "compiler/target/scheduling/sched_clause.h"

#include <llvm/Support/ErrorHandling.h>

namespace llvm::Vestrel {

void VestrelSchedClause::convertNopsToMoves(unsigned Tuple, ISA::Pipe Slot, ArrayRef<unsigned> Registers) {
  ++Version;
  ISA::Instruction& Reader = Code.tuples[Tuple][Slot];
  for (unsigned Register : Registers) {
    auto Source = find_if(Reader.usedSources(), [&](const ISA::Operand& Each) {
      return Each.is(ISA::OperandKind::Register) && Each.index == Register;
    });
    auto Free = find_if(ISA::kPipes, [&](ISA::Pipe Each) { return isFreeSlot(getPosition(Tuple - 1, Each)); });
    if (Source == Reader.usedSources().end() || Free == std::end(ISA::kPipes))
      llvm_unreachable("a read is relieved only into a free slot, and only when the reader reads it");
    ISA::fetchEarlier(Reader, Source - Reader.usedSources().begin(), Code.tuples[Tuple - 1][*Free], Tuple - 1);
    Moves.push_back({Tuple - 1, *Free});
  }
}

}  // namespace llvm::Vestrel
