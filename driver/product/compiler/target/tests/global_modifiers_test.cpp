// A copy of a modifier's result that is the modifier's only reader goes, so that the modifier folds into the copy's
// readers; a copy of any other result stays.

#include <llvm/CodeGen/TargetInstrInfo.h>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

class GlobalModifiers : public OneBlockFunction {
 protected:
  Register newRegister() { return OneBlockFunction::newRegister(GPRegsRegClass); }

  // `Value` = `Opcode` of a new register, negated; Copied = COPY Value; Sum = FADD Copied, 1.0. Returns the sum.
  MachineInstr& buildCopiedValue(unsigned Opcode) {
    VestrelMIBuilder B(*Block, Block->end());
    Input = newRegister();
    Value = newRegister();
    Copied = newRegister();
    if (Opcode == FABSNEG_F32)
      B.build(FABSNEG_F32, Value, {Source(Input).with(Mod::neg)});
    else
      B.build(Opcode, Value, {Source(Input), 2.0f});
    BuildMI(*Block, Block->end(), DebugLoc(), MF->getSubtarget().getInstrInfo()->get(TargetOpcode::COPY), Copied)
        .addReg(Value);
    return *B.build(FADD_F32, newRegister(), {Source(Copied), 1.0f});
  }

  bool run() {
    std::unique_ptr<MachineFunctionPass> Pass(static_cast<MachineFunctionPass*>(createVestrelGlobalModifiersPass()));
    return runMachinePass(*Pass, *MF);
  }

  unsigned countOpcode(unsigned Opcode) const {
    return count_if(*Block, [&](const MachineInstr& MI) { return MI.getOpcode() == Opcode; });
  }

  Register Input, Value, Copied;
};

TEST_F(GlobalModifiers, ACopyOfANegationGoesAndTheNegationFoldsIntoItsReader) {
  MachineInstr& Sum = buildCopiedValue(FABSNEG_F32);
  EXPECT_TRUE(run());
  EXPECT_EQ(countOpcode(TargetOpcode::COPY), 0u);
  EXPECT_EQ(countOpcode(FABSNEG_F32), 0u);
  ASSERT_TRUE(getSource(Sum, 0).isReg());
  EXPECT_EQ(getSource(Sum, 0).getReg(), Input);
  EXPECT_EQ(getSourceModifiers(Sum, 0), Modifiers({Mod::neg}));
}

TEST_F(GlobalModifiers, ACopyOfAnotherResultStays) {
  MachineInstr& Sum = buildCopiedValue(FMUL_F32);
  run();
  EXPECT_EQ(countOpcode(TargetOpcode::COPY), 1u);
  EXPECT_EQ(getSource(Sum, 0).getReg(), Copied);
}

}  // namespace
}  // namespace llvm::Vestrel
