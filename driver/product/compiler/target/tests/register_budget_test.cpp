// Which functions give up the upper half of the registers on a GPU that runs more threads with fewer registers each.

#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/register_info.h"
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

INSTANTIATE_TEST_SUITE_P(Gpus, RegisterBudget, testing::Bool(), [](const auto& Info) {
  return Info.param ? "TradingRegistersForThreads" : "WithAFixedBudget";
});

}  // namespace
}  // namespace llvm::Vestrel
