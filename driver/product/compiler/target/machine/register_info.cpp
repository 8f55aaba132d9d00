// The target's register information: reserved and special registers, the halved register budget, and the
// rewriting of frame indices to offsets from the stack or frame pointer.

#include "compiler/target/machine/register_info.h"

#include <llvm/CodeGen/MachineFrameInfo.h>

#include "compiler/target/machine/frame_lowering.h"
#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/instr_info.h"
#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/subtarget.h"
#include "gpu/isa/registers.h"

#define GET_REGINFO_TARGET_DESC
#include "compiler/target/register_info.inc"

namespace llvm {

using namespace Vestrel;
using quor::gpu::ShaderFeature;

namespace {

constexpr unsigned StackPointerNumber = 52;
constexpr unsigned FramePointerNumber = 53;
constexpr unsigned RegisterBytes = 4;

// A called function finds these preloads where the kernel did, so nobody may use their registers.
constexpr std::pair<ShaderFeature, SpecialPurposeRegs> PreloadsOfCallees[] = {
    {ShaderFeature::GlobalIdX, SpecialPurposeRegs::GlobalIdX},
    {ShaderFeature::GlobalIdY, SpecialPurposeRegs::GlobalIdY},
    {ShaderFeature::GlobalIdZ, SpecialPurposeRegs::GlobalIdZ},
    {ShaderFeature::WorkgroupIdX, SpecialPurposeRegs::WorkGroupIdX},
    {ShaderFeature::WorkgroupIdY, SpecialPurposeRegs::WorkGroupIdY},
    {ShaderFeature::WorkgroupIdZ, SpecialPurposeRegs::WorkGroupIdZ},
    {ShaderFeature::LocalIdXy, SpecialPurposeRegs::LocalIdXY},
    {ShaderFeature::LocalIdZ, SpecialPurposeRegs::LocalIdZ},
};

unsigned getSpecialPurposeNumber(SpecialPurposeRegs Key) {
  using enum SpecialPurposeRegs;
  auto Axis = [Key](SpecialPurposeRegs First) { return unsigned(Key) - unsigned(First); };
  switch (Key) {
    case SampleWord: return ISA::preload::kSampleWord;
    case Coverage: return ISA::preload::kCoverage;
    case PixelPosition: return ISA::preload::kPixelPosition;
    case PrimitiveFlags: return ISA::preload::kPrimitiveFlags;
    case PrimitiveId: return ISA::preload::kPrimitiveId;
    case InstanceId: return ISA::preload::kInstanceId;
    case VertexId: return ISA::preload::kVertexId;
    case PositionAddressLow:
    case PositionAddressHigh: return ISA::preload::kPositionAddress + Axis(PositionAddressLow);
    case GlobalIdX:
    case GlobalIdY:
    case GlobalIdZ: return ISA::preload::kGlobalId + Axis(GlobalIdX);
    case WorkGroupIdX:
    case WorkGroupIdY:
    case WorkGroupIdZ: return ISA::preload::kWorkGroupId + Axis(WorkGroupIdX);
    case LocalIdXY: return ISA::preload::kLocalIdXY;
    case LocalIdZ: return ISA::preload::kLocalIdZ;
    case StackPointer: return StackPointerNumber;
    case FramePointer: return FramePointerNumber;
    case ReturnAddress: return ISA::preload::kReturnAddress;
  }
  QUOR_UNREACHABLE("no such special register");
}

SmallVector<SpecialPurposeRegs, 8> getReservedSpecialRegs(const MachineFunction& MF) {
  SmallVector<SpecialPurposeRegs, 8> Keys;
  if (needsStackPointer(MF)) Keys.push_back(SpecialPurposeRegs::StackPointer);
  if (MF.getSubtarget().getFrameLowering()->hasFP(MF)) Keys.push_back(SpecialPurposeRegs::FramePointer);

  ShaderKind Kind = MF.getInfo<VestrelMachineFunctionInfo>()->Kind;
  if (Kind != ShaderKind::Callable && !(Kind == ShaderKind::Kernel && MF.getFrameInfo().hasCalls())) return Keys;
  for (auto [Feature, Key] : PreloadsOfCallees) {
    if (quor::collectModuleFeatures(*MF.getFunction().getParent(), Feature).has(Feature)) Keys.push_back(Key);
  }
  return Keys;
}

// Where a stack object lies: an offset from a register, or from the start of private memory.
struct FrameReference {
  Source Base;
  int32_t Offset;
};

FrameReference locate(const MachineFunction& MF, int FrameIndex) {
  const MachineFrameInfo& Frame = MF.getFrameInfo();
  int32_t Offset = Frame.getObjectOffset(FrameIndex);
  if (!MF.getInfo<VestrelMachineFunctionInfo>()->usesCalleeSaves()) return {0, Offset};
  Register Base = MF.getSubtarget().getRegisterInfo()->getFrameRegister(MF);
  return {Base, MF.getSubtarget().getFrameLowering()->hasFP(MF) ? Offset : Offset - int32_t(Frame.getStackSize())};
}

unsigned getWordCount(MCRegister Piece) { return countPopulation(getGeneralRegMask(Piece)); }

// Cuts the pieces that, stored one after another from byte `Start` of a line, would cross into the next `Line`-byte
// line, since hashed private memory is contiguous only within a line. The parts of a cut piece stay in its place, so
// that the positions of the pieces after it hold. Answers whether any piece was cut.
bool splitAtLineBoundaries(SmallVectorImpl<MCRegister>& Pieces, unsigned Start, unsigned Line,
                           const TargetRegisterInfo& TRI) {
  bool Cut = false;
  unsigned Position = Start % Line;
  for (unsigned I = 0; I < Pieces.size(); ++I) {
    uint64_t Words = getGeneralRegMask(Pieces[I]);
    if (Position + getWordCount(Pieces[I]) * RegisterBytes > Line) {
      unsigned WordsBefore = (Line - Position) / RegisterBytes;
      uint64_t Before = Words & maskTrailingOnes<uint64_t>(countTrailingZeros(Words) + WordsBefore);
      SmallVector<MCRegister, 16> Parts = widenSavedRegisters(Before, TRI);
      append_range(Parts, widenSavedRegisters(Words & ~Before, TRI));
      Pieces.erase(Pieces.begin() + I);
      Pieces.insert(Pieces.begin() + I, Parts.begin(), Parts.end());
      Cut = true;
    }
    Position = (Position + getWordCount(Pieces[I]) * RegisterBytes) % Line;
  }
  return Cut;
}

// A tuple wider than the widest access goes in pieces as wide as its registers allow, one access each:
//
//   SPILL_WIDE R1:R5, slot   =>   STORE_I32 R1, slot;  STORE_I64 R2:R3, slot + 4;  STORE_I64 R4:R5, slot + 12
void splitWideSpill(MachineInstr& MI, FrameReference Slot) {
  constexpr unsigned HashedLineBytes = 16;
  const MachineFunction& MF = *MI.getMF();
  const TargetRegisterInfo& TRI = *MF.getSubtarget().getRegisterInfo();
  Register Tuple = MI.getOperand(0).getReg();
  SmallVector<MCRegister, 16> Pieces = widenSavedRegisters(getGeneralRegMask(Tuple), TRI);
  const MachineMemOperand& Access = **MI.memoperands_begin();
  if (getSubtarget(MF).features().TLSAddressHashing && Access.getAddrSpace() == 0)
    splitAtLineBoundaries(Pieces, Access.getAlign().value() % HashedLineBytes, HashedLineBytes, TRI);

  VestrelMIBuilder B(MI);
  int32_t Offset = Slot.Offset;
  for (MCRegister Piece : Pieces) {
    unsigned Words = getWordCount(Piece);
    MachineInstrBuilder Part = MI.mayStore()
                                   ? B.build(getSpillOpcode(Words), {Piece, Slot.Base, 0, Offset}, {Mod::tl})
                                   : B.build(getReloadOpcode(Words), Piece, {Slot.Base, 0, Offset}, {Mod::tl});
    Part.cloneMemRefs(MI);
    if (MI.mayStore()) Part.addReg(Tuple, RegState::Implicit);
    Offset += Words * RegisterBytes;
  }
  MI.eraseFromParent();
}

void materializeFrameAddress(MachineInstr& MI, FrameReference Object) {
  Register Result = MI.getOperand(0).getReg();
  int32_t Offset = Object.Offset + MI.getOperand(2).getImm();
  if (Object.Base.Operand.isReg())
    VestrelMIBuilder(MI).build(IADD_I32, Result, {Object.Base, Offset});
  else
    VestrelMIBuilder(MI).build(MOV_I32, Result, {Offset});
  MI.eraseFromParent();
}

// The frame index is the low word of an address; the high word and the offset follow it.
void rewriteFrameIndex(MachineInstr& MI, unsigned LowOperand, FrameReference Object) {
  unsigned Low = *getSourceNumber(MI.getOperand(LowOperand));
  MachineOperand& Offset = getSource(MI, Low + 2);
  Offset.setImm(uint32_t(Offset.getImm() + Object.Offset));
  copyMachineOperand(getSource(MI, Low), Object.Base.Operand);
}

}  // namespace

VestrelRegisterInfo::VestrelRegisterInfo() : VestrelGenRegisterInfo(R48) {}

// The GPU runs a blend shader on registers of its own, so only a called function has anything to preserve.
const MCPhysReg* VestrelRegisterInfo::getCalleeSavedRegs(const MachineFunction* MF) const {
  const auto& Info = *MF->getInfo<VestrelMachineFunctionInfo>();
  if (Info.usesCalleeSaves()) return VestrelCC_CSR_SaveList;
  return Info.traits().IsEntryPoint ? EntryPointCC_CSR_SaveList : VestrelSRTBlendCC_CSR_SaveList;
}

const uint32_t* VestrelRegisterInfo::getCallPreservedMask(const MachineFunction&, CallingConv::ID) const {
  return VestrelCC_CSR_RegMask;
}

// The generated lists are sorted by name.
ArrayRef<const uint32_t*> VestrelRegisterInfo::getRegMasks() const {
  static const uint32_t* const Masks[] = {VestrelCC_CSR_RegMask, VestrelSRTBlendCC_CSR_RegMask,
                                          EntryPointCC_CSR_RegMask};
  return Masks;
}

ArrayRef<const char*> VestrelRegisterInfo::getRegMaskNames() const {
  static const char* const Names[] = {"VestrelCC_CSR", "VestrelSRTBlendCC_CSR", "EntryPointCC_CSR"};
  return Names;
}

BitVector VestrelRegisterInfo::getReservedRegs(const MachineFunction& MF) const {
  BitVector Base = computeReservedRegs(MF);
  std::scoped_lock Lock(ReservedLock);
  for (const auto& [Known, Reserved] : ReservedWithAliases) {
    if (Known == Base) return Reserved;
  }
  BitVector Reserved(getNumRegs());
  for (unsigned Reg : Base.set_bits()) {
    for (MCRegAliasIterator Alias(Reg, this, /*IncludeSelf=*/true); Alias.isValid(); ++Alias) Reserved.set(*Alias);
  }
  ReservedWithAliases.emplace_back(std::move(Base), Reserved);
  return Reserved;
}

const TargetRegisterClass* VestrelRegisterInfo::getPhysRegClass(MCRegister Reg) const {
  auto Holds = [Reg](const TargetRegisterClass* Class) { return Class->contains(Reg); };
  auto Class = find_if(regclasses(), Holds);
  assert(Class != regclass_end() && "the register belongs to no class");
  return *Class;
}

Register VestrelRegisterInfo::getFrameRegister(const MachineFunction& MF) const {
  bool HasFramePointer = MF.getSubtarget().getFrameLowering()->hasFP(MF);
  return HasFramePointer ? getFramePointerReg() : getStackPointerReg();
}

void VestrelRegisterInfo::eliminateFrameIndex(MachineBasicBlock::iterator MI, int, unsigned FIOperandNum,
                                              RegScavenger*) const {
  FrameReference Object = locate(*MI->getMF(), MI->getOperand(FIOperandNum).getIndex());
  switch (MI->getOpcode()) {
    case SPILL_WIDE:
    case RELOAD_WIDE: return splitWideSpill(*MI, Object);
    case FRAME_ADDRESS: return materializeFrameAddress(*MI, Object);
    default: return rewriteFrameIndex(*MI, FIOperandNum, Object);
  }
}

MCRegister Vestrel::getSpecialPurposeReg(SpecialPurposeRegs Key) { return getGeneralReg(getSpecialPurposeNumber(Key)); }

MCRegister Vestrel::getStackPointerReg() { return getSpecialPurposeReg(SpecialPurposeRegs::StackPointer); }

MCRegister Vestrel::getFramePointerReg() { return getSpecialPurposeReg(SpecialPurposeRegs::FramePointer); }

MCRegister Vestrel::getGeneralReg(unsigned Number) { return R0 + Number; }

namespace {

// The two sets below depend on nothing but the target. The allocator asks for the reserved registers several times a
// function, so each is made once, on first use, and only read after that, by every compile alike.

// The null, hidden and temporary registers and the uniform registers, which every function reserves.
const BitVector& getFixedReservedRegs() {
  static const BitVector Reserved = [] {
    BitVector Fixed(NUM_TARGET_REGS);
    for (MCRegister Reg : {DN, RN, RN1, HiddenReg, T0, T1, T2, T3, T4, T5, T6, T7}) Fixed.set(Reg);
    for (MCRegister Reg : FAU32RegsRegClass) Fixed.set(Reg);
    return Fixed;
  }();
  return Reserved;
}

// R16 to R47, which a function that keeps to the halved register budget leaves alone.
const BitVector& getRegsBeyondHalvedBudget() {
  static const BitVector Beyond = [] {
    BitVector Regs(NUM_TARGET_REGS);
    for (unsigned Number = 0; Number < ISA::kRegisterCount; ++Number) {
      if (RegsBeyondHalvedBudget >> Number & 1) Regs.set(getGeneralReg(Number));
    }
    return Regs;
  }();
  return Beyond;
}

bool keepsToHalvedBudget(const MachineFunction& MF) {
  return !MF.getInfo<VestrelMachineFunctionInfo>()->KeepsRegisterBudget;
}

}  // namespace

BitVector Vestrel::computeReservedRegs(const MachineFunction& MF) {
  BitVector Reserved = getFixedReservedRegs();
  for (SpecialPurposeRegs Key : getReservedSpecialRegs(MF)) Reserved.set(getSpecialPurposeReg(Key));
  if (keepsToHalvedBudget(MF)) Reserved |= getRegsBeyondHalvedBudget();
  return Reserved;
}

BitVector Vestrel::getBudgetReservedRegs(const MachineFunction& MF) {
  return keepsToHalvedBudget(MF) ? getRegsBeyondHalvedBudget() : BitVector(NUM_TARGET_REGS);
}

const TargetRegisterClass* Vestrel::getRegClassOfWords(unsigned Words) {
  static const TargetRegisterClass* const Classes[MaxTupleWords] = {
      &GPRegsRegClass,    &GP64RegsRegClass,  &GP96RegsRegClass,  &GP128RegsRegClass,
      &GP160RegsRegClass, &GP192RegsRegClass, &GP224RegsRegClass, &GP256RegsRegClass};
  return Classes[Words - 1];
}

unsigned Vestrel::getSubRegIndexOfWords(unsigned First, unsigned Words) {
  constexpr unsigned NoIndex = 0;
  // By first word, then by the number of words less one.
  constexpr unsigned Indices[MaxTupleWords][MaxTupleWords] = {
      {subreg_0, subreg_0_subreg_1, subreg_0_subreg_1_subreg_2, subreg_0_subreg_1_subreg_2_subreg_3,
       subreg_0_subreg_1_subreg_2_subreg_3_subreg_4, subreg_0_subreg_1_subreg_2_subreg_3_subreg_4_subreg_5,
       subreg_0_subreg_1_subreg_2_subreg_3_subreg_4_subreg_5_subreg_6, NoIndex},
      {subreg_1, subreg_1_subreg_2, subreg_1_subreg_2_subreg_3, subreg_1_subreg_2_subreg_3_subreg_4,
       subreg_1_subreg_2_subreg_3_subreg_4_subreg_5, subreg_1_subreg_2_subreg_3_subreg_4_subreg_5_subreg_6,
       subreg_1_subreg_2_subreg_3_subreg_4_subreg_5_subreg_6_subreg_7, NoIndex},
      {subreg_2, subreg_2_subreg_3, subreg_2_subreg_3_subreg_4, subreg_2_subreg_3_subreg_4_subreg_5,
       subreg_2_subreg_3_subreg_4_subreg_5_subreg_6, subreg_2_subreg_3_subreg_4_subreg_5_subreg_6_subreg_7, NoIndex,
       NoIndex},
      {subreg_3, subreg_3_subreg_4, subreg_3_subreg_4_subreg_5, subreg_3_subreg_4_subreg_5_subreg_6,
       subreg_3_subreg_4_subreg_5_subreg_6_subreg_7, NoIndex, NoIndex, NoIndex},
      {subreg_4, subreg_4_subreg_5, subreg_4_subreg_5_subreg_6, subreg_4_subreg_5_subreg_6_subreg_7, NoIndex, NoIndex,
       NoIndex, NoIndex},
      {subreg_5, subreg_5_subreg_6, subreg_5_subreg_6_subreg_7, NoIndex, NoIndex, NoIndex, NoIndex, NoIndex},
      {subreg_6, subreg_6_subreg_7, NoIndex, NoIndex, NoIndex, NoIndex, NoIndex, NoIndex},
      {subreg_7, NoIndex, NoIndex, NoIndex, NoIndex, NoIndex, NoIndex, NoIndex},
  };
  assert(Words > 0 && First + Words <= MaxTupleWords && "a run beyond the widest tuple");
  return Indices[First][Words - 1];
}

namespace {

// The general registers that each physical register covers, and the registers that cover any, in the order of their
// numbers. Made once, on first use, and only read after that.
struct GeneralRegCover {
  std::array<uint64_t, NUM_TARGET_REGS> Masks{};
  SmallVector<MCPhysReg, 0> Covering;
};

const GeneralRegCover& getGeneralRegCover() {
  static const GeneralRegCover Cover = [] {
    GeneralRegCover Made;
    VestrelRegisterInfo Info;
    for (unsigned Number = 0; Number < ISA::kRegisterCount; ++Number) {
      for (MCRegister Covering : Info.superregs_inclusive(getGeneralReg(Number)))
        Made.Masks[Covering] |= uint64_t{1} << Number;
    }
    for (unsigned Reg = MCRegister::FirstPhysicalReg; Reg < NUM_TARGET_REGS; ++Reg) {
      if (Made.Masks[Reg]) Made.Covering.push_back(Reg);
    }
    return Made;
  }();
  return Cover;
}

}  // namespace

uint64_t Vestrel::getGeneralRegMask(MCRegister Reg) { return getGeneralRegCover().Masks[Reg]; }

// Each physical register keeps the list of the operands that name it, so the registers are asked and not the code.
// Only those that cover a general register can add to the mask.
uint64_t Vestrel::getUsedGeneralRegsMask(const MachineFunction& MF) {
  const MachineRegisterInfo& Registers = MF.getRegInfo();
  const GeneralRegCover& Cover = getGeneralRegCover();
  uint64_t Used = 0;
  for (MCPhysReg Reg : Cover.Covering) Used |= Registers.reg_empty(Reg) ? 0 : Cover.Masks[Reg];
  return Used;
}

bool Vestrel::usesRegsBeyondHalvedBudget(const MachineFunction& MF) {
  return getUsedGeneralRegsMask(MF) & RegsBeyondHalvedBudget;
}

bool Vestrel::prefersCompactRegisters(const MachineFunction& MF) {
  return getSubtarget(MF).features().NumRegsVsNumThreads;
}

bool Vestrel::needsStackPointer(const MachineFunction& MF) {
  const auto& Info = *MF.getInfo<VestrelMachineFunctionInfo>();
  const MachineFrameInfo& Frame = MF.getFrameInfo();
  return Info.usesCalleeSaves() || Info.MakesCalls || Frame.hasVarSizedObjects();
}

}  // namespace llvm
