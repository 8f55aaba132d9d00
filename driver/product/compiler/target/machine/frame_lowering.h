#pragma once

#include <llvm/CodeGen/TargetFrameLowering.h>

namespace llvm {

// Frames lie in the thread's private memory and grow up. That of an entry point starts at offset 0; the stack pointer
// of a function that has one marks the end of its frame, and the frame pointer its start.
class VestrelFrameLowering : public TargetFrameLowering {
 public:
  static constexpr unsigned StackAlignment = 128;

  VestrelFrameLowering() : TargetFrameLowering(StackGrowsUp, Align(StackAlignment), /*LAO=*/0) {}

  void emitPrologue(MachineFunction& MF, MachineBasicBlock& Entry) const override;
  void emitEpilogue(MachineFunction& MF, MachineBasicBlock& Exit) const override;
  bool hasFP(const MachineFunction& MF) const override;
  bool hasReservedCallFrame(const MachineFunction& MF) const override { return !hasFP(MF); }
  // No object is placed in the gaps between the fixed and callee-saved objects.
  bool enableStackSlotScavenging(const MachineFunction&) const override { return false; }
  void determineCalleeSaves(MachineFunction& MF, BitVector& SavedRegs, RegScavenger* Scavenger) const override;
  // Saves the general registers in tuples (see widenSavedRegisters); LLVM then gives each entry its slot.
  bool assignCalleeSavedSpillSlots(MachineFunction& MF, const TargetRegisterInfo* TRI,
                                   std::vector<CalleeSavedInfo>& CSI) const override;
  MachineBasicBlock::iterator eliminateCallFramePseudoInstr(MachineFunction& MF, MachineBasicBlock& Block,
                                                            MachineBasicBlock::iterator MI) const override;
};

}  // namespace llvm
