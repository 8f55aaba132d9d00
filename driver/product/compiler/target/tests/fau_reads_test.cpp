// How the intrinsics that read the fast-access uniforms become FAU_READ nodes, which name what they read.

#include <gmock/gmock.h>
#include <llvm/Support/FormatVariadic.h>

#include "compiler/target/lowering/node_builder.h"
#include "compiler/target/lowering/nodes.h"
#include "compiler/target/machine/options.h"
#include "compiler/target/tests/dag_fixture.h"
#include "compiler/target/tests/kernel_fixture.h"

namespace llvm::Vestrel {
namespace {

using VestrelISD::FauSelector;

class FauReads : public SelectionDAGTest {
 protected:
  NodeBuilder builder() { return NodeBuilder(*DAG, DL); }

  SDValue lower(Intr Which, EVT VT, ArrayRef<SDValue> Operands = {}) {
    SDValue Call = builder().intrinsic(Which, VT, Operands);
    return MF->getSubtarget().getTargetLowering()->LowerOperation(Call, *DAG);
  }

  static StringRef nameOf(SDValue Read) { return cast<ExternalSymbolSDNode>(Read.getOperand(0))->getSymbol(); }
  static FauSelector selectorOf(SDValue Read) { return FauSelector(Read.getConstantOperandVal(1)); }

  Metadata* number(uint64_t Value) {
    return ConstantAsMetadata::get(ConstantInt::get(Type::getInt32Ty(M->getContext()), Value));
  }
  // An entry of the module's uniform-range note: the uniform's own offset of its first byte, its size, and where it
  // starts among the uniform words.
  void placeInNote(StringRef Name, uint64_t Base, uint64_t Size, uint64_t Start) {
    LLVMContext& Context = M->getContext();
    M->getOrInsertNamedMetadata(FauRamOffsetsName)
        ->addOperand(MDNode::get(Context, {MDString::get(Context, Name), number(Base), number(Size), number(Start)}));
  }
};

TEST_F(FauReads, ASlotReadNamesTheSlotAndThePartOfIt) {
  struct Case {
    Intr Which;
    MVT Result;
    MVT Read;
    FauSelector Selector;
  } Cases[] = {
      {Intr::ReadFauSlot, MVT::i64, MVT::i64, FauSelector::WholeSlot},
      {Intr::ReadFauSlot, MVT::v2f32, MVT::i64, FauSelector::WholeSlot},
      {Intr::ReadFauHigh, MVT::i32, MVT::i32, FauSelector::HighWord},
      // A whole word is read in the type that the call gives it, a narrower value as a word.
      {Intr::ReadFauLow, MVT::f32, MVT::f32, FauSelector::LowWord},
      {Intr::ReadFauHigh, MVT::v2f16, MVT::v2f16, FauSelector::HighWord},
      {Intr::ReadFauLow, MVT::f16, MVT::i32, FauSelector::LowWord},
  };
  for (const Case& C : Cases) {
    SDValue Lowered = lower(C.Which, C.Result, {constant(3, MVT::i32)});
    EXPECT_EQ(Lowered.getValueType(), C.Result);
    SDValue Read = Lowered;
    if (C.Read != C.Result) {
      EXPECT_EQ(Lowered.getOpcode(), VestrelISD::RETYPE);
      Read = Lowered.getOperand(0);
    }
    ASSERT_EQ(Read.getOpcode(), VestrelISD::FAU_READ);
    EXPECT_EQ(Read.getValueType(), C.Read);
    EXPECT_EQ(nameOf(Read), "u3");
    EXPECT_EQ(selectorOf(Read), C.Selector);
  }
}

TEST_F(FauReads, SpecialValuesAreReadByName) {
  SDValue Lane = lower(Intr::LaneId, MVT::i32);
  ASSERT_EQ(Lane.getOpcode(), VestrelISD::FAU_READ);
  EXPECT_EQ(nameOf(Lane), "lane_id");
  EXPECT_EQ(selectorOf(Lane), FauSelector::LowWord);
  // The DAG keeps one node for every read of one value.
  EXPECT_EQ(lower(Intr::LaneId, MVT::i32), Lane);

  SDValue Positions = lower(Intr::SamplePositions, MVT::i64);
  ASSERT_EQ(Positions.getOpcode(), VestrelISD::FAU_READ);
  EXPECT_EQ(nameOf(Positions), "sample");
  EXPECT_EQ(selectorOf(Positions), FauSelector::WholeSlot);
}

TEST_F(FauReads, AWordOfAWholeSlotIsReadByItself) {
  NodeBuilder B = builder();
  SDValue Slot = B.buildFAURead("u7", MVT::i64, FauSelector::WholeSlot);
  auto [Low, High] = B.split(Slot);
  ASSERT_EQ(Low.getOpcode(), VestrelISD::FAU_READ);
  ASSERT_EQ(High.getOpcode(), VestrelISD::FAU_READ);
  EXPECT_EQ(nameOf(Low), "u7");
  EXPECT_EQ(selectorOf(Low), FauSelector::LowWord);
  EXPECT_EQ(selectorOf(High), FauSelector::HighWord);

  // A word read is a word already; a read of a word is not split again.
  SDValue Word = B.buildFAUWordRead(7 * FauSlotBytes + FauWordBytes);
  EXPECT_EQ(Word, High);
  EXPECT_EQ(B.getLowPart(Word), Word);
}

// Turns decorated names on while it lives.
class DecoratingFauNames {
 public:
  DecoratingFauNames() { Options::DecorateFau = true; }
  ~DecoratingFauNames() { Options::DecorateFau = false; }
};

TEST_F(FauReads, DecoratedNamesSayWhatTheModulePlacedInAWord) {
  // "foo" lies in bytes 8 to 23 of the uniforms: slots 1 and 2.
  placeInNote("foo", 0, 16, 8);
  SlotNames Uniforms = ISA::getUniformNames();
  EXPECT_STREQ(getDecoratedFauName(Uniforms, 1, /*LowHalf=*/true, *M), "u1");

  DecoratingFauNames Decorating;
  struct Case {
    unsigned Slot;
    bool LowHalf;
    const char* Name;
  } Cases[] = {
      {1, true, "u1_foo_0"}, {1, false, "u1_foo_4"}, {2, false, "u2_foo_12"}, {3, true, "u3"}, {0, true, "u0"}};
  for (const Case& C : Cases) EXPECT_STREQ(getDecoratedFauName(Uniforms, C.Slot, C.LowHalf, *M), C.Name) << C.Slot;
  EXPECT_EQ(getDecoratedFauName(getBlendDescriptorNames(), 1, true, *M), getBlendDescriptorNames()[1].data());

  // Reads take the decorated name of the word they read, and a whole slot splits into its words' names.
  SDValue High = lower(Intr::ReadFauHigh, MVT::i32, {constant(1, MVT::i32)});
  EXPECT_EQ(nameOf(High), "u1_foo_4");
  auto [Low, HighOfSlot] = builder().split(lower(Intr::ReadFauSlot, MVT::i64, {constant(1, MVT::i32)}));
  EXPECT_EQ(nameOf(Low), "u1_foo_0");
  EXPECT_EQ(HighOfSlot, High);
  // The slot is still known from the decorated name.
  EXPECT_EQ(FauWord::fromOperand(MachineOperand::CreateES(getDecoratedFauName(Uniforms, 1, false, *M), MO_HighWord)),
            (FauWord{ISA::uniformSlot(1), true}));
}

// The note comes with the module, so an entry of the wrong shape is passed over rather than read.
TEST_F(FauReads, ADecoratedNameSkipsAnEntryOfTheWrongShape) {
  LLVMContext& Context = M->getContext();
  auto wide = [&](uint64_t Value) {
    return ConstantAsMetadata::get(ConstantInt::get(Type::getInt64Ty(Context), Value));
  };
  NamedMDNode* Note = M->getOrInsertNamedMetadata(FauRamOffsetsName);
  Note->addOperand(
      MDNode::get(Context, {MDString::get(Context, "text"), number(0), MDString::get(Context, "16"), number(8)}));
  Note->addOperand(MDNode::get(Context, {number(1), number(0), number(16), number(8)}));
  Note->addOperand(MDNode::get(Context, {MDString::get(Context, "short"), number(0)}));
  // A range that would end past the last byte still holds the bytes from its start.
  Note->addOperand(MDNode::get(Context, {MDString::get(Context, "far"), number(0), wide(UINT64_MAX), number(8)}));
  DecoratingFauNames Decorating;
  EXPECT_STREQ(getDecoratedFauName(ISA::getUniformNames(), 1, /*LowHalf=*/false, *M), "u1_far_4");
  EXPECT_STREQ(getDecoratedFauName(ISA::getUniformNames(), 0, /*LowHalf=*/true, *M), "u0");
}

// Each word of a whole slot that is read as a tuple has its own name.
TEST_F(FauReads, EachWordOfAWholeSlotHasItsOwnName) {
  placeInNote("foo", 0, 16, 8);
  DecoratingFauNames Decorating;
  NodeBuilder B = builder();
  SDValue Slot = lower(Intr::ReadFauSlot, MVT::i64, {constant(1, MVT::i32)});
  const char* Name = cast<ExternalSymbolSDNode>(Slot.getOperand(0))->getSymbol();
  EXPECT_STREQ(B.getFAUWordName(Name, FauSelector::LowWord), "u1_foo_0");
  EXPECT_STREQ(B.getFAUWordName(Name, FauSelector::HighWord), "u1_foo_4");
  const char* LaneId = ISA::getFAUSlotName(ISA::FauSlot::LaneId).data();
  EXPECT_EQ(B.getFAUWordName(LaneId, FauSelector::HighWord), LaneId);
}

// Decoration changes names only: the machine code reads the same words.
TEST(FauSlotReads, DecoratedNamesReadTheSameWords) {
  std::string Program = formatv(R"(declare i32 @llvm.vestrel.{0}.i32(i32)
declare i32 @llvm.vestrel.{1}.i32(i32)
define i32 @f(i32 %x) {
  %low = call i32 @llvm.vestrel.{0}.i32(i32 1)
  %high = call i32 @llvm.vestrel.{1}.i32(i32 2)
  %beside = call i32 @llvm.vestrel.{1}.i32(i32 1)
  %pair = add i32 %low, %high
  %sum = mul i32 %pair, %beside
  %r = add i32 %sum, %x
  ret i32 %r
}
!vestrel.set.fau.ram.offset = !{{!0}
!0 = !{{!"foo", i32 0, i32 16, i32 8}
)",
                                unsigned(Intr::ReadFauLow), unsigned(Intr::ReadFauHigh))
                            .str();
  auto compile = [&] {
    Kernel Code(Program);
    EXPECT_EQ(Code.error(), "");
    quor::CodeGenResult Result = Code.compile({});
    EXPECT_EQ(Result.error, "");
    return Result.object;
  };
  std::vector<uint8_t> Plain = compile();
  DecoratingFauNames Decorating;
  EXPECT_FALSE(Plain.empty());
  EXPECT_EQ(compile(), Plain);
}

TEST(FauWords, AMachineOperandNamesTheSlotAndFlagsTheWord) {
  for (FauWord Word : {FauWord{ISA::uniformSlot(5), true}, FauWord{ISA::FauSlot::LaneId, false},
                       FauWord{ISA::blendDescriptorSlot(7), true}}) {
    MachineOperand Operand = Word.toOperand();
    ASSERT_TRUE(Operand.isSymbol());
    EXPECT_EQ(std::string_view(Operand.getSymbolName()), ISA::getFAUSlotName(Word.Slot));
    EXPECT_EQ(FauWord::fromOperand(Operand), Word);
  }
  EXPECT_EQ(FauWord::fromOperand(MachineOperand::CreateES("lane")), std::nullopt);
  EXPECT_EQ(FauWord::fromOperand(MachineOperand::CreateImm(1)), std::nullopt);
}

// Machine passes tell a blend descriptor by the name that lowering gave it, not by a name that reads the same.
TEST(FauWords, ABlendDescriptorIsKnownByItsOwnName) {
  EXPECT_EQ(blendDescriptorIndex(FauWord{ISA::blendDescriptorSlot(3)}.name()), 3u);
  EXPECT_EQ(blendDescriptorIndex(getBlendDescriptorNames()[6].data()), 6u);
  std::string Copy = "blend_descriptor_3";
  EXPECT_EQ(blendDescriptorIndex(Copy.c_str()), std::nullopt);
  EXPECT_EQ(blendDescriptorIndex(FauWord{ISA::FauSlot::LaneId}.name()), std::nullopt);
}

// Slot numbers wrap nowhere: a slot past the last is an error, not another slot.
TEST(FauSlotReads, ASlotBeyondTheUniformsFailsTheCompile) {
  auto Program = [](unsigned Slot) {
    return formatv(R"(declare i64 @llvm.vestrel.{0}.i64(i32)
define i64 @f(i32 %x) {
  %r = call i64 @llvm.vestrel.{0}.i64(i32 {1})
  ret i64 %r
}
)",
                   unsigned(Intr::ReadFauSlot), Slot)
        .str();
  };
  Kernel Last(Program(FauSlotCount - 1));
  ASSERT_EQ(Last.error(), "");
  EXPECT_EQ(Last.compile({}).error, "");

  Kernel Beyond(Program(FauSlotCount));
  ASSERT_EQ(Beyond.error(), "");
  EXPECT_THAT(Beyond.compile({}).error, testing::HasSubstr("a uniform slot beyond the fast-access uniforms"));
}

}  // namespace
}  // namespace llvm::Vestrel
