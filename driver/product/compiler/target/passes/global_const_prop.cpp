// Makes instructions read constants, fast-access uniforms and addresses directly rather than from the register that a
// move put them in, as far as one tuple can read them.

#include <llvm/CodeGen/MachineRegisterInfo.h>

#include "compiler/target/machine/fau_budget.h"
#include "compiler/target/machine/fau_solver.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

// The sources of one instruction that share a constant or an FAU slot.
struct ConstantGroup {
  const MachineOperand* Value;
  SmallVector<std::pair<unsigned, const MachineOperand*>, 2> Sources = {};
};

bool sharesSlot(const MachineOperand& First, const MachineOperand& Second) {
  if (First.isTargetIndex() && Second.isTargetIndex()) return First.getIndex() == Second.getIndex();
  return First.isIdenticalTo(Second);
}

const MachineOperand* getFoldableValue(const MachineInstr& MI, unsigned Number) {
  return getOpcodeRecord(MI)->sources[Number].kind == ISA::SourceKind::Selector
             ? getConstantValue(getSource(MI, Number))
             : nullptr;
}

class VestrelGlobalConstProp : public CFGPreservingPass {
 public:
  VestrelGlobalConstProp() : CFGPreservingPass(VestrelGlobalConstPropID, "Vestrel Global Constant Propagation") {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    bool Changed = false;
    QuorFAUSolver Solver(MF.getFunction());
    for (MachineBasicBlock& Block : MF) {
      for (MachineInstr& MI : Block) {
        // Pseudo instructions take what they are given.
        if (!getOpcodeRecord(MI)) continue;
        Changed |= foldConstants(MI);
        Changed |= Solver.isEnabled() && moveConstantsToFAU(MI, Solver);
      }
    }
    return Changed;
  }

 private:
  // Of an instruction that needs exactly two words and could take only one: has them placed side by side.
  static bool moveConstantsToFAU(MachineInstr& MI, QuorFAUSolver& Solver) {
    SmallVector<ConstantGroup, 3> Words;
    bool AnyInRegister = false;
    for (VestrelOperandCursor Cursor(MI.getDesc(), CursorMode::Sources); !Cursor.atEnd(); Cursor.next()) {
      unsigned Number = Cursor.getSourceNumber();
      const MachineOperand* Value = getFoldableValue(MI, Number);
      if (!Value || isFreeZero(MI, Number, *Value)) continue;
      AnyInRegister |= MI.getOperand(Cursor.OperandIndex).isReg();
      auto* Word = find_if(Words, [&](const ConstantGroup& Other) { return Other.Value->isIdenticalTo(*Value); });
      if (Word == Words.end()) Word = &Words.emplace_back(ConstantGroup{Value});
      Word->Sources.push_back({Number, Value});
    }
    if (!AnyInRegister || Words.size() != 2) return false;

    std::optional<std::array<FauWord, 2>> Places = Solver.solveConflict(*Words[0].Value, *Words[1].Value);
    if (!Places) return false;
    for (auto [Word, Place] : zip(Words, *Places)) {
      for (auto [Number, Value] : Word.Sources) copyMachineOperand(getSource(MI, Number), Place.toOperand());
    }
    return true;
  }

  static bool foldConstants(MachineInstr& MI) {
    FauBudget Budget(MI);
    SmallVector<ConstantGroup, 4> Groups;
    bool Changed = false;
    for (VestrelOperandCursor Cursor(MI.getDesc(), CursorMode::Sources); !Cursor.atEnd(); Cursor.next()) {
      unsigned Number = Cursor.getSourceNumber();
      MachineOperand& Operand = MI.getOperand(Cursor.OperandIndex);
      const MachineOperand* Value = getFoldableValue(MI, Number);
      if (!Value || Value == &Operand) continue;

      if (isFreeZero(MI, Number, *Value)) {
        copyMachineOperand(Operand, *Value);
        Changed = true;
      } else {
        auto* Group = find_if(Groups, [&](const ConstantGroup& Other) { return sharesSlot(*Other.Value, *Value); });
        if (Group == Groups.end()) Group = &Groups.emplace_back(ConstantGroup{Value});
        Group->Sources.push_back({Number, Value});
      }
    }

    stable_sort(Groups,
                [](const ConstantGroup& A, const ConstantGroup& B) { return A.Sources.size() > B.Sources.size(); });
    for (const ConstantGroup& Group : Groups) {
      if (!Budget.tryAdd(*Group.Value)) continue;
      for (auto [Number, Value] : Group.Sources) copyMachineOperand(getSource(MI, Number), *Value);
      Changed = true;
    }
    return Changed;
  }
};

}  // namespace

char VestrelGlobalConstPropID;
Pass* createVestrelGlobalConstPropPass() { return new VestrelGlobalConstProp(); }

}  // namespace llvm::Vestrel
