// The words and bytes that users read from where they were made, just before selection.

#include "compiler/target/selection/lane_forwarding.h"

#include "compiler/target/lowering/nodes.h"
#include "compiler/target/tests/dag_fixture.h"

namespace llvm::Vestrel {
namespace {

// Each test builds nodes, passes the last to `use` and runs the walk, which rewrites the DAG in
// place. Operand 2 of the copy is the value copied, after the chain and the register, so reading
// it again shows what the walk put there.
class LaneForwarding : public SelectionDAGTest {
 protected:
  // Keeps `V` as the function's result, so that the walk reaches it.
  void use(SDValue V) {
    Copy = DAG->getCopyToReg(DAG->getEntryNode(), DL, Register::index2VirtReg(0), V);
    DAG->setRoot(Copy);
  }
  // What the result reads once the walk is over.
  SDValue forwarded() {
    VestrelLaneForwarding(*DAG).run();
    return Copy.getOperand(2);
  }
  SDValue word(SDValue Tuple, unsigned Word) {
    return node(VestrelISD::EXTRACT_SUBREG, MVT::i32, {Tuple, DAG->getTargetConstant(Word, DL, MVT::i64)});
  }
  // The tests ask for bytes 1 to 3 only. For byte 0 they pass the word itself, whose low byte it
  // is.
  SDValue byte(SDValue Word, unsigned Byte) { return node(VestrelISD::getExtractLaneNode(Byte), MVT::i32, {Word}); }
  SDValue undefined() { return DAG->getUNDEF(MVT::i32); }

  SDValue Copy;
};

// The walk is left out of a DAG where nothing copies a word or a byte.
TEST_F(LaneForwarding, FindsWhetherTheDAGHoldsCopies) {
  struct Case {
    const char* What;
    unsigned Opcode;
    MVT VT;
    std::vector<MVT> Operands;
    bool HasCopies;
  } Cases[] = {
      {"arithmetic", ISD::FADD, MVT::f32, {MVT::f32, MVT::f32}, false},
      {"a join", VestrelISD::REG_SEQUENCE, MVT::v2i32, {MVT::i32, MVT::i32}, true},
      {"a re-typing", VestrelISD::RETYPE, MVT::i32, {MVT::f32}, true},
      {"a byte", VestrelISD::EXTRACT_LANE2, MVT::i32, {MVT::i32}, true},
      {"a vector of halves", ISD::BUILD_VECTOR, MVT::v2i16, {MVT::i16, MVT::i16}, true},
  };
  for (const Case& Each : Cases) {
    // The question is about the whole DAG, so a copy left over from an earlier case would answer
    // for the next one.
    DAG->clear();
    SmallVector<SDValue, 2> Operands;
    for (MVT VT : Each.Operands) Operands.push_back(opaque(VT));
    use(node(Each.Opcode, Each.VT, Operands));
    EXPECT_EQ(VestrelLaneForwarding::hasCopies(*DAG), Each.HasCopies) << Each.What;
  }
  // Kept out of the table because an extract also needs a constant index, where the table makes
  // only opaque operands.
  DAG->clear();
  use(word(opaque(MVT::v2i32), 1));
  EXPECT_TRUE(VestrelLaneForwarding::hasCopies(*DAG)) << "a word of a tuple";
}

TEST_F(LaneForwarding, AWordOfAJoinIsReadWhereItWasMade) {
  SDValue A = opaque(MVT::f32), B = opaque(MVT::f32);
  use(word(node(VestrelISD::REG_SEQUENCE, MVT::v2i32, {A, B}), 1));
  SDValue Read = forwarded();
  // The extract yields an i32 but B is a float, so a re-typing of B remains in place of the join.
  ASSERT_EQ(Read.getOpcode(), VestrelISD::RETYPE);
  EXPECT_EQ(Read.getOperand(0), B);
}

TEST_F(LaneForwarding, AJoinOfAllTheWordsOfATupleInOrderIsThatTuple) {
  SDValue Tuple = opaque(MVT::v2f32);
  use(node(VestrelISD::REG_SEQUENCE, MVT::v2f32, {word(Tuple, 0), word(Tuple, 1)}));
  EXPECT_EQ(forwarded(), Tuple);
}

TEST_F(LaneForwarding, AJoinOfWordsOutOfOrderOrWithAGapStays) {
  // The first round joins words 1 and 0, the second word 0 and an undefined word. Neither holds
  // the whole tuple in order, so the join must survive.
  for (bool InOrder : {false, true}) {
    SDValue Tuple = opaque(MVT::v2f32);
    SDValue Second = InOrder ? undefined() : word(Tuple, 0);
    SDValue Join = node(VestrelISD::REG_SEQUENCE, MVT::v2f32, {word(Tuple, InOrder ? 0 : 1), Second});
    use(Join);
    EXPECT_EQ(forwarded(), Join) << InOrder;
  }
}

// The join holds the third word of a quadruple in its first word: the extract reads that word of the quadruple.
TEST_F(LaneForwarding, AnExtractOfAWordThatAWiderValueHoldsReadsItThere) {
  SDValue Quad = opaque(MVT::v4i32), Other = opaque(MVT::i32);
  SDValue Extract = word(node(VestrelISD::REG_SEQUENCE, MVT::v2i32, {word(Quad, 2), Other}), 0);
  use(Extract);
  SDValue Read = forwarded();
  ASSERT_EQ(Read.getOpcode(), VestrelISD::EXTRACT_SUBREG);
  EXPECT_EQ(Read.getOperand(0), Quad);
  // Word 0 of the join is word 2 of the quadruple, so the index changes along with the source.
  EXPECT_EQ(Read.getConstantOperandVal(1), 2u);
}

TEST_F(LaneForwarding, AVectorOfTheBytesOfAWordInOrderIsThatWord) {
  SDValue Word = opaque(MVT::i32);
  // The low byte comes first, so bytes 0, 1, 2, 3 rebuild the word; only the type differs, hence
  // the re-typing.
  use(node(ISD::BUILD_VECTOR, MVT::v4i8, {Word, byte(Word, 1), byte(Word, 2), byte(Word, 3)}));
  SDValue Read = forwarded();
  ASSERT_EQ(Read.getOpcode(), VestrelISD::RETYPE);
  EXPECT_EQ(Read.getOperand(0), Word);
}

// An element gives the vector only its own bytes: a 32-bit first element does not fill the bytes of the others.
TEST_F(LaneForwarding, AVectorOfOtherBytesOfTheWordStays) {
  SDValue Word = opaque(MVT::i32);
  struct Case {
    const char* Name;
    SmallVector<SDValue, 4> Elements;
    // One byte for each byte of the result, lowest first, naming the source byte it comes from;
    // 0xff means none. Reversed, result byte 0 comes from source byte 3, which gives 0x00010203.
    // In the second case bytes 0 and 2 fill the low half and the undefined elements leave 0xffff
    // above.
    uint32_t LaneMap;
  } Cases[] = {
      {"reversed", {byte(Word, 3), byte(Word, 2), byte(Word, 1), Word}, 0x0001'0203},
      {"second byte skipped", {Word, byte(Word, 2), undefined(), undefined()}, 0xffff'0200},
  };
  for (const Case& Each : Cases) {
    SDValue Vector = node(ISD::BUILD_VECTOR, MVT::v4i8, Each.Elements);
    use(Vector);
    // The walker is kept in a variable, unlike in `forwarded`, because its records are read after
    // the run.
    VestrelLaneForwarding Walker(*DAG);
    Walker.run();
    EXPECT_EQ(Copy.getOperand(2), Vector) << Each.Name;
    const LaneSourceRecord* Record = Walker.lookup(Vector);
    ASSERT_TRUE(Record) << Each.Name;
    EXPECT_EQ(Record->Words[0].LaneMap, Each.LaneMap) << Each.Name;
  }
}

TEST_F(LaneForwarding, AHalfRetypedToAWordKeepsOnlyItsTwoBytes) {
  SDValue Word = opaque(MVT::i32);
  SDValue Half = node(VestrelISD::RETYPE, MVT::i16, {Word});
  SDValue Widened = node(VestrelISD::RETYPE, MVT::i32, {Half});
  use(Widened);
  VestrelLaneForwarding Walker(*DAG);
  Walker.run();
  const LaneSourceRecord* Record = Walker.lookup(Widened);
  ASSERT_TRUE(Record);
  EXPECT_EQ(Record->Words[0].Source, Word);
  // Bytes 0 and 1 come from the word; the widening leaves the upper two without a source. They may
  // hold anything, so the result can read the word itself.
  EXPECT_EQ(Record->Words[0].LaneMap, 0xffff'0100u);
  EXPECT_EQ(Copy.getOperand(2), Word);
}

TEST_F(LaneForwarding, UntypedTuplesAreNotAnalysed) {
  // Five words joined as an untyped value: the walk keeps no record of it, and the extract still
  // reads the join.
  SmallVector<SDValue, 5> Words;
  for (unsigned Word = 0; Word < 5; ++Word) Words.push_back(opaque(MVT::i32));
  SDValue Tuple = node(VestrelISD::REG_SEQUENCE, MVT::Untyped, Words);
  use(word(Tuple, 1));
  VestrelLaneForwarding Walker(*DAG);
  Walker.run();
  EXPECT_FALSE(Walker.lookup(Tuple));
  EXPECT_EQ(Copy.getOperand(2).getOperand(0), Tuple);
}

TEST_F(LaneForwarding, TheTrackerForgetsADeletedNode) {
  // Nothing uses this node, which `RemoveDeadNode` requires.
  SDValue Dead = node(ISD::ADD, MVT::i32, {opaque(MVT::i32), opaque(MVT::i32)});
  // The empty first slot checks that the tracker accepts entries without a node. The array is
  // declared before the tracker, which writes to it, and so outlives it.
  SDNode* Tracked[] = {nullptr, Dead.getNode()};
  VestrelNodeTracker Tracker(*DAG, Tracked);
  DAG->RemoveDeadNode(Dead.getNode());
  EXPECT_EQ(Tracked[1], nullptr);
}

}  // namespace
}  // namespace llvm::Vestrel
