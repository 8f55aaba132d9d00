// The target's instruction information: copies, spills and reloads of register tuples, branch analysis and rewriting,
// and the recognition of accesses to spill slots.

#include "compiler/target/machine/instr_info.h"

#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/CodeGen/MachineFrameInfo.h>

#include <optional>

#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/machine/subtarget.h"
#include "gpu/isa/modifier_state.h"

#define GET_INSTRINFO_CTOR_DTOR
#include "compiler/target/instr_info.inc"

namespace llvm {

using namespace Vestrel;

namespace {

// By the number of words, from one.
constexpr unsigned SpillOpcodes[] = {STORE_I32, STORE_I64, STORE_I96, STORE_I128};
constexpr unsigned ReloadOpcodes[] = {LOAD_I32, LOAD_I64, LOAD_I96, LOAD_I128};

constexpr std::pair<Mod, Mod> OppositeTests[] = {{Mod::eq, Mod::ne}, {Mod::ge, Mod::lt}, {Mod::gt, Mod::le}};

unsigned getWords(const TargetRegisterClass& Class, const TargetRegisterInfo& TRI) {
  const auto& Registers = static_cast<const VestrelRegisterInfo&>(TRI);
  return Registers.getRegSizeInBytes(Class) / Registers.getRegSizeInBytes(GPRegsRegClass);
}

MachineMemOperand* describeSlot(MachineFunction& MF, int Slot, MachineMemOperand::Flags Access) {
  const MachineFrameInfo& Frame = MF.getFrameInfo();
  return MF.getMachineMemOperand(MachinePointerInfo::getFixedStack(MF, Slot), Access, Frame.getObjectSize(Slot),
                                 Frame.getObjectAlign(Slot));
}

// Whether the address that starts at source `Low` is exactly that of a spill slot.
bool namesSpillSlot(const MachineInstr& MI, unsigned Low, int& Slot) {
  const MachineOperand& Offset = getSource(MI, Low + 2);
  if (!getSource(MI, Low).isFI() || !Offset.isImm() || Offset.getImm() != 0) return false;
  Slot = getSource(MI, Low).getIndex();
  return MI.getMF()->getFrameInfo().isSpillSlotObjectIndex(Slot);
}

void readCondition(const MachineInstr& Branch, SmallVectorImpl<MachineOperand>& Condition) {
  Condition.push_back(MachineOperand::CreateImm(Branch.getOpcode()));
  for (const MachineOperand& Operand : Branch.explicit_operands()) Condition.push_back(Source(Operand).Operand);
}

// Whether the condition's branch tests the high half of its first source. Where the GPU has the issue, the opposite
// test of such a branch does not jump as its test says.
bool readsHighHalfToTest(ArrayRef<MachineOperand> Condition) {
  if (!isConditionOpcode(static_cast<unsigned>(Condition.front().getImm()))) return false;
  // The condition's operands follow its opcode; a branch defines nothing, so source 0's modifier word is the second.
  constexpr unsigned FirstSourceModifiers = 2;
  return ISA::selectsHighHalf(Modifiers::from_bits(Condition[FirstSourceModifiers].getImm()));
}

const FixedStackPseudoSourceValue* getStackObject(const MachineMemOperand& Access) {
  return dyn_cast_or_null<FixedStackPseudoSourceValue>(Access.getPseudoValue());
}

// The alloca, global or no-alias argument into which the access points, if it is known.
const Value* getIdentifiedObject(const MachineMemOperand& Access) {
  const Value* Base = Access.getValue() ? getUnderlyingObject(Access.getValue()) : nullptr;
  return Base && isIdentifiedObject(Base) ? Base : nullptr;
}

// The identified object into which the access points, with the access's offset in it in bytes, when the address is
// the object's at a constant offset.
std::optional<std::pair<const Value*, int64_t>> getPlaceInObject(const MachineMemOperand& Access,
                                                                 const VestrelMachineFunctionInfo& Function) {
  if (!Access.getValue() || Access.getSize() == MemoryLocation::UnknownSize) return std::nullopt;
  auto Place = Function.getPlaceInObject(*Access.getValue());
  if (Place) Place->second += Access.getOffset();
  return Place;
}

// Whether two accesses into the same object lie at constant offsets that do not overlap: no part of either address
// varies, so they are the same bytes in every iteration of a loop. A long initialiser of a private array stores to
// thousands of such elements, and the schedulers ask of many pairs, which alias analysis would answer only after taking
// both addresses apart.
bool areDisjointInObject(const MachineMemOperand& A, const MachineMemOperand& B,
                         const VestrelMachineFunctionInfo& Function) {
  const auto PlaceA = getPlaceInObject(A, Function);
  const auto PlaceB = PlaceA ? getPlaceInObject(B, Function) : std::nullopt;
  if (!PlaceB || PlaceA->first != PlaceB->first) return false;
  const int64_t StartA = PlaceA->second, StartB = PlaceB->second;
  return StartA + static_cast<int64_t>(A.getSize()) <= StartB || StartB + static_cast<int64_t>(B.getSize()) <= StartA;
}

}  // namespace

unsigned Vestrel::getSpillOpcode(unsigned Words) { return SpillOpcodes[Words - 1]; }

unsigned Vestrel::getReloadOpcode(unsigned Words) { return ReloadOpcodes[Words - 1]; }

MachineBasicBlock* Vestrel::getBranchTarget(const MachineInstr& MI) {
  const ISA::VestrelOpcodeRecord* Record = getOpcodeRecord(MI);
  if (!Record || !Record->isBranch()) return nullptr;
  const MachineOperand& Target = getSource(MI, getSourceCount(MI) - 1);
  return Target.isMBB() ? Target.getMBB() : nullptr;
}

VestrelInstrInfo::VestrelInstrInfo(const VestrelSubtarget& Subtarget)
    : VestrelGenInstrInfo(ADJCALLSTACKDOWN, ADJCALLSTACKUP), Subtarget(Subtarget) {}

bool VestrelInstrInfo::analyzeBranch(MachineBasicBlock& Block, MachineBasicBlock*& Taken, MachineBasicBlock*& NotTaken,
                                     SmallVectorImpl<MachineOperand>& Condition, bool) const {
  constexpr bool Understood = false, NotUnderstood = true;
  SmallVector<MachineInstr*, 2> Branches(make_pointer_range(Block.terminators()));
  if (Branches.empty()) return Understood;
  if (Branches.size() > 2 || !all_of(Branches, [](MachineInstr* MI) { return getBranchTarget(*MI); }))
    return NotUnderstood;
  if (Branches.size() == 2 && (Branches.front()->isBarrier() || !Branches.back()->isBarrier())) return NotUnderstood;

  Taken = getBranchTarget(*Branches.front());
  if (!Branches.front()->isBarrier()) readCondition(*Branches.front(), Condition);
  if (Branches.size() == 2) NotTaken = getBranchTarget(*Branches.back());
  return Understood;
}

unsigned VestrelInstrInfo::removeBranch(MachineBasicBlock& Block, int*) const {
  unsigned Removed = 0;
  for (; !Block.empty() && getBranchTarget(Block.back()); ++Removed) Block.back().eraseFromParent();
  return Removed;
}

unsigned VestrelInstrInfo::insertBranch(MachineBasicBlock& Block, MachineBasicBlock* Taken, MachineBasicBlock* NotTaken,
                                        ArrayRef<MachineOperand> Condition, const DebugLoc& DL, int*) const {
  VestrelMIBuilder B(Block, Block.end(), DL);
  if (Condition.empty()) {
    B.begin(JUMP).finishWithBlock(Taken);
    return 1;
  }
  MachineInstrBuilder Branch = BuildMI(&Block, DL, get(Condition.front().getImm()));
  for (const MachineOperand& Operand : Condition.drop_front())
    Branch.add(Operand.isMBB() ? MachineOperand::CreateMBB(Taken) : Operand);
  if (!NotTaken) return 1;
  B.begin(JUMP).finishWithBlock(NotTaken);
  return 2;
}

bool VestrelInstrInfo::reverseBranchCondition(SmallVectorImpl<MachineOperand>& Condition) const {
  constexpr bool Reversed = false, NotReversed = true;
  if (Subtarget.has(HwIssue::IrreversibleConditions) && readsHighHalfToTest(Condition)) return NotReversed;
  Mod Test = ISA::getNonDefaultModifier(Modifiers::from_bits(Condition.back().getImm()), FamId::test);
  for (auto [One, Other] : OppositeTests) {
    if (Test != One && Test != Other) continue;
    // Both an ordered comparison and its opposite fail for a NaN.
    if (Condition.front().getImm() == BRANCH_F32 && One != Mod::eq) return NotReversed;
    Condition.back().setImm(Modifiers{Test == One ? Other : One}.bits());
    return Reversed;
  }
  return NotReversed;
}

// A copy is made of 32-bit moves. Two tuples of one class that overlap are copied in the order that reads every source
// word before it is overwritten; any other copy moves word by word from the highest.
void VestrelInstrInfo::copyPhysReg(MachineBasicBlock& Block, MachineBasicBlock::iterator Position, const DebugLoc& DL,
                                   MCRegister To, MCRegister From, bool) const {
  const auto& Registers = static_cast<const VestrelRegisterInfo&>(*Block.getParent()->getSubtarget().getRegisterInfo());
  const TargetRegisterClass* ToClass = Registers.getPhysRegClass(To);
  VestrelMIBuilder B(Block, Position, DL);
  if (ToClass == Registers.getPhysRegClass(From) && To != From && Registers.regsOverlap(To, From)) {
    uint64_t ToMask = getGeneralRegMask(To);
    uint64_t FromMask = getGeneralRegMask(From);
    unsigned ToFirst = countTrailingZeros(ToMask);
    unsigned FromFirst = countTrailingZeros(FromMask);
    unsigned Words = std::min(countPopulation(ToMask), countPopulation(FromMask));
    for (unsigned Step = 0; Step < Words; ++Step) {
      unsigned Word = FromFirst < ToFirst ? Words - 1 - Step : Step;
      B.build(MOV_I32, getGeneralReg(ToFirst + Word), {getGeneralReg(FromFirst + Word)})
          .addReg(From, RegState::Implicit);
    }
    return;
  }

  unsigned Words = getWords(*ToClass, Registers);
  if (Words == 1) {
    B.build(MOV_I32, To, {From});
    return;
  }
  for (unsigned Word = Words; Word-- > 0;) {
    unsigned Index = getSubRegIndexOfWords(Word);
    B.build(MOV_I32, Registers.getSubReg(To, Index), {Registers.getSubReg(From, Index)})
        .addReg(From, RegState::Implicit);
  }
}

void VestrelInstrInfo::storeRegToStackSlot(MachineBasicBlock& Block, MachineBasicBlock::iterator Position, Register Reg,
                                           bool IsKill, int Slot, const TargetRegisterClass* Class,
                                           const TargetRegisterInfo* TRI) const {
  MachineFunction& MF = *Block.getParent();
  unsigned Words = getWords(*Class, *TRI);
  MachineInstrBuilder Store =
      Words > std::size(SpillOpcodes)
          ? BuildMI(Block, Position, DebugLoc(), get(SPILL_WIDE)).addReg(Reg).addFrameIndex(Slot)
          : VestrelMIBuilder(Block, Position)
                .build(getSpillOpcode(Words), {Reg, MachineOperand::CreateFI(Slot)}, {Mod::tl});
  // A callee-saved register may also carry an input, as that of the return address does, and be saved in a tuple.
  const MachineRegisterInfo& MRI = MF.getRegInfo();
  bool CarriesInput = Reg.isPhysical() ? any_of(MF.getSubtarget().getRegisterInfo()->subregs_inclusive(Reg),
                                                [&](MCRegister Word) { return MRI.isLiveIn(Word); })
                                       : MRI.isLiveIn(Reg);
  Store->getOperand(0).setIsKill(IsKill && !CarriesInput);
  Store.addMemOperand(describeSlot(MF, Slot, MachineMemOperand::MOStore));
}

void VestrelInstrInfo::loadRegFromStackSlot(MachineBasicBlock& Block, MachineBasicBlock::iterator Position,
                                            Register Reg, int Slot, const TargetRegisterClass* Class,
                                            const TargetRegisterInfo* TRI) const {
  unsigned Words = getWords(*Class, *TRI);
  MachineInstrBuilder Load = Words > std::size(ReloadOpcodes)
                                 ? BuildMI(Block, Position, DebugLoc(), get(RELOAD_WIDE), Reg).addFrameIndex(Slot)
                                 : VestrelMIBuilder(Block, Position)
                                       .build(getReloadOpcode(Words), Reg, {MachineOperand::CreateFI(Slot)}, {Mod::tl});
  Load.addMemOperand(describeSlot(*Block.getParent(), Slot, MachineMemOperand::MOLoad));
}

unsigned VestrelInstrInfo::isLoadFromStackSlot(const MachineInstr& MI, int& Slot) const {
  bool IsReload =
      is_contained(ReloadOpcodes, MI.getOpcode()) && !MI.getOperand(0).getSubReg() && namesSpillSlot(MI, 0, Slot);
  return IsReload ? MI.getOperand(0).getReg() : Register();
}

unsigned VestrelInstrInfo::isStoreToStackSlot(const MachineInstr& MI, int& Slot) const {
  bool IsSpill =
      is_contained(SpillOpcodes, MI.getOpcode()) && !MI.getOperand(0).getSubReg() && namesSpillSlot(MI, 1, Slot);
  return IsSpill ? MI.getOperand(0).getReg() : Register();
}

bool VestrelInstrInfo::isReallyTriviallyReMaterializable(const MachineInstr& MI, AAResults* Aliases) const {
  return getInstrClassCode(MI) == ISA::MessageKind::Attribute && MI.isDereferenceableInvariantLoad(Aliases);
}

bool VestrelInstrInfo::isSchedulingBoundary(const MachineInstr& MI, const MachineBasicBlock*,
                                            const MachineFunction&) const {
  return MI.isTerminator() || MI.isLabel() || isFrameInstr(MI);
}

bool VestrelInstrInfo::areMemAccessesTriviallyDisjoint(const MachineInstr& First, const MachineInstr& Second) const {
  // LLVM asks this before it asks alias analysis, which finds the same of two accesses into one object far more
  // slowly.
  if (First.hasOneMemOperand() && Second.hasOneMemOperand() &&
      areDisjointInObject(*First.memoperands().front(), *Second.memoperands().front(),
                          *First.getMF()->getInfo<VestrelMachineFunctionInfo>()))
    return true;
  return memAccessesTriviallyDisjoint(First, Second, /*Aliases=*/nullptr);
}

bool Vestrel::memAccessesTriviallyDisjoint(const MachineInstr& First, const MachineInstr& Second, AAResults* Aliases) {
  if (!First.hasOneMemOperand() || !Second.hasOneMemOperand()) return false;
  const MachineMemOperand& A = *First.memoperands().front();
  const MachineMemOperand& B = *Second.memoperands().front();
  if (A.isInvariant() || B.isInvariant()) return true;
  const FixedStackPseudoSourceValue* StackA = getStackObject(A);
  const FixedStackPseudoSourceValue* StackB = getStackObject(B);
  if (StackA && StackB && StackA != StackB) return true;
  // Two such objects never overlap, whichever iterations of a loop reach them. Each is found once: the schedulers ask
  // of many pairs.
  const Value* ObjectA = getIdentifiedObject(A);
  const Value* ObjectB = ObjectA ? getIdentifiedObject(B) : nullptr;
  if (ObjectA && ObjectB && ObjectA != ObjectB) return true;

  if (!A.getAAInfo() || !B.getAAInfo() || (A.getValue() && B.getValue()) || !Aliases) return false;
  // Only the tags are to decide, and an unknown pointer stands in for the missing ones.
  auto Anywhere = [&](const MachineMemOperand& Access) {
    return MemoryLocation::getBeforeOrAfter(&First.getMF()->getFunction(), Access.getAAInfo());
  };
  return Aliases->isNoAlias(Anywhere(A), Anywhere(B));
}

bool VestrelInstrInfo::verifyInstruction(const MachineInstr& MI, StringRef& Problem) const {
  if (!getOpcodeRecord(MI) || isEncodable(MI)) return true;
  Problem = ISA::kInvalidModifiers;
  return false;
}

ArrayRef<std::pair<unsigned, const char*>> VestrelInstrInfo::getSerializableDirectMachineOperandTargetFlags() const {
  static constexpr std::pair<unsigned, const char*> Names[] = {{MO_LowWord, "w0"}, {MO_HighWord, "w1"}};
  return Names;
}

std::string VestrelInstrInfo::createMIROperandComment(const MachineInstr& MI, const MachineOperand& Operand,
                                                      unsigned Index, const TargetRegisterInfo*) const {
  const MCInstrDesc& Description = MI.getDesc();
  if (Index >= Description.getNumOperands() || Description.OpInfo[Index].OperandType != OPERAND_MODIFIERS) return {};
  std::string Text;
  Modifiers List = Modifiers::from_bits(Operand.getImm());
  for (Mod Each : List) Text.append(".").append(ISA::getModifierName(Each));
  return Text;
}

}  // namespace llvm
