// What the DAG-combine hook makes of nodes built by hand, at the level at which the combiner asks it.

#include "compiler/target/lowering/nodes.h"
#include "compiler/target/tests/dag_fixture.h"

namespace llvm::Vestrel {
namespace {

// Builds small SelectionDAG fragments by hand, hands the root of one at a time straight to the
// target's PerformDAGCombine, and checks the shape of the answer. No combiner runs around the
// hook, so operands are not combined first and a replacement is not combined again. The level
// matters: early asks while types such as i1 are still allowed, late asks after the DAG has been
// legalized. A rewrite is checked by walking down the operands of the result; a refusal shows as
// the very node that was passed in. The DAG gives equal nodes one identity, so EXPECT_EQ on two
// SDValues compares nodes, not look-alikes.
class CombineNodes : public SelectionDAGTest {
 protected:
  // The replacement of `V`, or `V` itself when the hook leaves it.
  SDValue combine(SDValue V, CombineLevel Level) {
    // There is no combiner behind this Info. A fold that calls back through it, with AddToWorklist
    // or CombineTo, would go through the null pointer, so what is tested here has to hand its
    // replacement back as the return value.
    TargetLowering::DAGCombinerInfo Info(*DAG, Level, /*cl=*/false, /*dc=*/nullptr);
    SDValue Replacement = MF->getSubtarget().getTargetLowering()->PerformDAGCombine(V.getNode(), Info);
    // An empty SDValue is the hook's "no change". A hook that returned the node itself, changed in
    // place, would look the same to the tests.
    return Replacement ? Replacement : V;
  }
  SDValue early(SDValue V) { return combine(V, BeforeLegalizeTypes); }
  SDValue late(SDValue V) { return combine(V, AfterLegalizeDAG); }

  // The two types may differ in width, as where an i16 is read from an i32 below; ISD::BITCAST
  // would not allow that.
  SDValue retype(EVT VT, SDValue V) { return node(VestrelISD::RETYPE, VT, {V}); }
  SDValue real(double Value, MVT VT) { return DAG->getConstantFP(Value, DL, VT); }
};

// Truncation to i1 keeps bit 0, and bitwise logic works on every bit by itself, so the logic can
// come first: 6 & 3 is 2, whose bit 0 is 0, the same as 0 & 1.
TEST_F(CombineNodes, LogicOfTruncatedWordsIsDoneInWords) {
  SDValue A = opaque(MVT::i32), B = opaque(MVT::i32);
  SDValue And = node(ISD::AND, MVT::i1, {node(ISD::TRUNCATE, MVT::i1, {A}), node(ISD::TRUNCATE, MVT::i1, {B})});
  SDValue Result = early(And);
  ASSERT_EQ(Result.getOpcode(), ISD::TRUNCATE);
  EXPECT_EQ(Result.getOperand(0).getOpcode(), ISD::AND);
  EXPECT_EQ(Result.getOperand(0).getOperand(0), A);
  EXPECT_EQ(Result.getOperand(0).getOperand(1), B);

  // A half and a word: neither can be built in the other's type.
  SDValue Mixed =
      node(ISD::OR, MVT::i1, {node(ISD::TRUNCATE, MVT::i1, {opaque(MVT::i16)}), node(ISD::TRUNCATE, MVT::i1, {B})});
  EXPECT_EQ(early(Mixed), Mixed);
  // A constant is built again in the other side's type.
  SDValue Half = opaque(MVT::i16);
  SDValue Flipped = early(node(ISD::XOR, MVT::i1, {node(ISD::TRUNCATE, MVT::i1, {Half}), constant(1, MVT::i1)}));
  ASSERT_EQ(Flipped.getOpcode(), ISD::TRUNCATE);
  EXPECT_EQ(Flipped.getOperand(0).getOperand(0), Half);
  // The i1 constant widens with its sign, so true becomes 0xffff in the i16, read here as -1. Bit
  // 0, which the truncation keeps, is 1 either way.
  EXPECT_EQ(cast<ConstantSDNode>(Flipped.getOperand(0).getOperand(1))->getSExtValue(), -1);
}

// The compare has to come out as an i32 to be joined with the word. Half to float is exact, so the
// ordered less-than gives the same answer on the extended operands.
TEST_F(CombineNodes, AHalfCompareIsRebuiltOnFloats) {
  SDValue Compare = DAG->getSetCC(DL, MVT::i1, opaque(MVT::f16), opaque(MVT::f16), ISD::SETOLT);
  SDValue Word = opaque(MVT::i32);
  SDValue Result = early(node(ISD::OR, MVT::i1, {Compare, node(ISD::TRUNCATE, MVT::i1, {Word})}));
  ASSERT_EQ(Result.getOpcode(), ISD::TRUNCATE);
  SDValue Or = Result.getOperand(0);
  ASSERT_EQ(Or.getOpcode(), ISD::OR);
  ASSERT_EQ(Or.getOperand(0).getOpcode(), ISD::SETCC);
  EXPECT_EQ(Or.getOperand(0).getValueType(), MVT::i32);
  EXPECT_EQ(Or.getOperand(0).getOperand(0).getOpcode(), ISD::FP_EXTEND);
  EXPECT_EQ(Or.getOperand(1), Word);
}

// The pair's compare comes out as v2i16, one lane as wide as the f16 it compares, and is then
// truncated to v2i1. The i64 operands are wider than a word, and that compare is left alone.
TEST_F(CombineNodes, CompareOfAtMostAWordKeepsItsWidth) {
  SDValue Pair = DAG->getSetCC(DL, MVT::v2i1, opaque(MVT::v2f16), opaque(MVT::v2f16), ISD::SETOLT);
  SDValue Result = early(Pair);
  ASSERT_EQ(Result.getOpcode(), ISD::TRUNCATE);
  EXPECT_EQ(Result.getOperand(0).getValueType(), MVT::v2i16);

  SDValue Wide = DAG->getSetCC(DL, MVT::i1, opaque(MVT::i64), opaque(MVT::i64), ISD::SETEQ);
  EXPECT_EQ(early(Wide), Wide);
}

TEST_F(CombineNodes, BranchOnATruncatedBooleanTestsTheWord) {
  // The AND with 1 proves that the bits above bit 0 are zero, so "not zero" and "bit 0 set" are
  // the same question and the truncation can go.
  SDValue Known = node(ISD::AND, MVT::i32, {opaque(MVT::i32), constant(1, MVT::i32)});
  SDValue Unknown = opaque(MVT::i32);
  SDValue Target = DAG->getBasicBlock(&*MF->CreateMachineBasicBlock());
  auto Branch = [&](SDValue Word) {
    return node(ISD::BRCOND, MVT::Other, {DAG->getEntryNode(), node(ISD::TRUNCATE, MVT::i1, {Word}), Target});
  };
  EXPECT_EQ(early(Branch(Known)).getOperand(1), Known);
  // Nothing is known of this word. With 2 in it, the truncated condition is false while the word
  // itself is not zero, so the truncation has to stay.
  SDValue Either = Branch(Unknown);
  EXPECT_EQ(early(Either), Either);
}

TEST_F(CombineNodes, BothLanesOfAHalfCompareAreOneTest) {
  SDValue A = opaque(MVT::v2f16), B = opaque(MVT::v2f16);
  SDValue Compare = DAG->getSetCC(DL, MVT::v2i1, A, B, ISD::SETOLT);
  auto Lane = [&](unsigned Index) {
    return node(ISD::EXTRACT_VECTOR_ELT, MVT::i1, {Compare, constant(Index, MVT::i32)});
  };
  // The lanes are joined as 1, 0, so the match must not depend on their order.
  SDValue Both = node(ISD::AND, MVT::i1, {Lane(1), Lane(0)});
  SDValue Result = early(node(ISD::SELECT, MVT::f32, {Both, opaque(MVT::f32), opaque(MVT::f32)}));
  ASSERT_EQ(Result.getOpcode(), ISD::SELECT);
  SDValue Test = Result.getOperand(0);
  ASSERT_EQ(Test.getOpcode(), ISD::SETCC);
  // The compare is inverted so that a lane that passes is 0; both pass exactly when the two lanes,
  // seen as one value, equal zero. Testing the plain compare for "not zero" would accept a single
  // passing lane.
  EXPECT_EQ(cast<CondCodeSDNode>(Test.getOperand(2))->get(), ISD::SETEQ);
  SDValue Inverted = Test.getOperand(0).getOperand(0);
  ASSERT_EQ(Inverted.getOpcode(), ISD::SETCC);
  EXPECT_EQ(Inverted.getValueType(), MVT::v2i16);
  // The inverse of an ordered less-than is unordered-or-greater-equal. With a NaN in a lane,
  // SETOLT is false and SETUGE true, so the joined value is not zero and the select takes its
  // false arm, as before. SETOGE would get this wrong.
  EXPECT_EQ(cast<CondCodeSDNode>(Inverted.getOperand(2))->get(), ISD::SETUGE);

  // The same condition under a four-word select is not rewritten.
  SDValue Wide = node(ISD::SELECT, MVT::v4i32, {Both, opaque(MVT::v4i32), opaque(MVT::v4i32)});
  EXPECT_EQ(early(Wide), Wide);
}

TEST_F(CombineNodes, SplatOfASubvectorLaneReadsTheWholeVector) {
  SDValue V = opaque(MVT::v8i32);
  SDValue Half = node(ISD::EXTRACT_SUBVECTOR, MVT::v4i32, {V, constant(4, MVT::i32)});
  SDValue Splat = DAG->getVectorShuffle(MVT::v4i32, DL, Half, DAG->getUNDEF(MVT::v4i32), {2, 2, 2, 2});
  SDValue Result = early(Splat);
  ASSERT_EQ(Result.getOpcode(), ISD::BUILD_VECTOR);
  for (SDValue Lane : Result->op_values()) {
    ASSERT_EQ(Lane.getOpcode(), ISD::EXTRACT_VECTOR_ELT);
    EXPECT_EQ(Lane.getOperand(0), V);
    // The subvector starts at lane 4 of V and the shuffle repeats its lane 2, so the lane to read
    // is 4 + 2 = 6.
    EXPECT_EQ(Lane.getConstantOperandVal(1), 6u);
  }
  // An index of -1 is an undefined lane. With one in front, the shuffle is left as it is, although
  // the other lanes agree.
  SDValue FirstUndefined = DAG->getVectorShuffle(MVT::v4i32, DL, Half, DAG->getUNDEF(MVT::v4i32), {-1, 2, 2, 2});
  EXPECT_EQ(early(FirstUndefined), FirstUndefined);
}

TEST_F(CombineNodes, BooleanPairsBecomeHalvesByMasking) {
  // Each lane 0 or all ones.
  SDValue Lanes = node(ISD::SRA, MVT::v2i16, {opaque(MVT::v2i16), constant(15, MVT::v2i16)});
  SDValue Result = early(node(ISD::UINT_TO_FP, MVT::v2f16, {node(ISD::TRUNCATE, MVT::v2i1, {Lanes})}));
  ASSERT_EQ(Result.getOpcode(), ISD::BITCAST);
  SDValue Mask = Result.getOperand(0);
  ASSERT_EQ(Mask.getOpcode(), ISD::AND);
  // 0x3c00 is 1.0 as a half. ANDed with a lane of 0xffff it gives 1.0, and with a lane of 0 it
  // gives 0.0, so no conversion is needed.
  EXPECT_EQ(cast<ConstantSDNode>(Mask.getOperand(1).getOperand(0))->getZExtValue(), 0x3c00u);

  // The boolean sits in a 32-bit word and the result has 16 bits; a masked word could not be
  // bitcast to it, and the conversion stays.
  SDValue Word = node(ISD::AND, MVT::i32, {opaque(MVT::i32), constant(1, MVT::i32)});
  SDValue Narrower = node(ISD::SINT_TO_FP, MVT::f16, {node(ISD::TRUNCATE, MVT::i1, {Word})});
  EXPECT_EQ(early(Narrower), Narrower);
}

// Carries move upwards, so the low 32 bits of a sum depend on nothing but the low 32 bits of its
// operands.
TEST_F(CombineNodes, ANarrowSumOfWideValuesIsASumOfWords) {
  SDValue Sum = node(ISD::ADD, MVT::i64, {opaque(MVT::i64), opaque(MVT::i64)});
  SDValue Result = early(node(ISD::TRUNCATE, MVT::i32, {Sum}));
  ASSERT_EQ(Result.getOpcode(), ISD::ADD);
  EXPECT_EQ(Result.getValueType(), MVT::i32);

  SDValue Shared = node(ISD::ADD, MVT::i64, {opaque(MVT::i64), opaque(MVT::i64)});
  SDValue Used = node(ISD::TRUNCATE, MVT::i32, {Shared});
  // Built just to be a second user of the sum; its result is not needed. The 64-bit sum must then
  // be computed anyway, and a narrow one beside it would be extra work.
  node(ISD::XOR, MVT::i64, {Shared, constant(1, MVT::i64)});
  ASSERT_FALSE(Shared.hasOneUse());
  EXPECT_EQ(early(Used), Used);
}

TEST_F(CombineNodes, ShiftedLanesBecomeLaneReads) {
  SDValue X = opaque(MVT::i32);
  auto Masked = [&](unsigned Shift, uint64_t Mask) {
    return early(
        node(ISD::AND, MVT::i32, {node(ISD::SRL, MVT::i32, {X, constant(Shift, MVT::i32)}), constant(Mask, MVT::i32)}));
  };
  // With X = 0x11223344 this is 0x1122, the upper half; the mask 0xff below leaves 0x22, which is
  // byte 2.
  SDValue High = Masked(16, 0xffff);
  ASSERT_EQ(High.getOpcode(), ISD::ZERO_EXTEND);
  EXPECT_EQ(High.getOperand(0).getOperand(0).getOpcode(), VestrelISD::SPLAT_LANE1);
  EXPECT_EQ(Masked(16, 0xff).getOperand(0).getOperand(0).getOpcode(), VestrelISD::EXTRACT_LANE2);
  // Bits 8 to 23 straddle the two halves, so no single lane holds them and the AND remains.
  EXPECT_EQ(Masked(8, 0xffff).getOpcode(), ISD::AND);

  // An arithmetic shift by 24 leaves byte 3 with its sign, hence the sign extension. The logical
  // shift by 8 further down leaves 24 bits, which is no lane.
  SDValue Top = early(node(ISD::SRA, MVT::i32, {X, constant(24, MVT::i32)}));
  ASSERT_EQ(Top.getOpcode(), ISD::SIGN_EXTEND);
  EXPECT_EQ(Top.getOperand(0).getOperand(0).getOpcode(), VestrelISD::EXTRACT_LANE3);
  EXPECT_EQ(early(node(ISD::SRL, MVT::i32, {X, constant(8, MVT::i32)})).getOpcode(), ISD::SRL);
}

TEST_F(CombineNodes, AWordOfATupleIsTakenFromWhereItWasMade) {
  SDValue Word = opaque(MVT::i32);
  SDValue Extended = node(ISD::ZERO_EXTEND, MVT::i64, {Word});
  auto Extract = [&](SDValue Tuple, unsigned Index) {
    return late(node(VestrelISD::EXTRACT_SUBREG, MVT::i32, {Tuple, DAG->getTargetConstant(Index, DL, MVT::i64)}));
  };
  // The index counts words from the low end, and the low word of a zero extension is the value
  // that was extended.
  EXPECT_EQ(Extract(Extended, 0), Word);

  SDValue Wide = opaque(MVT::i64);
  SDValue HighOfShift = Extract(node(ISD::SRL, MVT::i64, {Wide, constant(32, MVT::i32)}), 0);
  ASSERT_EQ(HighOfShift.getOpcode(), VestrelISD::EXTRACT_SUBREG);
  EXPECT_EQ(HighOfShift.getOperand(0), Wide);
  // Shifting right by 32 moves word 1 down to word 0, so the read goes to word 1 of the unshifted
  // value.
  EXPECT_EQ(HighOfShift.getConstantOperandVal(1), 1u);

  SDValue Constant = Extract(constant(0x5'0000'0007, MVT::i64), 1);
  EXPECT_EQ(cast<ConstantSDNode>(Constant)->getZExtValue(), 5u);
}

// A tuple of plain words stays as it is; one of all the words of one value, in order, is that value, and a part of
// another type is read as a word.
TEST_F(CombineNodes, ATupleOfTheWordsOfOneValueIsThatValue) {
  SDValue A = opaque(MVT::i32), B = opaque(MVT::i32);
  SDValue Plain = node(VestrelISD::REG_SEQUENCE, MVT::v2i32, {A, B});
  EXPECT_EQ(late(Plain), Plain);

  SDValue Wide = opaque(MVT::v2i32);
  auto Word = [&](unsigned Index) {
    return node(VestrelISD::EXTRACT_SUBREG, MVT::i32, {Wide, DAG->getTargetConstant(Index, DL, MVT::i64)});
  };
  SDValue Again = late(node(VestrelISD::REG_SEQUENCE, MVT::v2f32, {Word(0), Word(1)}));
  // The words come from a v2i32 but the tuple is a v2f32, so the value is returned under a RETYPE
  // rather than bare.
  ASSERT_EQ(Again.getOpcode(), VestrelISD::RETYPE);
  EXPECT_EQ(Again.getOperand(0), Wide);

  SDValue Mixed = late(node(VestrelISD::REG_SEQUENCE, MVT::v2i32, {opaque(MVT::f32), B}));
  ASSERT_EQ(Mixed.getOpcode(), VestrelISD::REG_SEQUENCE);
  EXPECT_EQ(Mixed.getOperand(0).getOpcode(), VestrelISD::RETYPE);
  EXPECT_EQ(Mixed.getOperand(1), B);
}

TEST_F(CombineNodes, PairsOfBytesMoveAsHalves) {
  SDValue V = opaque(MVT::v2i8), U = opaque(MVT::v2i8);
  auto ByteOne = [&](SDValue Pair) {
    return retype(MVT::i8, node(VestrelISD::EXTRACT_LANE1, MVT::i32, {retype(MVT::i32, Pair)}));
  };
  // Byte 0 of a pair is read by a plain retype and byte 1 through a lane read of the pair seen as
  // a word. The fold has to see through both forms to find that two neighbouring bytes are one
  // half.
  SDValue Bytes = node(ISD::BUILD_VECTOR, MVT::v4i8, {retype(MVT::i8, V), ByteOne(V), retype(MVT::i8, U), ByteOne(U)});
  SDValue Result = late(Bytes);
  ASSERT_EQ(Result.getOpcode(), VestrelISD::RETYPE);
  SDValue Halves = Result.getOperand(0);
  ASSERT_EQ(Halves.getOpcode(), ISD::BUILD_VECTOR);
  EXPECT_EQ(Halves.getValueType(), MVT::v2i16);
  EXPECT_EQ(Halves.getOperand(0).getOperand(0), V);
  EXPECT_EQ(Halves.getOperand(1).getOperand(0), U);
}

TEST_F(CombineNodes, LanesOfANarrowVectorInOrderAreThatVector) {
  SDValue W = opaque(MVT::v2i8);
  auto Lane = [&](unsigned Index) { return node(ISD::EXTRACT_VECTOR_ELT, MVT::i8, {W, constant(Index, MVT::i32)}); };
  // The upper two bytes are undefined, so whatever the wider view of W holds there will do.
  SDValue Gathered =
      late(node(ISD::BUILD_VECTOR, MVT::v4i8, {Lane(0), Lane(1), DAG->getUNDEF(MVT::i8), DAG->getUNDEF(MVT::i8)}));
  ASSERT_EQ(Gathered.getOpcode(), VestrelISD::RETYPE);
  EXPECT_EQ(Gathered.getOperand(0), W);

  SDValue Undefined = DAG->getUNDEF(MVT::i8);
  // With no defined lane there is no source vector to view, and the fold must not make one up.
  SDValue Nothing = node(ISD::BUILD_VECTOR, MVT::v4i8, {Undefined, Undefined, Undefined, Undefined});
  EXPECT_NE(late(Nothing).getOpcode(), VestrelISD::RETYPE);
}

// A word's low half beside its high lane, read as such or retyped, is the word again.
TEST_F(CombineNodes, AWordsHalvesInOrderAreThatWord) {
  SDValue Word = opaque(MVT::i32), Other = opaque(MVT::i32);
  // As an i32 the splat carries the upper half in its low 16 bits as well, so retyping it to i16
  // gives the high lane. The loop tries this form and the one that yields an i16 directly.
  SDValue High = node(VestrelISD::SPLAT_LANE1, MVT::i32, {Word});
  for (SDValue Lane : {retype(MVT::i16, High), node(VestrelISD::SPLAT_LANE1, MVT::i16, {Word})}) {
    SDValue Result = late(node(ISD::BUILD_VECTOR, MVT::v2i16, {retype(MVT::i16, Word), Lane}));
    ASSERT_EQ(Result.getOpcode(), VestrelISD::RETYPE);
    EXPECT_EQ(Result.getOperand(0), Word);
  }
  // The low half comes from another word, so the result must not become a view of Word.
  SDValue Mixed = node(ISD::BUILD_VECTOR, MVT::v2i16, {retype(MVT::i16, Other), retype(MVT::i16, High)});
  EXPECT_NE(late(Mixed).getOperand(0), Word);
}

// A boolean widened with its sign, or a choice between all ones and 0 on a comparison, is a mask of bit 0; a 64-bit
// one is that mask in both words, and a mask of a constant is a constant.
TEST_F(CombineNodes, SignedBooleansAreMasksOfBit0) {
  SDValue X = opaque(MVT::i32);
  SDValue Widened = late(node(ISD::SIGN_EXTEND_INREG, MVT::i32, {X, DAG->getValueType(MVT::i1)}));
  ASSERT_EQ(Widened.getOpcode(), VestrelISD::BIT0_MASK);
  EXPECT_EQ(Widened.getOperand(0), X);
  // The sign of an i8 is bit 7, not bit 0, so this one is no mask of bit 0.
  SDValue NotBoolean = node(ISD::SIGN_EXTEND_INREG, MVT::i32, {X, DAG->getValueType(MVT::i8)});
  EXPECT_NE(late(NotBoolean).getOpcode(), VestrelISD::BIT0_MASK);

  SDValue Wide = late(node(ISD::SIGN_EXTEND_INREG, MVT::i64, {opaque(MVT::i64), DAG->getValueType(MVT::i1)}));
  ASSERT_EQ(Wide.getOpcode(), VestrelISD::REG_SEQUENCE);
  EXPECT_EQ(Wide.getOperand(0).getOpcode(), VestrelISD::BIT0_MASK);
  EXPECT_EQ(Wide.getOperand(1), Wide.getOperand(0));

  SDValue Compare = DAG->getSetCC(DL, MVT::i32, X, opaque(MVT::i32), ISD::SETLT);
  // Both rounds mean "all ones when Compare holds": the second swaps the arms and flips the
  // condition with an XOR of 1. The mask must come from Compare itself, with the XOR gone.
  for (auto [IfTrue, IfFalse, Condition] :
       {std::tuple{-1, 0, Compare}, std::tuple{0, -1, node(ISD::XOR, MVT::i32, {Compare, constant(1, MVT::i32)})}}) {
    SDValue Choice =
        late(node(ISD::SELECT, MVT::i16, {Condition, constant(IfTrue, MVT::i16), constant(IfFalse, MVT::i16)}));
    ASSERT_EQ(Choice.getOpcode(), VestrelISD::BIT0_MASK);
    EXPECT_EQ(Choice.getOperand(0), Compare);
  }
  // A choice between 1 and 0 is not a mask, so the select stays.
  EXPECT_EQ(late(node(ISD::SELECT, MVT::i32, {Compare, constant(1, MVT::i32), constant(0, MVT::i32)})).getOpcode(),
            ISD::SELECT);

  // 2 is not zero but has bit 0 clear, so its mask is 0; 3 has bit 0 set and gives all ones.
  // Testing for "not zero" would fail on the 2.
  for (auto [Bits, Mask] : {std::pair{2u, 0u}, std::pair{3u, 0xFFFF'FFFFu}}) {
    SDValue Folded = late(node(VestrelISD::BIT0_MASK, MVT::i32, {constant(Bits, MVT::i32)}));
    ASSERT_TRUE(isa<ConstantSDNode>(Folded)) << Bits;
    EXPECT_EQ(cast<ConstantSDNode>(Folded)->getZExtValue(), Mask);
  }
}

TEST_F(CombineNodes, OneFloatNarrowedTwiceIsOnePairedConversion) {
  SDValue X = opaque(MVT::f32);
  SDValue Narrow = DAG->getFPExtendOrRound(X, DL, MVT::f16);
  SDValue Pair = late(node(ISD::BUILD_VECTOR, MVT::v2f16, {Narrow, Narrow}));
  ASSERT_EQ(Pair.getOpcode(), ISD::INTRINSIC_WO_CHAIN);
  EXPECT_EQ(getIntrinsic(Pair.getNode()), Intr::PackHalves);

  SDValue Alone = late(Narrow);
  ASSERT_EQ(Alone.getOpcode(), VestrelISD::RETYPE);
  // The lone narrowing becomes a view of the very node made for the pair, so one conversion serves
  // both. Pair has to be combined first to have something to compare with.
  EXPECT_EQ(Alone.getOperand(0), Pair);

  // This float goes into no pair, so its narrowing is left alone.
  SDValue Other = DAG->getFPExtendOrRound(opaque(MVT::f32), DL, MVT::f16);
  EXPECT_EQ(late(Other), Other);
}

TEST_F(CombineNodes, AWidenedHalfIsReadInItsHalfOfTheWord) {
  SDValue Word = opaque(MVT::i32);
  auto Widened = [&](unsigned Lane) {
    SDValue Half = retype(MVT::f16, node(Lane, MVT::i32, {Word}));
    return late(node(ISD::FP_EXTEND, MVT::f32, {Half}));
  };
  for (auto [Lane, Read] : {std::pair{VestrelISD::SPLAT_LANE1, VestrelISD::FPEXT_LANE1},
                            std::pair{VestrelISD::SPLAT_LANE0, VestrelISD::FPEXT_LANE0}}) {
    SDValue Result = Widened(Lane);
    EXPECT_EQ(Result.getOpcode(), Read);
    EXPECT_EQ(Result.getOperand(0), Word);
  }
  SDValue Half = opaque(MVT::f16);
  // A half that was not taken out of a word is read as lane 0 of its own register value.
  SDValue Plain = late(node(ISD::FP_EXTEND, MVT::f32, {Half}));
  EXPECT_EQ(Plain.getOpcode(), VestrelISD::FPEXT_LANE0);
  EXPECT_EQ(Plain.getOperand(0), Half);
}

TEST_F(CombineNodes, SaturationMovesInsideAViewOfTheSameFloats) {
  SDValue Pair = opaque(MVT::v2f16);
  // The clamp moves to the whole pair and the low half is read from the result. Both types hold
  // halves, so the lane that is read is clamped just as before.
  SDValue Low = late(node(VestrelISD::FSAT, MVT::f16, {retype(MVT::f16, Pair)}));
  ASSERT_EQ(Low.getOpcode(), VestrelISD::RETYPE);
  EXPECT_EQ(Low.getOperand(0).getOpcode(), VestrelISD::FSAT);
  EXPECT_EQ(Low.getOperand(0).getOperand(0), Pair);

  // Clamping the float would not clamp its halves.
  SDValue Halves = node(VestrelISD::FSAT, MVT::v2f16, {retype(MVT::v2f16, opaque(MVT::f32))});
  EXPECT_EQ(late(Halves), Halves);
}

}  // namespace
}  // namespace llvm::Vestrel
