// Which blocks the assembly printer gives a label: those that some code may jump to.

#include "compiler/target/emission/asm_printer.h"
#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

class BlockLabels : public OneBlockFunction {
 protected:
  // A new block laid out after the others, entered from `Predecessors`.
  MachineBasicBlock* append(std::initializer_list<MachineBasicBlock*> Predecessors) {
    MachineBasicBlock* New = MF->CreateMachineBasicBlock();
    MF->push_back(New);
    for (MachineBasicBlock* Predecessor : Predecessors) Predecessor->addSuccessor(New);
    return New;
  }
  static VestrelMIBuilder atEnd(MachineBasicBlock* Where) { return VestrelMIBuilder(*Where, Where->end()); }
  Register newWord() { return newRegister(GPRegsRegClass); }
};

TEST_F(BlockLabels, ABlockThatOnlyTheBlockBeforeItRunsIntoHasNone) {
  // Block: if (x) goto Target;  Next: ...;  Target: ...
  MachineBasicBlock* Next = append({Block});
  MachineBasicBlock* Target = append({Block, Next});
  atEnd(Block).build(BRANCHZ_I32, {newWord(), Target}, {Mod::ne});

  EXPECT_FALSE(isBlockOnlyReachableByFallthrough(*Block)) << "the entry has no predecessor";
  EXPECT_TRUE(isBlockOnlyReachableByFallthrough(*Next));
  EXPECT_FALSE(isBlockOnlyReachableByFallthrough(*Target)) << "two blocks enter it";
}

TEST_F(BlockLabels, ABlockThatItsPredecessorNamesKeepsItsLabel) {
  // The return address of a call is the block after it, which the call's block runs into once the callee returns.
  MachineBasicBlock* Resumed = append({Block});
  atEnd(Block).build(MOV_I32, getSpecialPurposeReg(SpecialPurposeRegs::ReturnAddress), {Resumed});
  atEnd(Block).build(JUMP, {newWord()});
  EXPECT_FALSE(isBlockOnlyReachableByFallthrough(*Resumed));

  // A branch to the very next block.
  MachineBasicBlock* Jumped = append({Resumed});
  atEnd(Resumed).build(JUMP, {Jumped});
  EXPECT_FALSE(isBlockOnlyReachableByFallthrough(*Jumped));
}

TEST_F(BlockLabels, ABlockEnteredFromElsewhereKeepsItsLabel) {
  MachineBasicBlock* Elsewhere = append({});
  MachineBasicBlock* Later = append({Block});
  EXPECT_FALSE(isBlockOnlyReachableByFallthrough(*Later)) << "its predecessor is not the block before it";
  EXPECT_FALSE(isBlockOnlyReachableByFallthrough(*Elsewhere)) << "nothing enters it";

  MachineBasicBlock* Taken = append({Later});
  Taken->setHasAddressTaken();
  EXPECT_FALSE(isBlockOnlyReachableByFallthrough(*Taken)) << "its address is in a register somewhere";
}

}  // namespace
}  // namespace llvm::Vestrel
