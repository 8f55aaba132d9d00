// The check that undoes a renaming: what each read of a region takes, and what each register live below it holds, is
// compared before and after the breaker ran.

#include <llvm/CodeGen/MachineInstrBuilder.h>
#include <llvm/CodeGen/TargetInstrInfo.h>

#include "compiler/target/machine/instr_info.h"
#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/scheduling/anti_dependencies.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

class ValuesRead : public OneBlockFunction {
 protected:
  const TargetRegisterInfo& TRI = *MF->getSubtarget().getRegisterInfo();
  const MCRegister R0 = getGeneralReg(0), R1 = getGeneralReg(1), R2 = getGeneralReg(2), R3 = getGeneralReg(3);
  VestrelMIBuilder B{*Block, Block->end()};

  std::vector<HeldValue> read(const BitVector& LiveAfter) {
    return getValuesRead(Block->begin(), Block->end(), LiveAfter, TRI);
  }
  std::vector<HeldValue> read() { return read(BitVector(TRI.getNumRegUnits())); }
  BitVector unitsOf(MCRegister Reg) {
    BitVector Units(TRI.getNumRegUnits());
    for (MCRegUnitIterator Unit(Reg, &TRI); Unit.isValid(); ++Unit) Units.set(*Unit);
    return Units;
  }
};

// A value renamed with all of its readers reads as before; a reader left on the old register, or a register live
// below that no longer holds the value, does not.
TEST_F(ValuesRead, OnlyARenamingThatMovesEveryReaderKeepsThem) {
  MachineInstr* Writer = B.build(FMUL_F32, R0, {Source(R2), Source(R2)});
  MachineInstr* Reader = B.build(FADD_F32, R1, {Source(R0), Source(R0)});
  const std::vector<HeldValue> Before = read(), BeforeLive = read(unitsOf(R0));

  Writer->getOperand(0).setReg(R3);
  EXPECT_NE(read(), Before) << "readers left on the old register";
  EXPECT_NE(read(unitsOf(R0)), BeforeLive);
  for (MachineOperand& Operand : Reader->uses()) {
    if (Operand.isReg() && Operand.getReg() == R0) Operand.setReg(R3);
  }
  EXPECT_EQ(read(), Before);
  EXPECT_NE(read(unitsOf(R0)), BeforeLive) << "the value was read below the region in its old register";
}

// Two results of one instruction that trade registers are two different values, though one instruction made both.
TEST_F(ValuesRead, ResultsOfOneInstructionThatTradeRegistersReadAsChanged) {
  MachineInstr* Writer = B.build(FMUL_F32, R0, {Source(R2), Source(R2)});
  Writer->addOperand(*MF, MachineOperand::CreateReg(R1, /*isDef=*/true, /*isImp=*/true));
  B.build(FADD_F32, R3, {Source(R0), Source(R0)});
  const std::vector<HeldValue> Before = read();

  Writer->getOperand(0).setReg(R1);
  Writer->getOperand(Writer->getNumOperands() - 1).setReg(R0);
  EXPECT_NE(read(), Before);
}

// A reader of one word of a renamed pair that takes the other word reads another value, though one operand made both.
TEST_F(ValuesRead, AWordOfAPairIsNotTheOtherWord) {
  auto pair = [&](unsigned First) {
    return TRI.getMatchingSuperReg(getGeneralReg(First), getSubRegIndexOfWords(0), getRegClassOfWords(2));
  };
  MachineInstr* Writer = BuildMI(*Block, Block->end(), DebugLoc(),
                                 MF->getSubtarget().getInstrInfo()->get(TargetOpcode::IMPLICIT_DEF), pair(0));
  MachineInstr* Reader = B.build(FADD_F32, getGeneralReg(4), {Source(R1), Source(R1)});
  const std::vector<HeldValue> Before = read();

  Writer->getOperand(0).setReg(pair(2));
  for (MachineOperand& Operand : Reader->uses()) {
    if (Operand.isReg() && Operand.getReg() == R1) Operand.setReg(R2);
  }
  EXPECT_NE(read(), Before);
}

// What a debug instruction names is no read: the code must not depend on whether it is debugged.
TEST_F(ValuesRead, DebugInstructionsReadNothing) {
  B.build(FMUL_F32, R0, {Source(R2), Source(R2)});
  MachineInstr* Debug =
      BuildMI(*Block, Block->end(), DebugLoc(), MF->getSubtarget().getInstrInfo()->get(TargetOpcode::DBG_VALUE))
          .addReg(R0, RegState::Debug);
  B.build(FADD_F32, R3, {Source(R0), Source(R0)});
  const std::vector<HeldValue> Before = read();

  Debug->getOperand(0).setReg(R1);
  EXPECT_EQ(read(), Before);
}

}  // namespace
}  // namespace llvm::Vestrel
