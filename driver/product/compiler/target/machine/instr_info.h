// The target's instruction information, and the branch analysis that the generic passes use.
#pragma once

#include <llvm/CodeGen/TargetInstrInfo.h>

#include "compiler/target/machine/operands.h"

#define GET_INSTRINFO_HEADER
#include "compiler/target/instr_info.inc"

namespace llvm {

class VestrelSubtarget;

// A branch condition is the opcode of the conditional branch, as an immediate, followed by all its operands.
class VestrelInstrInfo : public VestrelGenInstrInfo {
 public:
  // The subtarget is read only once it is built: it owns this.
  explicit VestrelInstrInfo(const VestrelSubtarget& Subtarget);

  bool analyzeBranch(MachineBasicBlock& Block, MachineBasicBlock*& Taken, MachineBasicBlock*& NotTaken,
                     SmallVectorImpl<MachineOperand>& Condition, bool AllowModify) const override;
  unsigned removeBranch(MachineBasicBlock& Block, int* BytesRemoved) const override;
  unsigned insertBranch(MachineBasicBlock& Block, MachineBasicBlock* Taken, MachineBasicBlock* NotTaken,
                        ArrayRef<MachineOperand> Condition, const DebugLoc& DL, int* BytesAdded) const override;
  bool reverseBranchCondition(SmallVectorImpl<MachineOperand>& Condition) const override;

  void copyPhysReg(MachineBasicBlock& Block, MachineBasicBlock::iterator Position, const DebugLoc& DL, MCRegister To,
                   MCRegister From, bool KillsSource) const override;
  void storeRegToStackSlot(MachineBasicBlock& Block, MachineBasicBlock::iterator Position, Register Reg, bool IsKill,
                           int Slot, const TargetRegisterClass* Class, const TargetRegisterInfo* TRI) const override;
  void loadRegFromStackSlot(MachineBasicBlock& Block, MachineBasicBlock::iterator Position, Register Reg, int Slot,
                            const TargetRegisterClass* Class, const TargetRegisterInfo* TRI) const override;
  unsigned isLoadFromStackSlot(const MachineInstr& MI, int& Slot) const override;
  unsigned isStoreToStackSlot(const MachineInstr& MI, int& Slot) const override;

  // An attribute read that the framework knows to read unchanging memory may be repeated where its value is needed,
  // instead of keeping the value in a register or a spill slot.
  bool isReallyTriviallyReMaterializable(const MachineInstr& MI, AAResults* Aliases) const override;
  bool isSchedulingBoundary(const MachineInstr& MI, const MachineBasicBlock*, const MachineFunction&) const override;
  bool areMemAccessesTriviallyDisjoint(const MachineInstr& First, const MachineInstr& Second) const override;
  bool verifyInstruction(const MachineInstr& MI, StringRef& Problem) const override;

  std::pair<unsigned, unsigned> decomposeMachineOperandsTargetFlags(unsigned Flags) const override {
    return {Flags, 0};
  }
  ArrayRef<std::pair<unsigned, const char*>> getSerializableDirectMachineOperandTargetFlags() const override;
  std::string createMIROperandComment(const MachineInstr& MI, const MachineOperand& Operand, unsigned Index,
                                      const TargetRegisterInfo*) const override;

 private:
  const VestrelSubtarget& Subtarget;
};

namespace Vestrel {

// The block to which a direct branch or jump goes; null for any other instruction.
MachineBasicBlock* getBranchTarget(const MachineInstr& MI);

// The private-memory store and load of `Words` words (1 to 4) that spills and reloads use.
unsigned getSpillOpcode(unsigned Words);
unsigned getReloadOpcode(unsigned Words);

// Whether two accesses cannot overlap, as far as their memory operands and the alias tags on them tell.
bool memAccessesTriviallyDisjoint(const MachineInstr& First, const MachineInstr& Second, AAResults* Aliases);

}  // namespace Vestrel
}  // namespace llvm
