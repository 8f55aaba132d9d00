// The splitting of a block around a pseudo instruction, for the routines that branch around work that few warps need.

#include <llvm/CodeGen/MachineJumpTableInfo.h>

#include "compiler/target/expansion/routines.h"

namespace llvm::Vestrel {

namespace {

// Moves the block's instructions up to `Last` into a new block in front of it, which takes over its predecessors and
// its live-ins. A block of many pseudos is split at each in turn, from the first: moving what lies before each, rather
// than what follows it, moves each instruction about once.
MachineBasicBlock* splitOffHead(MachineBasicBlock& Block, MachineInstr& Last) {
  MachineFunction& MF = *Block.getParent();
  MachineBasicBlock* Head = MF.CreateMachineBasicBlock(Block.getBasicBlock());
  MF.insert(Block.getIterator(), Head);
  Head->splice(Head->end(), &Block, Block.begin(), std::next(Last.getIterator()));
  for (MachineBasicBlock* Predecessor : SmallVector<MachineBasicBlock*, 4>(Block.predecessors()))
    Predecessor->ReplaceUsesOfBlockWith(&Block, Head);
  if (MachineJumpTableInfo* Tables = MF.getJumpTableInfo()) Tables->ReplaceMBBInJumpTables(&Block, Head);
  for (const MachineBasicBlock::RegisterMaskPair& LiveIn : Block.liveins()) Head->addLiveIn(LiveIn);
  Block.clearLiveIns();
  return Head;
}

// Moves the instructions after `First` into a new block after it, which takes over its successors.
MachineBasicBlock* splitOffTail(MachineBasicBlock& Block, MachineInstr& First) {
  MachineFunction& MF = *Block.getParent();
  MachineBasicBlock* Tail = MF.CreateMachineBasicBlock(Block.getBasicBlock());
  MF.insert(std::next(Block.getIterator()), Tail);
  Tail->splice(Tail->begin(), &Block, std::next(First.getIterator()), Block.end());
  Tail->transferSuccessorsAndUpdatePHIs(&Block);
  return Tail;
}

}  // namespace

SplitBlocks splitAround(MachineInstr& MI, unsigned SideCount) {
  MachineBasicBlock& Block = *MI.getParent();
  MachineFunction& MF = *Block.getParent();
  // The address of a block names its first instruction, which must stay first.
  SplitBlocks Blocks;
  if (Block.hasAddressTaken())
    Blocks = {&Block, {}, splitOffTail(Block, MI)};
  else
    Blocks = {splitOffHead(Block, MI), {}, &Block};
  for (unsigned Index = 0; Index < SideCount; ++Index) {
    Blocks.Sides.push_back(MF.CreateMachineBasicBlock(Block.getBasicBlock()));
    MF.insert(Blocks.Join->getIterator(), Blocks.Sides.back());
  }
  return Blocks;
}

SplitBlocks splitIntoTwoPaths(MachineInstr& MI) {
  SplitBlocks Blocks = splitAround(MI, 2);
  for (MachineBasicBlock* Side : Blocks.Sides) {
    Blocks.Start->addSuccessor(Side);
    Side->addSuccessor(Blocks.Join);
  }
  return Blocks;
}

Source joinValues(MachineBasicBlock& Join, const IncomingValue& First, const IncomingValue& Second,
                  const TargetRegisterClass& Class) {
  Register Joined = Join.getParent()->getRegInfo().createVirtualRegister(&Class);
  VestrelMIBuilder(Join, Join.begin()).buildPhi2(Joined, First.Value, First.From, Second.Value, Second.From);
  return Joined;
}

LoopValue startLoopValue(MachineBasicBlock& Loop, Source Initial, MachineBasicBlock& From) {
  MachineFunction& MF = *Loop.getParent();
  Register Carried = MF.getRegInfo().createVirtualRegister(&GPRegsRegClass);
  MachineInstrBuilder Phi =
      BuildMI(Loop, Loop.begin(), DebugLoc(), MF.getSubtarget().getInstrInfo()->get(TargetOpcode::PHI), Carried);
  Phi.addReg(Initial.Operand.getReg()).addMBB(&From);
  return {Phi, Loop};
}

MachineBasicBlock* replaceResult(MachineInstr& MI, Source Value, MachineBasicBlock* Join) {
  Register Replaced = MI.getOperand(0).getReg();
  MachineRegisterInfo& MRI = MI.getMF()->getRegInfo();
  MI.eraseFromParent();
  MRI.replaceRegWith(Value.Operand.getReg(), Replaced);
  return Join;
}

}  // namespace llvm::Vestrel
