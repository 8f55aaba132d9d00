#include "compiler/target/machine/frame_lowering.h"

#include <llvm/CodeGen/MachineFrameInfo.h>

#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/options.h"
#include "compiler/target/machine/register_info.h"

namespace llvm {

using namespace Vestrel;

namespace {

constexpr unsigned SavedFramePointerBytes = 4;

bool isCalled(const MachineFunction& MF) { return MF.getInfo<VestrelMachineFunctionInfo>()->usesCalleeSaves(); }

void buildStackAdjust(const VestrelMIBuilder& B, int32_t Bytes) {
  if (Bytes) B.build(IADD_I32, getStackPointerReg(), {getStackPointerReg(), Bytes});
}

}  // namespace

bool VestrelFrameLowering::hasFP(const MachineFunction& MF) const { return MF.getFrameInfo().hasVarSizedObjects(); }

void VestrelFrameLowering::emitPrologue(MachineFunction& MF, MachineBasicBlock& Entry) const {
  if (!needsStackPointer(MF)) return;
  VestrelMIBuilder B(Entry, Entry.begin());
  if (!isCalled(MF) && !Options::NoInitSP) B.build(MOV_I32, getStackPointerReg(), {0});
  if (isCalled(MF) && hasFP(MF)) B.build(STORE_I32, {getFramePointerReg(), getStackPointerReg()}, {Mod::tl});
  if (hasFP(MF)) B.build(MOV_I32, getFramePointerReg(), {getStackPointerReg()});
  buildStackAdjust(B, MF.getFrameInfo().getStackSize());
}

void VestrelFrameLowering::emitEpilogue(MachineFunction& MF, MachineBasicBlock& Exit) const {
  if (!isCalled(MF)) return;
  VestrelMIBuilder B(Exit, Exit.getFirstTerminator());
  if (!hasFP(MF)) return buildStackAdjust(B, -int32_t(MF.getFrameInfo().getStackSize()));
  B.build(MOV_I32, getStackPointerReg(), {getFramePointerReg()});
  B.build(LOAD_I32, getFramePointerReg(), {getStackPointerReg()}, {Mod::tl});
}

void VestrelFrameLowering::determineCalleeSaves(MachineFunction& MF, BitVector& SavedRegs,
                                                RegScavenger* Scavenger) const {
  TargetFrameLowering::determineCalleeSaves(MF, SavedRegs, Scavenger);
  SavedRegs.reset(MF.getRegInfo().getReservedRegs());

  // The caller's frame pointer is kept at the start of the frame. In a kernel the same bytes keep every object from
  // having the null address.
  MachineFrameInfo& Frame = MF.getFrameInfo();
  bool HasObjects = Frame.hasCalls() || Frame.hasStackObjects();
  if (hasFP(MF) || (getShaderKind(MF) == ShaderKind::Kernel && HasObjects))
    Frame.CreateFixedObject(SavedFramePointerBytes, /*SPOffset=*/0, /*IsImmutable=*/true);
}

MachineBasicBlock::iterator VestrelFrameLowering::eliminateCallFramePseudoInstr(MachineFunction& MF,
                                                                                MachineBasicBlock& Block,
                                                                                MachineBasicBlock::iterator MI) const {
  int32_t Bytes = alignTo(MI->getOperand(0).getImm(), getStackAlign());
  if (!hasReservedCallFrame(MF))
    buildStackAdjust(VestrelMIBuilder(*MI), MI->getOpcode() == ADJCALLSTACKDOWN ? Bytes : -Bytes);
  return Block.erase(MI);
}

}  // namespace llvm
