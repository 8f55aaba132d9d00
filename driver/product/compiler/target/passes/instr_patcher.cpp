// Replaces the pseudo instructions that outlive register allocation. Afterwards only RETURN_ENTRY and the position
// stores of finished code are left.

#include <llvm/CodeGen/LivePhysRegs.h>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/subtarget.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

// The calls of `Block` that return, in order: each CALL before the first call that does not return, after which
// nothing of the block is kept.
SmallVector<MachineInstr*, 8> findReturningCalls(MachineBasicBlock& Block) {
  SmallVector<MachineInstr*, 8> Calls;
  for (MachineInstr& MI : Block) {
    if (!MI.isCall()) continue;
    if (MI.getOpcode() != CALL) break;
    Calls.push_back(&MI);
  }
  return Calls;
}

// Splits `Block` after each of `Calls`, which it holds in order, so that each call ends its block and its return
// block is that block's only successor. The new blocks follow `Block` in order, and each takes the registers live at
// its start as its live-ins. Returns them.
//
// The block is cut from its end: each instruction moves once, and the liveness of each new block is computed over
// its own instructions, from the live-ins of the block after it. Cut from the front, the rest of the block would move
// and be walked again at each call.
SmallVector<MachineBasicBlock*, 8> splitAfterCalls(MachineBasicBlock& Block, ArrayRef<MachineInstr*> Calls) {
  MachineFunction& MF = *Block.getParent();
  const MachineFunction::iterator After = std::next(Block.getIterator());
  // Made in the order in which they are laid out, so that their numbers are too.
  SmallVector<MachineBasicBlock*, 8> Returns;
  for (size_t Index = 0; Index < Calls.size(); ++Index) {
    Returns.push_back(MF.CreateMachineBasicBlock(Block.getBasicBlock()));
    MF.insert(After, Returns.back());
  }
  for (size_t Index = Calls.size(); Index-- > 0;) {
    MachineBasicBlock& Return = *Returns[Index];
    Return.splice(Return.end(), &Block, std::next(Calls[Index]->getIterator()), Block.end());
    Return.transferSuccessors(&Block);
    Block.addSuccessor(&Return);
    LivePhysRegs Live;
    computeAndAddLiveIns(Live, Return);
  }
  return Returns;
}

// Where the call that ends `Block` returns to.
MachineBasicBlock* getReturnBlock(MachineBasicBlock& Block) {
  assert(Block.succ_size() == 1 && "a call's block is split after it");
  return *Block.succ_begin();
}

void patch(MachineInstr& MI) {
  VestrelMIBuilder B(MI);
  MCRegister Link = getSpecialPurposeReg(SpecialPurposeRegs::ReturnAddress);
  switch (MI.getOpcode()) {
    case CALL:
      B.build(MOV_I32, Link, {getReturnBlock(*MI.getParent())});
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

  // Each block is split and then patched while its instructions are at hand, and so are the blocks that its split
  // makes, before the walk goes on past them. The split of a block reads only its own instructions and the live-ins of
  // its successors, which no patch changes, so it finds what it would find before any block is patched.
  bool runOnMachineFunction(MachineFunction& MF) override {
    // The blocks that a split makes stand before the next block of the walk.
    for (auto Next = MF.begin(); Next != MF.end();) {
      MachineBasicBlock& Block = *Next++;
      SmallVector<MachineBasicBlock*, 8> Returns = splitAfterCalls(Block, findReturningCalls(Block));
      patchBlock(Block);
      for (MachineBasicBlock* Return : Returns) patchBlock(*Return);
    }
    return true;
  }

 private:
  static void patchBlock(MachineBasicBlock& Block) {
    for (auto Next = Block.begin(); Next != Block.end();) {
      MachineInstr& MI = *Next++;
      bool EndsBlock = MI.isCall();
      patch(MI);
      if (EndsBlock) break;
    }
    // What the IR calls unreachable must not run into the next block.
    if (Block.succ_empty() && (Block.empty() || !Block.back().isBarrier()))
      BuildMI(&Block, DebugLoc(), getSubtarget(*Block.getParent()).getInstrInfo()->get(RETURN_ENTRY));
  }
};

}  // namespace

char VestrelInstrPatcherID;
Pass* createVestrelInstrPatcherPass() { return new VestrelInstrPatcher(); }

}  // namespace llvm::Vestrel
