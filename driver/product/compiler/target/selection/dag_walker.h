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
  explicit VestrelDAGWalker(SelectionDAG& DAG) : DAG(DAG) { Visited.reserve(DAG.allnodes_size()); }
  virtual ~VestrelDAGWalker() = default;

  void run();

 protected:
  // Whether `N` was changed or replaced.
  virtual bool visit(SDNode* N) = 0;
  virtual void finish() {}

  SelectionDAG& DAG;
  bool Changed = false;

 private:
  void collectPostOrder();

  DenseSet<SDNode*> Visited;
  SmallVector<SDNode*, 32> WorkList;
};

}  // namespace llvm
