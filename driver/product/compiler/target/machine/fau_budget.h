// A tuple reads one 64-bit entry beside its registers: a slot of the fast-access uniforms, or two words (one in a
// 64-bit clause), each a constant or a word of an address.

#pragma once

#include "compiler/target/machine/const_read.h"

namespace llvm::Vestrel {

// The entries that a tuple reads beside its registers.
constexpr unsigned getFAUReadLimit() { return 1; }

class FauBudget {
 public:
  enum class Outcome {
    Added,
    OverBudget,       // The tuple would read more entries than it can.
    ExternalGlobals,  // It would read two globals that the loader places where no entry holds both.
  };

  // Starts from what `MI` reads already.
  explicit FauBudget(const MachineInstr& MI);

  // Adds `Value`, which is no register, unless the tuple could then not read all that it reads. A value that it reads
  // already is always taken.
  Outcome tryAdd(const MachineOperand& Value);
  // The distinct values read so far.
  ArrayRef<VestrelConstRead> reads() const { return Reads; }

 private:
  unsigned entryCount() const;
  bool readsTwoExternalGlobals() const;

  SmallVector<VestrelConstRead, 4> Reads;
  // An instruction of a 64-bit clause reads a single 64-bit constant, so two constants take two entries there.
  bool PairsConstants = true;
  // Addresses are one word. A word that the loader fills in must lie low in its entry, so two such globals never share
  // one.
  bool Pointers32 = false;
};

// Whether the two values of `Values`, which `Instructions` read through their FAU port beside each other, may be
// placed side by side in one slot of the fast-access uniforms, so that the instructions read that slot alone: two
// words of numbered slots, or such a word and a constant where `MayPlaceConstants`. An instruction of a 64-bit clause
// reads its constants whole, not as the words of a slot.
bool checkFAUPair(ArrayRef<const MachineInstr*> Instructions, ArrayRef<VestrelConstRead> Values,
                  bool MayPlaceConstants);

// What a source holds whenever it is read: the operand itself, or the source of the move that defines its register.
// Null when that is not known. The function is in SSA form.
const MachineOperand* getConstantValue(const MachineOperand& Operand);

}  // namespace llvm::Vestrel
