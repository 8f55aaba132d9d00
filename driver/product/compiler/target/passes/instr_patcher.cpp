// Replaces the pseudo instructions that outlive register allocation. Afterwards only RETURN_ENTRY and the position
// stores of finished code are left.

#include <llvm/CodeGen/LivePhysRegs.h>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/subtarget.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

// The block that begins after `Call`, with the registers that are live there as its live-ins.
MachineBasicBlock* splitBlockAt(MachineInstr& Call) {
  MachineBasicBlock& Block = *Call.getParent();
  MachineBasicBlock* Rest = Block.getParent()->CreateMachineBasicBlock(Block.getBasicBlock());
  Block.getParent()->insert(std::next(Block.getIterator()), Rest);
  Rest->splice(Rest->end(), &Block, std::next(Call.getIterator()), Block.end());
  Rest->transferSuccessors(&Block);
  Block.addSuccessor(Rest);
  LivePhysRegs Live;
  computeAndAddLiveIns(Live, *Rest);
  return Rest;
}

void patch(MachineInstr& MI) {
  VestrelMIBuilder B(MI);
  MCRegister Link = getSpecialPurposeReg(SpecialPurposeRegs::ReturnAddress);
  switch (MI.getOpcode()) {
    case CALL:
      B.build(MOV_I32, Link, {splitBlockAt(MI)});
      B.build(JUMP, {MI.getOperand(0)});
      break;
    case CALL_PRELOADS:
      B.build(JUMP, {MI.getOperand(0)});
      MI.getParent()->erase(std::next(MI.getIterator()), MI.getParent()->end());
      while (!MI.getParent()->succ_empty()) MI.getParent()->removeSuccessor(MI.getParent()->succ_begin());
      break;
    default:
      if (!MI.isMetaInstruction()) return;
  }
  MI.eraseFromParent();
}

class VestrelInstrPatcher : public MachineFunctionPass {
 public:
  VestrelInstrPatcher() : MachineFunctionPass(VestrelInstrPatcherID) {}

  StringRef getPassName() const override { return "Vestrel Instruction Patcher"; }

  bool runOnMachineFunction(MachineFunction& MF) override {
    for (MachineBasicBlock& Block : MF) {
      for (auto Next = Block.begin(); Next != Block.end();) {
        MachineInstr& MI = *Next++;
        bool EndsBlock = MI.isCall();
        patch(MI);
        if (EndsBlock) break;
      }
      // What the IR calls unreachable must not run into the next block.
      if (Block.succ_empty() && (Block.empty() || !Block.back().isBarrier()))
        BuildMI(&Block, DebugLoc(), getSubtarget(MF).getInstrInfo()->get(RETURN_ENTRY));
    }
    return true;
  }
};

}  // namespace

char VestrelInstrPatcherID;
Pass* createVestrelInstrPatcherPass() { return new VestrelInstrPatcher(); }

}  // namespace llvm::Vestrel
