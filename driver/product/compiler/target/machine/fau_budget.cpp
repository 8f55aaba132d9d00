#include "compiler/target/machine/fau_budget.h"

#include <llvm/CodeGen/MachineRegisterInfo.h>

#include "compiler/target/machine/subtarget.h"

namespace llvm::Vestrel {

void FauBudget::add(const MachineOperand& Value) {
  if (Value.isTargetIndex()) {
    if (!is_contained(Slots, Value.getIndex())) Slots.push_back(Value.getIndex());
  } else if (Value.isImm()) {
    if (!is_contained(Literals, uint32_t(Value.getImm()))) Literals.push_back(Value.getImm());
  } else if (none_of(Addresses, [&](const MachineOperand& Other) { return Other.isIdenticalTo(Value); })) {
    Addresses.push_back(Value);
  }
}

bool FauBudget::tryAdd(const MachineOperand& Value) {
  FauBudget Trial = *this;
  Trial.add(Value);
  if (Trial.entryCount() > std::max(entryCount(), 1u)) return false;
  *this = std::move(Trial);
  return true;
}

const MachineOperand* getConstantValue(const MachineOperand& Operand) {
  if (!Operand.isReg()) return &Operand;
  if (!Operand.getReg().isVirtual() || Operand.getSubReg()) return nullptr;
  const MachineInstr* Definition = Operand.getParent()->getMF()->getRegInfo().getUniqueVRegDef(Operand.getReg());
  if (!Definition || (!Definition->isFullCopy() && Definition->getOpcode() != MOV_I32)) return nullptr;
  const MachineOperand* Value = getConstantValue(Definition->getOperand(1));
  return Value && !Value->isFI() && !Value->isMBB() ? Value : nullptr;
}

bool isFreeZero(const MachineInstr& MI, unsigned Number, const MachineOperand& Value) {
  if (!Value.isImm() || Value.getImm() != 0) return false;
  return getOpcodeRecord(MI)->sources[Number].nullable ||
         ISA::formOnPipe(*toIsaOpcode(MI.getOpcode()), ISA::Pipe::Fma, getSubtarget(*MI.getMF()).getIsaFeatures());
}

}  // namespace llvm::Vestrel
