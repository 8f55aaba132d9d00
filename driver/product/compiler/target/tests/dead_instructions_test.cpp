// LLVM's removal of dead machine instructions, as the pass manager relies on it: it repeats its walk of the function
// until a walk finds nothing, so a second run right after it finds nothing, even where one walk alone would not have
// reached the end.

#include <llvm/CodeGen/Passes.h>
#include <llvm/CodeGen/TargetInstrInfo.h>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

class DeadInstructions : public EmptyFunction {
 protected:
  // A loop whose header's phi nobody reads. The walk takes the latch before the header: only once the phi has gone
  // does the sum in the latch, which the phi read, become dead, and with it the move before the loop.
  //
  //   entry:  %init = MOV 1
  //   header: %phi = PHI %init, entry, %next, latch
  //   latch:  %next = IADD %init, 1; to header or exit
  //   exit:
  void fill() {
    MachineBasicBlock* Entry = MF->CreateMachineBasicBlock();
    MachineBasicBlock* Header = MF->CreateMachineBasicBlock();
    MachineBasicBlock* Latch = MF->CreateMachineBasicBlock();
    MachineBasicBlock* Exit = MF->CreateMachineBasicBlock();
    for (MachineBasicBlock* Block : {Entry, Header, Latch, Exit}) MF->push_back(Block);
    Entry->addSuccessor(Header);
    Header->addSuccessor(Latch);
    Latch->addSuccessor(Header);
    Latch->addSuccessor(Exit);
    MachineRegisterInfo& Registers = MF->getRegInfo();
    const Register Init = Registers.createVirtualRegister(&GPRegsRegClass);
    const Register Next = Registers.createVirtualRegister(&GPRegsRegClass);
    VestrelMIBuilder(*Entry, Entry->end()).build(MOV_I32, Init, {1});
    BuildMI(*Header, Header->end(), DebugLoc(), MF->getSubtarget().getInstrInfo()->get(TargetOpcode::PHI),
            Registers.createVirtualRegister(&GPRegsRegClass))
        .addReg(Init)
        .addMBB(Entry)
        .addReg(Next)
        .addMBB(Latch);
    VestrelMIBuilder(*Latch, Latch->end()).build(IADD_I32, Next, {Init, 1});
  }

  unsigned countInstructions() const {
    unsigned Count = 0;
    for (const MachineBasicBlock& Block : *MF) Count += Block.size();
    return Count;
  }
};

TEST_F(DeadInstructions, ARunLeavesNothingForTheNextOne) {
  fill();
  std::unique_ptr<Pass> Removal(
      PassRegistry::getPassRegistry()->getPassInfo(&DeadMachineInstructionElimID)->createPass());
  auto& Pass = static_cast<MachineFunctionPass&>(*Removal);
  EXPECT_TRUE(runMachinePass(Pass, *MF));
  EXPECT_EQ(countInstructions(), 0u);
  EXPECT_FALSE(runMachinePass(Pass, *MF));
}

}  // namespace
}  // namespace llvm::Vestrel
