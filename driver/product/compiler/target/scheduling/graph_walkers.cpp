// The walkers over a scheduling graph in dependence order, in either direction, and the walker that finds the length of
// the critical path from each node.

#include "compiler/target/scheduling/graph_walkers.h"

namespace llvm::Vestrel {

// Walks a graph so that a node is taken once the last edge from the side already walked has been
// accounted for. `init` must come first: it sizes the tables by node id and counts those edges in
// `Pending`. `run` then takes nodes from the subclass's worklist, lowers the counts of their
// neighbours and pushes those that reach zero, and `onFinish` lets a subclass compute a value from
// neighbours already finished.
void VestrelGraphWalker::init(VestrelRootedGraph& NewGraph, unsigned NewDirection) {
  VisitOrder.clear();
  Graph = &NewGraph;
  Direction = NewDirection;
  unsigned Size = Graph->nodes().size();
  VisitOrder.reserve(Size);  // a walk visits each node once
  Discovered.clear();
  Discovered.resize(Size);
  Visited.clear();
  Visited.resize(Size);
}

void VestrelGraphWalker::reset() {
  Graph = nullptr;
  Discovered.clear();
  Visited.clear();
  VisitOrder.clear();
}

unsigned VestrelGraphWalker::runAll() {
  unsigned Total = 0;
  while (unsigned Count = run(nextStartNodes())) Total += Count;
  return Total;
}

std::vector<VestrelGraphNode*> VestrelTopoWalker::startNodes() const {
  std::vector<VestrelGraphNode*> Start;
  for (VestrelGraphNode* Node : Direction == 0 ? Graph->roots() : Graph->leaves()) {
    if (!Visited.test(Node->getId())) Start.push_back(Node);
  }
  return Start;
}

void VestrelTopoWalker::init(VestrelRootedGraph& NewGraph, unsigned NewDirection) {
  VestrelGraphWalker::init(NewGraph, NewDirection);
  Pending.assign(Graph->nodes().size(), 0);
  // The opposite of the walk's own mode, so that `run` lowers a count once for each edge counted
  // here.
  EdgeMode Before = Direction == 0 ? EdgeIn : EdgeOut;
  for (VestrelGraphNode* Node : Graph->nodes()) {
    if (!Node) continue;
    for ([[maybe_unused]] VestrelGraphEdge* Edge : edgesOf(*Node, Before)) ++Pending[Node->getId()];
  }
}

unsigned VestrelTopoWalker::run(ArrayRef<VestrelGraphNode*> StartNodes) {
  for (VestrelGraphNode* Node : StartNodes) {
    push(*Node);
    Discovered.set(Node->getId());
  }
  unsigned Count = 0;
  while (!isEmpty()) {
    VestrelGraphNode& Node = pop();
    Visited.set(Node.getId());
    for (VestrelGraphEdge* Edge : edgesOf(Node, getWalkMode())) --Pending[getOtherNode(*Edge, Node).getId()];
    for (VestrelGraphEdge* Edge : edgesOf(Node, getWalkMode())) {
      VestrelGraphNode& Next = getOtherNode(*Edge, Node);
      // Parallel edges lead to the same neighbour several times; the `Discovered` bit keeps it
      // from being pushed twice.
      if (Discovered.test(Next.getId()) || Pending[Next.getId()]) continue;
      Discovered.set(Next.getId());
      push(Next);
    }
    VisitOrder.push_back(&Node);
    onFinish(Node);
    ++Count;
  }
  return Count;
}

// The neighbours behind have their values by now. If theirs are 3 and 5 and this node weighs 2, it
// gets 7; with none behind, it gets its own weight.
void VestrelCriticalPathWalker::onFinish(VestrelGraphNode& Node) {
  unsigned Longest = 0;
  for (VestrelGraphEdge* Edge : edgesOf(Node, getFinishedMode(Direction)))
    Longest = std::max(Longest, (*Values)[getOtherNode(*Edge, Node).getId()]);
  (*Values)[Node.getId()] = Longest + Node.weight();
}

}  // namespace llvm::Vestrel
