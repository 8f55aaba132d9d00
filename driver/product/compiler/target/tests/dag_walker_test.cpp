// The order in which a walk visits the nodes of a selection DAG, and what it does about nodes that its visits delete.

#include "compiler/target/selection/dag_walker.h"
#include "compiler/target/tests/dag_fixture.h"

namespace llvm::Vestrel {
namespace {

// Records its visits; `Action`, if given, is what a visit does, and whether it changed the DAG.
class RecordingWalker : public VestrelDAGWalker {
 public:
  // In the initializer, the Action inside the parentheses is the parameter and the one outside is
  // the member. Left empty, it makes each visit report that nothing changed.
  explicit RecordingWalker(SelectionDAG& DAG, std::function<bool(SDNode*)> Action = {})
      : VestrelDAGWalker(DAG), Action(std::move(Action)) {}

  // Gives the index of the first visit. A node that was not visited gets Visits.size(), which lies
  // past every real position.
  size_t position(SDValue V) const { return find(Visits, V.getNode()) - Visits.begin(); }
  // The qualifier is needed because this member's own name hides the function of the library.
  size_t count(SDValue V) const { return llvm::count(Visits, V.getNode()); }

  std::vector<SDNode*> Visits;
  // Stays empty until finish runs. An empty optional equals no number, so comparing it with a
  // count also checks that finish was called.
  std::optional<size_t> VisitsBeforeFinish;

 protected:
  bool visit(SDNode* N) override {
    // Recorded before the action runs, so a node is listed even when its own visit takes away its
    // last use.
    Visits.push_back(N);
    return Action && Action(N);
  }
  void finish() override { VisitsBeforeFinish = Visits.size(); }

 private:
  std::function<bool(SDNode*)> Action;
};

class DAGWalker : public SelectionDAGTest {
 protected:
  // Gives V a user that can serve as the root or hang below it; the walk reaches nodes through the
  // root. Register tells the copies apart where a test keeps two values.
  SDValue keep(SDValue V, unsigned Register = 0) {
    return DAG->getCopyToReg(DAG->getEntryNode(), DL, Register::index2VirtReg(Register), V);
  }
};

TEST_F(DAGWalker, ARootWithoutOperandsIsVisitedOnce) {
  RecordingWalker Walker(*DAG);
  Walker.run();
  // The root of a fresh DAG is its entry node, which has no operands.
  EXPECT_EQ(Walker.Visits, std::vector<SDNode*>{DAG->getEntryNode().getNode()});
  EXPECT_EQ(Walker.VisitsBeforeFinish, 1u);
}

TEST_F(DAGWalker, OperandsComeBeforeTheirUsersAndASharedNodeComesOnce) {
  SDValue X = opaque(MVT::f32), Y = opaque(MVT::f32);
  SDValue Sum = node(ISD::FADD, MVT::f32, {X, Y});
  // X is used by both Sum and Product, which is what could bring it up twice. The expected order
  // is X, Y, Sum, Product, then the copy that is the root.
  SDValue Product = node(ISD::FMUL, MVT::f32, {Sum, X});
  DAG->setRoot(keep(Product));
  RecordingWalker Walker(*DAG);
  Walker.run();
  EXPECT_EQ(Walker.count(X), 1u);
  EXPECT_EQ(Walker.count(Sum), 1u);
  EXPECT_LT(Walker.position(X), Walker.position(Y));
  EXPECT_LT(Walker.position(Y), Walker.position(Sum));
  EXPECT_LT(Walker.position(Sum), Walker.position(Product));
  EXPECT_EQ(Walker.Visits.back(), DAG->getRoot().getNode());
  EXPECT_EQ(Walker.VisitsBeforeFinish, Walker.Visits.size());
}

TEST_F(DAGWalker, ALeafThatTwoNodesShareIsVisitedOnceBeforeBoth) {
  SDValue X = opaque(MVT::f32), Scale = DAG->getConstantFP(2.0, DL, MVT::f32);
  SDValue Product = node(ISD::FMUL, MVT::f32, {X, Scale});
  SDValue Sum = node(ISD::FADD, MVT::f32, {Product, Scale});
  DAG->setRoot(keep(Sum));
  RecordingWalker Walker(*DAG);
  Walker.run();
  EXPECT_EQ(Walker.count(Scale), 1u);
  // The entry node is shared as well: the copy that reads X and the copy at the root both hang on
  // it.
  EXPECT_EQ(Walker.count(DAG->getEntryNode()), 1u);
  EXPECT_LT(Walker.position(Scale), Walker.position(Product));
}

TEST_F(DAGWalker, ANodeThatAVisitDeletesIsNotVisited) {
  SDValue X = opaque(MVT::f32), Z = opaque(MVT::f32);
  SDValue First = node(ISD::FADD, MVT::f32, {X, X});
  SDValue Negated = node(ISD::FNEG, MVT::f32, {Z});
  // The order of the token factor's operands matters: First is reached before Negated, so Negated
  // is still waiting when it is deleted.
  DAG->setRoot(node(ISD::TokenFactor, MVT::Other, {keep(First, 0), keep(Negated, 1)}));
  SDNode* Deleted = Negated.getNode();
  RecordingWalker Walker(*DAG, [&](SDNode* N) {
    if (N != First.getNode()) return false;
    // The uses must move to Z first, because RemoveDeadNode takes a node that has no uses left.
    DAG->ReplaceAllUsesOfValueWith(SDValue(Deleted, 0), Z);
    DAG->RemoveDeadNode(Deleted);
    return true;
  });
  Walker.run();
  // Deleted is compared as an address and not read, since the node is gone. Z lives on as the
  // operand of the second copy and is still visited.
  EXPECT_EQ(llvm::count(Walker.Visits, Deleted), 0);
  EXPECT_EQ(Walker.count(Z), 1u);
}

TEST_F(DAGWalker, AChangeRemovesTheNodesThatNothingUses) {
  SDValue X = opaque(MVT::f32);
  SDValue Negated = node(ISD::FNEG, MVT::f32, {node(ISD::FABS, MVT::f32, {X})});
  DAG->setRoot(keep(Negated));
  RecordingWalker Walker(*DAG, [&](SDNode* N) {
    if (N != Negated.getNode()) return false;
    // The action just takes away the use of FNEG and deletes nothing. Returning true makes the
    // walker clear up FNEG and then FABS, which loses its one user with it.
    DAG->ReplaceAllUsesOfValueWith(SDValue(N, 0), X);
    return true;
  });
  Walker.run();
  EXPECT_TRUE(none_of(DAG->allnodes(),
                      [](const SDNode& N) { return N.getOpcode() == ISD::FNEG || N.getOpcode() == ISD::FABS; }));
}

// Selection numbers the nodes for its own ends; a walk reads and keeps the numbers of its time, whatever they are.
TEST_F(DAGWalker, VisitsSeeTheNodeNumbersAsTheyWere) {
  SDValue X = opaque(MVT::f32);
  SDValue Sum = node(ISD::FADD, MVT::f32, {X, X});
  DAG->setRoot(keep(node(ISD::FMUL, MVT::f32, {Sum, X})));
  DenseMap<const SDNode*, int> Numbers;
  int Number = 0;
  for (SDNode& N : DAG->allnodes()) {
    // Gives the numbers 1, -1, 3, -1, 5 and so on, so that neither their order nor their sign fits
    // the order of the walk.
    const int Id = Number % 2 ? -1 : Number + 1;
    ++Number;
    N.setNodeId(Id);
    Numbers[&N] = Id;
  }
  DenseMap<const SDNode*, int> Seen;
  RecordingWalker Walker(*DAG, [&](SDNode* N) {
    Seen[N] = N->getNodeId();
    return false;
  });
  Walker.run();
  // Every node here hangs below the root, so the walk sees as many nodes as were numbered.
  EXPECT_EQ(Seen.size(), Numbers.size());
  for (const auto& [N, Id] : Seen) EXPECT_EQ(Id, Numbers.lookup(N));
  for (const SDNode& N : DAG->allnodes()) EXPECT_EQ(N.getNodeId(), Numbers.lookup(&N));
}

TEST_F(DAGWalker, ASecondRunWalksTheWholeDAGAgain) {
  SDValue X = opaque(MVT::f32);
  DAG->setRoot(keep(node(ISD::FNEG, MVT::f32, {X})));
  RecordingWalker Walker(*DAG);
  Walker.run();
  std::vector<SDNode*> FirstRun = Walker.Visits;
  // Emptied so that the second run's visits can be compared with the first run's from the start.
  Walker.Visits.clear();
  Walker.run();
  EXPECT_EQ(Walker.Visits, FirstRun);
}

// Walkers that share an order see the DAG as it is when each runs, whether the one before them changed it or not.
TEST_F(DAGWalker, WalkersThatShareAnOrderEachSeeTheDAGOfTheirTime) {
  SDValue X = opaque(MVT::f32);
  SDValue Negated = node(ISD::FNEG, MVT::f32, {node(ISD::FABS, MVT::f32, {X})});
  DAG->setRoot(keep(Negated));
  VestrelDAGWalker::Order Order;
  RecordingWalker Unchanging(*DAG);
  Unchanging.run(Order);
  RecordingWalker Same(*DAG, [&](SDNode* N) {
    if (N != Negated.getNode()) return false;
    DAG->ReplaceAllUsesOfValueWith(SDValue(N, 0), X);
    return true;
  });
  Same.run(Order);
  // The change comes at the visit of FNEG, after FABS and X were visited, so the list of this run
  // still equals the one before it.
  EXPECT_EQ(Same.Visits, Unchanging.Visits);
  RecordingWalker After(*DAG);
  After.run(Order);
  EXPECT_EQ(After.count(Negated), 0u);
  // The two nodes fewer are FNEG and FABS, which the run before removed.
  EXPECT_EQ(After.Visits.size(), Unchanging.Visits.size() - 2);
}

}  // namespace
}  // namespace llvm::Vestrel
