// The frame layout and the saving of registers around calls.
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

  // No register has a slot of its own: each saved tuple is given one among the other objects.
  const SpillSlot* getCalleeSavedSpillSlots(unsigned& Entries) const override;
  // The frame is rounded to the stack alignment before the prologue is written, which only adds it.
  bool targetHandlesStackFrameRounding() const override { return false; }
  // Every block reads the stack pointer that the prologue sets, so the prologue stands in the entry block.
  bool enableShrinkWrapping(const MachineFunction&) const override { return false; }
  bool canUseAsPrologue(const MachineBasicBlock&) const override { return true; }
  bool canUseAsEpilogue(const MachineBasicBlock&) const override { return true; }
  // A thread's private memory is given to it whole: there is nothing to probe and no stack segment to grow.
  void inlineStackProbe(MachineFunction&, MachineBasicBlock&) const override {}
  void adjustForSegmentedStacks(MachineFunction&, MachineBasicBlock&) const override {}
  // Saved tuples are stored and loaded one at a time, as any other spill.
  bool spillCalleeSavedRegisters(MachineBasicBlock&, MachineBasicBlock::iterator, ArrayRef<CalleeSavedInfo>,
                                 const TargetRegisterInfo*) const override {
    return false;
  }
  bool restoreCalleeSavedRegisters(MachineBasicBlock&, MachineBasicBlock::iterator, MutableArrayRef<CalleeSavedInfo>,
                                   const TargetRegisterInfo*) const override {
    return false;
  }
  // Only variable-sized objects call for a frame pointer, whatever the function asks.
  bool keepFramePointer(const MachineFunction&) const override { return false; }
  // Call frames are either reserved with the frame or, with a frame pointer, adjusted in place.
  bool canSimplifyCallFramePseudos(const MachineFunction&) const override { return true; }
  // The frame has one base for every object, the function's own or its caller's.
  StackOffset getNonLocalFrameIndexReference(const MachineFunction& MF, int Index) const override;
  void processFunctionBeforeFrameFinalized(MachineFunction&, RegScavenger*) const override {}
  // Objects lie in the order in which they were made.
  void orderFrameObjects(const MachineFunction&, SmallVectorImpl<int>&) const override {}
};

namespace Vestrel {

// The tuples of 32 to 128 bits that cover the general registers `Words` (bit n for Rn), each as wide as its first
// register allows, so that fewer accesses move them:
//
//   R17 R18 R19 R20 R21 R22 R23 R24 R25   =>   R17, R18:R19, R20:R21:R22:R23, R24:R25
SmallVector<MCRegister, 16> widenSavedRegisters(uint64_t Words, const TargetRegisterInfo& TRI);

}  // namespace Vestrel
}  // namespace llvm
