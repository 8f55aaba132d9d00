// The merging of stack slots of disjoint lifetimes: where the function has stack objects, it merges them as LLVM's own
// pass does, with the instructions numbered for it alone; where it has none, it leaves the function as it is.

#include <llvm/CodeGen/MachineFrameInfo.h>
#include <llvm/CodeGen/Passes.h>
#include <llvm/CodeGen/TargetInstrInfo.h>
#include <llvm/IR/LegacyPassManager.h>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

constexpr unsigned kSlotBytes = 16;

// The frame index that each address names, in the order of the code, and the lifetime markers left.
struct Frame {
  std::vector<int> Addressed;
  unsigned Markers = 0;
  bool operator==(const Frame&) const = default;
};

class StackColoring : public EmptyFunction {
 protected:
  // Runs `Merging` on a function of one block that addresses the slots of `Lifetimes` in turn, each between its
  // markers where it has them.
  Frame run(Pass* Merging, ArrayRef<uint8_t> Lifetimes) {
    Frame Seen;
    legacy::PassManager Manager;
    Manager.add(new MachineModuleInfoWrapperPass(Machine.get()));
    Manager.add(new TestStep<0>([&](MachineFunction& Function) { fill(Function, Lifetimes); }));
    Manager.add(Merging);
    Manager.add(new TestStep<1>([&](MachineFunction& Function) { Seen = inspect(Function); }));
    Manager.run(*M);
    return Seen;
  }

 private:
  void fill(MachineFunction& Function, ArrayRef<uint8_t> Lifetimes) {
    MachineBasicBlock* Block = Function.CreateMachineBasicBlock();
    Function.push_back(Block);
    const TargetInstrInfo& Instructions = *Function.getSubtarget().getInstrInfo();
    IRBuilder<> Builder(&*F->getEntryBlock().begin());
    for (uint8_t HasLifetime : Lifetimes) {
      AllocaInst* Alloca = Builder.CreateAlloca(ArrayType::get(Builder.getInt8Ty(), kSlotBytes));
      const int Slot = Function.getFrameInfo().CreateStackObject(kSlotBytes, Align(4), false, Alloca);
      auto mark = [&](unsigned Opcode) {
        BuildMI(*Block, Block->end(), DebugLoc(), Instructions.get(Opcode)).addFrameIndex(Slot);
      };
      if (HasLifetime) mark(TargetOpcode::LIFETIME_START);
      Register Address = Function.getRegInfo().createVirtualRegister(&GPRegsRegClass);
      BuildMI(*Block, Block->end(), DebugLoc(), Instructions.get(FRAME_ADDRESS), Address).addFrameIndex(Slot).addImm(0);
      if (HasLifetime) mark(TargetOpcode::LIFETIME_END);
    }
  }

  static Frame inspect(const MachineFunction& Function) {
    Frame Seen;
    for (const MachineInstr& MI : *Function.begin()) {
      if (MI.getOpcode() == TargetOpcode::LIFETIME_START || MI.getOpcode() == TargetOpcode::LIFETIME_END)
        ++Seen.Markers;
      else
        Seen.Addressed.push_back(MI.getOperand(1).getIndex());
    }
    return Seen;
  }
};

Pass* createLlvmStackColoring() { return PassRegistry::getPassRegistry()->getPassInfo(&StackColoringID)->createPass(); }

TEST_F(StackColoring, MergesTheSlotsOfDisjointLifetimesAsLlvmsPassDoes) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Lifetimes;  // whether each slot has lifetime markers
    Frame Expected;
  } Cases[] = {
      {"two disjoint lifetimes share the first slot", {true, true}, {{0, 0}, 0}},
      {"three disjoint lifetimes share the first slot", {true, true, true}, {{0, 0, 0}, 0}},
      {"a slot without markers keeps its own", {true, false, true}, {{0, 1, 0}, 0}},
      {"a single marked slot has nothing to merge with", {true}, {{0}, 0}},
      {"slots without markers are left alone", {false, false}, {{0, 1}, 0}},
  };
  for (const Case& Each : Cases) {
    const Frame Merged = run(createQuorStackColoringPass(), Each.Lifetimes);
    EXPECT_EQ(Merged, run(createLlvmStackColoring(), Each.Lifetimes)) << Each.Name;
    EXPECT_EQ(Merged.Addressed, Each.Expected.Addressed) << Each.Name;
    EXPECT_EQ(Merged.Markers, Each.Expected.Markers) << Each.Name;
  }
}

TEST_F(StackColoring, AFunctionWithoutStackObjectsIsLeftAsItIs) {
  std::unique_ptr<Pass> Merging(createQuorStackColoringPass());
  MachineBasicBlock* Block = MF->CreateMachineBasicBlock();
  MF->push_back(Block);
  VestrelMIBuilder(*Block, Block->end()).build(MOV_I32, MF->getRegInfo().createVirtualRegister(&GPRegsRegClass), {1});
  EXPECT_FALSE(runMachinePass(static_cast<MachineFunctionPass&>(*Merging), *MF));
  EXPECT_EQ(Block->size(), 1u);
}

}  // namespace
}  // namespace llvm::Vestrel
