// A value seen as a type of another number of words: its first words, joined, and only those taken apart.

#include "compiler/target/lowering/node_builder.h"
#include "compiler/target/tests/dag_fixture.h"

namespace llvm::Vestrel {
namespace {

class Resize : public SelectionDAGTest {
 protected:
  SDValue resize(EVT VT, SDValue V) { return NodeBuilder(*DAG, DL).resize(VT, V); }
  unsigned countNodes(unsigned Opcode) const {
    return count_if(DAG->allnodes(), [&](const SDNode& N) { return N.getOpcode() == Opcode; });
  }
};

TEST_F(Resize, AWordOfTheTypeAskedForIsItselfAndAnotherIsRetyped) {
  SDValue Float = opaque(MVT::f32);
  EXPECT_EQ(resize(MVT::f32, Float), Float);
  SDValue Word = resize(MVT::i32, Float);
  ASSERT_EQ(Word.getOpcode(), VestrelISD::RETYPE);
  EXPECT_EQ(Word.getOperand(0), Float);
  EXPECT_EQ(resize(MVT::i32, Word), Word);
  EXPECT_EQ(countNodes(VestrelISD::RETYPE), 1u);
}

// A word re-typed from another word is itself; one re-typed from a constant or an undefined word is the constant or
// the undefined value of the type asked for.
TEST_F(Resize, AReTypedWordIsItselfUnlessItsWordIsKnown) {
  SDValue Word = opaque(MVT::i32);
  SDValue Float = DAG->getNode(VestrelISD::RETYPE, DL, MVT::f32, Word);
  EXPECT_EQ(resize(MVT::f32, Float), Float);
  SDValue One = resize(MVT::f32, DAG->getNode(VestrelISD::RETYPE, DL, MVT::f32, constant(0x3f800000, MVT::i32)));
  ASSERT_EQ(One.getOpcode(), ISD::ConstantFP);
  EXPECT_EQ(cast<ConstantFPSDNode>(One)->getValueAPF().convertToFloat(), 1.0f);
  EXPECT_TRUE(resize(MVT::f32, DAG->getNode(VestrelISD::RETYPE, DL, MVT::f32, DAG->getUNDEF(MVT::i32))).isUndef());
}

TEST_F(Resize, ANarrowerTypeTakesApartOnlyTheWordsItKeeps) {
  SDValue Quad = opaque(MVT::v4i32);
  SDValue Pair = resize(MVT::v2i32, Quad);
  ASSERT_EQ(Pair.getOpcode(), VestrelISD::REG_SEQUENCE);
  for (unsigned Word : {0u, 1u}) {
    ASSERT_EQ(Pair.getOperand(Word).getOpcode(), VestrelISD::EXTRACT_SUBREG);
    EXPECT_EQ(Pair.getOperand(Word).getOperand(0), Quad);
    EXPECT_EQ(Pair.getOperand(Word).getConstantOperandVal(1), Word);
  }
  EXPECT_EQ(countNodes(VestrelISD::EXTRACT_SUBREG), 2u);
}

TEST_F(Resize, AWiderTypeHasUndefinedWordsAndOneOfAsManyWordsIsRetyped) {
  SDValue Word = opaque(MVT::i32);
  SDValue Pair = resize(MVT::v2i32, Word);
  ASSERT_EQ(Pair.getOpcode(), VestrelISD::REG_SEQUENCE);
  EXPECT_EQ(Pair.getOperand(0), Word);
  EXPECT_TRUE(Pair.getOperand(1).isUndef());

  SDValue Floats = opaque(MVT::v2f32);
  SDValue Integers = resize(MVT::v2i32, Floats);
  ASSERT_EQ(Integers.getOpcode(), VestrelISD::RETYPE);
  EXPECT_EQ(Integers.getOperand(0), Floats);
}

// Taken apart, such a value would only be joined into itself again: no extract of its words is made, even unused.
TEST_F(Resize, AValueOfItsOwnWordsIsRetypedWithoutExtractsOfItsWords) {
  SDValue Floats = opaque(MVT::v4f32);
  SDValue Integers = resize(MVT::v4i32, Floats);
  ASSERT_EQ(Integers.getOpcode(), VestrelISD::RETYPE);
  EXPECT_EQ(Integers.getOperand(0), Floats);

  SDValue Quad = opaque(MVT::v4i32);
  SDValue Widened = resize(MVT::v4f32, DAG->getNode(VestrelISD::RETYPE, DL, MVT::v2i32, Quad));
  ASSERT_EQ(Widened.getOpcode(), VestrelISD::RETYPE);
  EXPECT_EQ(Widened.getOperand(0), Quad);
  EXPECT_EQ(countNodes(VestrelISD::EXTRACT_SUBREG), 0u);
}

// The words of a tuple are other nodes, which a join of the type asked for reads.
TEST_F(Resize, ATupleIsJoinedAgainFromItsWords) {
  SDValue Low = opaque(MVT::i32), High = opaque(MVT::i32);
  SDValue Floats = resize(MVT::v2f32, DAG->getNode(VestrelISD::REG_SEQUENCE, DL, MVT::v2i32, {Low, High}));
  ASSERT_EQ(Floats.getOpcode(), VestrelISD::REG_SEQUENCE);
  EXPECT_EQ(Floats.getValueType(), MVT::v2f32);
  EXPECT_EQ(Floats.getOperand(0), Low);
  EXPECT_EQ(Floats.getOperand(1), High);
}

}  // namespace
}  // namespace llvm::Vestrel
