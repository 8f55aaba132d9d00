// Reversing the condition of a conditional branch, as block placement and branch folding ask for it: a test becomes
// its opposite, and a branch whose opposite test would not jump as it says keeps its condition.

#include <llvm/CodeGen/TargetInstrInfo.h>
#include <llvm/CodeGen/TargetSubtargetInfo.h>

#include <optional>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

// The default GPU has the issue of branches on a high half; the feature string takes it away.
constexpr StringLiteral WithoutIrreversibleConditions = "-hw_issue_petrel_4";

class BranchCondition : public OneBlockFunction, public testing::WithParamInterface<bool> {
 protected:
  BranchCondition() : OneBlockFunction(GetParam() ? "" : WithoutIrreversibleConditions) {
    Target = MF->CreateMachineBasicBlock();
    MF->push_back(Target);
  }

  bool hasIssue() const { return GetParam(); }

  // The test of the branch once its condition is reversed; nothing when it cannot be.
  std::optional<Mod> reverse(unsigned Opcode, Modifiers FirstSource, Mod Test) {
    Block->clear();
    VestrelMIBuilder::Open Branch = VestrelMIBuilder(*Block, Block->end()).begin(Opcode);
    Branch.addSourceOperand(MachineOperand::CreateReg(newRegister(GPRegsRegClass), /*isDef=*/false), FirstSource);
    if (Opcode != BRANCHZ_I32 && Opcode != BRANCHZ_I16) Branch.addSource(newRegister(GPRegsRegClass));
    Branch.finishWithBlock(Target, {Test});

    const TargetInstrInfo& TII = *MF->getSubtarget().getInstrInfo();
    MachineBasicBlock* Taken = nullptr;
    MachineBasicBlock* NotTaken = nullptr;
    SmallVector<MachineOperand, 8> Condition;
    EXPECT_FALSE(TII.analyzeBranch(*Block, Taken, NotTaken, Condition));
    EXPECT_EQ(Taken, Target);
    if (TII.reverseBranchCondition(Condition)) return std::nullopt;
    return ISA::getNonDefaultModifier(Modifiers::from_bits(Condition.back().getImm()), FamId::test);
  }

  MachineBasicBlock* Target = nullptr;
};

TEST_P(BranchCondition, ReversesToTheOppositeTestWhereTheGpuCanTakeIt) {
  struct Case {
    const char* Name;
    unsigned Opcode;
    Modifiers FirstSource;
    Mod Test;
    std::optional<Mod> Reversed;  // Nothing: the condition stays.
    bool OnlyWithoutIssue;        // Reversed only on a GPU without the issue; it stays on the others.
  };
  const Case Cases[] = {
      {"low half", BRANCHZ_I16, {}, Mod::ne, Mod::eq, false},
      {"high half", BRANCHZ_I16, {Mod::h1}, Mod::ne, Mod::eq, true},
      {"high half, ordered", BRANCHZ_I16, {Mod::h1}, Mod::lt, Mod::ge, true},
      {"word", BRANCHZ_I32, {}, Mod::gt, Mod::le, false},
      {"two words", BRANCH_S32, {}, Mod::ge, Mod::lt, false},
      {"float equality", BRANCH_F32, {}, Mod::eq, Mod::ne, false},
      {"ordered float", BRANCH_F32, {}, Mod::lt, std::nullopt, false},
  };
  for (const Case& Each : Cases) {
    std::optional<Mod> Expected = Each.OnlyWithoutIssue && hasIssue() ? std::nullopt : Each.Reversed;
    EXPECT_EQ(reverse(Each.Opcode, Each.FirstSource, Each.Test), Expected) << Each.Name;
  }
}

INSTANTIATE_TEST_SUITE_P(Gpus, BranchCondition, testing::Bool(), [](const testing::TestParamInfo<bool>& Info) {
  return Info.param ? "WithIrreversibleConditions" : "WithoutIrreversibleConditions";
});

}  // namespace
}  // namespace llvm::Vestrel
