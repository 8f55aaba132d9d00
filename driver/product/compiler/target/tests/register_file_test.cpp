// The register file as the allocator and the encoders see it: the numbers of the sub-register indices, which tuples
// have which runs, what overlaps, and the order in which registers are handed out.

#include <llvm/CodeGen/MachineFunction.h>
#include <llvm/CodeGen/TargetRegisterInfo.h>
#include <llvm/CodeGen/TargetSubtargetInfo.h>

#include <set>

#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

class RegisterFile : public EmptyFunction, public testing::WithParamInterface<bool> {
 protected:
  RegisterFile() : EmptyFunction(tradesRegistersForThreads() ? "+numregsvsnumthreads" : "-numregsvsnumthreads") {}

  static bool tradesRegistersForThreads() { return GetParam(); }

  const TargetRegisterInfo& registers() const { return *MF->getSubtarget().getRegisterInfo(); }

  std::vector<MCPhysReg> allocationOrder(const TargetRegisterClass& Class) const {
    ArrayRef<MCPhysReg> Order = Class.getRawAllocationOrder(*MF);
    return {Order.begin(), Order.end()};
  }
};

// The sub-register indices keep the numbers of the register description: the ten named indices first, then the runs
// that TableGen adds in the order the tuples need them.
TEST_P(RegisterFile, SubRegisterIndicesKeepTheirNumbersOffsetsAndSizes) {
  struct Index {
    const char* Name;
    unsigned Offset, Size;
  };
  constexpr Index Indices[] = {
      {"subreg_0", 0, 32},
      {"subreg_0_subreg_1", 0, 64},
      {"subreg_1", 32, 32},
      {"subreg_2", 64, 32},
      {"subreg_2_subreg_3", 64, 64},
      {"subreg_3", 96, 32},
      {"subreg_4", 128, 32},
      {"subreg_5", 160, 32},
      {"subreg_6", 192, 32},
      {"subreg_7", 224, 32},
      {"subreg_0_subreg_1_subreg_2", 0, 96},
      {"subreg_0_subreg_1_subreg_2_subreg_3", 0, 128},
      {"subreg_0_subreg_1_subreg_2_subreg_3_subreg_4", 0, 160},
      {"subreg_0_subreg_1_subreg_2_subreg_3_subreg_4_subreg_5", 0, 192},
      {"subreg_0_subreg_1_subreg_2_subreg_3_subreg_4_subreg_5_subreg_6", 0, 224},
      {"subreg_1_subreg_2_subreg_3_subreg_4_subreg_5", 32, 160},
      {"subreg_1_subreg_2_subreg_3_subreg_4_subreg_5_subreg_6", 32, 192},
      {"subreg_1_subreg_2_subreg_3_subreg_4_subreg_5_subreg_6_subreg_7", 32, 224},
      {"subreg_2_subreg_3_subreg_4", 64, 96},
      {"subreg_2_subreg_3_subreg_4_subreg_5_subreg_6", 64, 160},
      {"subreg_2_subreg_3_subreg_4_subreg_5_subreg_6_subreg_7", 64, 192},
      {"subreg_3_subreg_4_subreg_5_subreg_6_subreg_7", 96, 160},
      {"subreg_4_subreg_5", 128, 64},
      {"subreg_4_subreg_5_subreg_6", 128, 96},
      {"subreg_4_subreg_5_subreg_6_subreg_7", 128, 128},
      {"subreg_6_subreg_7", 192, 64},
      {"subreg_1_subreg_2", 32, 64},
      {"subreg_1_subreg_2_subreg_3", 32, 96},
      {"subreg_3_subreg_4", 96, 64},
      {"subreg_3_subreg_4_subreg_5", 96, 96},
      {"subreg_3_subreg_4_subreg_5_subreg_6", 96, 128},
      {"subreg_5_subreg_6", 160, 64},
      {"subreg_5_subreg_6_subreg_7", 160, 96},
      {"subreg_2_subreg_3_subreg_4_subreg_5", 64, 128},
      {"subreg_1_subreg_2_subreg_3_subreg_4", 32, 128},
  };
  const TargetRegisterInfo& TRI = registers();
  ASSERT_EQ(TRI.getNumSubRegIndices(), std::size(Indices) + 1);
  for (unsigned Number = 1; Number <= std::size(Indices); ++Number) {
    const Index& Expected = Indices[Number - 1];
    EXPECT_EQ(TRI.getSubRegIndexName(Number), StringRef(Expected.Name)) << Number;
    EXPECT_EQ(TRI.getSubRegIdxOffset(Number), Expected.Offset) << Expected.Name;
    EXPECT_EQ(TRI.getSubRegIdxSize(Number), Expected.Size) << Expected.Name;
  }
}

// Every run of words within the widest tuple, but the whole of it, has the index whose offset and size are the run's.
TEST_P(RegisterFile, EachRunOfWordsHasItsOwnSubRegisterIndex) {
  const TargetRegisterInfo& TRI = registers();
  const unsigned WordBits = TRI.getRegSizeInBits(GPRegsRegClass);
  std::set<unsigned> Seen;
  for (unsigned First = 0; First < MaxTupleWords; ++First) {
    for (unsigned Words = 1; First + Words <= MaxTupleWords && Words < MaxTupleWords; ++Words) {
      unsigned Index = getSubRegIndexOfWords(First, Words);
      EXPECT_EQ(TRI.getSubRegIdxOffset(Index), First * WordBits) << TRI.getSubRegIndexName(Index);
      EXPECT_EQ(TRI.getSubRegIdxSize(Index), Words * WordBits) << TRI.getSubRegIndexName(Index);
      Seen.insert(Index);
    }
  }
  EXPECT_EQ(Seen.size(), TRI.getNumSubRegIndices() - 1);
  EXPECT_FALSE(Seen.count(0));
}

// A run exists inside a tuple only where a register of its width may start: a pair or a triple at an even register, a
// quadruple at a multiple of four.
TEST_P(RegisterFile, TuplesHoldOnlyTheRunsThatStartWhereTheirRegistersMay) {
  const TargetRegisterInfo& TRI = registers();
  EXPECT_EQ(TRI.getSubReg(QUI1, subreg_0_subreg_1), MCRegister());
  EXPECT_EQ(TRI.getSubReg(QUI1, subreg_1_subreg_2), D1);
  EXPECT_EQ(TRI.getSubReg(QUI1, subreg_1_subreg_2_subreg_3), P1);
  EXPECT_EQ(TRI.getSubReg(Q3, subreg_2_subreg_3), D7);
  EXPECT_EQ(TRI.getSubReg(O4, subreg_0_subreg_1_subreg_2_subreg_3), Q1);
  EXPECT_EQ(TRI.getSubReg(DN, subreg_1), RN1);

  EXPECT_TRUE(TRI.regsOverlap(RN, DN));
  EXPECT_TRUE(TRI.regsOverlap(R63, O56));
  EXPECT_FALSE(TRI.regsOverlap(R63, O55));
  EXPECT_FALSE(TRI.regsOverlap(T0, R0));
}

// On a GPU that runs more threads with fewer registers, the registers that stay under the halved budget go first; a
// tuple that reaches past R15 is not one of them even when it starts below it.
TEST_P(RegisterFile, AllocationOrderHandsOutTheHalvedBudgetFirstOnlyWhenTheGpuTradesRegisters) {
  auto Sequence = [](MCPhysReg First, unsigned From, unsigned To) {
    std::vector<MCPhysReg> Registers;
    for (unsigned Number = From; Number <= To; ++Number) Registers.push_back(First + Number);
    return Registers;
  };
  auto Concat = [](std::initializer_list<std::vector<MCPhysReg>> Parts) {
    std::vector<MCPhysReg> All;
    for (const std::vector<MCPhysReg>& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
    return All;
  };

  // The quintuples whose words 1 to 4 make a quadruple: they start one register below a multiple of four.
  auto EveryFourth = [](unsigned From, unsigned To) {
    std::vector<MCPhysReg> Registers;
    for (unsigned Number = From; Number <= To; Number += 4) Registers.push_back(QUI0 + Number);
    return Registers;
  };

  std::vector<MCPhysReg> Words = allocationOrder(GPRegsRegClass);
  std::vector<MCPhysReg> Triples = allocationOrder(GP96RegsRegClass);
  std::vector<MCPhysReg> QuintuplesAroundQuadruples =
      allocationOrder(GP160Regs_with_subreg_1_subreg_2_subreg_3_subreg_4RegClass);
  if (!tradesRegistersForThreads()) {
    EXPECT_EQ(Words.size(), 75u);
    EXPECT_EQ(Words.back(), HiddenReg);
    EXPECT_EQ(Triples, Sequence(P0, 0, 30));
    EXPECT_EQ(QuintuplesAroundQuadruples, EveryFourth(3, 59));
    return;
  }
  EXPECT_EQ(Words,
            Concat({Sequence(R0, 0, 15), Sequence(R0, 48, 63), Sequence(R0, 16, 47), {RN, RN1}, Sequence(T0, 0, 7)}));
  EXPECT_EQ(Triples, Concat({Sequence(P0, 0, 6), Sequence(P0, 24, 30), Sequence(P0, 7, 23)}));
  EXPECT_EQ(QuintuplesAroundQuadruples, Concat({EveryFourth(3, 11), EveryFourth(51, 59), EveryFourth(15, 47)}));
}

TEST_P(RegisterFile, DebugNumbersOfTheTemporariesFollowTheHiddenRegisterAndTheFirstIsShared) {
  const TargetRegisterInfo& TRI = registers();
  EXPECT_EQ(TRI.getDwarfRegNum(R5, false), 5);
  EXPECT_EQ(TRI.getDwarfRegNum(RN1, false), 65);
  EXPECT_EQ(TRI.getDwarfRegNum(HiddenReg, false), 66);
  EXPECT_EQ(TRI.getDwarfRegNum(ImpReg, false), 67);
  EXPECT_EQ(TRI.getDwarfRegNum(T0, false), 67);
  EXPECT_EQ(TRI.getLLVMRegNum(67, false), std::optional<unsigned>(T0));
  EXPECT_EQ(TRI.getLLVMRegNum(74, false), std::optional<unsigned>(T7));
}

// An entry point that calls needs the stack pointer, and so loses every tuple that holds it; one that does not keeps
// them all.
TEST_P(RegisterFile, ReservingTheStackPointerReservesEveryTupleThatHoldsIt) {
  const TargetRegisterInfo& TRI = registers();
  const MCRegister Holders[] = {getStackPointerReg(), D26, P25, P26, Q13, QUI48, QUI52, S47, SEP46, O45};
  const MCRegister Neighbours[] = {R51, D25, P24, QUI47, O44};
  std::unique_ptr<MachineFunction> Entry = createMachineFunction("__entry_main");

  BitVector Reserved = TRI.getReservedRegs(*Entry);
  for (MCRegister Reg : Holders) EXPECT_FALSE(Reserved.test(Reg)) << TRI.getName(Reg);

  Entry->getInfo<VestrelMachineFunctionInfo>()->MakesCalls = true;
  Reserved = TRI.getReservedRegs(*Entry);
  for (MCRegister Reg : Holders) EXPECT_TRUE(Reserved.test(Reg)) << TRI.getName(Reg);
  for (MCRegister Reg : Neighbours) EXPECT_FALSE(Reserved.test(Reg)) << TRI.getName(Reg);

  // Asked again for a function that reserves what the first did, the answer is the first one.
  Entry->getInfo<VestrelMachineFunctionInfo>()->MakesCalls = false;
  EXPECT_EQ(TRI.getReservedRegs(*Entry), TRI.getReservedRegs(*createMachineFunction("__entry_main")));
  for (MCRegister Reg : Holders) EXPECT_FALSE(TRI.getReservedRegs(*Entry).test(Reg)) << TRI.getName(Reg);
}

// A called function keeps for its caller R16 to R63 and every tuple that lies wholly within them; an entry point and a
// blend shader keep nothing.
TEST_P(RegisterFile, CalledFunctionsKeepTheUpperRegistersAndTheTuplesWithinThem) {
  const TargetRegisterInfo& TRI = registers();
  auto Count = [](const MCPhysReg* List) {
    unsigned Length = 0;
    while (List[Length]) ++Length;
    return Length;
  };
  const MCPhysReg* Saved = TRI.getCalleeSavedRegs(MF.get());
  ASSERT_EQ(Count(Saved), 107u);
  EXPECT_EQ(Saved[0], R16);
  EXPECT_EQ(Saved[48], D8);
  EXPECT_EQ(Saved[106], Q15);
  EXPECT_EQ(Count(TRI.getCalleeSavedRegs(createMachineFunction("__entry_main").get())), 0u);

  ArrayRef<const char*> Names = TRI.getRegMaskNames();
  ArrayRef<const uint32_t*> Masks = TRI.getRegMasks();
  ASSERT_EQ(Names.size(), 3u);
  ASSERT_EQ(Masks.size(), 3u);
  EXPECT_STREQ(Names[0], "VestrelCC_CSR");
  EXPECT_STREQ(Names[1], "VestrelSRTBlendCC_CSR");
  EXPECT_STREQ(Names[2], "EntryPointCC_CSR");
  EXPECT_EQ(TRI.getCallPreservedMask(*MF, CallingConv::C), Masks[0]);

  auto Preserved = [&](const uint32_t* Mask) {
    unsigned Registers = 0;
    for (unsigned Reg = 1; Reg < TRI.getNumRegs(); ++Reg)
      Registers += MachineOperand::clobbersPhysReg(Mask, Reg) ? 0 : 1;
    return Registers;
  };
  EXPECT_EQ(Preserved(Masks[0]), 277u);
  for (MCRegister Reg : {R16, D8, P8, Q4, QUI16, S58, SEP16, O56})
    EXPECT_FALSE(MachineOperand::clobbersPhysReg(Masks[0], Reg)) << TRI.getName(Reg);
  for (MCRegister Reg : {R15, D7, P7, Q3, QUI15, O15, RN, T0})
    EXPECT_TRUE(MachineOperand::clobbersPhysReg(Masks[0], Reg)) << TRI.getName(Reg);
  EXPECT_EQ(Preserved(Masks[1]), 0u);
  EXPECT_EQ(Preserved(Masks[2]), 0u);
}

// Pressure is counted in three sets: the general registers with and without the hidden and temporary ones, and the
// uniform registers. A tuple counts its words.
TEST_P(RegisterFile, PressureSetsCountWordsOfTheGeneralAndUniformRegisters) {
  const TargetRegisterInfo& TRI = registers();
  struct Set {
    const char* Name;
    unsigned Limit;
  };
  constexpr Set Sets[] = {{"GP64Regs", 66}, {"GPRegs", 75}, {"FAU32Regs", 128}};
  ASSERT_EQ(TRI.getNumRegPressureSets(), std::size(Sets));
  for (unsigned Index = 0; Index < std::size(Sets); ++Index) {
    EXPECT_STREQ(TRI.getRegPressureSetName(Index), Sets[Index].Name);
    EXPECT_EQ(TRI.getRegPressureSetLimit(*MF, Index), Sets[Index].Limit) << Sets[Index].Name;
  }
  auto SetsOf = [](const int* List) {
    std::vector<int> Ids;
    while (*List != -1) Ids.push_back(*List++);
    return Ids;
  };
  EXPECT_EQ(SetsOf(TRI.getRegClassPressureSets(&FAU32RegsRegClass)), std::vector<int>{2});
  EXPECT_EQ(SetsOf(TRI.getRegClassPressureSets(&GPRegsRegClass)), std::vector<int>{1});
  EXPECT_EQ(SetsOf(TRI.getRegClassPressureSets(&GP224RegsRegClass)), (std::vector<int>{0, 1}));
  EXPECT_EQ(TRI.getRegClassWeight(&GP224RegsRegClass).RegWeight, 7u);
  EXPECT_EQ(TRI.getRegClassWeight(&GP96RegsRegClass).WeightLimit, 63u);
  EXPECT_EQ(TRI.getRegClassWeight(&GP192Regs_with_subreg_1_subreg_2_subreg_3_subreg_4RegClass).WeightLimit, 58u);
}

INSTANTIATE_TEST_SUITE_P(Gpus, RegisterFile, testing::Bool(), [](const auto& Info) {
  return Info.param ? "TradingRegistersForThreads" : "WithAFixedBudget";
});

}  // namespace
}  // namespace llvm::Vestrel
