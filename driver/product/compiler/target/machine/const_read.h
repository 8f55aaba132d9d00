// The values that an instruction reads through its tuple's FAU port: uniform slots, special values, embedded
// constants and addresses.

#pragma once

#include "compiler/target/machine/operands.h"

namespace llvm::Vestrel {

// One value that an instruction reads through its tuple's FAU port. The target flags of `Operand` tell which word is
// read (`OperandFlag`).
struct VestrelConstRead {
  enum class Kind : uint8_t {
    Immediate,       // `Value` holds the bits read.
    Special,         // An FAU slot: `Value` holds its `ISA::FauSlot`.
    Other,           // Told apart by `Operand` alone.
    LinkTimeSymbol,  // A global that only the linker places.
  };

  Kind ReadKind = Kind::Other;
  MachineOperand Operand;
  uint64_t Value = 0;

  static VestrelConstRead fromOperand(const MachineOperand& Operand);
};

// Whether `A` and `B` name one address: a block, symbol, global or slot, at the same offset. The word that they take
// is not compared. Registers, immediates and the operands of any other kind name none.
bool sameAddressOperand(const MachineOperand& A, const MachineOperand& B);

// Whether two reads are of one value. The word read may differ between the whole value and its low word; with `Loose`
// false, the two words of one FAU slot are also one value.
bool equals(const VestrelConstRead& A, const VestrelConstRead& B, bool Loose);

// Appends `Read` unless an entry is equal to it (loosely). Returns the entry, and whether it was added.
std::pair<VestrelConstRead*, bool> addUnique(SmallVectorImpl<VestrelConstRead>& List, const VestrelConstRead& Read);

// Whether two reads lie in one entry of their own: the two words of an FAU slot do. Other words pair in an entry where
// the instruction pairs them (`FauBudget`).
bool sharesEntry(const VestrelConstRead& A, const VestrelConstRead& B);

// Appends `Read` unless an entry is equal to it (loosely), as `addUnique` does. Reading the high word of an address
// also occupies its low word, which is appended beside it.
void addConstRead(SmallVectorImpl<VestrelConstRead>& List, VestrelConstRead Read);

// Appends the distinct values that `MI` reads through its FAU port: the sources that are no register and no free zero.
// Reading the high word of an address also occupies its low word. With `SkipSpecial`, FAU slots are left out.
void collectConstReads(const MachineInstr& MI, bool SkipSpecial, SmallVectorImpl<VestrelConstRead>& List);

// Whether `Value` is a zero that source `Number` of `MI` can read without an entry.
bool isFreeZero(const MachineInstr& MI, unsigned Number, const MachineOperand& Value);

}  // namespace llvm::Vestrel
