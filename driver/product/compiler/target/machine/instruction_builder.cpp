// The builder of machine instructions as expressions: operands read from other instructions, and results of a new
// virtual register of the class that the instruction's description gives.

#include "compiler/target/machine/instruction_builder.h"

#include "compiler/target/machine/register_info.h"

namespace llvm::Vestrel {
namespace {

// The operand that reads what `From` names, without the flags that it has in its own instruction.
MachineOperand readOf(const MachineOperand& From) {
  // Immediates, blocks, frame indices and other non-register operands have no liveness flags to
  // shed, so they are copied whole.
  if (!From.isReg()) return From;
  // A kill flag describes the place of the original read; carried to a new place, it could end the
  // register's life before a later use. Undef is kept because it says that the value itself does
  // not matter. A result operand becomes a plain read here.
  return MachineOperand::CreateReg(From.getReg(), /*isDef=*/false, /*isImp=*/false, /*isKill=*/false,
                                   /*isDead=*/false, From.isUndef(), /*isEarlyClobber=*/false, From.getSubReg());
}

// The class of a word or a pair result, which the builder makes itself; null for a result of any other class.
const TargetRegisterClass* getNewResultClass(const MCInstrDesc& Description) {
  if (!Description.getNumDefs()) return nullptr;
  // Operand 0 is the first result. A framework instruction such as REG_SEQUENCE names no class for
  // it and falls to the default.
  switch (Description.OpInfo[0].RegClass) {
    case GPRegsRegClassID: return &GPRegsRegClass;
    case GP64RegsRegClassID: return &GP64RegsRegClass;
    default: return nullptr;
  }
}

}  // namespace

Source::Source(const MachineOperand& From, Modifiers Applied) : Operand(readOf(From)), Applied(Applied) {}

VestrelMIBuilder::Open::Open(MachineInstrBuilder MI, uint32_t Flags) : MI(MI), Flags(Flags) {
  if (isTargetOpcode(MI->getOpcode()))
    SourceCount = getDescribedSourceCount(MI->getDesc());
  else
    Cursor.emplace(MI->getDesc(), VestrelRoleGroup::Sources);
}

VestrelMIBuilder::Open& VestrelMIBuilder::Open::addDef(Register Result) {
  MI.addDef(Result);
  return *this;
}

void VestrelMIBuilder::Open::addSourceModifiers(Modifiers List) {
  if (Cursor) {
    // Operands beyond the described sources, such as the variable tail of a PHI, get no modifier
    // word.
    if (Cursor->atEnd()) return;
    if (Cursor->hasSourceModifiers()) MI.addImm(List.bits());
    // The cursor moves on even when the source has no modifier word, so that it stays in step with
    // the operands appended.
    Cursor->next();
    return;
  }
  if (NextSource == SourceCount) return;
  // The lookup goes by source number, so the results in front do not shift it.
  if (hasDescribedSourceModifiers(MI->getDesc(), NextSource)) MI.addImm(List.bits());
  ++NextSource;
}

VestrelMIBuilder::Open& VestrelMIBuilder::Open::addSourceOperand(const MachineOperand& Operand, Modifiers List) {
  MI.add(readOf(Operand));
  addSourceModifiers(List);
  return *this;
}

VestrelMIBuilder::Open& VestrelMIBuilder::Open::addSourceWord(Register Pair, unsigned Index, Modifiers List) {
  MI.addReg(Pair, 0, Index);
  addSourceModifiers(List);
  return *this;
}

VestrelMIBuilder::Open& VestrelMIBuilder::Open::addSourceLow(Register Pair, Modifiers List) {
  return addSourceWord(Pair, subreg_0, List);
}

VestrelMIBuilder::Open& VestrelMIBuilder::Open::addSourceHigh(Register Pair, Modifiers List) {
  return addSourceWord(Pair, subreg_1, List);
}

VestrelMIBuilder::Open& VestrelMIBuilder::Open::addSourceImm(uint64_t Value, Modifiers List) {
  MI.addImm(Value);
  addSourceModifiers(List);
  return *this;
}

MachineInstr& VestrelMIBuilder::Open::finish(Modifiers List) {
  // This word closes the explicit operands, so every source must have been appended by now.
  if (Cursor ? Cursor->hasInstructionModifiers() : hasDescribedInstructionModifiers(MI->getDesc()))
    MI.addImm(List.bits());
  // Insertion inside a bundle has already set the bits that tie the instruction to its neighbours.
  // They are kept, and the builder's flags replace the rest.
  MI->setFlags((MI->getFlags() & BundleFlags) | Flags);
  return *MI;
}

MachineInstr& VestrelMIBuilder::Open::finishWithBlock(MachineBasicBlock* Target, Modifiers List) {
  return addSourceOperand(MachineOperand::CreateMBB(Target)).finish(List);
}

VestrelMIBuilder::Open VestrelMIBuilder::begin(unsigned Opcode) const {
  const MCInstrDesc& Description = getFunction().getSubtarget().getInstrInfo()->get(Opcode);
  // The instruction enters the block at once, still without operands. Position stays put, so
  // successive instructions stand in the order of their begin calls.
  return Open(BuildMI(*Block, Position, DL, Description), InstructionFlags);
}

VestrelMIBuilder::Open VestrelMIBuilder::beginWithNewDef(unsigned Opcode, Register& Result) const {
  Open Instruction = begin(Opcode);
  // Without a class here, Result must already hold a register that the caller chose.
  if (const TargetRegisterClass* Class = getNewResultClass(Instruction.MI->getDesc())) {
    Result = getFunction().getRegInfo().createVirtualRegister(Class);
  }
  return Instruction.addDef(Result);
}

MachineInstr& VestrelMIBuilder::finishWithSources(Open Instruction, unsigned Opcode, ArrayRef<Source> Sources,
                                                  Modifiers List) {
  // The opcode needs a record, so framework opcodes are written through begin instead.
  const size_t Count = getOpcodeRecord(Opcode)->sourceDescCount;
  for (size_t Number = 0; Number < Count; ++Number) {
    // An opcode of three sources given two gets an immediate 0 without modifiers as its third;
    // sources beyond the count are ignored.
    Instruction.addSource(Number < Sources.size() ? Sources[Number] : Source(0));
  }
  return Instruction.finish(List);
}

MachineInstrBuilder VestrelMIBuilder::build(unsigned Opcode, Register Result, ArrayRef<Source> Sources,
                                            Modifiers List) const {
  Open Instruction = begin(Opcode);
  if (Instruction.MI->getDesc().getNumDefs()) Instruction.addDef(Result);
  MachineInstr& MI = finishWithSources(Instruction, Opcode, Sources, List);
  // The caller can still append implicit or memory operands, which follow the modifier word.
  return MachineInstrBuilder(getFunction(), MI);
}

Source VestrelMIBuilder::emit(unsigned Opcode, ArrayRef<Source> Sources, Modifiers List) const {
  Open Instruction = begin(Opcode);
  // Unlike build, this adds a result unconditionally, so the opcode must define one.
  const TargetRegisterClass* Class = getNewResultClass(Instruction.MI->getDesc());
  const Register Result = getFunction().getRegInfo().createVirtualRegister(Class ? Class : &GPRegsRegClass);
  finishWithSources(Instruction.addDef(Result), Opcode, Sources, List);
  return Result;
}

Register VestrelMIBuilder::buildNewPair64(const Source& Low, const Source& High) const {
  Register Pair = getFunction().getRegInfo().createVirtualRegister(&GP64RegsRegClass);
  // REG_SEQUENCE takes pairs of a value and the sub-register index that it fills. It has no
  // modifier words, so modifiers on Low or High are dropped.
  beginWithNewDef(TargetOpcode::REG_SEQUENCE, Pair)
      .addSource(Low)
      .addSourceImm(subreg_0)
      .addSource(High)
      .addSourceImm(subreg_1)
      .finish();
  return Pair;
}

MachineInstr& VestrelMIBuilder::buildPhi2(Register Result, const Source& First, MachineBasicBlock* FirstBlock,
                                          const Source& Second, MachineBasicBlock* SecondBlock) const {
  // PHIs must lead their block, so the builder has to stand there. Modifiers on First and Second
  // are dropped, as a PHI has no place for them.
  return begin(TargetOpcode::PHI)
      .addDef(Result)
      .addSource(First)
      .addSourceOperand(MachineOperand::CreateMBB(FirstBlock))
      .addSource(Second)
      .addSourceOperand(MachineOperand::CreateMBB(SecondBlock))
      .finish();
}

}  // namespace llvm::Vestrel
