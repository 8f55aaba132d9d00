#include "compiler/target/scheduling/graph_walkers.h"

namespace llvm::Vestrel {

void VestrelGraphWalker::init(VestrelRootedGraph& NewGraph, unsigned NewDirection) {
  VisitOrder.clear();
  Graph = &NewGraph;
  Direction = NewDirection;
  unsigned Size = Graph->nodes().size();
  Discovered.clear();
  Discovered.resize(Size);
  Visited.clear();
  Visited.resize(Size);
  Excluded.clear();
  Excluded.resize(Size);
}

void VestrelGraphWalker::reset() {
  Graph = nullptr;
  Discovered.clear();
  Visited.clear();
  Excluded.clear();
  VisitOrder.clear();
}

std::vector<VestrelGraphNode*> VestrelGraphWalker::nextStartNodes(int& Cursor) {
  ArrayRef<VestrelGraphNode*> Nodes = Graph->nodes();
  if (Cursor < 0 || Nodes.empty()) return {};
  bool Downwards = Direction == 1;
  if (Cursor == 0 && Downwards) Cursor = Nodes.size() - 1;
  for (; Cursor >= 0 && Cursor < int(Nodes.size()); Cursor += Downwards ? -1 : 1) {
    VestrelGraphNode* Node = Nodes[Cursor];
    if (Node && !isExcluded(*Node) && !Visited.test(Cursor)) return {Node};
  }
  return {};
}

unsigned VestrelGraphWalker::runAll() {
  int Cursor = 0;
  unsigned Total = 0;
  while (unsigned Count = run(nextStartNodes(Cursor))) Total += Count;
  return Total;
}

std::vector<VestrelGraphNode*> VestrelTopoWalker::nextStartNodes(int&) { return startNodes(); }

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
  EdgeMode Before = Direction == 0 ? EdgeIn : EdgeOut;
  for (VestrelGraphNode* Node : Graph->nodes()) {
    if (!Node || isExcluded(*Node)) continue;
    for (VestrelGraphEdge* Edge : edgesOf(*Node, Before))
      Pending[Node->getId()] += !isExcluded(getOtherNode(*Edge, *Node));
  }
}

unsigned VestrelTopoWalker::run(ArrayRef<VestrelGraphNode*> StartNodes) {
  for (VestrelGraphNode* Node : StartNodes) {
    if (isExcluded(*Node)) continue;
    push(*Node);
    Discovered.set(Node->getId());
    onDiscover(*Node);
  }
  unsigned Count = 0;
  while (!isEmpty()) {
    VestrelGraphNode& Node = pop();
    if (isExcluded(Node)) continue;
    Visited.set(Node.getId());
    onVisit(Node);
    for (VestrelGraphEdge* Edge : edgesOf(Node, getWalkMode())) {
      VestrelGraphNode& Next = getOtherNode(*Edge, Node);
      if (!isExcluded(Next)) --Pending[Next.getId()];
    }
    for (VestrelGraphEdge* Edge : edgesOf(Node, getWalkMode())) {
      VestrelGraphNode& Next = getOtherNode(*Edge, Node);
      if (isExcluded(Next) || Discovered.test(Next.getId()) || Pending[Next.getId()]) continue;
      Discovered.set(Next.getId());
      onEdge(*Edge);
      onDiscover(Next);
      push(Next);
    }
    VisitOrder.push_back(&Node);
    onFinish(Node);
    ++Count;
  }
  onDone();
  return Count;
}

void VestrelCriticalPathWalker::onFinish(VestrelGraphNode& Node) {
  unsigned Longest = 0;
  for (VestrelGraphEdge* Edge : edgesOf(Node, getFinishedMode(Direction)))
    Longest = std::max(Longest, (*Values)[getOtherNode(*Edge, Node).getId()]);
  (*Values)[Node.getId()] = Longest + Node.weight();
}

}  // namespace llvm::Vestrel
