// A move of a constant that a dominating move of the same width has made goes; a move of the constant at another width
// stays, since its register holds another value.

#include <llvm/CodeGen/MachineModuleInfo.h>
#include <llvm/IR/LegacyPassManager.h>

#include <functional>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

class ConstCSE : public EmptyFunction {
 protected:
  // Fills the function's one block, runs the pass, and hands the block to `Check`.
  void run(const std::function<void(MachineFunction&, MachineBasicBlock&)>& Fill,
           const std::function<void(const MachineBasicBlock&)>& Check) {
    legacy::PassManager Manager;
    Manager.add(new MachineModuleInfoWrapperPass(Machine.get()));
    Manager.add(new TestStep<0>([&](MachineFunction& Function) {
      MachineBasicBlock* Block = Function.CreateMachineBasicBlock();
      Function.push_back(Block);
      Fill(Function, *Block);
    }));
    Manager.add(createVestrelConstCSEPass());
    Manager.add(new TestStep<1>([&](MachineFunction& Function) { Check(Function.front()); }));
    Manager.run(*M);
  }

  static unsigned countOpcode(const MachineBasicBlock& Block, unsigned Opcode) {
    return count_if(Block, [&](const MachineInstr& MI) { return MI.getOpcode() == Opcode; });
  }
};

TEST_F(ConstCSE, ARepeatedMoveGoesAndAMoveOfAnotherWidthStays) {
  constexpr uint32_t Constant = 5;
  run(
      [&](MachineFunction& Function, MachineBasicBlock& Block) {
        MachineRegisterInfo& Registers = Function.getRegInfo();
        VestrelMIBuilder B(Block, Block.end());
        B.build(MOV_I32, Registers.createVirtualRegister(&GPRegsRegClass), {Source(Constant)});
        B.build(MOV_I64, Registers.createVirtualRegister(&GP64RegsRegClass), {Source(Constant)});
        B.build(MOV_I32, Registers.createVirtualRegister(&GPRegsRegClass), {Source(Constant)});
        B.build(MOV_I64, Registers.createVirtualRegister(&GP64RegsRegClass), {Source(Constant)});
      },
      [&](const MachineBasicBlock& Block) {
        EXPECT_EQ(countOpcode(Block, MOV_I32), 1u);
        EXPECT_EQ(countOpcode(Block, MOV_I64), 1u);
      });
}

}  // namespace
}  // namespace llvm::Vestrel
