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

}  // namespace

std::optional<ISA::Opcode> toIsaOpcode(unsigned Opcode) { return IsaOfOpcode[Opcode]; }

unsigned fromIsaOpcode(ISA::Opcode Opcode) { return OpcodeOfIsa[unsigned(Opcode)]; }

const ISA::VestrelOpcodeRecord* getOpcodeRecord(unsigned Opcode) {
  return IsaOfOpcode[Opcode] ? &ISA::getOpcodeRecord(*IsaOfOpcode[Opcode]) : nullptr;
}

std::optional<unsigned> getSourceNumber(const MachineOperand& Operand) {
  const MachineInstr& MI = *Operand.getParent();
  for (unsigned Source = 0; Source < getSourceCount(MI); ++Source) {
    if (&getSource(MI, Source) == &Operand) return Source;
  }
  return std::nullopt;
}

PipeClass getPipeClass(const MachineInstr& MI) {
  std::optional<ISA::Opcode> Opcode = toIsaOpcode(MI.getOpcode());
  if (!Opcode) return PipeClass::None;
  SmallVector<Modifiers, ISA::kMaxSources> OfSources;
  for (unsigned Source = 0; Source < getSourceCount(MI); ++Source) OfSources.push_back(getSourceModifiers(MI, Source));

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
