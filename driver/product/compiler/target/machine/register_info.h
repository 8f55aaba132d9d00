// The target's register information: the register tuples and their sub-register indices, the special registers and
// those that the allocator must leave alone.
#pragma once

#include <llvm/ADT/BitVector.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/CodeGen/TargetRegisterInfo.h>

#include <mutex>
#include <utility>

#define GET_REGINFO_ENUM
#define GET_REGINFO_HEADER
#include "compiler/target/register_info.inc"

namespace llvm {

class VestrelRegisterInfo : public VestrelGenRegisterInfo {
 public:
  VestrelRegisterInfo();

  const MCPhysReg* getCalleeSavedRegs(const MachineFunction* MF) const override;
  const uint32_t* getCallPreservedMask(const MachineFunction&, CallingConv::ID) const override;
  // The masks of the calling conventions, in their order: the ordinary one, the blend shaders', the entry points'.
  ArrayRef<const uint32_t*> getRegMasks() const override;
  ArrayRef<const char*> getRegMaskNames() const override;
  BitVector getReservedRegs(const MachineFunction& MF) const override;
  Register getFrameRegister(const MachineFunction& MF) const override;
  bool trackLivenessAfterRegAlloc(const MachineFunction&) const override { return true; }
  // Private memory has no alignment beyond that of the frame.
  bool canRealignStack(const MachineFunction&) const override { return false; }
  void eliminateFrameIndex(MachineBasicBlock::iterator MI, int SPAdj, unsigned FIOperandNum,
                           RegScavenger*) const override;

  // The bytes that a register of `Class` holds, and so spills to.
  unsigned getRegSizeInBytes(const TargetRegisterClass& Class) const { return getRegSizeInBits(Class) / 8; }
  // The first class, in the order of their ids, that holds the physical register `Reg`: `GPRegs` for R0, `GP64Regs`
  // for D3, `GP160Regs` for QUI4. `Reg` belongs to a class; ImpReg, which belongs to none, may not be asked about.
  const TargetRegisterClass* getPhysRegClass(MCRegister Reg) const;

 private:
  // The reserved registers with their aliases, by the registers that a function reserves: functions differ in few of
  // them, and the aliases of each are many. Functions of one target machine may be compiled on several threads.
  mutable std::mutex ReservedLock;
  mutable SmallVector<std::pair<BitVector, BitVector>, 4> ReservedWithAliases;
};

namespace Vestrel {

// The registers that the GPU fills before a thread starts, and those of the calling convention.
enum class SpecialPurposeRegs {
  SampleWord,
  Coverage,
  PixelPosition,
  PrimitiveFlags,
  PrimitiveId,
  InstanceId,
  VertexId,
  PositionAddressLow,
  PositionAddressHigh,
  GlobalIdX,
  GlobalIdY,
  GlobalIdZ,
  WorkGroupIdX,
  WorkGroupIdY,
  WorkGroupIdZ,
  LocalIdXY,
  LocalIdZ,
  StackPointer,
  FramePointer,
  ReturnAddress,
};

MCRegister getSpecialPurposeReg(SpecialPurposeRegs Key);
MCRegister getStackPointerReg();
MCRegister getFramePointerReg();

MCRegister getGeneralReg(unsigned Number);
// The widest register tuple: 8 consecutive 32-bit registers.
constexpr unsigned MaxTupleWords = 8;
const TargetRegisterClass* getRegClassOfWords(unsigned Words);
// The sub-register index of the run of `Words` words that starts at word `First` of a tuple: subreg_2 for (2, 1),
// subreg_2_subreg_3 for (2, 2). Every run that lies within the widest tuple and is not the whole of it has one. A
// tuple holds a run of two, three or four words only where a register of that width may start (a pair or a triple at
// an even register, a quadruple at a multiple of four), so such an index may narrow the class of a virtual register
// that it is used on (getSubClassWithSubReg); runs of five to seven words lie anywhere.
unsigned getSubRegIndexOfWords(unsigned First, unsigned Words = 1);

// Bit n is set when the physical register `Reg` covers Rn.
uint64_t getGeneralRegMask(MCRegister Reg);
// The same for all registers that the function's instructions name.
uint64_t getUsedGeneralRegsMask(const MachineFunction& MF);
// R16 to R47: a thread that leaves them alone takes half the register space.
constexpr uint64_t RegsBeyondHalvedBudget = 0x0000'ffff'ffff'0000;

// The registers that the allocator must leave alone in `MF`, one bit a register, before the registers that overlap
// them are added: the null, hidden and temporary registers, the uniform registers, the special registers that the
// function keeps, and those of `getBudgetReservedRegs`.
BitVector computeReservedRegs(const MachineFunction& MF);

// R16 to R47 when the function must keep to the halved register budget, else no register.
BitVector getBudgetReservedRegs(const MachineFunction& MF);

// Whether the function names any of R16 to R47, which takes it out of the halved budget.
bool usesRegsBeyondHalvedBudget(const MachineFunction& MF);

// Whether the allocator hands out the registers of the halved budget first.
bool prefersCompactRegisters(const MachineFunction& MF);

// Entry points address their frame by constants, and need a stack pointer only to call.
bool needsStackPointer(const MachineFunction& MF);

}  // namespace Vestrel
}  // namespace llvm
