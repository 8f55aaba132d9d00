// The operands of machine instructions by role: the result, then each source followed by its modifiers, then the
// modifiers of the instruction. And the link from LLVM's opcodes to the instruction set's records.

#pragma once

#include <llvm/CodeGen/MachineInstr.h>

#include "compiler/target/machine/fau.h"
#include "compiler/target/machine/one_of.h"
#include "gpu/isa/modifier_slots.h"
#include "gpu/isa/opcodes.h"

#define GET_INSTRINFO_ENUM
#include "compiler/target/instr_info.inc"

namespace llvm::Vestrel {

using ISA::FamId;
using Mod = ISA::ModId;
using Modifiers = ISA::PackedModifierList;

enum OperandType : unsigned { OPERAND_SOURCE = MCOI::OPERAND_FIRST_TARGET, OPERAND_STAGING, OPERAND_MODIFIERS };

// What an operand is to its instruction, in the order in which the operands stand.
namespace VestrelOperandRole {
enum : unsigned {
  FirstResult = 1,
  SecondResult = 2,
  FirstSource = 3,                                                 // Source k is FirstSource + k,
  FirstSourceModifiers = FirstSource + ISA::kMaxSources,           // and its modifier word FirstSourceModifiers + k.
  InstructionModifiers = FirstSourceModifiers + ISA::kMaxSources,  // its last operand
  None,                                                            // the cursor has ended
};
}  // namespace VestrelOperandRole

// The roles that a cursor walks.
enum class VestrelRoleGroup : unsigned {
  Defs,
  Sources,
  DefsAndSources,
  InstrModifiers,
  SourceModifiers,
  AllModifiers,  // those of the sources, then the instruction's
  AllOperands,   // in operand order: each source is followed by its modifier word
  Finished,
};

// Whether `Opcode` is one of the target's own rather than one of LLVM's generic opcodes.
inline bool isTargetOpcode(unsigned Opcode) { return Opcode > TargetOpcode::GENERIC_OP_END; }

// Walks the operands of an instruction by role, from its description alone, so that it serves machine instructions
// and machine-code instructions alike. An instruction of the target has its results first, then each source followed
// by its modifier word, then the modifier word of the instruction; the operands of any other instruction are found
// by their operand types. Read `Role` and `OperandIndex` between steps; `Role` is `VestrelOperandRole::None` at the
// end.
struct VestrelOperandCursor {
  VestrelOperandCursor(const MCInstrDesc& Desc, VestrelRoleGroup Group);

  // To the first operand at or after `Wanted` that the group walks.
  void seek(unsigned Wanted);
  void next();
  // The role that follows once the operands of the current group are used up.
  void nextGroupRole();

  bool atEnd() const { return Role == VestrelOperandRole::None; }
  // Whether the description has a modifier word for the source under the cursor.
  bool hasSourceModifiers() const;
  // Whether the description ends in the instruction's modifier word.
  bool hasInstructionModifiers() const;
  // Of a source or of its modifier word.
  unsigned getSourceNumber() const {
    return Role < VestrelOperandRole::FirstSourceModifiers ? Role - VestrelOperandRole::FirstSource
                                                           : Role - VestrelOperandRole::FirstSourceModifiers;
  }

  const MCInstrDesc* Desc;
  uint16_t OperandIndex = 0;
  VestrelRoleGroup Group;
  unsigned Role;

 private:
  void end();
  bool isTargetInstruction() const;
  void seekSourceRole(unsigned Wanted);
  // Of an instruction without a record, for the source or modifier word in `Role`: finds its operand by operand type,
  // or goes on to the next role of the group.
  void advanceGroup();
  // Past the sources: the instruction's modifier word when the group has it, else the end.
  void seekNextGroup();
  void seekModifiers();
  // Of an instruction without a record: takes the operand under the cursor in role `Wanted` when it is a modifier
  // word, and ends otherwise.
  void acceptTargetOperand(unsigned Wanted);
};

// The index of the operand that plays `Role` in instructions of `Desc`; -1 when they have none, and for no role.
int getOperandIndex(const MCInstrDesc& Desc, unsigned Role);

// Nothing for a pseudo instruction or one of LLVM's own.
std::optional<ISA::Opcode> toIsaOpcode(unsigned Opcode);
unsigned fromIsaOpcode(ISA::Opcode Opcode);

// Null for a pseudo instruction or one of LLVM's own.
const ISA::VestrelOpcodeRecord* getOpcodeRecord(unsigned Opcode);
inline const ISA::VestrelOpcodeRecord* getOpcodeRecord(const MachineInstr& MI) {
  return getOpcodeRecord(MI.getOpcode());
}

// The class of an instruction, which the schedulers and passes test: the message that it sends, or none.
inline ISA::MessageKind getInstrClassCode(const MachineInstr& MI) {
  const ISA::VestrelOpcodeRecord* Record = getOpcodeRecord(MI);
  return Record ? Record->message : ISA::MessageKind::None;
}
inline bool isMessage(const MachineInstr& MI) { return getInstrClassCode(MI) != ISA::MessageKind::None; }

// The description of any opcode of the target, without a subtarget at hand.
const MCInstrDesc& getInstrDesc(unsigned Opcode);

// The modifier slot of `Role` (a source's modifier operand, or the instruction's) of an opcode of the GPU.
ISA::VestrelModifierRef getModifierSlotRef(unsigned Opcode, unsigned Role);

// What the source in `Role` (`VestrelOperandRole::FirstSource` and the five after it) of an instruction of the target
// accepts; null for any other role, for a source that the opcode lacks and for an opcode without a record.
const ISA::VestrelSourceOperandDesc* getSourceDescriptor(const MCInstrDesc& Desc, unsigned Role);

// 0 for an instruction without a record.
inline unsigned getSourceCount(const MachineInstr& MI) {
  const ISA::VestrelOpcodeRecord* Record = getOpcodeRecord(MI);
  return Record ? Record->sourceDescCount : 0;
}

// An instruction with a record gives each source two operands, its value and its modifier word.
inline constexpr unsigned OperandsPerSource = 2;

// What the description of an instruction of the target says of its sources, without a cursor: source k stands at
// getSourceIndex, followed by its modifier word where one fits before the instruction's own, its last operand.
inline unsigned getDescribedSourceCount(const MCInstrDesc& Desc) {
  const unsigned Results = Desc.getNumDefs(), Operands = Desc.getNumOperands();
  return Operands <= Results + 1 ? 0 : std::min<unsigned>(ISA::kMaxSources, (Operands - Results) / OperandsPerSource);
}
inline bool hasDescribedSourceModifiers(const MCInstrDesc& Desc, unsigned Source) {
  return Desc.getNumDefs() + OperandsPerSource * Source + 2 < Desc.getNumOperands();
}
inline bool hasDescribedInstructionModifiers(const MCInstrDesc& Desc) {
  return Desc.getNumOperands() > Desc.getNumDefs();
}

inline unsigned getSourceIndex(const MachineInstr& MI, unsigned Source) {
  return MI.getDesc().getNumDefs() + OperandsPerSource * Source;
}
inline unsigned getModifiersIndex(const MachineInstr& MI) { return MI.getDesc().getNumOperands() - 1; }

// Whether the branch tests a half or a word of its first source against a condition. Of this instruction set's, the
// branch on a half is the only one.
inline bool isConditionOpcode(unsigned Opcode) { return Opcode == BRANCHZ_I16; }

// Whether `MI` is a move of something other than a register, such as a constant or a symbol; if so, `Source`, when
// given, points to what it moves.
bool getImmediateFirstSource(const MachineInstr& MI, const MachineOperand** Source = nullptr);

// Which source `Operand` is; nothing for any other operand.
std::optional<unsigned> getSourceNumber(const MachineOperand& Operand);

inline MachineOperand& getSource(MachineInstr& MI, unsigned Source) {
  return MI.getOperand(getSourceIndex(MI, Source));
}
inline const MachineOperand& getSource(const MachineInstr& MI, unsigned Source) {
  return MI.getOperand(getSourceIndex(MI, Source));
}

inline Modifiers getSourceModifiers(const MachineInstr& MI, unsigned Source) {
  return Modifiers::from_bits(MI.getOperand(getSourceIndex(MI, Source) + 1).getImm());
}
inline void setSourceModifiers(MachineInstr& MI, unsigned Source, Modifiers List) {
  MI.getOperand(getSourceIndex(MI, Source) + 1).setImm(List.bits());
}

inline Modifiers getModifiers(const MachineInstr& MI) {
  return Modifiers::from_bits(MI.getOperand(getModifiersIndex(MI)).getImm());
}
inline void setModifiers(MachineInstr& MI, Modifiers List) { MI.getOperand(getModifiersIndex(MI)).setImm(List.bits()); }

// Whether the GPU has `MI`, as it is or as its twin on the other pipe, with the modifiers that it carries.
bool isEncodable(const MachineInstr& MI);

// The pipes on which the GPU can run an instruction. None for a pseudo instruction.
enum class PipeClass { None, FmaOnly, AddOnly, Either };
PipeClass getPipeField(const MachineInstr& MI);

struct PipeCounts {
  int FmaOnly = 0;
  int AddOnly = 0;

  static PipeCounts of(const MachineBasicBlock& Block);
};

// Makes `Destination`, which stays in its instruction, a copy of `Source`.
void copyMachineOperand(MachineOperand& Destination, const MachineOperand& Source);

}  // namespace llvm::Vestrel
