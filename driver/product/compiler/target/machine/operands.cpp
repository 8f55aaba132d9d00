// The tables that map LLVM's opcodes to the instruction set's records and the operand roles of each group.

#include "compiler/target/machine/operands.h"

#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/modifier_state.h"
#include "compiler/target/machine/pipe_classes.h"
#include "compiler/target/machine/subtarget.h"

namespace llvm {
// Generated with the instruction descriptions.
extern const MCInstrDesc VestrelInsts[];
}  // namespace llvm

namespace llvm::Vestrel {
namespace {

// By the instruction set's opcode.
constexpr uint16_t OpcodeOfIsa[] = {
#define QUOR_OPCODE(Name) Name,
#include "gpu/isa/opcodes.def"
#undef QUOR_OPCODE
};

// The inverse of OpcodeOfIsa, built at compile time. An entry that no instruction of the set
// writes stays an empty optional, which is how pseudo instructions and LLVM's generic opcodes come
// to have no record.
constexpr auto IsaOfOpcode = [] {
  std::array<std::optional<ISA::Opcode>, INSTRUCTION_LIST_END> Table;
  for (unsigned Opcode = 0; Opcode < std::size(OpcodeOfIsa); ++Opcode) Table[OpcodeOfIsa[Opcode]] = ISA::Opcode(Opcode);
  return Table;
}();

// The roles [First, End) that a group walks, by group.
struct GroupRoles {
  unsigned First, End;
};
// Indexed by the value of VestrelRoleGroup, so the rows must keep the order of its enumerators. A
// range can only describe roles that follow one another by number. AllOperands alternates between
// sources and modifier words, so next() works out its steps separately.
constexpr GroupRoles RolesOfGroup[] = {
    {VestrelOperandRole::FirstResult, VestrelOperandRole::FirstSource},
    {VestrelOperandRole::FirstSource, VestrelOperandRole::FirstSourceModifiers},
    {VestrelOperandRole::FirstResult, VestrelOperandRole::FirstSourceModifiers},
    {VestrelOperandRole::InstructionModifiers, VestrelOperandRole::None},
    {VestrelOperandRole::FirstSourceModifiers, VestrelOperandRole::InstructionModifiers},
    {VestrelOperandRole::FirstSourceModifiers, VestrelOperandRole::None},
    {VestrelOperandRole::FirstResult, VestrelOperandRole::InstructionModifiers},
    {0, 0},
};

const GroupRoles& rolesOf(VestrelRoleGroup Group) { return RolesOfGroup[unsigned(Group)]; }

bool isResultRole(unsigned Role) {
  return Role == VestrelOperandRole::FirstResult || Role == VestrelOperandRole::SecondResult;
}
// Covers the modifier words of the sources as well as the sources themselves;
// isSourceModifiersRole tells the two apart.
bool isSourceRole(unsigned Role) {
  return Role >= VestrelOperandRole::FirstSource && Role < VestrelOperandRole::InstructionModifiers;
}
bool isSourceModifiersRole(unsigned Role) {
  return Role >= VestrelOperandRole::FirstSourceModifiers && Role < VestrelOperandRole::InstructionModifiers;
}

// Staging operands count as sources, so they take part in the numbering that advanceGroup does.
bool isSourceType(uint8_t Type) { return Type == OPERAND_SOURCE || Type == OPERAND_STAGING; }

}  // namespace

// The first role of the group is only a wish: seek moves on to an operand that exists, or ends the
// cursor, so a new cursor may already be at its end.
VestrelOperandCursor::VestrelOperandCursor(const MCInstrDesc& Desc, VestrelRoleGroup Group)
    : Desc(&Desc), Group(Group), Role(rolesOf(Group).First) {
  seek(Role);
}

void VestrelOperandCursor::end() {
  Group = VestrelRoleGroup::Finished;
  Role = VestrelOperandRole::None;
}

bool VestrelOperandCursor::isTargetInstruction() const { return isTargetOpcode(Desc->getOpcode()); }

// Groups of a single kind have nothing to follow. Of the others, results lead to the sources, and
// sources or their modifier words lead to the instruction's word, except in DefsAndSources, which
// stops there.
void VestrelOperandCursor::nextGroupRole() {
  if (isOneOf(Group, VestrelRoleGroup::Defs, VestrelRoleGroup::Sources, VestrelRoleGroup::InstrModifiers,
              VestrelRoleGroup::SourceModifiers)) {
    Role = VestrelOperandRole::None;
  } else if (isResultRole(Role)) {
    Role = VestrelOperandRole::FirstSource;
  } else if (!isSourceRole(Role) || Group == VestrelRoleGroup::DefsAndSources) {
    Role = VestrelOperandRole::None;
  } else {
    Role = VestrelOperandRole::InstructionModifiers;
  }
}

void VestrelOperandCursor::seek(unsigned Wanted) {
  unsigned Results = Desc->getNumDefs();
  if (Desc->getNumOperands() == 0 || Wanted == VestrelOperandRole::None) return end();
  if (isResultRole(Wanted)) {
    // With one result, asking for SecondResult gives min(1, 1) = 1, which is not below 1, so the
    // search goes on with the group's next kind of operand.
    OperandIndex = std::min(Wanted - VestrelOperandRole::FirstResult, Results);
    if (OperandIndex < Results) {
      Role = Wanted;
      return;
    }
    nextGroupRole();
    Wanted = Role;
  }
  // When all operands are results, the last one is no modifier word, and seekModifiers must not
  // take it for one.
  if (Results == Desc->getNumOperands()) return end();
  if (isSourceRole(Wanted)) return seekSourceRole(Wanted);
  if (Wanted == VestrelOperandRole::InstructionModifiers) return seekModifiers();
  end();
}

void VestrelOperandCursor::seekSourceRole(unsigned Wanted) {
  // Role has to be set first, because getSourceNumber reads it, both here and in advanceGroup.
  Role = Wanted;
  if (!isTargetInstruction()) return advanceGroup();
  // With one result, the modifier word of source 1 is at 1 + 2 * 1 + 1 = 4. An index that reaches
  // the last operand has run into the instruction's own word, so the source does not exist.
  unsigned Index = Desc->getNumDefs() + OperandsPerSource * getSourceNumber() + isSourceModifiersRole(Wanted);
  if (Index >= Desc->getNumOperands() - 1) return seekNextGroup();
  OperandIndex = Index;
}

void VestrelOperandCursor::advanceGroup() {
  // The source of that number, and the modifier word right after it.
  unsigned Number = getSourceNumber();
  unsigned Last = Desc->getNumOperands() - 1;
  unsigned Found = 0;
  for (unsigned Operand = Desc->getNumDefs(); Operand < Last; ++Operand) {
    // Found grows only on operands of a source type, because the type is tested first. Once the
    // wanted source has been seen, Found is past Number and no later operand can match.
    if (!isSourceType(Desc->OpInfo[Operand].OperandType) || Found++ != Number) continue;
    if (!isSourceModifiersRole(Role)) {
      OperandIndex = Operand;
      return;
    }
    // A modifier word in last place belongs to the instruction, not to the source before it.
    if (Desc->OpInfo[Operand + 1].OperandType == OPERAND_MODIFIERS && Operand + 1 < Last) {
      OperandIndex = Operand + 1;
      return;
    }
  }
  seekNextGroup();
}

void VestrelOperandCursor::seekNextGroup() {
  nextGroupRole();
  if (Role == VestrelOperandRole::InstructionModifiers) return seekModifiers();
  end();
}

void VestrelOperandCursor::seekModifiers() {
  OperandIndex = Desc->getNumOperands() - 1;
  // An instruction of the target has its word in last place by layout, so its operand type is not
  // tested. For any other instruction the type decides.
  if (!isTargetInstruction()) return acceptTargetOperand(VestrelOperandRole::InstructionModifiers);
  Role = VestrelOperandRole::InstructionModifiers;
}

void VestrelOperandCursor::acceptTargetOperand(unsigned Wanted) {
  if (Desc->OpInfo[OperandIndex].OperandType != OPERAND_MODIFIERS) return end();
  Role = Wanted;
}

void VestrelOperandCursor::next() {
  unsigned Results = Desc->getNumDefs();
  if (isResultRole(Role)) {
    // After the last result the cursor seeks instead of stepping, since the next operand may be a
    // source, the instruction's word or nothing.
    if (++OperandIndex == Results) {
      nextGroupRole();
      return seek(Role);
    }
    ++Role;
    if (Group != VestrelRoleGroup::AllOperands && Role == rolesOf(Group).End) end();
    return;
  }
  if (!isSourceRole(Role)) return end();
  unsigned Following;
  if (Group == VestrelRoleGroup::AllOperands) {
    // From source k to its modifier word, then back to source k + 1. Were kMaxSources 6, the roles
    // would run 3, 9, 4, 10 and so on to 8, 14, and then 15 for the instruction's word.
    Following = !isSourceModifiersRole(Role)                           ? Role + ISA::kMaxSources
                : Role + 1 == VestrelOperandRole::InstructionModifiers ? VestrelOperandRole::InstructionModifiers
                                                                       : Role - ISA::kMaxSources + 1;
  } else {
    Following = Role + 1 == rolesOf(Group).End ? VestrelOperandRole::None : Role + 1;
  }
  if (!isTargetInstruction()) return seek(Following);
  // Values and modifier words alternate, so a group that wants just one of the two skips the
  // other.
  OperandIndex += Group == VestrelRoleGroup::AllOperands ? 1 : 2;
  Role = Following;
  if (OperandIndex >= Desc->getNumOperands() - 1) {
    // The sources are used up. After the last of all possible sources the role is already the instruction's
    // modifier word, or the end, and needs no group decided.
    if (isSourceRole(Role)) nextGroupRole();
    // Seeking also corrects an index that overshot. With one result and two sources there are six
    // operands; AllModifiers visits 2 and 4, steps to 6, and is brought back to 5, the
    // instruction's word.
    seek(Role);
  } else if (Role == VestrelOperandRole::None) {
    end();
  }
}

// An instruction of the target has a modifier word after each source and one at its end.
bool VestrelOperandCursor::hasSourceModifiers() const {
  // Expects the cursor to be on a source, not on its modifier word. The operand after it counts
  // only if it comes before the last one.
  if (isTargetInstruction()) return OperandIndex + 1u < Desc->getNumOperands() - 1u;
  return getOperandIndex(*Desc, Role + ISA::kMaxSources) >= 0;
}

bool VestrelOperandCursor::hasInstructionModifiers() const {
  if (isTargetInstruction()) return Desc->getNumOperands() > Desc->getNumDefs();
  return getOperandIndex(*Desc, VestrelOperandRole::InstructionModifiers) >= 0;
}

int getOperandIndex(const MCInstrDesc& Desc, unsigned Role) {
  if (Role < VestrelOperandRole::FirstResult || Role >= VestrelOperandRole::None) return -1;
  VestrelOperandCursor Cursor(Desc, VestrelRoleGroup::AllOperands);
  Cursor.seek(Role);
  // The cursor may have moved past a role that is absent, so its index counts only if the role is
  // the one asked for. SecondResult of an instruction with one result ends up on a later role or
  // at the end, and gives -1.
  return Cursor.Role == Role ? Cursor.OperandIndex : -1;
}

// The table is indexed without a check, so Opcode must be below INSTRUCTION_LIST_END.
std::optional<ISA::Opcode> toIsaOpcode(unsigned Opcode) { return IsaOfOpcode[Opcode]; }

unsigned fromIsaOpcode(ISA::Opcode Opcode) { return OpcodeOfIsa[unsigned(Opcode)]; }

const ISA::VestrelOpcodeRecord* getOpcodeRecord(unsigned Opcode) {
  return IsaOfOpcode[Opcode] ? &ISA::getOpcodeRecord(*IsaOfOpcode[Opcode]) : nullptr;
}

const MCInstrDesc& getInstrDesc(unsigned Opcode) {
  assert(Opcode < INSTRUCTION_LIST_END && "not an opcode of the target");
  return VestrelInsts[Opcode];
}

ISA::VestrelModifierRef getModifierSlotRef(unsigned Opcode, unsigned Role) {
  assert(Role >= VestrelOperandRole::FirstSourceModifiers && Role <= VestrelOperandRole::InstructionModifiers);
  ISA::VestrelModifierRef Slot;
  // The opcode must have a counterpart in the instruction set, since the optional is dereferenced
  // untested. Slots 0 to kMaxSources - 1 belong to the sources, and slot kMaxSources to the
  // instruction.
  ISA::initModifierRef(Slot, *toIsaOpcode(Opcode), Role - VestrelOperandRole::FirstSourceModifiers);
  return Slot;
}

const ISA::VestrelSourceOperandDesc* getSourceDescriptor(const MCInstrDesc& Desc, unsigned Role) {
  const ISA::VestrelOpcodeRecord* Record = getOpcodeRecord(Desc.getOpcode());
  // Wraps to a huge number for a role below FirstSource; the test of Role below rejects those
  // before Number is used.
  unsigned Number = Role - VestrelOperandRole::FirstSource;
  if (!Record || Role < VestrelOperandRole::FirstSource || Number >= Record->sourceDescCount) return nullptr;
  return &Record->sources()[Number];
}

bool getImmediateFirstSource(const MachineInstr& MI, const MachineOperand** Source) {
  // The opcode is tested first, so that source 0 is read only from a move. On false, `Source` is
  // left as it was.
  if (!isOneOf(MI.getOpcode(), MOV_I32, MOV_I64) || getSource(MI, 0).isReg()) return false;
  if (Source) *Source = &getSource(MI, 0);
  return true;
}

std::optional<unsigned> getSourceNumber(const MachineOperand& Operand) {
  const MachineInstr& MI = *Operand.getParent();
  if (!getOpcodeRecord(MI)) return std::nullopt;
  for (VestrelOperandCursor Cursor(MI.getDesc(), VestrelRoleGroup::Sources); !Cursor.atEnd(); Cursor.next()) {
    // Compares addresses, not contents, so an instruction that reads one register twice still gets
    // the right number for each use. Operand must therefore be the one inside the instruction, not
    // a copy.
    if (&MI.getOperand(Cursor.OperandIndex) == &Operand) return Cursor.getSourceNumber();
  }
  return std::nullopt;
}

// One memo a thread serves every function that the thread compiles: the compilers of a process do not share it, and
// a shader finds the answers that the shaders before it needed.
PipeClass getPipeField(const MachineInstr& MI) {
  thread_local PipeClassMemo Memo;
  // MI must already be in a function, because the features come from that function's subtarget.
  // They are looked up on each call and not kept with the thread.
  return Memo.classOf(MI, getSubtarget(*MI.getMF()).getIsaFeatures());
}

bool isEncodable(const MachineInstr& MI) { return getPipeField(MI) != PipeClass::None; }

PipeCounts PipeCounts::of(const MachineBasicBlock& Block) {
  // Instructions that run on either pipe, or on none, add to neither count. Iterating a block this
  // way visits a bundle as one instruction, so those inside it are not counted one by one.
  PipeCounts Counts;
  for (const MachineInstr& MI : Block) {
    PipeClass Class = getPipeField(MI);
    Counts.FmaOnly += Class == PipeClass::FmaOnly;
    Counts.AddOnly += Class == PipeClass::AddOnly;
  }
  return Counts;
}

void copyMachineOperand(MachineOperand& Destination, const MachineOperand& Source) {
  unsigned Flags = Source.getTargetFlags();
  switch (Source.getType()) {
    case MachineOperand::MO_Immediate: return Destination.ChangeToImmediate(Source.getImm(), Flags);
    case MachineOperand::MO_FrameIndex: return Destination.ChangeToFrameIndex(Source.getIndex(), Flags);
    case MachineOperand::MO_ExternalSymbol: return Destination.ChangeToES(Source.getSymbolName(), Flags);
    case MachineOperand::MO_GlobalAddress: return Destination.ChangeToGA(Source.getGlobal(), Source.getOffset(), Flags);
    case MachineOperand::MO_Register:
      Destination.ChangeToRegister(Source.getReg(), Source.isDef(), Source.isImplicit(), Source.isKill(),
                                   Source.isDead(), Source.isUndef(), Source.isDebug());
      // Has to come after ChangeToRegister, which clears the subregister index. That index shares
      // its storage with the target flags, which is why a register passes no Flags.
      return Destination.setSubReg(Source.getSubReg());
    // Other kinds, such as a basic block or a register mask, must not be passed in.
    default: QUOR_UNREACHABLE("an operand that is no source");
  }
}

}  // namespace llvm::Vestrel
