// Which instructions the register allocator may repeat where their value is needed, instead of spilling it: a move, and
// a read of attribute memory that cannot change while the shader runs.

#include <llvm/CodeGen/MachineRegisterInfo.h>
#include <llvm/CodeGen/TargetInstrInfo.h>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

class Rematerialization : public OneBlockFunction {
 protected:
  Register newWord() { return newRegister(GPRegsRegClass); }

  // A message with three register sources, reading memory of the kind that `Access` tells.
  MachineInstr& buildRead(unsigned Opcode, MachineMemOperand::Flags Access) {
    MachineInstr& MI = VestrelMIBuilder(*Block, Block->end())
                           .begin(Opcode)
                           .addDef(newWord())
                           .addSource(newWord())
                           .addSource(newWord())
                           .addSource(newWord())
                           .finish();
    MI.addMemOperand(*MF, MF->getMachineMemOperand(MachinePointerInfo(), MachineMemOperand::MOLoad | Access,
                                                   LLT::scalar(32), Align(4)));
    return MI;
  }

  bool isRematerializable(const MachineInstr& MI) const {
    return MF->getSubtarget().getInstrInfo()->isTriviallyReMaterializable(MI, nullptr);
  }
};

TEST_F(Rematerialization, OnlyReadsOfUnchangingAttributeMemoryAreRepeated) {
  const auto Unchanging = MachineMemOperand::MOInvariant | MachineMemOperand::MODereferenceable;
  struct Case {
    unsigned Opcode;
    MachineMemOperand::Flags Access;
    bool Repeated;
  };
  const Case Cases[] = {
      {LD_ATTR, Unchanging, true},
      {LD_ATTR, MachineMemOperand::MOInvariant, false},
      {LD_ATTR, MachineMemOperand::MONone, false},
      {LOAD_I32, Unchanging, false},
  };
  for (const Case& Each : Cases) {
    const MachineInstr& MI = buildRead(Each.Opcode, Each.Access);
    EXPECT_EQ(isRematerializable(MI), Each.Repeated)
        << MF->getSubtarget().getInstrInfo()->getName(Each.Opcode).str() << " flags " << unsigned(Each.Access);
  }
}

TEST_F(Rematerialization, AMoveOfAConstantIsStillRepeated) {
  MachineInstr& Move = *VestrelMIBuilder(*Block, Block->end()).build(MOV_I32, newWord(), {7});
  EXPECT_TRUE(isRematerializable(Move));
}

}  // namespace
}  // namespace llvm::Vestrel
