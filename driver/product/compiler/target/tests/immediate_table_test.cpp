// The table of a DAG's immediates gives the node that the DAG itself would, also once the DAG has deleted the one that
// the table held, with or without telling its listeners.

#include "compiler/target/lowering/node_builder.h"
#include "compiler/target/tests/dag_fixture.h"

namespace llvm::Vestrel {
namespace {

class ImmediateTableTest : public SelectionDAGTest {
 protected:
  SDValue immediate(int64_t Value) { return DAG->getTargetConstant(Value, DL, MVT::i64); }
  // Keeps `V` alive under the root.
  void keep(SDValue V) { DAG->setRoot(DAG->getCopyToReg(DAG->getEntryNode(), DL, Register::index2VirtReg(0), V)); }
};

TEST_F(ImmediateTableTest, GivesTheNodesOfTheDAG) {
  ImmediateTable Table(*DAG);
  using Keys = DenseMapInfo<int64_t>;
  for (int64_t Value :
       {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{0x7fff'ffff}, Keys::getEmptyKey(), Keys::getTombstoneKey()}) {
    SCOPED_TRACE(Value);
    SDValue First = Table.get(Value, DL);
    EXPECT_EQ(First, immediate(Value));
    EXPECT_EQ(Table.get(Value, DL), First);
  }
}

TEST_F(ImmediateTableTest, ADeletedImmediateIsMadeAgain) {
  ImmediateTable Table(*DAG);
  Table.get(7, DL);
  SDValue Other = Table.get(8, DL);
  keep(Other);
  DAG->RemoveDeadNodes();
  // The memory of the deleted node goes to the next node of its size, here another immediate.
  SDValue Reused = immediate(9);
  SDValue Fresh = Table.get(7, DL);
  EXPECT_EQ(Fresh, immediate(7));
  EXPECT_NE(Fresh, Reused);
  EXPECT_EQ(cast<ConstantSDNode>(Fresh)->getSExtValue(), 7);
  EXPECT_EQ(Table.get(8, DL), Other);
}

// Legalisation and the combiner delete nodes as here, telling no listener.
TEST_F(ImmediateTableTest, AnImmediateDeletedUnseenIsMadeAgain) {
  ImmediateTable Table(*DAG);
  SDNode* Deleted = Table.get(7, DL).getNode();
  DAG->DeleteNode(Deleted);
  std::function<SDValue()> Takers[] = {[&] { return immediate(9); },
                                       [&] { return DAG->getRegister(Register::index2VirtReg(5), MVT::i32); }};
  for (const auto& MakeTaker : Takers) {
    SDValue Taker = MakeTaker();
    ASSERT_EQ(Taker.getNode(), Deleted);
    SDValue Fresh = Table.get(7, DL);
    EXPECT_EQ(Fresh, immediate(7));
    EXPECT_EQ(cast<ConstantSDNode>(Fresh)->getSExtValue(), 7);
    DAG->DeleteNode(Fresh.getNode());
    DAG->DeleteNode(Taker.getNode());
  }
}

// The memory of a deleted node that nothing takes still says so.
TEST_F(ImmediateTableTest, AnImmediateDeletedUnseenIsNotGivenFromItsMemory) {
  ImmediateTable Table(*DAG);
  DAG->DeleteNode(Table.get(7, DL).getNode());
  SDValue Given = Table.get(7, DL);
  EXPECT_EQ(Given.getOpcode(), ISD::TargetConstant);
  EXPECT_EQ(Given, immediate(7));
}

// The table skips the DAG's look-up, which would move a node to the earliest place in the source that asks for it: a
// constant has no place, whoever asks for it.
TEST_F(ImmediateTableTest, GivesTheWordsOfTheDAGToUsersAnywhere) {
  ImmediateTable Table(*DAG);
  SDValue Made = DAG->getConstant(5, SDLoc(nullptr, 6), MVT::i32);
  for (const SDLoc& At : {SDLoc(nullptr, 9), SDLoc(nullptr, 3), SDLoc()}) {
    SCOPED_TRACE(At.getIROrder());
    EXPECT_EQ(Table.getWord(5, At), Made);
    EXPECT_EQ(Table.getWord(6, At), DAG->getConstant(6, At, MVT::i32));
    EXPECT_EQ(Made->getIROrder(), 0u);
    EXPECT_FALSE(Made->getDebugLoc());
  }
  EXPECT_NE(Table.getWord(5, DL), DAG->getConstant(5, DL, MVT::i32, /*isTarget=*/false, /*isOpaque=*/true));
}

TEST_F(ImmediateTableTest, ADeletedWordIsMadeAgain) {
  ImmediateTable Table(*DAG);
  DAG->DeleteNode(Table.getWord(5, DL).getNode());
  SDValue Reused = DAG->getConstant(6, DL, MVT::i32);
  SDValue Fresh = Table.getWord(5, DL);
  EXPECT_NE(Fresh, Reused);
  EXPECT_EQ(Fresh, DAG->getConstant(5, DL, MVT::i32));
  EXPECT_EQ(cast<ConstantSDNode>(Fresh)->getZExtValue(), 5u);
}

}  // namespace
}  // namespace llvm::Vestrel
