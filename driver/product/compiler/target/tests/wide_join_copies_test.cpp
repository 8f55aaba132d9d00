// A copy into a register that hundreds of copies write, as at the join of a large switch, goes into the definition of
// the value that it copies: but not where something between them reads or writes the register, the value has another
// use or it is defined in another block or after the copy, as around a loop; and a register of a few copies keeps them
// all. Where all are folded, the register lists its definitions in the order of the function.

#include <llvm/CodeGen/TargetInstrInfo.h>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

// More copies into one register than the pass lets the coalescer have; and a few.
constexpr unsigned kWideCopies = 300;
constexpr unsigned kNarrowCopies = 3;

enum class Obstacle { None, JoinReadBetween, JoinWrittenBetween, SecondUse, DefinedInOtherBlock, DefinedAfterCopy };

struct FoldCase {
  const char* Name;
  Obstacle Between;
  bool Wide;
  bool Folds;
};

// Blocks and registers of a function of copies, and what is left of them.
class CopyFunction : public EmptyFunction {
 protected:
  const TargetInstrInfo& info() const { return *MF->getSubtarget().getInstrInfo(); }
  Register newRegister() { return MF->getRegInfo().createVirtualRegister(&GPRegsRegClass); }
  MachineBasicBlock* newBlock() {
    MachineBasicBlock* Block = MF->CreateMachineBasicBlock();
    MF->push_back(Block);
    return Block;
  }

  unsigned copiesLeft(const MachineBasicBlock& Block) const {
    return count_if(Block, [](const MachineInstr& MI) { return MI.isCopy(); });
  }
  unsigned copiesLeft() const {
    unsigned Copies = 0;
    for (const MachineBasicBlock& Block : *MF) Copies += copiesLeft(Block);
    return Copies;
  }

  MachineBasicBlock* Entry = nullptr;
  MachineBasicBlock* Last = nullptr;
};

class WideJoinCopies : public CopyFunction, public testing::WithParamInterface<FoldCase> {
 protected:
  // Each block but the first and the last: Value = MOV n; Join = COPY Value. The last block holds the case's copy.
  void build(const FoldCase& Case) {
    Join = newRegister();
    Entry = newBlock();
    const Register Other = newRegister();
    BuildMI(*Entry, Entry->end(), DebugLoc(), info().get(TargetOpcode::IMPLICIT_DEF), Other);
    for (unsigned Index = 1; Index < (Case.Wide ? kWideCopies : kNarrowCopies); ++Index) {
      MachineBasicBlock* Block = newBlock();
      const Register Value = newRegister();
      VestrelMIBuilder(*Block, Block->end()).build(MOV_I32, Value, {Source(Index)});
      copyInto(*Block, Value);
    }
    Last = newBlock();
    const Register Value = newRegister();
    if (Case.Between == Obstacle::DefinedAfterCopy) {
      copyInto(*Last, Value);
      Definition = VestrelMIBuilder(*Last, Last->end()).build(MOV_I32, Value, {Source(7u)});
      return;
    }
    MachineBasicBlock& Defining = Case.Between == Obstacle::DefinedInOtherBlock ? *Entry : *Last;
    Definition = VestrelMIBuilder(Defining, Defining.end()).build(MOV_I32, Value, {Source(7u)});
    VestrelMIBuilder InLast(*Last, Last->end());
    if (Case.Between == Obstacle::JoinReadBetween) InLast.build(IADD_I32, newRegister(), {Source(Join), Source(Other)});
    if (Case.Between == Obstacle::JoinWrittenBetween) InLast.build(IADD_I32, Join, {Source(Other), Source(Other)});
    copyInto(*Last, Value);
    if (Case.Between == Obstacle::SecondUse)
      VestrelMIBuilder(*Last, Last->end()).build(IADD_I32, newRegister(), {Source(Value), Source(Other)});
  }

  void copyInto(MachineBasicBlock& Block, Register Value) {
    BuildMI(Block, Block.end(), DebugLoc(), info().get(TargetOpcode::COPY), Join).addReg(Value);
  }

  // Whether the register's list of definitions names them in the order of the function, in which the live intervals
  // take each at the cost of one insertion.
  bool definitionsInOrderOfFunction() const {
    DenseMap<const MachineInstr*, unsigned> Places;
    for (const MachineBasicBlock& Block : *MF) {
      for (const MachineInstr& MI : Block) Places[&MI] = Places.size();
    }
    SmallVector<unsigned, 0> Order;
    for (const MachineInstr& MI : MF->getRegInfo().def_instructions(Join)) Order.push_back(Places.lookup(&MI));
    return is_sorted(Order);
  }

  Register Join;
  MachineInstr* Definition = nullptr;
};

TEST_P(WideJoinCopies, ACopyGoesIntoTheDefinitionOfItsValue) {
  const FoldCase& Case = GetParam();
  build(Case);
  std::unique_ptr<Pass> Folding(createQuorWideJoinCopiesPass());
  runMachinePass(static_cast<MachineFunctionPass&>(*Folding), *MF);

  EXPECT_EQ(copiesLeft(*Last), Case.Folds ? 0u : 1u);
  EXPECT_EQ(Definition->getOperand(0).getReg() == Join, Case.Folds);
  // The other blocks' copies have the same fate as the register's width gives.
  EXPECT_EQ(copiesLeft() - copiesLeft(*Last), Case.Wide ? 0u : kNarrowCopies - 1);
  if (Case.Folds) {
    EXPECT_TRUE(definitionsInOrderOfFunction());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WideJoinCopies,
                         testing::Values(FoldCase{"Wide", Obstacle::None, true, true},
                                         FoldCase{"JoinReadBetween", Obstacle::JoinReadBetween, true, false},
                                         FoldCase{"JoinWrittenBetween", Obstacle::JoinWrittenBetween, true, false},
                                         FoldCase{"SecondUse", Obstacle::SecondUse, true, false},
                                         FoldCase{"DefinedInOtherBlock", Obstacle::DefinedInOtherBlock, true, false},
                                         FoldCase{"DefinedAfterCopy", Obstacle::DefinedAfterCopy, true, false},
                                         FoldCase{"Narrow", Obstacle::None, false, false}),
                         [](const testing::TestParamInfo<FoldCase>& Info) { return std::string(Info.param.Name); });

// A value that hundreds of copies read, as the bounds of the address spaces that each access through a generic pointer
// reads, gives their uses the value itself, with no kill left on it. A copy
// whose register is written again keeps its place, and a value of a few copies, or one that is computed rather than
// made again at will, keeps them all.
struct ReadCase {
  const char* Name;
  bool Wide;
  bool CopiedWrittenAgain;
  bool Computed = false;
};

class WidelyCopiedValues : public CopyFunction, public testing::WithParamInterface<ReadCase> {
 protected:
  // The entry block defines the value; each other block copies it and adds the copy to itself.
  void build(const ReadCase& Case) {
    Entry = newBlock();
    Value = newRegister();
    if (Case.Computed) {
      const Register Other = newRegister();
      BuildMI(*Entry, Entry->end(), DebugLoc(), info().get(TargetOpcode::IMPLICIT_DEF), Other);
      VestrelMIBuilder(*Entry, Entry->end()).build(IADD_I32, Value, {Source(Other), Source(Other)});
    } else {
      VestrelMIBuilder(*Entry, Entry->end()).build(MOV_I32, Value, {Source(7u)});
    }
    for (unsigned Index = 0; Index < (Case.Wide ? kWideCopies : kNarrowCopies); ++Index) {
      Last = newBlock();
      const Register Copied = newRegister();
      BuildMI(*Last, Last->end(), DebugLoc(), info().get(TargetOpcode::COPY), Copied).addReg(Value);
      MachineInstr& Sum =
          *VestrelMIBuilder(*Last, Last->end()).build(IADD_I32, newRegister(), {Source(Copied), Source(Copied)});
      Sum.getOperand(Sum.getNumExplicitDefs()).setIsKill();
    }
    if (Case.CopiedWrittenAgain) {
      const Register Copied = Last->front().getOperand(0).getReg();
      VestrelMIBuilder(*Last, Last->end()).build(MOV_I32, Copied, {Source(1u)});
    }
  }

  // The number of sums that read the value.
  unsigned sumsReadingValue() const {
    return count_if(MF->getRegInfo().use_instructions(Value), [](const MachineInstr& MI) { return !MI.isCopy(); });
  }

  Register Value;
};

TEST_P(WidelyCopiedValues, ACopyOfAWidelyCopiedValueGivesItsUsesTheValue) {
  const ReadCase& Case = GetParam();
  build(Case);
  std::unique_ptr<Pass> Folding(createQuorWideJoinCopiesPass());
  runMachinePass(static_cast<MachineFunctionPass&>(*Folding), *MF);

  const unsigned Copies = Case.Wide ? kWideCopies : kNarrowCopies;
  const unsigned Kept = !Case.Wide || Case.Computed ? Copies : Case.CopiedWrittenAgain ? 1 : 0;
  EXPECT_EQ(copiesLeft(), Kept);
  EXPECT_EQ(sumsReadingValue(), Copies - Kept);
  for (const MachineOperand& Use : MF->getRegInfo().use_operands(Value)) EXPECT_FALSE(Use.isKill());
}

INSTANTIATE_TEST_SUITE_P(Cases, WidelyCopiedValues,
                         testing::Values(ReadCase{"Wide", true, false}, ReadCase{"CopiedWrittenAgain", true, true},
                                         ReadCase{"Narrow", false, false}, ReadCase{"Computed", true, false, true}),
                         [](const testing::TestParamInfo<ReadCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace llvm::Vestrel
