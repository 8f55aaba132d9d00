// A tuple reads one 64-bit entry beside its registers: a slot of the fast-access uniforms, two constants, or an
// address.

#pragma once

#include "compiler/target/machine/operands.h"

namespace llvm::Vestrel {

class FauBudget {
 public:
  // `Value` is no register.
  void add(const MachineOperand& Value);
  // Adds `Value` unless that would make the tuple read a further entry.
  bool tryAdd(const MachineOperand& Value);

 private:
  unsigned entryCount() const { return Slots.size() + Addresses.size() + divideCeil(Literals.size(), 2); }

  SmallVector<int, 2> Slots;
  SmallVector<uint32_t, 3> Literals;
  SmallVector<MachineOperand, 1> Addresses;
};

// What a source holds whenever it is read: the operand itself, or the source of the move that defines its register.
// Null when that is not known. The function is in SSA form.
const MachineOperand* getConstantValue(const MachineOperand& Operand);

// Whether `Value` is a zero that source `Number` of `MI` can read without an entry.
bool isFreeZero(const MachineInstr& MI, unsigned Number, const MachineOperand& Value);

}  // namespace llvm::Vestrel
