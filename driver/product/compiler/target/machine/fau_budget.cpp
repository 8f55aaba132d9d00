#include "compiler/target/machine/fau_budget.h"

#include <llvm/ADT/STLExtras.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>

namespace llvm::Vestrel {

FauBudget::FauBudget(const MachineInstr& MI) {
  const ISA::VestrelOpcodeRecord* Record = getOpcodeRecord(MI);
  PairsConstants = !Record || !Record->traits.has(ISA::Trait::Wide);
  collectConstReads(MI, /*SkipSpecial=*/false, Reads);
}

bool FauBudget::tryAdd(const MachineOperand& Value) {
  FauBudget Trial = *this;
  addUnique(Trial.Reads, VestrelConstRead::fromOperand(Value));
  if (Trial.entryCount() > std::max(entryCount(), getFAUReadLimit())) return false;
  *this = std::move(Trial);
  return true;
}

// Two constants share an entry where the clause pairs them; each further FAU slot or address takes one of its own.
unsigned FauBudget::entryCount() const {
  unsigned Constants = count_if(Reads, [](auto& Read) { return Read.ReadKind == VestrelConstRead::Kind::Immediate; });
  unsigned Entries = PairsConstants ? divideCeil(Constants, 2) : Constants;
  for (size_t Index = 0; Index < Reads.size(); ++Index) {
    const VestrelConstRead& Read = Reads[Index];
    if (Read.ReadKind == VestrelConstRead::Kind::Immediate) continue;
    ArrayRef<VestrelConstRead> Earlier = ArrayRef<VestrelConstRead>(Reads).take_front(Index);
    Entries += none_of(Earlier, [&](const VestrelConstRead& Other) { return sharesEntry(Other, Read); });
  }
  return Entries;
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
