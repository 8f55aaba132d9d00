// A tuple reads one 64-bit entry beside its registers: a slot of the fast-access uniforms, two constants, or an
// address.

#pragma once

#include "compiler/target/machine/const_read.h"

namespace llvm::Vestrel {

class FauBudget {
 public:
  // Starts from what `MI` reads already.
  explicit FauBudget(const MachineInstr& MI) { collectConstReads(MI, /*SkipSpecial=*/false, Reads); }

  // Adds `Value`, which is no register, unless that would make the tuple read a further entry.
  bool tryAdd(const MachineOperand& Value);

 private:
  unsigned entryCount() const;

  SmallVector<VestrelConstRead, 4> Reads;
};

// What a source holds whenever it is read: the operand itself, or the source of the move that defines its register.
// Null when that is not known. The function is in SSA form.
const MachineOperand* getConstantValue(const MachineOperand& Operand);

}  // namespace llvm::Vestrel
