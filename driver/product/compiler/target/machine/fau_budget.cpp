// Checks whether the FAU reads of a tuple fit its one 64-bit entry: uniform slots, constants, and the words of the
// addresses of globals that only the loader places.

#include "compiler/target/machine/fau_budget.h"

#include <llvm/ADT/STLExtras.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>

#include "compiler/target/machine/subtarget.h"
#include "gpu/isa/encoding/slot_solver.h"

namespace llvm::Vestrel {

namespace {

// Whether `Reads` name two different globals that only the loader places.
bool hasTwoExternalGlobals(ArrayRef<VestrelConstRead> Reads) {
  const VestrelConstRead* First = nullptr;
  for (const VestrelConstRead& Read : Reads) {
    if (Read.ReadKind != VestrelConstRead::Kind::LinkTimeSymbol) continue;
    if (!First) First = &Read;
    if (!sameAddressOperand(First->Operand, Read.Operand)) return true;
  }
  return false;
}

// The same, leaving out the reads of high words: an entry holds the high words of two such globals, or the high word of
// one and the low word of another, but not the low words of two.
bool hasTwoFullExternalGlobals(ArrayRef<VestrelConstRead> Reads) {
  SmallVector<VestrelConstRead, 4> Full;
  copy_if(Reads, std::back_inserter(Full),
          [](const VestrelConstRead& Read) { return Read.Operand.getTargetFlags() != MO_HighWord; });
  return hasTwoExternalGlobals(Full);
}

}  // namespace

FauBudget::FauBudget(const MachineInstr& MI) {
  const ISA::VestrelOpcodeRecord* Record = getOpcodeRecord(MI);
  PairsConstants = !Record || !Record->traits.has(ISA::Trait::Wide);
  Pointers32 = getSubtarget(*MI.getMF()).hasPointers32();
  collectConstReads(MI, /*SkipSpecial=*/false, Reads);
}

// The value's reads are appended and checked in place, and taken off again when they do not fit: adding only ever
// appends, so the list is then as it was.
FauBudget::Outcome FauBudget::tryAdd(const MachineOperand& Value) {
  const size_t Before = Reads.size();
  addConstRead(Reads, VestrelConstRead::fromOperand(Value));
  if (Reads.size() == Before) return Outcome::Added;
  Outcome Checked = entryCount() > getFAUReadLimit() ? Outcome::OverBudget
                    : readsTwoExternalGlobals()      ? Outcome::ExternalGlobals
                                                     : Outcome::Added;
  if (Checked != Outcome::Added) Reads.erase(Reads.begin() + Before, Reads.end());
  return Checked;
}

// The words that are no slot of the fast-access uniforms pair up where the clause pairs them; each slot takes an entry
// of its own, whichever of its words are read.
unsigned FauBudget::entryCount() const {
  unsigned Words = 0, Slots = 0;
  for (size_t Index = 0; Index < Reads.size(); ++Index) {
    const VestrelConstRead& Read = Reads[Index];
    if (Read.ReadKind != VestrelConstRead::Kind::Special) {
      ++Words;
      continue;
    }
    ArrayRef<VestrelConstRead> Earlier = ArrayRef<VestrelConstRead>(Reads).take_front(Index);
    Slots += none_of(Earlier, [&](const VestrelConstRead& Other) { return sharesEntry(Other, Read); });
  }
  return (PairsConstants ? divideCeil(Words, ISA::kWordsPerEntry) : Words) + Slots;
}

bool FauBudget::readsTwoExternalGlobals() const {
  return Pointers32 ? hasTwoExternalGlobals(Reads) : hasTwoFullExternalGlobals(Reads);
}

bool checkFAUPair(ArrayRef<const MachineInstr*> Instructions, ArrayRef<VestrelConstRead> Values,
                  bool MayPlaceConstants) {
  const ISA::VestrelOpcodeRecord* Record = getOpcodeRecord(*Instructions.front());
  if ((Record && Record->traits.has(ISA::Trait::Wide)) || Values.size() != 2) return false;
  auto IsConstant = [](const VestrelConstRead& Read) { return Read.ReadKind == VestrelConstRead::Kind::Immediate; };
  auto IsNumberedSlot = [](const VestrelConstRead& Read) {
    return Read.ReadKind == VestrelConstRead::Kind::Special && ISA::isNumberedFAULocation(ISA::FauSlot(Read.Value));
  };
  unsigned Constants = count_if(Values, IsConstant);
  if (Constants == Values.size() || (Constants && !MayPlaceConstants)) return false;
  return all_of(Values, [&](const VestrelConstRead& Read) { return IsConstant(Read) || IsNumberedSlot(Read); });
}

const MachineOperand* getConstantValue(const MachineOperand& Operand) {
  if (!Operand.isReg()) return &Operand;
  if (!Operand.getReg().isVirtual() || Operand.getSubReg()) return nullptr;
  const MachineInstr* Definition = Operand.getParent()->getMF()->getRegInfo().getUniqueVRegDef(Operand.getReg());
  if (!Definition || (!Definition->isFullCopy() && Definition->getOpcode() != MOV_I32)) return nullptr;
  const MachineOperand* Value = getConstantValue(Definition->getOperand(1));
  return Value && !Value->isFI() && !Value->isMBB() ? Value : nullptr;
}

}  // namespace llvm::Vestrel
