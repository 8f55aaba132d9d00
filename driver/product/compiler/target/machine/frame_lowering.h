#pragma once

#include <llvm/ADT/SmallVector.h>
#include <llvm/CodeGen/TargetFrameLowering.h>
#include <llvm/MC/MCRegister.h>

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

namespace Vestrel {

// The tuples of 32 to 128 bits that cover the general registers `Words` (bit n for Rn), each as wide as its first
// register allows, so that fewer accesses move them:
//
//   R17 R18 R19 R20 R21 R22 R23 R24 R25   =>   R17, R18:R19, R20:R21:R22:R23, R24:R25
SmallVector<MCRegister, 16> widenSavedRegisters(uint64_t Words, const TargetRegisterInfo& TRI);

}  // namespace Vestrel
}  // namespace llvm
