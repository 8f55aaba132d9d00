// The custom inserter: the expansions that branch write every block as the instruction that they replace.

#include <llvm/CodeGen/MachineInstrBuilder.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>
#include <llvm/CodeGen/TargetInstrInfo.h>
#include <llvm/CodeGen/TargetLowering.h>
#include <llvm/CodeGen/TargetSubtargetInfo.h>

#include "compiler/target/expansion/expansions.h"
#include "compiler/target/lowering/wide_division_steps.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

class CustomInserter : public EmptyFunction {
 protected:
  Register newRegister(const TargetRegisterClass& Class) { return MF->getRegInfo().createVirtualRegister(&Class); }

  // An EXPAND of the routine for `What` on `Type`, with operands of `Operands` words each.
  MachineInstr& buildExpand(Operation What, MVT Type, ArrayRef<unsigned> Operands) {
    std::optional<unsigned> Routine = findExpansion(What, Type, Type);
    EXPECT_TRUE(Routine);
    MachineInstrBuilder MI =
        BuildMI(*Block, Block->end(), DebugLoc(), getInstrInfo().get(EXPAND), newRegister(GPRegsRegClass))
            .addImm(Routine.value_or(0));
    for (unsigned Words : Operands) MI.addReg(newRegister(*getRegClassOfWords(Words)));
    return *MI;
  }

  MachineInstr& buildWideDivision(WideDivisionForm Form) {
    return *BuildMI(*Block, Block->end(), DebugLoc(), getInstrInfo().get(DIVREM_I64), newRegister(GP64RegsRegClass))
                .addReg(newRegister(GP64RegsRegClass))
                .addReg(newRegister(GP64RegsRegClass))
                .addImm(Form.bits());
  }

  const TargetInstrInfo& getInstrInfo() const { return *MF->getSubtarget().getInstrInfo(); }

  MachineBasicBlock* Block = nullptr;
};

TEST_F(CustomInserter, EveryInstructionOfAnExpansionTakesTheFlagsOfThePseudoInEachOfItsBlocks) {
  struct Case {
    const char* Name;
    std::optional<Operation> What;  // none: the 64-bit division
    MVT Type;
    std::vector<unsigned> Operands;  // their words
  } Cases[] = {
      {"division", ISD::UDIV, MVT::i32, {1, 1}},
      {"remainder", ISD::FREM, MVT::f32, {1, 1}},
      {"sine", Intr::Sin, MVT::f32, {1, 4}},  // the argument, and the words of 2/pi
      {"wide division", std::nullopt, MVT::i64, {2, 2}},
  };
  constexpr MachineInstr::MIFlag Flag = MachineInstr::FmNoNans;
  for (const Case& Row : Cases) {
    MF = createMachineFunction(Row.Name);
    Block = MF->CreateMachineBasicBlock();
    MF->push_back(Block);
    MachineInstr& Pseudo =
        Row.What ? buildExpand(*Row.What, Row.Type, Row.Operands) : buildWideDivision({.IsSigned = true});
    Pseudo.setFlag(Flag);
    MF->getSubtarget().getTargetLowering()->EmitInstrWithCustomInserter(Pseudo, Block);

    EXPECT_GT(MF->size(), 1u) << Row.Name << ": the expansion branches";
    for (const MachineBasicBlock& Each : *MF) {
      for (const MachineInstr& MI : Each) {
        // A PHI is no instruction of the GPU.
        if (MI.isPHI()) continue;
        EXPECT_TRUE(MI.getFlag(Flag)) << Row.Name << ", block " << Each.getNumber() << ": "
                                      << getInstrInfo().getName(MI.getOpcode()).str();
      }
    }
  }
}

}  // namespace
}  // namespace llvm::Vestrel
