// The splitting of a block around a pseudo instruction, for the routines that branch around work that few warps need.

#include "compiler/target/expansion/routines.h"

namespace llvm::Vestrel {

SplitBlocks splitAround(MachineInstr& MI, unsigned SideCount) {
  MachineBasicBlock& Start = *MI.getParent();
  MachineFunction& MF = *Start.getParent();
  SplitBlocks Blocks{&Start, {}, MF.CreateMachineBasicBlock(Start.getBasicBlock())};
  MachineFunction::iterator After = std::next(Start.getIterator());
  for (unsigned Index = 0; Index < SideCount; ++Index) {
    Blocks.Sides.push_back(MF.CreateMachineBasicBlock(Start.getBasicBlock()));
    MF.insert(After, Blocks.Sides.back());
  }
  MF.insert(After, Blocks.Join);
  Blocks.Join->splice(Blocks.Join->begin(), &Start, std::next(MI.getIterator()), Start.end());
  Blocks.Join->transferSuccessorsAndUpdatePHIs(&Start);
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
