// A modifier instruction folds into its readers when each of them can say what it does, and into none of them
// otherwise; a copy of a modifier's result that is the modifier's only reader goes first, and a copy of any other
// result stays.

#include <llvm/CodeGen/TargetInstrInfo.h>
#include <llvm/IR/DIBuilder.h>

#include <set>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

class GlobalModifiers : public OneBlockFunction {
 protected:
  Register newRegister() { return OneBlockFunction::newRegister(GPRegsRegClass); }

  // `Value` = `Opcode` of a new register, negated; Copied = COPY Value; Sum = FADD Copied, 1.0. Returns the sum.
  MachineInstr& buildCopiedValue(unsigned Opcode) {
    VestrelMIBuilder B(*Block, Block->end());
    Input = newRegister();
    Value = newRegister();
    Copied = newRegister();
    if (Opcode == FABSNEG_F32)
      B.build(FABSNEG_F32, Value, {Source(Input).with(Mod::neg)});
    else
      B.build(Opcode, Value, {Source(Input), 2.0f});
    BuildMI(*Block, Block->end(), DebugLoc(), MF->getSubtarget().getInstrInfo()->get(TargetOpcode::COPY), Copied)
        .addReg(Value);
    return *B.build(FADD_F32, newRegister(), {Source(Copied), 1.0f});
  }

  // Value = `Opcode` Input with `Applied`; then one reader of `UserOpcode` for each entry of `Reads`, whose first
  // source reads Value with the modifiers of the entry, the others a register of their own.
  SmallVector<MachineInstr*, 2> buildReaders(unsigned Opcode, Modifiers Applied, unsigned UserOpcode,
                                             ArrayRef<Modifiers> Reads) {
    VestrelMIBuilder B(*Block, Block->end());
    Input = newRegister();
    Value = newRegister();
    Register Other = newRegister();
    B.build(Opcode, Value, {Source(MachineOperand::CreateReg(Input, false), Applied)});
    const MCInstrDesc& Desc = MF->getSubtarget().getInstrInfo()->get(UserOpcode);
    unsigned SourceCount = (Desc.getNumOperands() - Desc.getNumDefs() - 1) / 2;
    SmallVector<MachineInstr*, 2> Readers;
    for (Modifiers Read : Reads) {
      SmallVector<Source, 3> Sources = {Source(MachineOperand::CreateReg(Value, false), Read)};
      Sources.resize(SourceCount, Source(Other));
      Readers.push_back(B.build(UserOpcode, newRegister(), Sources));
    }
    return Readers;
  }

  bool run() {
    std::unique_ptr<MachineFunctionPass> Pass(static_cast<MachineFunctionPass*>(createVestrelGlobalModifiersPass()));
    return runMachinePass(*Pass, *MF);
  }

  // The order of a list's modifiers does not matter.
  static std::set<Mod> members(Modifiers List) {
    std::set<Mod> Members;
    for (Mod Each : List) Members.insert(Each);
    return Members;
  }

  unsigned countOpcode(unsigned Opcode) const {
    return count_if(*Block, [&](const MachineInstr& MI) { return MI.getOpcode() == Opcode; });
  }

  // A debug use of `Reg` at the end of the block, of a variable and at a place that the verifier accepts.
  MachineInstr& buildDebugUse(Register Reg) {
    const DebugVariable Made = makeDebugVariable();
    return *BuildMI(*Block, Block->end(), DILocation::get(Context, 1, 0, Made.Scope),
                    MF->getSubtarget().getInstrInfo()->get(TargetOpcode::DBG_VALUE))
                .addReg(Reg, RegState::Debug)
                .addReg(0, RegState::Debug)
                .addMetadata(Made.Variable)
                .addMetadata(Made.Expression);
  }

  // The instructions that the pass leaves of what `Build` writes into a function of its own, with a debug use of
  // Value after them when `WithDebugUse`, in the order of the block and with the debug uses left out. The result is
  // checked by the verifier.
  std::vector<std::string> runOnNewFunction(function_ref<void()> Build, bool WithDebugUse) {
    MF = createMachineFunction(WithDebugUse ? "with_debug_use" : "without");
    Block = MF->CreateMachineBasicBlock();
    MF->push_back(Block);
    Build();
    BuildMI(*Block, Block->begin(), DebugLoc(), MF->getSubtarget().getInstrInfo()->get(TargetOpcode::IMPLICIT_DEF),
            Input);
    if (WithDebugUse) buildDebugUse(Value);
    run();
    EXPECT_TRUE(MF->verify(nullptr, nullptr, /*AbortOnErrors=*/false));
    std::vector<std::string> Instructions;
    for (const MachineInstr& MI : *Block) {
      if (MI.isDebugInstr()) continue;
      raw_string_ostream(Instructions.emplace_back()) << MI;
    }
    return Instructions;
  }

  Register Input, Value, Copied;
};

TEST_F(GlobalModifiers, ACopyOfANegationGoesAndTheNegationFoldsIntoItsReader) {
  MachineInstr& Sum = buildCopiedValue(FABSNEG_F32);
  EXPECT_TRUE(run());
  EXPECT_EQ(countOpcode(TargetOpcode::COPY), 0u);
  EXPECT_EQ(countOpcode(FABSNEG_F32), 0u);
  ASSERT_TRUE(getSource(Sum, 0).isReg());
  EXPECT_EQ(getSource(Sum, 0).getReg(), Input);
  EXPECT_EQ(getSourceModifiers(Sum, 0), Modifiers({Mod::neg}));
}

TEST_F(GlobalModifiers, ACopyOfAnotherResultStays) {
  MachineInstr& Sum = buildCopiedValue(FMUL_F32);
  run();
  EXPECT_EQ(countOpcode(TargetOpcode::COPY), 1u);
  EXPECT_EQ(getSource(Sum, 0).getReg(), Copied);
}

struct FoldCase {
  const char* Name;
  unsigned Opcode;
  Modifiers Applied;
  unsigned UserOpcode;
  Modifiers Read;
  std::optional<Modifiers> Folded;  // what the reader reads Input with; nothing when the modifier stays
};

class GlobalModifierFolds : public GlobalModifiers, public testing::WithParamInterface<FoldCase> {};

TEST_P(GlobalModifierFolds, LeaveTheReaderComputingTheSame) {
  const FoldCase& Case = GetParam();
  MachineInstr& Reader = *buildReaders(Case.Opcode, Case.Applied, Case.UserOpcode, {Case.Read})[0];
  EXPECT_EQ(run(), Case.Folded.has_value());
  EXPECT_EQ(countOpcode(Case.Opcode), Case.Folded ? 0u : 1u);
  EXPECT_EQ(getSource(Reader, 0).getReg(), Case.Folded ? Input : Value);
  EXPECT_EQ(members(getSourceModifiers(Reader, 0)), members(Case.Folded.value_or(Case.Read)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlobalModifierFolds,
    testing::Values(
        // The low half of an extended half or byte is that half or byte.
        FoldCase{"LowHalfOfZeroExtendedHalf", U16_TO_U32, {Mod::h1}, MKVEC_V2I16, {}, Modifiers{Mod::h1}},
        FoldCase{"HighHalfOfSignExtendedHalf", S16_TO_S32, {Mod::h1}, MKVEC_V2I16, {Mod::h1}, std::nullopt},
        FoldCase{"LowByteOfZeroExtendedByte", U8_TO_U32, {Mod::b2}, S8_TO_F32, {}, Modifiers{Mod::b2}},
        FoldCase{"SecondByteOfZeroExtendedByte", U8_TO_U32, {Mod::b2}, S8_TO_F32, {Mod::b1}, std::nullopt},
        // An extended half read whole needs an extension that no source has.
        FoldCase{"ZeroExtendedHalfReadWhole", U16_TO_U32, {Mod::h1}, IADD_I32, {}, std::nullopt},
        // Selections compose: swapped halves swapped again are the halves as they are.
        FoldCase{"SwappedTwice", SWZ_V2I16, {Mod::h10}, FADD_V2F16, {Mod::h10}, Modifiers{}},
        FoldCase{"HighHalfOfSwapped", SWZ_V2I16, {Mod::h10}, MKVEC_V2I16, {Mod::h1}, Modifiers{}},
        FoldCase{"LowHalfOfSwapped", SWZ_V2I16, {Mod::h10}, MKVEC_V2I16, {}, Modifiers{Mod::h1}},
        FoldCase{"BytesOfHighHalvesTwice", SWZ_V2I16, {Mod::h11}, SWZ_V4I8, {}, Modifiers{Mod::b2323}},
        FoldCase{"WidenedHighHalf", F16_TO_F32, {Mod::h1}, FADD_F32, {Mod::neg}, Modifiers({Mod::h1, Mod::neg})},
        // Halves as they are are no selection.
        FoldCase{"HalvesAsTheyAreReadWhole", SWZ_V2I16, {}, IADD_I32, {}, Modifiers{}},
        FoldCase{"ByteOfHalvesAsTheyAre", SWZ_V2I16, {}, S8_TO_F32, {Mod::b1}, Modifiers{Mod::b1}},
        FoldCase{"NegatedAbsoluteHalvesAsHalves",
                 FABSNEG_V2F16,
                 Modifiers({Mod::abs, Mod::neg}),
                 FADD_V2F16,
                 {},
                 Modifiers({Mod::abs, Mod::neg})},
        // Negations cancel, and an absolute value keeps the reader's negation above it.
        FoldCase{"NegatedTwice", FABSNEG_F32, {Mod::neg}, FADD_F32, {Mod::neg}, Modifiers{}},
        FoldCase{"NegatedAbsoluteOfAbsolute",
                 FABSNEG_F32,
                 {Mod::abs},
                 FADD_F32,
                 Modifiers({Mod::abs, Mod::neg}),
                 Modifiers({Mod::abs, Mod::neg})},
        FoldCase{"NegatedOfAbsolute", FABSNEG_F32, {Mod::abs}, FADD_F32, {Mod::neg}, Modifiers({Mod::abs, Mod::neg})},
        // A single negated is not its halves negated, and its low half is not negated at all.
        FoldCase{"NegatedSingleAsHalves", FABSNEG_F32, {Mod::neg}, FADD_V2F16, {}, std::nullopt},
        FoldCase{"NegatedSingleWidenedFromLowHalf", FABSNEG_F32, {Mod::neg}, FADD_F32, {Mod::h0}, std::nullopt},
        FoldCase{"NegatedHalvesAsSingle", FABSNEG_V2F16, {Mod::neg}, FADD_F32, {}, std::nullopt},
        FoldCase{"NegatedHalvesWidenedFromHighHalf",
                 FABSNEG_V2F16,
                 {Mod::neg},
                 FADD_F32,
                 {Mod::h1},
                 Modifiers({Mod::h1, Mod::neg})},
        FoldCase{
            "NegatedHalvesAsHalves", FABSNEG_V2F16, {Mod::neg}, FMA_V2F16, {Mod::h11}, Modifiers({Mod::h11, Mod::neg})},
        // A float negation is no integer's.
        FoldCase{"NegatedSingleAsInteger", FABSNEG_F32, {Mod::neg}, IADD_I32, {}, std::nullopt}),
    [](const testing::TestParamInfo<FoldCase>& Info) { return std::string(Info.param.Name); });

TEST_F(GlobalModifiers, FoldIntoNoReaderWhenOneCannotTakeThem) {
  SmallVector<MachineInstr*, 2> Readers = buildReaders(U16_TO_U32, {Mod::h1}, MKVEC_V2I16, {{}, {Mod::h1}});
  EXPECT_FALSE(run());
  EXPECT_EQ(countOpcode(U16_TO_U32), 1u);
  for (MachineInstr* Reader : Readers) EXPECT_EQ(getSource(*Reader, 0).getReg(), Value);
  EXPECT_EQ(getSourceModifiers(*Readers[0], 0), Modifiers{});
}

// Debug uses keep no modifier alive: it goes once its readers have taken it, or when it has none, and the debug uses
// of its result lose their value, as those of any dead instruction do.
TEST_F(GlobalModifiers, DebugUsesKeepNoModifierAlive) {
  const std::initializer_list<Modifiers> Cases[] = {{{}}, {}};
  for (ArrayRef<Modifiers> Reads : Cases) {
    Block->clear();
    SmallVector<MachineInstr*, 2> Readers = buildReaders(FABSNEG_F32, {Mod::neg}, FADD_F32, Reads);
    MachineInstr& Debug =
        *BuildMI(*Block, Block->end(), DebugLoc(), MF->getSubtarget().getInstrInfo()->get(TargetOpcode::DBG_VALUE))
             .addReg(Value, RegState::Debug)
             .addReg(0, RegState::Debug)
             .addMetadata(nullptr)
             .addMetadata(nullptr);
    EXPECT_TRUE(run()) << Reads.size() << " readers";
    EXPECT_EQ(countOpcode(FABSNEG_F32), 0u) << Reads.size() << " readers";
    EXPECT_EQ(Debug.getDebugOperand(0).getReg(), Register()) << Reads.size() << " readers";
    for (MachineInstr* Reader : Readers) {
      EXPECT_EQ(getSource(*Reader, 0).getReg(), Input);
      EXPECT_EQ(getSourceModifiers(*Reader, 0), Modifiers{Mod::neg});
    }
  }
}

// Debug information changes no code: a debug use of the value is no reader that keeps a copy of it, or its producer
// from taking the clamp of its only other reader. Where the clamped result takes the value's place, the debug use
// loses its value.
TEST_F(GlobalModifiers, DebugUsesChangeNoFold) {
  auto CopyCase = [&] { buildCopiedValue(FABSNEG_F32); };
  auto ClampCase = [&] {
    VestrelMIBuilder B(*Block, Block->end());
    Input = newRegister();
    Value = newRegister();
    B.build(FADD_F32, Value, {Source(Input), 2.0f});
    Register Result = newRegister();
    B.build(FABSNEG_F32, Result, {Source(Value)}, {Mod::clamp_0_1});
    B.build(FADD_F32, newRegister(), {Source(Result), 1.0f});
  };
  for (auto [Name, Build, Left] : {std::tuple("copy", function_ref<void()>(CopyCase), 2u),
                                   std::tuple("clamp", function_ref<void()>(ClampCase), 3u)}) {
    std::vector<std::string> Without = runOnNewFunction(Build, false);
    EXPECT_EQ(Without.size(), Left) << Name;
    EXPECT_EQ(runOnNewFunction(Build, true), Without) << Name;
    const MachineInstr& Debug = *find_if(*Block, [](const MachineInstr& MI) { return MI.isDebugValue(); });
    EXPECT_FALSE(Debug.getDebugOperand(0).isReg() && Debug.getDebugOperand(0).getReg()) << Name;
  }
}

}  // namespace
}  // namespace llvm::Vestrel
