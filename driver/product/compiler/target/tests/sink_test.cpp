// Instructions of the ADD pipe move down into a dominated successor with more FMA work, as many as even out the ratio
// of the pipes; a block that has received some gives them on with the counts that it has after receiving them.

#include <llvm/CodeGen/MachineModuleInfo.h>
#include <llvm/CodeGen/TargetInstrInfo.h>
#include <llvm/IR/LegacyPassManager.h>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

constexpr unsigned kWork = 4;  // instructions of each kind that a block holds

class Sink : public EmptyFunction {
 protected:
  void run() {
    legacy::PassManager Manager;
    Manager.add(new MachineModuleInfoWrapperPass(Machine.get()));
    Manager.add(new TestStep<0>([&](MachineFunction& Function) { fill(Function); }));
    Manager.add(createVestrelSinkPass());
    Manager.add(new TestStep<1>([&](MachineFunction&) { Counted = {count(*Top), count(*Middle), count(*Bottom)}; }));
    Manager.run(*M);
  }

  // Top: the ADD work, read only in Bottom. Middle and Bottom, one below the other: FMA work.
  void fill(MachineFunction& Function) {
    MachineRegisterInfo& Registers = Function.getRegInfo();
    auto NewRegister = [&] { return Registers.createVirtualRegister(&GPRegsRegClass); };
    Top = Function.CreateMachineBasicBlock();
    Middle = Function.CreateMachineBasicBlock();
    Bottom = Function.CreateMachineBasicBlock();
    for (MachineBasicBlock* Block : {Top, Middle, Bottom}) Function.push_back(Block);
    Top->addSuccessor(Middle);
    Middle->addSuccessor(Bottom);
    Register Input = NewRegister();
    BuildMI(*Top, Top->end(), DebugLoc(), Function.getSubtarget().getInstrInfo()->get(TargetOpcode::IMPLICIT_DEF),
            Input);
    for (unsigned Each = 0; Each < kWork; ++Each) {
      Register Sine = NewRegister();
      VestrelMIBuilder(*Top, Top->end()).build(FSIN_TABLE, Sine, {Source(Input)});
      VestrelMIBuilder(*Middle, Middle->end()).build(FMA_F32, NewRegister(), {Input, Input, Input});
      VestrelMIBuilder(*Bottom, Bottom->end()).build(FMA_F32, NewRegister(), {Sine, Input, Input});
    }
  }

  static unsigned count(const MachineBasicBlock& Block) {
    return count_if(Block, [](const MachineInstr& MI) { return getPipeField(MI) == PipeClass::AddOnly; });
  }

  MachineBasicBlock* Top = nullptr;
  MachineBasicBlock* Middle = nullptr;
  MachineBasicBlock* Bottom = nullptr;
  std::array<unsigned, 3> Counted = {};
};

// Top gives all four to Middle (4 ADD against 4 FMA is the ratio of Top and Middle together), and Middle, now with
// 4 of each, gives two to Bottom.
TEST_F(Sink, ABlockGivesOnWhatItReceived) {
  run();
  EXPECT_EQ(Counted, (std::array<unsigned, 3>{0, kWork / 2, kWork / 2}));
}

}  // namespace
}  // namespace llvm::Vestrel
