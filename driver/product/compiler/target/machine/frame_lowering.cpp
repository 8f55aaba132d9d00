// Builds the prologue and epilogue of each function: the adjustment of the stack pointer, the frame pointer, the
// saving of callee-saved registers in the widest tuples that fit, and the return jump.

#include "compiler/target/machine/frame_lowering.h"

#include <llvm/CodeGen/MachineFrameInfo.h>

#include "compiler/target/machine/diagnostics.h"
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

// Result = Base + Bytes.
void buildOffsetFrom(const VestrelMIBuilder& B, MCRegister Result, MCRegister Base, int32_t Bytes) {
  if (Bytes)
    B.build(IADD_I32, Result, {Base, Bytes});
  else
    B.build(MOV_I32, Result, {Base});
}

// The jump to the return address takes the place of RETURN, and keeps the results and the registers that the function
// gives back alive up to it.
void buildReturn(const VestrelMIBuilder& B, MachineInstr& Return) {
  MachineInstr& Jump = *B.build(JUMP, {getSpecialPurposeReg(SpecialPurposeRegs::ReturnAddress)});
  Jump.copyImplicitOps(B.getFunction(), Return);
  Return.eraseFromParent();
}

// A blend shader that returns to the fragment shader is given no stack pointer: it would address a frame from the start
// of private memory, where the fragment shader that it returns to keeps its own. The blend shaders that the driver
// generates hold all their values in registers, so one with a frame is refused rather than let overwrite the other.
void refuseFrameOfReturningBlendShader(const MachineFunction& MF) {
  const MachineFrameInfo& Frame = MF.getFrameInfo();
  if (getShaderKind(MF) != ShaderKind::PreservingBlend) return;
  if (!Frame.getStackSize() && !Frame.hasVarSizedObjects()) return;
  std::string Size = Frame.hasVarSizedObjects() ? "variable size" : std::to_string(Frame.getStackSize()) + " bytes";
  reportError(MF, "a blend shader that returns to the fragment shader keeps a frame of " + Size +
                      ", which would lie over the fragment shader's own");
}

constexpr unsigned WordsOfWidest = 4;

// The words of the tuples that cover the head of a run of saved registers up to a multiple of four, by the run's first
// register number modulo four (1 to 3) and by its length (1 to 4, then 5 or more).
constexpr std::array<std::array<std::initializer_list<unsigned>, 5>, 3> HeadTuples = {{
    {{{1}, {1, 1}, {1, 2}, {1, 3}, {1, 2}}},
    {{{1}, {2}, {3}, {2}, {2}}},
    {{{1}, {1}, {1}, {1}, {1}}},
}};

MCRegister getTupleAt(unsigned First, unsigned Words, const TargetRegisterInfo& TRI) {
  MCRegister Word = getGeneralReg(First);
  if (Words == 1) return Word;
  return TRI.getMatchingSuperReg(Word, getSubRegIndexOfWords(0), getRegClassOfWords(Words));
}

}  // namespace

SmallVector<MCRegister, 16> Vestrel::widenSavedRegisters(uint64_t Words, const TargetRegisterInfo& TRI) {
  SmallVector<MCRegister, 16> Tuples;
  auto Cover = [&](unsigned& Next, unsigned Words) {
    Tuples.push_back(getTupleAt(Next, Words, TRI));
    Next += Words;
  };
  while (Words) {
    unsigned Next = countTrailingZeros(Words);
    unsigned End = Next + countTrailingOnes(Words >> Next);
    Words &= End < 64 ? ~maskTrailingOnes<uint64_t>(End) : 0;
    if (unsigned Misalignment = Next % WordsOfWidest) {
      unsigned Length = std::min(End - Next, 5u);
      for (unsigned Words : HeadTuples[Misalignment - 1][Length - 1]) Cover(Next, Words);
    }
    while (End - Next >= WordsOfWidest) Cover(Next, WordsOfWidest);
    if (Next < End) Cover(Next, End - Next);
  }
  return Tuples;
}

bool VestrelFrameLowering::assignCalleeSavedSpillSlots(MachineFunction&, const TargetRegisterInfo* TRI,
                                                       std::vector<CalleeSavedInfo>& CSI) const {
  uint64_t Saved = 0;
  std::vector<CalleeSavedInfo> Others;
  for (const CalleeSavedInfo& Each : CSI) {
    uint64_t Words = getGeneralRegMask(Each.getReg());
    Saved |= Words;
    if (!Words) Others.push_back(Each);
  }
  CSI = std::move(Others);
  for (MCRegister Tuple : widenSavedRegisters(Saved, *TRI)) CSI.emplace_back(Tuple);
  return false;
}

bool VestrelFrameLowering::hasFP(const MachineFunction& MF) const { return MF.getFrameInfo().hasVarSizedObjects(); }

// Until the frame pointer is set, and once it is reset, the stack pointer holds the start of the frame: the saved frame
// pointer is addressed from it.
static int32_t getOffsetOfSavedFramePointer(const MachineFunction& MF) {
  return MF.getFrameInfo().getObjectOffset(MF.getInfo<VestrelMachineFunctionInfo>()->FramePointerSpillSlot);
}

void VestrelFrameLowering::emitPrologue(MachineFunction& MF, MachineBasicBlock& Entry) const {
  refuseFrameOfReturningBlendShader(MF);
  if (!needsStackPointer(MF)) return;
  VestrelMIBuilder B(Entry, Entry.begin());
  if (!isCalled(MF) && !Options::NoInitSP) B.build(MOV_I32, getStackPointerReg(), {0});
  if (hasFP(MF)) {
    const auto& Info = *MF.getInfo<VestrelMachineFunctionInfo>();
    if (isCalled(MF))
      B.build(STORE_I32, {getFramePointerReg(), getStackPointerReg(), 0, getOffsetOfSavedFramePointer(MF)}, {Mod::tl});
    buildOffsetFrom(B, getFramePointerReg(), getStackPointerReg(), Info.FramePointerOffset);
  }
  buildStackAdjust(B, MF.getFrameInfo().getStackSize());
}

// Only a function that returns to its caller ends in RETURN: an entry point's end is the header of its last clause.
// The epilogue undoes what the prologue did: a function without a stack pointer has set none up, and only a called
// function has saved its caller's frame pointer.
void VestrelFrameLowering::emitEpilogue(MachineFunction& MF, MachineBasicBlock& Exit) const {
  MachineBasicBlock::iterator Return = Exit.getLastNonDebugInstr();
  if (Return == Exit.end() || Return->getOpcode() != RETURN) return;
  VestrelMIBuilder B(*Return);
  if (hasFP(MF)) {
    const auto& Info = *MF.getInfo<VestrelMachineFunctionInfo>();
    buildOffsetFrom(B, getStackPointerReg(), getFramePointerReg(), -Info.FramePointerOffset);
    if (isCalled(MF))
      B.build(LOAD_I32, getFramePointerReg(), {getStackPointerReg(), 0, getOffsetOfSavedFramePointer(MF)}, {Mod::tl});
  } else if (needsStackPointer(MF)) {
    buildStackAdjust(B, -int32_t(MF.getFrameInfo().getStackSize()));
  }
  buildReturn(B, *Return);
}

void VestrelFrameLowering::determineCalleeSaves(MachineFunction& MF, BitVector& SavedRegs,
                                                RegScavenger* Scavenger) const {
  TargetFrameLowering::determineCalleeSaves(MF, SavedRegs, Scavenger);
  SavedRegs.reset(MF.getRegInfo().getReservedRegs());
  // The list holds the tuples within the saved words as well, and a tuple counts as written when any of its words is:
  // only the words tell which of them are written.
  BitVector Tuples(SavedRegs.size());
  for (unsigned Reg : SavedRegs.set_bits()) Tuples[Reg] = countPopulation(getGeneralRegMask(Reg)) > 1;
  SavedRegs.reset(Tuples);

  // The caller's frame pointer is kept at the start of the frame. In a kernel the same bytes keep every object from
  // having the null address.
  MachineFrameInfo& Frame = MF.getFrameInfo();
  auto& Info = *MF.getInfo<VestrelMachineFunctionInfo>();
  bool HasObjects = Frame.hasCalls() || Frame.hasStackObjects();
  if (hasFP(MF))
    Info.FramePointerSpillSlot =
        Frame.CreateFixedObject(SavedFramePointerBytes, Info.FramePointerOffset, /*IsImmutable=*/true);
  else if (getShaderKind(MF) == ShaderKind::Kernel && HasObjects)
    Frame.CreateFixedObject(SavedFramePointerBytes, /*SPOffset=*/0, /*IsImmutable=*/true);
}

const TargetFrameLowering::SpillSlot* VestrelFrameLowering::getCalleeSavedSpillSlots(unsigned& Entries) const {
  Entries = 0;
  return nullptr;
}

StackOffset VestrelFrameLowering::getNonLocalFrameIndexReference(const MachineFunction& MF, int Index) const {
  Register Base;
  return getFrameIndexReference(MF, Index, Base);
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
