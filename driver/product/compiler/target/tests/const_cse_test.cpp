// A move of a constant that a dominating move of the same width has made goes; a move of the constant at another width
// stays, since its register holds another value.

#include <llvm/CodeGen/MachineInstrBuilder.h>
#include <llvm/CodeGen/MachineModuleInfo.h>
#include <llvm/CodeGen/TargetInstrInfo.h>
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

// The register of the move that stays is now read where the moves that went were read too: a reader before those no
// longer ends its life.
TEST_F(ConstCSE, TheRegisterThatStaysLosesItsKillFlags) {
  constexpr uint32_t Constant = 7;
  run(
      [&](MachineFunction& Function, MachineBasicBlock& Block) {
        MachineRegisterInfo& Registers = Function.getRegInfo();
        VestrelMIBuilder B(Block, Block.end());
        for (unsigned Repeat = 0; Repeat < 3; ++Repeat) {
          Register Value = Registers.createVirtualRegister(&GPRegsRegClass);
          B.build(MOV_I32, Value, {Source(Constant)});
          MachineInstr& Reader =
              *B.build(IADD_I32, Registers.createVirtualRegister(&GPRegsRegClass), {Source(Value), Source(Value)});
          getSource(Reader, 0).setIsKill();
        }
      },
      [&](const MachineBasicBlock& Block) {
        EXPECT_EQ(countOpcode(Block, MOV_I32), 1u);
        SmallVector<const MachineInstr*, 3> Readers;
        for (const MachineInstr& MI : Block) {
          if (MI.getOpcode() == IADD_I32) Readers.push_back(&MI);
        }
        ASSERT_EQ(Readers.size(), 3u);
        for (const MachineInstr* Reader : ArrayRef<const MachineInstr*>(Readers).drop_back())
          EXPECT_FALSE(getSource(*Reader, 0).isKill());
      });
}

// A move read only in its block takes the moves of its constant that blocks it dominates make, until one that its own
// block makes is merged into it whose value leaves the block through a phi: its register then leaves the block only so,
// and a later move of the constant stays apart.
TEST_F(ConstCSE, AMoveThatComesToLeaveThroughAPhiTakesNoMoreMoves) {
  constexpr uint32_t Constant = 9;
  run(
      [&](MachineFunction& Function, MachineBasicBlock& Head) {
        MachineRegisterInfo& Registers = Function.getRegInfo();
        const TargetInstrInfo& TII = *Function.getSubtarget().getInstrInfo();
        MachineBasicBlock* Join = Function.CreateMachineBasicBlock();
        Function.push_back(Join);
        Head.addSuccessor(Join);
        auto move = [&](MachineBasicBlock& Block) {
          Register Value = Registers.createVirtualRegister(&GPRegsRegClass);
          VestrelMIBuilder(Block, Block.end()).build(MOV_I32, Value, {Source(Constant)});
          return Value;
        };
        auto read = [&](MachineBasicBlock& Block, Register Value) {
          VestrelMIBuilder(Block, Block.end())
              .build(IADD_I32, Registers.createVirtualRegister(&GPRegsRegClass), {Source(Value), Source(Value)});
        };
        for (unsigned Repeat = 0; Repeat < 3; ++Repeat) read(Head, move(Head));
        const Register Joined = move(Head);
        BuildMI(*Join, Join->end(), DebugLoc(), TII.get(TargetOpcode::PHI),
                Registers.createVirtualRegister(&GPRegsRegClass))
            .addReg(Joined)
            .addMBB(&Head);
        read(*Join, move(*Join));
      },
      [&](const MachineBasicBlock& Head) {
        EXPECT_EQ(countOpcode(Head, MOV_I32), 1u);
        EXPECT_EQ(countOpcode(*Head.getNextNode(), MOV_I32), 1u);
      });
}

}  // namespace
}  // namespace llvm::Vestrel
