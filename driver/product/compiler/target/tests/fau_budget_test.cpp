// Two values may be asked to share a slot of the fast-access uniforms only when a slot can hold both and the
// instruction can read them from it.

#include "compiler/target/machine/fau_budget.h"
#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

// Checks which pairs of operand values may be brought together in one slot for an instruction to
// read. Each row of a table names an opcode, the values and whether constants may be placed; the
// fixture builds an instruction of that opcode, and the check's answer is compared with the row's.
class FauPairs : public OneBlockFunction {
 protected:
  // The sources are fresh registers, not the row's values, which reach the check separately. The
  // register class has to follow the opcode: 64-bit registers for IADD_I64, 32-bit ones otherwise.
  const MachineInstr* build(unsigned Opcode) {
    const TargetRegisterClass& Class = Opcode == IADD_I64 ? GP64RegsRegClass : GPRegsRegClass;
    return VestrelMIBuilder(*Block, Block->end())
        .build(Opcode, newRegister(Class), {Source(newRegister(Class)), Source(newRegister(Class))});
  }
};

VestrelConstRead slotWord(unsigned Byte) { return VestrelConstRead::fromOperand(FauWord::atByte(Byte).toOperand()); }
VestrelConstRead constant(int64_t Value) { return VestrelConstRead::fromOperand(MachineOperand::CreateImm(Value)); }
// Built from a symbol operand just as a uniform word is, so only the slot it names sets it apart.
VestrelConstRead laneId() { return VestrelConstRead::fromOperand(FauWord{ISA::FauSlot::LaneId}.toOperand()); }

TEST_F(FauPairs, AreTwoSlotWordsOrASlotWordAndAPlaceableConstant) {
  struct Case {
    const char* Name;
    unsigned Opcode;
    SmallVector<VestrelConstRead, 3> Values;
    bool MayPlaceConstants;
    bool Admitted;
  };
  // Slots are 8 bytes, so bytes 0 and 20 are the low word of slot 0 and the high word of slot 2.
  // The rows with word 4 before constant 7 differ only in `MayPlaceConstants`, which decides the
  // answer.
  const Case Cases[] = {
      {"two words of slots", IADD_I32, {slotWord(0), slotWord(20)}, false, true},
      {"a word and a constant", IADD_I32, {slotWord(4), constant(7)}, true, true},
      {"a constant and a word", IADD_I32, {constant(7), slotWord(4)}, true, true},
      {"a constant where none may be placed", IADD_I32, {slotWord(4), constant(7)}, false, false},
      {"two constants", IADD_I32, {constant(1), constant(2)}, true, false},
      {"a special value", IADD_I32, {slotWord(0), laneId()}, true, false},
      {"one value", IADD_I32, {slotWord(0)}, true, false},
      {"three values", IADD_I32, {slotWord(0), slotWord(8), constant(3)}, true, false},
      {"an instruction of a 64-bit clause", IADD_I64, {slotWord(0), slotWord(20)}, true, false},
  };
  for (const Case& Each : Cases)
    EXPECT_EQ(checkFAUPair({build(Each.Opcode)}, Each.Values, Each.MayPlaceConstants), Each.Admitted) << Each.Name;
}

}  // namespace
}  // namespace llvm::Vestrel
