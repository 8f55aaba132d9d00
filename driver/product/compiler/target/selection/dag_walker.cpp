// The walk over a selection DAG in post order, with the nodes that the DAG deletes meanwhile left out.

#include "compiler/target/selection/dag_walker.h"

namespace llvm {
namespace {

// Remembers the nodes that the DAG deletes while it is listened to.
class DeletedNodes : public SelectionDAG::DAGUpdateListener {
 public:
  DeletedNodes(SelectionDAG& DAG, SmallPtrSetImpl<SDNode*>& Deleted) : DAGUpdateListener(DAG), Deleted(Deleted) {}

  void NodeDeleted(SDNode* N, SDNode*) override { Deleted.insert(N); }

 private:
  SmallPtrSetImpl<SDNode*>& Deleted;
};

}  // namespace

// The work list ends up in visiting order. A node waits on the stack until all its operands have been taken. The walk
// marks the nodes that it has reached in their node numbers, which costs far less than a set of them; selection gives
// the numbers a meaning of its own, so they are put back once the order is found.
void VestrelDAGWalker::collectPostOrder(Order& Found) {
  constexpr int Unreached = 0;
  constexpr int Reached = 1;
  SmallVectorImpl<int>& SavedIds = Found.SavedIds;
  SavedIds.clear();
  SavedIds.reserve(DAG.allnodes_size());
  for (SDNode& N : DAG.allnodes()) {
    SavedIds.push_back(N.getNodeId());
    N.setNodeId(Unreached);
  }
  struct Pending {
    SDNode* Node;
    const SDUse* NextOperand;
  };
  SDNode* Root = DAG.getRoot().getNode();
  SmallVector<Pending, 32> Stack = {{Root, Root->op_begin()}};
  Root->setNodeId(Reached);
  while (!Stack.empty()) {
    Pending& Top = Stack.back();
    SDNode* Deeper = nullptr;
    for (const SDUse *Operand = Top.NextOperand, *End = Top.Node->op_end(); Operand != End && !Deeper; ++Operand) {
      SDNode* Node = Operand->getNode();
      if (Node->getNodeId() != Unreached) continue;
      Node->setNodeId(Reached);
      // Most operands are leaves, which are taken at once, as they would be on the stack.
      if (Node->getNumOperands() == 0) {
        Found.Nodes.push_back(Node);
        continue;
      }
      Deeper = Node;
      Top.NextOperand = Operand + 1;
    }
    if (Deeper) {
      Stack.push_back({Deeper, Deeper->op_begin()});
      continue;
    }
    Found.Nodes.push_back(Top.Node);
    Stack.pop_back();
  }
  const int* Saved = SavedIds.begin();
  for (SDNode& N : DAG.allnodes()) N.setNodeId(*Saved++);
}

void VestrelDAGWalker::run() {
  Order Own;
  run(Own);
}

void VestrelDAGWalker::run(Order& Shared) {
  if (!Shared.Current) {
    Shared.Nodes.clear();
    collectPostOrder(Shared);
  }
  {
    // A node's memory can be reused for a node made later; that one is skipped too, as all new nodes are.
    SmallPtrSet<SDNode*, 16> Deleted;
    DeletedNodes Listener(DAG, Deleted);
    for (SDNode* N : Shared.Nodes) {
      if (!Deleted.contains(N)) Changed |= visit(N);
    }
  }
  finish();
  Shared.Current = !Changed;
  if (Changed) DAG.RemoveDeadNodes();
}

}  // namespace llvm
