// A tuple that selection builds of words takes each run of another tuple's words as one sub-register, where both
// tuples have a register of the run's width at its place.

#include "compiler/target/lowering/machine_nodes.h"
#include "compiler/target/tests/dag_fixture.h"

namespace llvm::Vestrel {
namespace {

class RegisterTuples : public SelectionDAGTest {
 protected:
  SDValue word(SDValue Tuple, unsigned Word) {
    return node(VestrelISD::EXTRACT_SUBREG, MVT::i32, {Tuple, DAG->getTargetConstant(Word, DL, MVT::i64)});
  }
  SDValue undefined() { return DAG->getUNDEF(MVT::i32); }

  MachineSDNode* build(EVT VT, ArrayRef<SDValue> Words) {
    return buildRegisterTuple(NodeBuilder(*DAG, DL), DAG->getVTList(VT), Words);
  }

  // The pieces of a REG_SEQUENCE: each value with its sub-register index.
  static std::vector<std::pair<SDValue, unsigned>> pieces(const MachineSDNode* Tuple) {
    std::vector<std::pair<SDValue, unsigned>> All;
    for (unsigned Operand = 1; Operand < Tuple->getNumOperands(); Operand += 2)
      All.emplace_back(Tuple->getOperand(Operand), unsigned(Tuple->getConstantOperandVal(Operand + 1)));
    return All;
  }

  // Whether `V` is the machine node that takes the run of `Index` out of `Tuple`.
  static bool isRunOf(SDValue V, SDValue Tuple, unsigned Index) {
    return V.isMachineOpcode() && V.getMachineOpcode() == TargetOpcode::EXTRACT_SUBREG && V.getOperand(0) == Tuple &&
           V.getConstantOperandVal(1) == Index;
  }

  static unsigned classOf(const MachineSDNode* Tuple) { return unsigned(Tuple->getConstantOperandVal(0)); }
};

TEST_F(RegisterTuples, TheHalvesOfAQuadrupleMoveAsPairs) {
  SDValue Quad = opaque(MVT::v4f32), Other = opaque(MVT::i32);
  MachineSDNode* Tuple = build(MVT::Untyped, {word(Quad, 2), word(Quad, 3), word(Quad, 0), word(Quad, 1), Other});
  ASSERT_EQ(Tuple->getMachineOpcode(), TargetOpcode::REG_SEQUENCE);
  auto Pieces = pieces(Tuple);
  ASSERT_EQ(Pieces.size(), 3u);
  EXPECT_TRUE(isRunOf(Pieces[0].first, Quad, subreg_2_subreg_3));
  EXPECT_EQ(Pieces[0].second, subreg_0_subreg_1);
  EXPECT_TRUE(isRunOf(Pieces[1].first, Quad, subreg_0_subreg_1));
  EXPECT_EQ(Pieces[1].second, subreg_2_subreg_3);
  EXPECT_EQ(Pieces[2], std::pair(Other, unsigned(subreg_4)));
  // The pairs put the quintuple at an even register.
  EXPECT_EQ(classOf(Tuple), GP160Regs_with_subreg_0_subreg_1RegClassID);
}

TEST_F(RegisterTuples, AVectorOfAllTheWordsOfATupleIsThatTuple) {
  SDValue Pair = opaque(MVT::v2i32), Triple = opaque(MVT::v3f32), Other = opaque(MVT::i32);
  struct Case {
    const char* Name;
    SmallVector<SDValue, 8> Words;
    std::vector<std::pair<SDValue, unsigned>> Expected;
    unsigned Class;
  } Cases[] = {
      {"a pair after a word",
       {Other, word(Pair, 0), word(Pair, 1)},
       {{Other, subreg_0}, {word(Pair, 0), subreg_1}, {word(Pair, 1), subreg_2}},
       GP96RegsRegClassID},
      {"a pair in the second half of a quadruple",
       {Other, Other, word(Pair, 0), word(Pair, 1)},
       {{Other, subreg_0}, {Other, subreg_1}, {Pair, subreg_2_subreg_3}},
       GP128RegsRegClassID},
      {"a pair at an odd word of a quintuple",
       {Other, word(Pair, 0), word(Pair, 1), Other, Other},
       {{Other, subreg_0}, {Pair, subreg_1_subreg_2}, {Other, subreg_3}, {Other, subreg_4}},
       GP160Regs_with_subreg_1_subreg_2RegClassID},
      {"a triple with an undefined word after it",
       {word(Triple, 0), word(Triple, 1), word(Triple, 2), undefined(), Other},
       {{Triple, subreg_0_subreg_1_subreg_2}, {undefined(), subreg_3}, {Other, subreg_4}},
       GP160Regs_with_subreg_0_subreg_1RegClassID},
  };
  for (const Case& Each : Cases) {
    MachineSDNode* Tuple = build(
        Each.Words.size() > 4 ? EVT(MVT::Untyped) : EVT::getVectorVT(*DAG->getContext(), MVT::i32, Each.Words.size()),
        Each.Words);
    EXPECT_EQ(pieces(Tuple), Each.Expected) << Each.Name;
    EXPECT_EQ(classOf(Tuple), Each.Class) << Each.Name;
  }
}

// A quintuple cannot hold a pair at an even and one at an odd register at once: the second pair goes as words.
TEST_F(RegisterTuples, ARunWhoseRegisterCannotLieAtItsPlaceGoesAsWords) {
  SDValue First = opaque(MVT::v2f32), Second = opaque(MVT::v2f32), Quad = opaque(MVT::v4f32), Other = opaque(MVT::i32);
  MachineSDNode* Tuple = build(MVT::Untyped, {word(First, 0), word(First, 1), Other, word(Second, 0), word(Second, 1)});
  EXPECT_EQ(
      pieces(Tuple),
      (std::vector<std::pair<SDValue, unsigned>>{
          {First, subreg_0_subreg_1}, {Other, subreg_2}, {word(Second, 0), subreg_3}, {word(Second, 1), subreg_4}}));

  // Words 1 and 2 of a quadruple are no pair of it.
  Tuple = build(MVT::v4i32, {word(Quad, 1), word(Quad, 2), Other, Other});
  EXPECT_EQ(pieces(Tuple).front(), std::pair(word(Quad, 1), unsigned(subreg_0)));

  // Nothing shows whether an untyped tuple holds a pair at word 4: its type tells no class.
  SDValue Wide = opaque(MVT::Untyped);
  Tuple = build(MVT::v2i32, {word(Wide, 4), word(Wide, 5)});
  EXPECT_EQ(pieces(Tuple),
            (std::vector<std::pair<SDValue, unsigned>>{{word(Wide, 4), subreg_0}, {word(Wide, 5), subreg_1}}));
}

TEST_F(RegisterTuples, ASubVectorIsTheRunOfItsTuple) {
  SDValue Quad = opaque(MVT::v4i32);
  MachineSDNode* High = build(MVT::v2i32, {word(Quad, 2), word(Quad, 3)});
  EXPECT_TRUE(isRunOf(SDValue(High, 0), Quad, subreg_2_subreg_3));
  MachineSDNode* Low = build(MVT::v3i32, {word(Quad, 0), word(Quad, 1), word(Quad, 2)});
  EXPECT_TRUE(isRunOf(SDValue(Low, 0), Quad, subreg_0_subreg_1_subreg_2));
  MachineSDNode* Whole = build(MVT::v4f32, {word(Quad, 0), word(Quad, 1), word(Quad, 2), undefined()});
  EXPECT_EQ(Whole->getMachineOpcode(), TargetOpcode::COPY_TO_REGCLASS);
  EXPECT_EQ(Whole->getOperand(0), Quad);
}

}  // namespace
}  // namespace llvm::Vestrel
