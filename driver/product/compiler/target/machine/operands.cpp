#include "compiler/target/machine/operands.h"

#include "compiler/target/machine/subtarget.h"

namespace llvm::Vestrel {
namespace {

// By the instruction set's opcode.
constexpr uint16_t OpcodeOfIsa[] = {
#define QUOR_OPCODE(Name) Name,
#include "gpu/isa/opcodes.def"
#undef QUOR_OPCODE
};

constexpr auto IsaOfOpcode = [] {
  std::array<std::optional<ISA::Opcode>, INSTRUCTION_LIST_END> Table;
  for (unsigned Opcode = 0; Opcode < std::size(OpcodeOfIsa); ++Opcode) Table[OpcodeOfIsa[Opcode]] = ISA::Opcode(Opcode);
  return Table;
}();

// The roles [First, End) that a mode walks, by mode.
struct ModeRoles {
  unsigned First, End;
};
constexpr ModeRoles RolesOfMode[] = {
    {OperandRole::FirstResult, OperandRole::FirstSource},
    {OperandRole::FirstSource, OperandRole::FirstSourceModifiers},
    {OperandRole::FirstResult, OperandRole::FirstSourceModifiers},
    {OperandRole::InstructionModifiers, OperandRole::None},
    {OperandRole::FirstSourceModifiers, OperandRole::InstructionModifiers},
    {OperandRole::FirstSourceModifiers, OperandRole::None},
    {OperandRole::FirstResult, OperandRole::InstructionModifiers},
    {0, 0},
};

const ModeRoles& rolesOf(CursorMode Mode) { return RolesOfMode[unsigned(Mode)]; }

bool isResultRole(unsigned Role) { return Role == OperandRole::FirstResult || Role == OperandRole::SecondResult; }
bool isSourceRole(unsigned Role) {
  return Role >= OperandRole::FirstSource && Role < OperandRole::InstructionModifiers;
}
bool isSourceModifiersRole(unsigned Role) {
  return Role >= OperandRole::FirstSourceModifiers && Role < OperandRole::InstructionModifiers;
}

bool isSourceType(uint8_t Type) { return Type == OPERAND_SOURCE || Type == OPERAND_STAGING; }

}  // namespace

VestrelOperandCursor::VestrelOperandCursor(const MCInstrDesc& Desc, CursorMode Mode)
    : Desc(&Desc), Mode(Mode), Role(rolesOf(Mode).First) {
  seek(Role);
}

void VestrelOperandCursor::end() {
  Mode = CursorMode::Ended;
  Role = OperandRole::None;
}

bool VestrelOperandCursor::isTargetInstruction() const { return Desc->getOpcode() > TargetOpcode::GENERIC_OP_END; }

void VestrelOperandCursor::nextGroupRole() {
  if (isOneOf(Mode, CursorMode::Results, CursorMode::Sources, CursorMode::InstructionModifiers,
              CursorMode::SourceModifiers)) {
    Role = OperandRole::None;
  } else if (isResultRole(Role)) {
    Role = OperandRole::FirstSource;
  } else if (!isSourceRole(Role) || Mode == CursorMode::ResultsThenSources) {
    Role = OperandRole::None;
  } else {
    Role = OperandRole::InstructionModifiers;
  }
}

void VestrelOperandCursor::seek(unsigned Wanted) {
  unsigned Results = Desc->getNumDefs();
  if (Desc->getNumOperands() == 0 || Wanted == OperandRole::None) return end();
  if (isResultRole(Wanted)) {
    OperandIndex = std::min(Wanted - OperandRole::FirstResult, Results);
    if (OperandIndex < Results) {
      Role = Wanted;
      return;
    }
    nextGroupRole();
    Wanted = Role;
  }
  if (Results == Desc->getNumOperands()) return end();
  if (isSourceRole(Wanted)) return seekSourceRole(Wanted);
  if (Wanted == OperandRole::InstructionModifiers) return seekModifiers();
  end();
}

void VestrelOperandCursor::seekSourceRole(unsigned Wanted) {
  Role = Wanted;
  unsigned Number = getSourceNumber();
  unsigned Last = Desc->getNumOperands() - 1;
  std::optional<unsigned> Index;
  if (isTargetInstruction()) {
    Index = Desc->getNumDefs() + 2 * Number + isSourceModifiersRole(Wanted);
  } else {
    // The source of that number, and the modifier word right after it.
    unsigned Found = 0;
    for (unsigned Operand = Desc->getNumDefs(); Operand < Last && !Index; ++Operand) {
      if (!isSourceType(Desc->OpInfo[Operand].OperandType) || Found++ != Number) continue;
      if (!isSourceModifiersRole(Wanted)) {
        Index = Operand;
      } else if (Desc->OpInfo[Operand + 1].OperandType == OPERAND_MODIFIERS) {
        Index = Operand + 1;
      }
    }
  }
  if (Index && *Index < Last) {
    OperandIndex = *Index;
    return;
  }
  nextGroupRole();
  if (Role == OperandRole::InstructionModifiers) return seekModifiers();
  end();
}

void VestrelOperandCursor::seekModifiers() {
  unsigned Last = Desc->getNumOperands() - 1;
  if (!isTargetInstruction() && Desc->OpInfo[Last].OperandType != OPERAND_MODIFIERS) return end();
  OperandIndex = Last;
  Role = OperandRole::InstructionModifiers;
}

void VestrelOperandCursor::next() {
  unsigned Results = Desc->getNumDefs();
  if (isResultRole(Role)) {
    if (++OperandIndex == Results) {
      nextGroupRole();
      return seek(Role);
    }
    ++Role;
    if (Mode != CursorMode::Everything && Role == rolesOf(Mode).End) end();
    return;
  }
  if (!isSourceRole(Role)) return end();
  unsigned Following;
  if (Mode == CursorMode::Everything) {
    Following = !isSourceModifiersRole(Role)                    ? Role + ISA::kMaxSources
                : Role + 1 == OperandRole::InstructionModifiers ? OperandRole::InstructionModifiers
                                                                : Role - ISA::kMaxSources + 1;
  } else {
    Following = Role + 1 == rolesOf(Mode).End ? OperandRole::None : Role + 1;
  }
  if (!isTargetInstruction()) return seek(Following);
  OperandIndex += Mode == CursorMode::Everything ? 1 : 2;
  Role = Following;
  if (OperandIndex >= Desc->getNumOperands() - 1) {
    // The sources are used up. After the last of all possible sources the role is already the instruction's
    // modifier word, or the end, and needs no group decided.
    if (isSourceRole(Role)) nextGroupRole();
    seek(Role);
  } else if (Role == OperandRole::None) {
    end();
  }
}

std::optional<ISA::Opcode> toIsaOpcode(unsigned Opcode) { return IsaOfOpcode[Opcode]; }

unsigned fromIsaOpcode(ISA::Opcode Opcode) { return OpcodeOfIsa[unsigned(Opcode)]; }

const ISA::VestrelOpcodeRecord* getOpcodeRecord(unsigned Opcode) {
  return IsaOfOpcode[Opcode] ? &ISA::getOpcodeRecord(*IsaOfOpcode[Opcode]) : nullptr;
}

std::optional<unsigned> getSourceNumber(const MachineOperand& Operand) {
  const MachineInstr& MI = *Operand.getParent();
  if (!getOpcodeRecord(MI)) return std::nullopt;
  for (VestrelOperandCursor Cursor(MI.getDesc(), CursorMode::Sources); !Cursor.atEnd(); Cursor.next()) {
    if (&MI.getOperand(Cursor.OperandIndex) == &Operand) return Cursor.getSourceNumber();
  }
  return std::nullopt;
}

PipeClass getPipeClass(const MachineInstr& MI) {
  std::optional<ISA::Opcode> Opcode = toIsaOpcode(MI.getOpcode());
  if (!Opcode) return PipeClass::None;
  SmallVector<Modifiers, ISA::kMaxSources> OfSources;
  for (VestrelOperandCursor Cursor(MI.getDesc(), CursorMode::SourceModifiers); !Cursor.atEnd(); Cursor.next())
    OfSources.push_back(Modifiers::from_bits(MI.getOperand(Cursor.OperandIndex).getImm()));

  auto RunsOn = [&](ISA::Pipe Pipe) {
    std::optional<ISA::Opcode> Form = ISA::formOnPipe(*Opcode, Pipe, getSubtarget(*MI.getMF()).getIsaFeatures());
    return Form && ISA::checkCombination(*Form, {OfSources.data(), OfSources.size()}, getModifiers(MI));
  };
  if (RunsOn(ISA::Pipe::Fma)) return RunsOn(ISA::Pipe::Add) ? PipeClass::Either : PipeClass::FmaOnly;
  return RunsOn(ISA::Pipe::Add) ? PipeClass::AddOnly : PipeClass::None;
}

bool isEncodable(const MachineInstr& MI) { return getPipeClass(MI) != PipeClass::None; }

PipeCounts PipeCounts::of(const MachineBasicBlock& Block) {
  PipeCounts Counts;
  for (const MachineInstr& MI : Block) {
    PipeClass Class = getPipeClass(MI);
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
    case MachineOperand::MO_TargetIndex:
      return Destination.ChangeToTargetIndex(Source.getIndex(), Source.getOffset(), Flags);
    case MachineOperand::MO_GlobalAddress: return Destination.ChangeToGA(Source.getGlobal(), Source.getOffset(), Flags);
    case MachineOperand::MO_Register:
      Destination.ChangeToRegister(Source.getReg(), Source.isDef(), Source.isImplicit(), Source.isKill(),
                                   Source.isDead(), Source.isUndef(), Source.isDebug());
      return Destination.setSubReg(Source.getSubReg());
    default: QUOR_UNREACHABLE("an operand that is no source");
  }
}

}  // namespace llvm::Vestrel
