// The machine-instruction builder: the operands that each step appends, by the layout of the instruction's description.

#include <llvm/CodeGen/MachineRegisterInfo.h>
#include <llvm/CodeGen/TargetOpcodes.h>

#include <bit>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

// Builds single instructions at the end of an otherwise empty block and reads their operands back
// by index, so each test pins down a layout as well as its values. Every call of atEnd makes a
// fresh builder at the block's current end, and a chain of steps is complete once one of its
// finish calls returns the instruction. The last two tests put builders in front of existing
// instructions instead, where flags and bundle membership come into play. The instructions serve
// inspection only: nothing runs or verifies them, so many read registers that have no definition.
class Builder : public OneBlockFunction {
 protected:
  Register newWord() { return newRegister(GPRegsRegClass); }
  Register newPair() { return newRegister(GP64RegsRegClass); }
  const TargetRegisterClass* classOf(Register Reg) { return MF->getRegInfo().getRegClass(Reg); }
  VestrelMIBuilder atEnd() { return VestrelMIBuilder(*Block, Block->end()); }
};

TEST_F(Builder, EachSourceOfATargetInstructionIsFollowedByItsModifierWord) {
  // The immediate is appended as a raw integer, so the float goes in as its bit pattern.
  constexpr uint32_t One = std::bit_cast<uint32_t>(1.0f);
  Register X = newWord(), Result = newWord();
  MachineInstr& MI =
      atEnd().begin(FADD_F32).addDef(Result).addSource(-Source(X)).addSourceImm(One).finish({Mod::clamp_0_1});
  // One result, two sources with a modifier word each, and the instruction's own modifier word: 1
  // + 2 * 2 + 1 = 6.
  ASSERT_EQ(MI.getNumOperands(), 6u);
  EXPECT_EQ(MI.getOperand(0).getReg(), Result);
  EXPECT_EQ(MI.getOperand(1).getReg(), X);
  EXPECT_FALSE(MI.getOperand(1).isDef());
  // The negation lives in the word after the register, which itself stays a plain use of X.
  EXPECT_EQ(uint64_t(MI.getOperand(2).getImm()), Modifiers({Mod::neg}).bits());
  EXPECT_EQ(MI.getOperand(3).getImm(), One);
  EXPECT_EQ(MI.getOperand(4).getImm(), 0) << "an empty modifier word";
  EXPECT_EQ(uint64_t(MI.getOperand(5).getImm()), Modifiers({Mod::clamp_0_1}).bits());
}

TEST_F(Builder, AnInstructionOfTheFrameworkTakesNoModifierWords) {
  Register Pair = newPair(), Undefined = newPair(), Inserted = newPair(), Word = newWord();

  // The negation passed here leaves no trace: a COPY has no operand to hold it, and the high half
  // is expressed as a subregister index on the register.
  MachineInstr& Copy = atEnd().beginWithNewDef(TargetOpcode::COPY, Word).addSourceHigh(Pair, {Mod::neg}).finish();
  ASSERT_EQ(Copy.getNumOperands(), 2u);
  EXPECT_EQ(Copy.getOperand(1).getReg(), Pair);
  EXPECT_EQ(Copy.getOperand(1).getSubReg(), subreg_1);

  atEnd().beginWithNewDef(TargetOpcode::IMPLICIT_DEF, Undefined).finish();
  MachineInstr& Insert = atEnd()
                             .beginWithNewDef(TargetOpcode::INSERT_SUBREG, Inserted)
                             .addSourceOperand(MachineOperand::CreateReg(Undefined, /*isDef=*/false))
                             .addSource(Word)
                             .addSourceImm(subreg_0)
                             .finish();
  // Result, pair, word and subregister index; with modifier words, three sources would have made
  // it 1 + 3 * 2 + 1 = 8.
  ASSERT_EQ(Insert.getNumOperands(), 4u);
  EXPECT_EQ(Insert.getOperand(3).getImm(), subreg_0);
}

TEST_F(Builder, ANewResultTakesTheClassOfTheOpcodesResult) {
  struct Case {
    unsigned Opcode;
    const TargetRegisterClass* Expected;  // null: the caller's register stays
  } Cases[] = {
      {FADD_F32, &GPRegsRegClass},
      {IADD_I64, &GP64RegsRegClass},
      {LOAD_I32, nullptr},
      {TargetOpcode::COPY, nullptr},
  };
  for (const Case& Row : Cases) {
    // Result is passed by reference and may be replaced, so Callers keeps the original for
    // comparison.
    Register Callers = newWord(), Result = Callers;
    MachineInstr& MI = atEnd().beginWithNewDef(Row.Opcode, Result).finish();
    EXPECT_EQ(MI.getOperand(0).getReg(), Result) << Row.Opcode;
    if (Row.Expected) {
      EXPECT_NE(Result, Callers) << Row.Opcode;
      EXPECT_EQ(classOf(Result), Row.Expected) << Row.Opcode;
    } else {
      EXPECT_EQ(Result, Callers) << Row.Opcode;
    }
  }
  // Here the caller hands in no result register, so even LOAD_I32, which kept the caller's above,
  // has to get one of a suitable class.
  EXPECT_EQ(classOf(atEnd().emit(IADD_I64, {newPair(), newPair()}).Operand.getReg()), &GP64RegsRegClass);
  EXPECT_EQ(classOf(atEnd().emit(LOAD_I32, {newWord(), newWord(), 0}).Operand.getReg()), &GPRegsRegClass);
}

TEST_F(Builder, ABranchEndsWithItsTargetBlock) {
  MachineBasicBlock* Target = MF->CreateMachineBasicBlock();
  MF->push_back(Target);
  Register Condition = newWord();
  MachineInstr& Branch = atEnd().begin(BRANCH_WARP).addSource(Condition).finishWithBlock(Target, {Mod::all});
  // Condition, its modifier word, the block, a zero word and the instruction's modifiers; there is
  // no result, so the condition is operand 0.
  ASSERT_EQ(Branch.getNumOperands(), 5u);
  EXPECT_EQ(Branch.getOperand(2).getMBB(), Target);
  EXPECT_EQ(Branch.getOperand(3).getImm(), 0);
  EXPECT_EQ(uint64_t(Branch.getOperand(4).getImm()), Modifiers({Mod::all}).bits());
}

TEST_F(Builder, APhiTakesAValueFromEachOfTwoBlocks) {
  MachineBasicBlock* Left = MF->CreateMachineBasicBlock();
  MachineBasicBlock* Right = MF->CreateMachineBasicBlock();
  Register Result = newWord(), FromLeft = newWord(), FromRight = newWord();
  MachineInstr& Phi = atEnd().buildPhi2(Result, FromLeft, Left, FromRight, Right);
  ASSERT_EQ(Phi.getNumOperands(), 5u);
  EXPECT_TRUE(Phi.isPHI());
  EXPECT_EQ(Phi.getOperand(0).getReg(), Result);
  EXPECT_EQ(Phi.getOperand(1).getReg(), FromLeft);
  EXPECT_EQ(Phi.getOperand(2).getMBB(), Left);
  EXPECT_EQ(Phi.getOperand(3).getReg(), FromRight);
  EXPECT_EQ(Phi.getOperand(4).getMBB(), Right);
  // The phi needs only the block pointers, so the blocks can join the function after it is built.
  MF->push_back(Left);
  MF->push_back(Right);
}

TEST_F(Builder, TheNewInstructionsTakeTheFlagsOfTheOneInWhosePlaceTheyStand) {
  MachineInstr& Replaced = *atEnd().build(FADD_F32, newWord(), {newWord(), newWord()});
  Replaced.setFlag(MachineInstr::FmNoNans);
  MachineInstr& Next = *atEnd().build(FADD_F32, newWord(), {newWord(), newWord()});
  // The constructor alone links the two into a bundle, which sets a bundle flag on Replaced next
  // to its FmNoNans.
  MIBundleBuilder(*Block, Replaced.getIterator(), std::next(Next.getIterator()));

  Register Added = VestrelMIBuilder(Replaced).emit(FMUL_F32, {newWord(), newWord()}).Operand.getReg();
  const MachineInstr& New = *MF->getRegInfo().getVRegDef(Added);
  EXPECT_TRUE(New.getFlag(MachineInstr::FmNoNans));
  EXPECT_FALSE(New.isBundledWithPred() || New.isBundledWithSucc()) << "bundle flags are the instruction's own";

  MachineBasicBlock* Other = MF->CreateMachineBasicBlock();
  MF->push_back(Other);
  // A builder derived from another takes over its flags but inserts at the place given, here the
  // end of a different block.
  Register Further = VestrelMIBuilder(VestrelMIBuilder(Replaced), *Other, Other->end())
                         .emit(FMUL_F32, {newWord(), newWord()})
                         .Operand.getReg();
  EXPECT_TRUE(MF->getRegInfo().getVRegDef(Further)->getFlag(MachineInstr::FmNoNans)) << "in another block";
}

TEST_F(Builder, AnInstructionBuiltBeforeAMemberOfABundleJoinsIt) {
  MachineInstr& First = *atEnd().build(FADD_F32, newWord(), {newWord(), newWord()});
  MachineInstr& Last = *atEnd().build(FADD_F32, newWord(), {newWord(), newWord()});
  MIBundleBuilder(*Block, First.getIterator(), std::next(Last.getIterator()));

  // Last is linked to its predecessor, so the place before it lies inside the bundle, unlike the
  // place before a bundle's first instruction.
  Register Added = VestrelMIBuilder(Last).emit(FMUL_F32, {newWord(), newWord()}).Operand.getReg();
  const MachineInstr& New = *MF->getRegInfo().getVRegDef(Added);
  EXPECT_TRUE(New.isBundledWithPred() && New.isBundledWithSucc());
  EXPECT_TRUE(First.isBundledWithSucc() && Last.isBundledWithPred());
  // These iterators step through single instructions, whereas the block's begin and end step over
  // whole bundles, which is why three linked instructions count as 1 below.
  EXPECT_EQ(std::next(First.getIterator()), New.getIterator());
  EXPECT_EQ(std::distance(Block->begin(), Block->end()), 1) << "one bundle";
}

}  // namespace
}  // namespace llvm::Vestrel
