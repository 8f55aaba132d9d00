#include "compiler/target/machine/instruction_builder.h"

#include "compiler/target/machine/register_info.h"

namespace llvm::Vestrel {

Source::Source(const MachineOperand& From, Modifiers Applied) : Operand(From), Applied(Applied) {
  if (!From.isReg()) return;
  Operand = MachineOperand::CreateReg(From.getReg(), /*isDef=*/false, /*isImp=*/false, /*isKill=*/false,
                                      /*isDead=*/false, From.isUndef(), /*isEarlyClobber=*/false, From.getSubReg());
}

MachineInstrBuilder VestrelMIBuilder::build(unsigned Opcode, Register Result, ArrayRef<Source> Sources,
                                            Modifiers List) const {
  const MCInstrDesc& Description = getFunction().getSubtarget().getInstrInfo()->get(Opcode);
  MachineInstrBuilder MI = BuildMI(*Block, Position, DL, Description);
  if (Description.getNumDefs()) MI.addDef(Result);
  for (size_t Number = 0; Number < getOpcodeRecord(Opcode)->sources.size(); ++Number) {
    addSourceWithModifier(MI, Number < Sources.size() ? Sources[Number] : Source(0));
  }
  return MI.addImm(List.bits());
}

void VestrelMIBuilder::addSourceWithModifier(MachineInstrBuilder& MI, const Source& Next) {
  MI.add(Next.Operand).addImm(Next.Applied.bits());
}

Source VestrelMIBuilder::emit(unsigned Opcode, ArrayRef<Source> Sources, Modifiers List) const {
  Register Result = getFunction().getRegInfo().createVirtualRegister(&GPRegsRegClass);
  build(Opcode, Result, Sources, List);
  return Result;
}

Register VestrelMIBuilder::buildNewPair64(const Source& Low, const Source& High) const {
  MachineFunction& MF = getFunction();
  Register Pair = MF.getRegInfo().createVirtualRegister(&GP64RegsRegClass);
  BuildMI(*Block, Position, DL, MF.getSubtarget().getInstrInfo()->get(TargetOpcode::REG_SEQUENCE), Pair)
      .add(Low.Operand)
      .addImm(subreg_0)
      .add(High.Operand)
      .addImm(subreg_1);
  return Pair;
}

}  // namespace llvm::Vestrel
