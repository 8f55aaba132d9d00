// Which functions give up the upper half of the registers on a GPU that runs more threads with fewer registers each.

#include <llvm/CodeGen/MachineInstrBuilder.h>
#include <llvm/CodeGen/TargetInstrInfo.h>

#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/scheduling/anti_dependencies.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

class RegisterBudget : public EmptyFunction, public testing::WithParamInterface<bool> {
 protected:
  RegisterBudget() : EmptyFunction(GetParam() ? "+numregsvsnumthreads" : "-numregsvsnumthreads") {}

  // Whether the function of that name keeps every register, asked both ways.
  bool keepsTheBudget(StringRef Name) {
    std::unique_ptr<MachineFunction> Function = createMachineFunction(Name);
    bool Keeps = Function->getInfo<VestrelMachineFunctionInfo>()->KeepsRegisterBudget;
    EXPECT_EQ(Keeps, VestrelMachineFunctionInfo::computeRegisterThreadTradeOff(*Function));
    EXPECT_EQ(Keeps, getBudgetReservedRegs(*Function).none()) << Name.str();
    return Keeps;
  }
};

// An entry point starts with the budget the hardware gave its thread; a function that is not one may be entered by a
// thread that has only half of them, so it must leave the upper half alone.
TEST_P(RegisterBudget, OnlyFunctionsThatAreNotEntryPointsGiveUpHalf) {
  bool TradesRegistersForThreads = GetParam();
  EXPECT_TRUE(keepsTheBudget("__entry_main"));
  EXPECT_EQ(keepsTheBudget("helper"), !TradesRegistersForThreads);
}

// Renaming keeps a function that names none of R16 to R47 out of them only where that halves its register space; a
// function that names one has the whole space either way.
TEST_P(RegisterBudget, RenamingStaysInTheHalvedBudgetOnlyWhereTheGpuTradesRegisters) {
  bool TradesRegistersForThreads = GetParam();
  for (StringRef Name : {"__entry_main", "helper"}) {
    std::unique_ptr<MachineFunction> Function = createMachineFunction(Name);
    EXPECT_EQ(mayRenameBeyondHalvedBudget(*Function), !TradesRegistersForThreads) << Name.str();
    MachineBasicBlock* Block = Function->CreateMachineBasicBlock();
    Function->push_back(Block);
    BuildMI(*Block, Block->end(), DebugLoc(), Function->getSubtarget().getInstrInfo()->get(TargetOpcode::IMPLICIT_DEF),
            getGeneralReg(20));
    EXPECT_TRUE(mayRenameBeyondHalvedBudget(*Function)) << Name.str();
  }
}

INSTANTIATE_TEST_SUITE_P(Gpus, RegisterBudget, testing::Bool(), [](const auto& Info) {
  return Info.param ? "TradingRegistersForThreads" : "WithAFixedBudget";
});

}  // namespace
}  // namespace llvm::Vestrel
