// The staged words of texture lookups, gathered into tuples just before selection.

#include "compiler/target/selection/pre_isel_rewriter.h"
#include "compiler/target/lowering/node_builder.h"
#include "compiler/target/selection/lane_forwarding.h"
#include "compiler/target/tests/dag_fixture.h"

namespace llvm::Vestrel {
namespace {

// Each test builds a small DAG around one texture lookup, runs the rewriter on it and inspects
// what the lookup reads afterwards. The copy to a register, set as the root, keeps the lookup in
// use and leads to whatever node takes its place, so tests look through `Copy` and not through the
// value that `lookup` returned.
class PreISelRewriter : public SelectionDAGTest {
 protected:
  // A lookup that stages `Staged` and gives a tuple of `VT`, kept as the function's result.
  SDValue lookup(ArrayRef<SDValue> Staged, MVT VT) {
    // The staged words come after these three operands and before the i64 constant, so two words
    // make six operands in all.
    SmallVector<SDValue, 8> Operands = {opaque(MVT::f32), opaque(MVT::f32), DAG->getTargetConstant(0, DL, MVT::i32)};
    append_range(Operands, Staged);
    Operands.push_back(DAG->getTargetConstant(0, DL, MVT::i64));
    SDValue Lookup = node(VestrelISD::getTextureNode(Staged.size()), VT, Operands);
    Copy = DAG->getCopyToReg(DAG->getEntryNode(), DL, Register::index2VirtReg(0), Lookup);
    DAG->setRoot(Copy);
    return Lookup;
  }
  // The lookup after the rewrite, and the tuple that it reads.
  SDValue rewritten() {
    VestrelPreISelRewriter(*DAG).run();
    return Copy.getOperand(2);
  }
  // This runs the pass each time, so call it once and then read `Copy`.
  SDValue staged() { return rewritten().getOperand(VestrelISD::FirstStagedOperand); }

  SDValue Copy;
};

TEST_F(PreISelRewriter, StagedWordsBecomeATupleAsWideAsTheResult) {
  SDValue A = opaque(MVT::i32), B = opaque(MVT::i32);
  SDValue Original = lookup({A, B}, MVT::v4i32);
  SDValue Tuple = staged();
  EXPECT_NE(Copy.getOperand(2), Original);
  EXPECT_EQ(Copy.getOperand(2).getOpcode(), VestrelISD::TEXTURE_2);
  // The two words have become one operand, the tuple, with the i64 constant still behind it: five
  // operands where there were six.
  EXPECT_EQ(Copy.getOperand(2).getNumOperands(), VestrelISD::FirstStagedOperand + 2);
  ASSERT_EQ(Tuple.getOpcode(), VestrelISD::REG_SEQUENCE);
  ASSERT_EQ(Tuple.getNumOperands(), 4u);
  EXPECT_EQ(Tuple.getOperand(0), A);
  EXPECT_EQ(Tuple.getOperand(1), B);
  // The result has four words and only two are staged, so undefined words fill the rest.
  EXPECT_TRUE(Tuple.getOperand(2).isUndef());
  EXPECT_TRUE(Tuple.getOperand(3).isUndef());
}

TEST_F(PreISelRewriter, TheWordsOfOneTupleInOrderAreSentAsThatTupleOnceForwarded) {
  SDValue Whole = opaque(MVT::v2i32);
  NodeBuilder Builder(*DAG, DL);
  // The result is two words wide, like `Whole`, so no padding keeps the gathered tuple from being
  // `Whole` itself.
  lookup({Builder.extractRegisterWord(Whole, 0), Builder.extractRegisterWord(Whole, 1)}, MVT::v2i32);
  VestrelPreISelRewriter(*DAG).run();
  VestrelLaneForwarding(*DAG).run();
  EXPECT_EQ(Copy.getOperand(2).getOperand(VestrelISD::FirstStagedOperand), Whole);
}

TEST_F(PreISelRewriter, ALookupWithoutStagedWordsIsLeftAlone) {
  SDValue Original = lookup({}, MVT::v4f32);
  EXPECT_FALSE(VestrelPreISelRewriter::hasStagedLookups(*DAG));
  // The very same node must remain, not an equal one built anew.
  EXPECT_EQ(rewritten(), Original);
}

TEST_F(PreISelRewriter, ADAGWithALookupThatStagesWordsHasWorkForTheWalk) {
  lookup({opaque(MVT::i32)}, MVT::v4i32);
  EXPECT_TRUE(VestrelPreISelRewriter::hasStagedLookups(*DAG));
}

}  // namespace
}  // namespace llvm::Vestrel
