// Which functions give up the upper half of the registers on a GPU that runs more threads with fewer registers each.

#include <llvm/CodeGen/MachineInstrBuilder.h>
#include <llvm/CodeGen/TargetInstrInfo.h>

#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/instr_info.h"
#include "compiler/target/machine/instruction_builder.h"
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
    BitVector Budget = getBudgetReservedRegs(*Function);
    EXPECT_EQ(Keeps, Budget.none()) << Name.str();
    Budget.reset(computeReservedRegs(*Function));
    EXPECT_TRUE(Budget.none()) << "the reserved registers of " << Name.str() << " hold those of its budget";
    return Keeps;
  }
};

// An entry point starts with the budget the hardware gave its thread; a function that is not one may be entered by a
// thread that has only half of them, so it must leave the upper half alone.
TEST_P(RegisterBudget, OnlyFunctionsThatAreNotEntryPointsGiveUpHalf) {
  bool TradesRegistersForThreads = GetParam();
  BitVector EntryReserved = computeReservedRegs(*createMachineFunction("__entry_main"));
  EXPECT_TRUE(keepsTheBudget("__entry_main"));
  EXPECT_EQ(keepsTheBudget("helper"), !TradesRegistersForThreads);
  EXPECT_EQ(computeReservedRegs(*createMachineFunction("__entry_main")), EntryReserved)
      << "a function that gives up half leaves nothing reserved for the next";
}

// A value that is written where an earlier instruction still reads the register, while every register but R16 to R47 is
// busy. Only where the halved budget buys threads does renaming leave the function within it.
TEST_P(RegisterBudget, RenamingTakesTheUpperHalfOnlyWhereItBuysNoThreads) {
  bool TradesRegistersForThreads = GetParam();
  std::unique_ptr<MachineFunction> Function = createMachineFunction("__entry_main");
  MachineBasicBlock* Block = Function->CreateMachineBasicBlock();
  Function->push_back(Block);
  const TargetInstrInfo& Instructions = *Function->getSubtarget().getInstrInfo();
  const MCRegister R0 = getGeneralReg(0), R1 = getGeneralReg(1), R2 = getGeneralReg(2), R4 = getGeneralReg(4);
  std::vector<MCRegister> Busy;
  for (unsigned Number = 0; Number < ISA::kRegisterCount; ++Number) {
    if (RegsBeyondHalvedBudget >> Number & 1) continue;
    BuildMI(*Block, Block->end(), DebugLoc(), Instructions.get(TargetOpcode::IMPLICIT_DEF), getGeneralReg(Number));
    if (Number != 0) Busy.push_back(getGeneralReg(Number));
  }
  VestrelMIBuilder B(*Block, Block->end());
  B.build(FADD_F32, R1, {Source(R0), Source(R0)});
  MachineInstr* Writer = B.build(FMUL_F32, R0, {Source(R2), Source(R2)});
  B.build(FMUL_F32, R0, {Source(R0), Source(R0)});
  MachineInstrBuilder End = B.build(FADD_F32, R4, {Source(R4), Source(R4)});
  for (MCRegister Reg : Busy) End.addReg(Reg, RegState::Implicit);

  EXPECT_EQ(breakAntiDependencies(*Function, nullptr), TradesRegistersForThreads ? 0u : 1u);
  Register Renamed = Writer->getOperand(0).getReg();
  if (TradesRegistersForThreads) {
    EXPECT_EQ(Renamed, R0);
  } else {
    EXPECT_NE(Renamed, R0);
    EXPECT_TRUE(RegsBeyondHalvedBudget >> (Renamed - getGeneralReg(0)) & 1) << Renamed.id();
  }
  EXPECT_EQ(Function->getInfo<VestrelMachineFunctionInfo>()->KeepsRegisterBudget, true) << "the budget is restored";
}

// A register counts as used while some instruction names it, by itself or through a tuple that covers it, and no longer
// once the last such instruction has gone.
TEST_P(RegisterBudget, UsedRegistersAreThoseThatInstructionsNameThroughAnyTuple) {
  std::unique_ptr<MachineFunction> Function = createMachineFunction("__entry_main");
  MachineBasicBlock* Block = Function->CreateMachineBasicBlock();
  Function->push_back(Block);
  EXPECT_EQ(getUsedGeneralRegsMask(*Function), 0u);

  const MCRegister R3 = getGeneralReg(3), R10 = getGeneralReg(10), R20 = getGeneralReg(20);
  const TargetRegisterInfo& TRI = *Function->getSubtarget().getRegisterInfo();
  const MCRegister PairAt10 = TRI.getMatchingSuperReg(R10, getSubRegIndexOfWords(0), &GP64RegsRegClass);
  const MCRegister EightAt20 = TRI.getMatchingSuperReg(R20, getSubRegIndexOfWords(0), &GP256RegsRegClass);
  VestrelMIBuilder B(*Block, Block->end());
  B.build(FADD_F32, R3, {Source(R3), Source(R3)});
  MachineInstrBuilder Wide = B.build(FMUL_F32, R3, {Source(R3), Source(R3)});
  Wide.addReg(PairAt10, RegState::ImplicitDefine).addReg(EightAt20, RegState::Implicit);

  constexpr uint64_t Three = uint64_t{1} << 3;
  constexpr uint64_t TenAndEleven = uint64_t{0b11} << 10;
  constexpr uint64_t TwentyToTwentySeven = uint64_t{0xff} << 20;
  EXPECT_EQ(getUsedGeneralRegsMask(*Function), Three | TenAndEleven | TwentyToTwentySeven);
  EXPECT_TRUE(usesRegsBeyondHalvedBudget(*Function));

  Wide->eraseFromParent();
  EXPECT_EQ(getUsedGeneralRegsMask(*Function), Three);
  EXPECT_FALSE(usesRegsBeyondHalvedBudget(*Function));
}

INSTANTIATE_TEST_SUITE_P(Gpus, RegisterBudget, testing::Bool(), [](const auto& Info) {
  return Info.param ? "TradingRegistersForThreads" : "WithAFixedBudget";
});

}  // namespace
}  // namespace llvm::Vestrel
