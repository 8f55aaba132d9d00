// Vectors of three elements: what the rebuild of a three-lane form makes of a call, what the GPU computes when the
// fourth lane holds something else, and which split accesses become one again.

#include <gtest/gtest.h>

#include <cmath>

#include "compiler/target/lowering/lowering.h"
#include "compiler/target/tests/dag_fixture.h"
#include "compiler/target/tests/kernel_fixture.h"

namespace llvm::Vestrel {
namespace {

class ThreeLaneForms : public SelectionDAGTest {
 protected:
  SDValue call(unsigned Kind, Intr Which, ArrayRef<EVT> Results, ArrayRef<SDValue> Values) {
    SmallVector<SDValue, 6> Operands;
    if (Kind != ISD::INTRINSIC_WO_CHAIN) Operands.push_back(DAG->getEntryNode());
    Operands.push_back(DAG->getTargetConstant(toIntrinsicID(Which), DL, MVT::i64));
    append_range(Operands, Values);
    return DAG->getNode(Kind, DL, DAG->getVTList(Results), Operands);
  }
  SDValue rebuild(SDValue Call) { return lowerThreeLaneForm(NodeBuilder(*DAG, DL), Call); }
  SDValue word(unsigned Bits) { return DAG->getTargetConstant(Bits, DL, MVT::i32); }
};

// The call that a rebuilt value comes from, through the words that widen it.
SDValue findRebuiltCall(SDValue V) {
  V = skipRetypes(V);
  if (V.getOpcode() == VestrelISD::REG_SEQUENCE) V = skipRetypes(V.getOperand(0));
  if (V.getOpcode() == VestrelISD::EXTRACT_SUBREG) V = V.getOperand(0);
  return skipRetypes(V);
}

TEST_F(ThreeLaneForms, ALoadOfWordsGivesThreeWordsAndAnUndefinedFourth) {
  SDValue Form = call(ISD::INTRINSIC_W_CHAIN, Intr::LoadVarying3, {MVT::v4f32, MVT::Other}, {word(0), word(1)});
  SDValue Rebuilt = rebuild(Form);
  ASSERT_EQ(Rebuilt.getOpcode(), ISD::MERGE_VALUES);
  SDValue Value = Rebuilt.getOperand(0);
  EXPECT_EQ(Value.getValueType(), MVT::v4f32);
  ASSERT_EQ(skipRetypes(Value).getOpcode(), VestrelISD::REG_SEQUENCE);
  EXPECT_TRUE(skipRetypes(Value).getOperand(3).isUndef());

  SDValue Call = findRebuiltCall(Value);
  EXPECT_EQ(getIntrinsic(Call.getNode()), Intr::LoadVarying);
  EXPECT_EQ(Call.getValueType(), MVT::v3f32);
  EXPECT_EQ(Rebuilt.getOperand(1), Call.getValue(1));
  EXPECT_EQ(Call.getOperand(0), DAG->getEntryNode());
}

TEST_F(ThreeLaneForms, HalvesAreTheSameRegistersSeenAsThreeElements) {
  SDValue Vector = opaque(MVT::v4f16);
  SDValue Rebuilt = rebuild(call(ISD::INTRINSIC_WO_CHAIN, Intr::NormalizeHalf3, {MVT::v4f16}, {Vector}));
  EXPECT_EQ(Rebuilt.getValueType(), MVT::v4f16);
  ASSERT_EQ(Rebuilt.getOpcode(), VestrelISD::RETYPE);
  SDValue Call = Rebuilt.getOperand(0);
  EXPECT_EQ(getIntrinsic(Call.getNode()), Intr::NormalizeHalf);
  EXPECT_EQ(Call.getValueType(), MVT::v3f16);
  SDValue Operand = Call.getOperand(1);
  EXPECT_EQ(Operand.getValueType(), MVT::v3f16);
  EXPECT_EQ(skipRetypes(Operand), Vector);
}

TEST_F(ThreeLaneForms, AScalarResultKeepsItsType) {
  SDValue Rebuilt = rebuild(call(ISD::INTRINSIC_WO_CHAIN, Intr::Length3, {MVT::f32}, {opaque(MVT::v4f32)}));
  EXPECT_EQ(getIntrinsic(Rebuilt.getNode()), Intr::Length);
  EXPECT_EQ(Rebuilt.getValueType(), MVT::f32);
  EXPECT_EQ(Rebuilt.getOperand(1).getValueType(), MVT::v3f32);
}

// A converting store whose address alone has three lanes keeps the value as it is.
TEST_F(ThreeLaneForms, AConvertingStoreNarrowsOnlyWhatHasThreeLanes) {
  struct Row {
    Intr Form, Base;
    MVT Stored;
  };
  const Row Rows[] = {{Intr::StoreConvertedAddress3, Intr::StoreConverted, MVT::v4f32},
                      {Intr::StoreConverted3, Intr::StoreConverted, MVT::v3f32},
                      {Intr::StoreConvertedUnsignedAddress3, Intr::StoreConvertedUnsigned, MVT::v4i32},
                      {Intr::StoreConvertedUnsigned3, Intr::StoreConvertedUnsigned, MVT::v3i32}};
  for (const Row& Each : Rows) {
    MVT Value = Each.Stored.getVectorElementType() == MVT::f32 ? MVT::v4f32 : MVT::v4i32;
    SDValue Store = rebuild(call(ISD::INTRINSIC_VOID, Each.Form, {MVT::Other}, {opaque(Value), opaque(MVT::v4i32)}));
    EXPECT_EQ(getIntrinsic(Store.getNode()), Each.Base);
    EXPECT_EQ(Store.getOperand(2).getValueType(), Each.Stored);
    EXPECT_EQ(Store.getOperand(3).getValueType(), MVT::v3i32);
  }
}

TEST_F(ThreeLaneForms, AStoredValueIsNarrowedAndTheOtherOperandsKept) {
  SDValue Offset = word(16), Base = opaque(MVT::i64);
  SDValue Store =
      rebuild(call(ISD::INTRINSIC_VOID, Intr::StorePilotOutput3, {MVT::Other}, {Offset, opaque(MVT::v4i32), Base}));
  EXPECT_EQ(getIntrinsic(Store.getNode()), Intr::StorePilotOutput);
  EXPECT_EQ(Store.getOperand(2), Offset);
  EXPECT_EQ(Store.getOperand(3).getValueType(), MVT::v3i32);
  EXPECT_EQ(Store.getOperand(4), Base);
}

// LLVM has no simple type of three bytes: a value of them is the word of four seen as three.
TEST_F(ThreeLaneForms, BytesAreTheWordOfFourSeenAsThree) {
  SDValue Colour = opaque(MVT::v4i8);
  SDValue Store = rebuild(call(ISD::INTRINSIC_VOID, Intr::StoreTile3, {MVT::Other},
                               {Colour, opaque(MVT::i32), opaque(MVT::i32), opaque(MVT::i32)}));
  EXPECT_EQ(getIntrinsic(Store.getNode()), Intr::StoreTile);
  SDValue Value = Store.getOperand(2);
  EXPECT_EQ(Value.getValueType(), EVT::getVectorVT(*DAG->getContext(), MVT::i8, 3));
  EXPECT_EQ(skipRetypes(Value), Colour);
}

TEST_F(ThreeLaneForms, OtherIntrinsicsAreNotRebuilt) {
  EXPECT_FALSE(rebuild(call(ISD::INTRINSIC_WO_CHAIN, Intr::Length, {MVT::f32}, {opaque(MVT::v4f32)})));
}

// A vector of three halves written and read back as the passes on IR split it: a pair, and a third at the address
// that AddressAdd forms. The third store goes to `$offset` bytes past the pair, a constant or the argument %offset.
constexpr const char* SplitAccesses = R"(
declare i64 @llvm.vestrel.1564.i64(i64, i64) readnone
define half @f(<2 x half> %pair, half %third, i64 %offset) {
  %slot = alloca [4 x half], align 8
  %first = bitcast [4 x half]* %slot to <2 x half>*
  %all = bitcast [4 x half]* %slot to i64*
  store volatile i64 0, i64* %all
  store <2 x half> %pair, <2 x half>* %first, align 8
  %address = ptrtoint [4 x half]* %slot to i64
  %past = call i64 @llvm.vestrel.1564.i64(i64 %address, i64 $offset)
  %last = inttoptr i64 %past to half*
  store half %third, half* %last, align 2
  %bits = load volatile i64, i64* %all
  %top = lshr i64 %bits, 32
  %word = trunc i64 %top to i16
  %r = bitcast i16 %word to half
  ret half %r
}
)";

std::string withOffset(const std::string& Offset) {
  std::string Text = SplitAccesses;
  Text.replace(Text.find("$offset"), strlen("$offset"), Offset);
  return Text;
}

// The adjacent pair and third are one store of three halves. A third two bytes further on, or at an offset that is
// only known when the shader runs (6 here), stays a store of its own.
TEST(ThreeElementAccesses, APairAndAThirdAtTheNextAddressAreStoredAtOnce) {
  struct Row {
    std::string Offset;
    unsigned WideStores;
    float Third;  // what the slot holds at byte 4
  };
  for (const Row& Each : {Row{"4", 1, 3}, Row{"6", 0, 0}, Row{"%offset", 0, 0}}) {
    Kernel Code(withOffset(Each.Offset));
    ASSERT_EQ(Code.error(), "");
    LLVMContext& Context = Code.function().getContext();
    Type* Half = Type::getHalfTy(Context);
    Constant* Pair = ConstantVector::get({ConstantFP::get(Half, 1), ConstantFP::get(Half, 2)});
    constexpr uint64_t RunTimeOffset = 6;
    std::vector<Constant*> Results =
        Code.run({{Pair, ConstantFP::get(Half, 3), ConstantInt::get(Type::getInt64Ty(Context), RunTimeOffset)}});
    ASSERT_EQ(Code.error(), "");
    std::string Machine = Code.disassembly();
    EXPECT_EQ(StringRef(Machine).count("STORE_I48"), Each.WideStores) << Machine;
    EXPECT_EQ(cast<ConstantFP>(Results[0])->getValueAPF().convertToFloat(), Each.Third) << Each.Offset;
  }
}

// A pair and a third loaded as the passes on IR split them, with `$between` between the two loads.
constexpr const char* SplitLoads = R"(
declare i64 @llvm.vestrel.1564.i64(i64, i64) readnone
define half @f(i64 %bits, half %stored) {
  %slot = alloca i64, align 8
  %address = ptrtoint i64* %slot to i64
  ; Through an address that LLVM cannot see through, so that the loads are not given the stored value.
  %same = call i64 @llvm.vestrel.1564.i64(i64 %address, i64 0)
  %whole = inttoptr i64 %same to i64*
  store i64 %bits, i64* %whole
  %first = bitcast i64* %slot to <2 x half>*
  %pair = load <2 x half>, <2 x half>* %first, align 8
  %other = call i64 @llvm.vestrel.1564.i64(i64 %same, i64 4)
  %alias = inttoptr i64 %other to half*
  $between
  %past = call i64 @llvm.vestrel.1564.i64(i64 %address, i64 4)
  %last = inttoptr i64 %past to half*
  %third = load half, half* %last, align 2
  %one = extractelement <2 x half> %pair, i32 0
  %two = extractelement <2 x half> %pair, i32 1
  %sum = fadd half %one, %two
  %r = fadd half %sum, %third
  ret half %r
}
)";

// The two loads are one. A store of 32 to the third's bytes, through another address, between them orders the third
// behind it: the loads stay apart.
TEST(ThreeElementAccesses, APairAndAThirdAtTheNextAddressAreLoadedAtOnce) {
  struct Row {
    const char* Between;
    unsigned WideLoads;
    float Sum;
  };
  for (const Row& Each : {Row{"", 1, 7}, Row{"store half %stored, half* %alias, align 2", 0, 35}}) {
    std::string Text = SplitLoads;
    Text.replace(Text.find("$between"), strlen("$between"), Each.Between);
    Kernel Code(Text);
    ASSERT_EQ(Code.error(), "");
    LLVMContext& Context = Code.function().getContext();
    // Halves 1, 2 and 4, and a fourth that the loads leave alone.
    constexpr uint64_t Halves = 0x7c00'4400'4000'3c00;
    std::vector<Constant*> Results = Code.run(
        {{ConstantInt::get(Type::getInt64Ty(Context), Halves), ConstantFP::get(Type::getHalfTy(Context), 32)}});
    ASSERT_EQ(Code.error(), "");
    std::string Machine = Code.disassembly();
    EXPECT_EQ(StringRef(Machine).count("LOAD_I48"), Each.WideLoads) << Machine;
    EXPECT_EQ(cast<ConstantFP>(Results[0])->getValueAPF().convertToFloat(), Each.Sum) << Each.Between;
  }
}

// A load through another address of the third's bytes between the two stores reads them before the third is stored.
TEST(ThreeElementAccesses, AStoreAfterALoadOfItsBytesIsNotJoinedWithAStoreBeforeIt) {
  Kernel Code(R"(
declare i64 @llvm.vestrel.1564.i64(i64, i64) readnone
define half @f(i64 %bits, <2 x half> %pair, half %third) {
  %slot = alloca i64, align 8
  %address = ptrtoint i64* %slot to i64
  %same = call i64 @llvm.vestrel.1564.i64(i64 %address, i64 0)
  %whole = inttoptr i64 %same to i64*
  store i64 %bits, i64* %whole
  %first = bitcast i64* %slot to <2 x half>*
  store <2 x half> %pair, <2 x half>* %first, align 8
  %other = call i64 @llvm.vestrel.1564.i64(i64 %same, i64 4)
  %alias = inttoptr i64 %other to half*
  %old = load half, half* %alias, align 2
  %past = call i64 @llvm.vestrel.1564.i64(i64 %address, i64 4)
  %last = inttoptr i64 %past to half*
  store half %third, half* %last, align 2
  ret half %old
}
)");
  ASSERT_EQ(Code.error(), "");
  LLVMContext& Context = Code.function().getContext();
  Type* Half = Type::getHalfTy(Context);
  // Halves 1, 2 and 4 before the stores.
  constexpr uint64_t Halves = 0x7c00'4400'4000'3c00;
  Constant* Pair = ConstantVector::get({ConstantFP::get(Half, 8), ConstantFP::get(Half, 16)});
  std::vector<Constant*> Results =
      Code.run({{ConstantInt::get(Type::getInt64Ty(Context), Halves), Pair, ConstantFP::get(Half, 32)}});
  ASSERT_EQ(Code.error(), "");
  EXPECT_EQ(cast<ConstantFP>(Results[0])->getValueAPF().convertToFloat(), 4.0f) << Code.disassembly();
}

// The fourth lane holds a value that would change every result if it were read.
TEST(ThreeLaneFormsOnTheGPU, TheFourthLaneIsNeverRead) {
  Kernel Code(R"(
    declare float @llvm.vestrel.1606.f32.v4f32(<4 x float>)
    declare <4 x float> @llvm.vestrel.1608.v4f32(<4 x float>)
    define float @f(float %x, float %y, float %z) {
      %a = insertelement <4 x float> <float 0.0, float 0.0, float 0.0, float 1.0e6>, float %x, i32 0
      %b = insertelement <4 x float> %a, float %y, i32 1
      %v = insertelement <4 x float> %b, float %z, i32 2
      %length = call float @llvm.vestrel.1606.f32.v4f32(<4 x float> %v)
      %unit = call <4 x float> @llvm.vestrel.1608.v4f32(<4 x float> %v)
      %first = extractelement <4 x float> %unit, i32 0
      %r = fadd float %length, %first
      ret float %r
    }
  )");
  ASSERT_EQ(Code.error(), "");
  LLVMContext& Context = Code.function().getContext();
  const std::array<std::array<float, 3>, 3> Vectors = {{{3, 4, 12}, {1, 0, 0}, {-2, 6, 9}}};
  std::vector<Row> Rows;
  for (const auto& Each : Vectors) {
    Rows.push_back({ConstantFP::get(Type::getFloatTy(Context), Each[0]),
                    ConstantFP::get(Type::getFloatTy(Context), Each[1]),
                    ConstantFP::get(Type::getFloatTy(Context), Each[2])});
  }
  std::vector<Constant*> Results = Code.run(Rows);
  ASSERT_EQ(Code.error(), "");
  for (auto [Each, Result] : zip(Vectors, Results)) {
    double Length = std::sqrt(Each[0] * Each[0] + Each[1] * Each[1] + Each[2] * Each[2]);
    double Expected = Length + Each[0] / Length;
    EXPECT_NEAR(cast<ConstantFP>(Result)->getValueAPF().convertToFloat(), Expected, 1e-5 * Expected) << Each[0];
  }
}

}  // namespace
}  // namespace llvm::Vestrel
