// A move of a constant whose register is left with one use in another block goes to the top of that block. A debug use
// is a use like any other beside another: it keeps the move where it is. A move left with no use but debug ones goes,
// as one left with none does, and its debug values are marked for removal.

#include <llvm/CodeGen/MachineModuleInfo.h>
#include <llvm/CodeGen/TargetInstrInfo.h>
#include <llvm/IR/LegacyPassManager.h>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

enum class DebugUse { None, InDefiningBlock, InOtherBlock };

enum class Outcome { Stays, Sinks, Goes };

struct SinkCase {
  const char* Name;
  DebugUse Debug;
  bool KeepsOtherReader;  // a copy to a physical register in the other block, which takes no constant
  Outcome Move;
};

class GlobalConstProp : public EmptyFunction, public testing::WithParamInterface<SinkCase> {
 protected:
  // First: Value = MOV 5; a sum of Input and Value, which takes the constant. Second, its successor: the other reader
  // when the case has one. The debug use is in the block that the case says.
  void run(const SinkCase& Case) {
    legacy::PassManager Manager;
    Manager.add(new MachineModuleInfoWrapperPass(Machine.get()));
    Manager.add(new TestStep<0>([&](MachineFunction& Function) { fill(Function, Case); }));
    Manager.add(createVestrelGlobalConstPropPass());
    Manager.add(new TestStep<1>([&](MachineFunction&) { check(Case); }));
    Manager.run(*M);
  }

  void fill(MachineFunction& Function, const SinkCase& Case) {
    MachineRegisterInfo& Registers = Function.getRegInfo();
    const TargetInstrInfo& Info = *Function.getSubtarget().getInstrInfo();
    First = Function.CreateMachineBasicBlock();
    Second = Function.CreateMachineBasicBlock();
    Function.push_back(First);
    Function.push_back(Second);
    First->addSuccessor(Second);
    Register Input = Registers.createVirtualRegister(&GPRegsRegClass);
    Value = Registers.createVirtualRegister(&GPRegsRegClass);
    BuildMI(*First, First->end(), DebugLoc(), Info.get(TargetOpcode::IMPLICIT_DEF), Input);
    VestrelMIBuilder B(*First, First->end());
    Move = B.build(MOV_I32, Value, {Source(5u)});
    B.build(IADD_I32, Registers.createVirtualRegister(&GPRegsRegClass), {Source(Input), Source(Value)});
    if (Case.Debug != DebugUse::None) {
      MachineBasicBlock* Place = Case.Debug == DebugUse::InDefiningBlock ? First : Second;
      DebugValue = BuildMI(*Place, Place->end(), DebugLoc(), Info.get(TargetOpcode::DBG_VALUE))
                       .addReg(Value, RegState::Debug)
                       .addReg(0, RegState::Debug)
                       .addMetadata(nullptr)
                       .addMetadata(nullptr);
    }
    if (Case.KeepsOtherReader)
      BuildMI(*Second, Second->begin(), DebugLoc(), Info.get(TargetOpcode::COPY), getGeneralReg(0)).addReg(Value);
  }

  void check(const SinkCase& Case) const {
    if (Case.Move == Outcome::Goes) {
      EXPECT_EQ(First->getParent()->getRegInfo().getVRegDef(Value), nullptr);
      if (DebugValue) {
        EXPECT_EQ(DebugValue->getOperand(0).getReg(), Register());
      }
      return;
    }
    EXPECT_EQ(Move->getParent(), Case.Move == Outcome::Sinks ? Second : First);
    if (Case.Move == Outcome::Sinks) {
      EXPECT_EQ(&*Second->getFirstNonPHI(), Move);
    }
  }

  MachineBasicBlock* First = nullptr;
  MachineBasicBlock* Second = nullptr;
  Register Value;
  MachineInstr* Move = nullptr;
  MachineInstr* DebugValue = nullptr;
};

TEST_P(GlobalConstProp, AFoldedMoveGoesToTheBlockOfItsOneUseOrAway) { run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, GlobalConstProp,
    testing::Values(SinkCase{"OneReaderElsewhere", DebugUse::None, true, Outcome::Sinks},
                    SinkCase{"DebugUseBesideTheMove", DebugUse::InDefiningBlock, true, Outcome::Stays},
                    SinkCase{"DebugUseBesideTheReader", DebugUse::InOtherBlock, true, Outcome::Stays},
                    SinkCase{"LoneDebugUseElsewhere", DebugUse::InOtherBlock, false, Outcome::Goes},
                    SinkCase{"NoReaderLeft", DebugUse::None, false, Outcome::Goes}),
    [](const testing::TestParamInfo<SinkCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace llvm::Vestrel
