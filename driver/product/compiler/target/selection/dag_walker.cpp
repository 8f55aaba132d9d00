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

// The work list ends up in visiting order. A node waits on the stack until all its operands have been taken.
void VestrelDAGWalker::collectPostOrder(SmallVectorImpl<SDNode*>& Nodes) {
  struct Pending {
    SDNode* Node;
    unsigned NextOperand;
  };
  DenseSet<SDNode*> Visited;
  Visited.reserve(DAG.allnodes_size());
  SmallVector<Pending, 32> Stack = {{DAG.getRoot().getNode(), 0}};
  Visited.insert(Stack.back().Node);
  while (!Stack.empty()) {
    Pending& Top = Stack.back();
    if (Top.NextOperand == Top.Node->getNumOperands()) {
      Nodes.push_back(Top.Node);
      Stack.pop_back();
      continue;
    }
    SDNode* Operand = Top.Node->getOperand(Top.NextOperand++).getNode();
    if (Visited.insert(Operand).second) Stack.push_back({Operand, 0});
  }
}

void VestrelDAGWalker::run() {
  Order Own;
  run(Own);
}

void VestrelDAGWalker::run(Order& Shared) {
  if (!Shared.Current) {
    Shared.Nodes.clear();
    collectPostOrder(Shared.Nodes);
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
