// A walk over the nodes of a selection DAG, for the rewrites that run just before and just after instruction
// selection.

#pragma once

#include <llvm/ADT/DenseSet.h>
#include <llvm/CodeGen/SelectionDAG.h>

namespace llvm {

// Visits every node reachable from the root once, operands before their users and operand 0 first. A node that an
// earlier visit deleted is skipped; nodes made during the walk are not visited. After the walk comes `finish`, then,
// if a visit set `Changed`, the removal of the nodes that nothing uses any more. Each run walks the DAG as it is then.
class VestrelDAGWalker {
 public:
  // The nodes of a DAG in visiting order, which walkers that run one after another on the same DAG share: a walk that
  // changes nothing leaves the DAG, and so the order, as it was, and the next walk need not find it again.
  class Order {
    friend class VestrelDAGWalker;
    SmallVector<SDNode*, 32> Nodes;
    bool Current = false;
    SmallVector<int, 0> SavedIds;  // Room for the node numbers while a walk marks the nodes in them.
  };

  explicit VestrelDAGWalker(SelectionDAG& DAG) : DAG(DAG) {}
  virtual ~VestrelDAGWalker() = default;

  void run();
  void run(Order& Shared);

 protected:
  // Whether `N` was changed or replaced.
  virtual bool visit(SDNode* N) = 0;
  virtual void finish() {}

  SelectionDAG& DAG;
  bool Changed = false;

 private:
  void collectPostOrder(Order& Found);
};

}  // namespace llvm
