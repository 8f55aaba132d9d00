// Makes instructions read constants, fast-access uniforms and addresses directly rather than from the register that a
// move put them in, as far as one tuple can read them.

#include <llvm/CodeGen/MachineRegisterInfo.h>

#include "compiler/target/machine/fau_budget.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

// The sources of one instruction that share a constant or an FAU slot.
struct ConstantGroup {
  const MachineOperand *Value;
  SmallVector<std::pair<unsigned, const MachineOperand *>, 2> Sources = {};
};

bool sharesSlot(const MachineOperand &First, const MachineOperand &Second) {
  if (First.isTargetIndex() && Second.isTargetIndex()) return First.getIndex() == Second.getIndex();
  return First.isIdenticalTo(Second);
}

class GlobalConstPropPass : public CFGPreservingPass {
 public:
  GlobalConstPropPass() : CFGPreservingPass(GlobalConstPropID, "Vestrel Global Constant Propagation") {}

  bool runOnMachineFunction(MachineFunction &MF) override {
    bool Changed = false;
    for (MachineBasicBlock &Block : MF) {
      for (MachineInstr &MI : Block) Changed |= foldConstants(MI);
    }
    return Changed;
  }

 private:
  static bool foldConstants(MachineInstr &MI) {
    FauBudget Budget;
    SmallVector<ConstantGroup, 4> Groups;
    bool Changed = false;
    for (unsigned Number = 0; Number < getSourceCount(MI); ++Number) {
      if (getOpcodeRecord(MI)->sources[Number].kind != ISA::SourceKind::Selector) continue;
      MachineOperand &Operand = getSource(MI, Number);
      const MachineOperand *Value = getConstantValue(Operand);
      if (!Value) continue;

      bool IsFree = isFreeZeroConstant(MI, Number, *Value);
      if (Value == &Operand) {
        if (!IsFree) Budget.add(Operand);
      } else if (IsFree) {
        copyMachineOperand(Operand, *Value);
        Changed = true;
      } else {
        auto *Group = find_if(Groups, [&](const ConstantGroup &Other) { return sharesSlot(*Other.Value, *Value); });
        if (Group == Groups.end()) Group = &Groups.emplace_back(ConstantGroup{Value});
        Group->Sources.push_back({Number, Value});
      }
    }

    stable_sort(Groups, [](const ConstantGroup &A, const ConstantGroup &B) { return A.Sources.size() > B.Sources.size(); });
    for (const ConstantGroup &Group : Groups) {
      if (!Budget.tryAdd(*Group.Value)) continue;
      for (auto [Number, Value] : Group.Sources) copyMachineOperand(getSource(MI, Number), *Value);
      Changed = true;
    }
    return Changed;
  }
};

}  // namespace

VESTREL_DEFINE_PASS(GlobalConstProp)

}  // namespace llvm::Vestrel
