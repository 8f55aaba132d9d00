// The nodes and edges of the scheduling graph: adding and removing them with their lists kept in id order, and the
// roots and leaves of a rooted graph.

#include "compiler/target/scheduling/graph.h"

#include <llvm/Support/ErrorHandling.h>

namespace llvm::Vestrel {
namespace {

// Keeps a graph's tables and its nodes' edge lists in step as nodes and edges come and go. A
// constructor registers its own object, which takes the table's size as its id; an edge also goes
// into the lists of its two nodes. Removal runs the destructor in place and leaves a null entry,
// so the other ids stay valid indexes, while the memory stays in the arena until `clear`. The
// rooted graph marks its ends unknown at a change, and `findEnds` rebuilds both lists when they
// are next asked for.
template <typename Entry>
auto findById(SmallVectorImpl<Entry*>& List, unsigned Id) {
  return std::lower_bound(List.begin(), List.end(), Id,
                          [](const Entry* Item, unsigned Key) { return Item->getId() < Key; });
}

// Ids grow as nodes and edges are made, so most insertions go last, without a search.
template <typename Entry>
void insertById(SmallVectorImpl<Entry*>& List, Entry& Item) {
  if (List.empty() || List.back()->getId() < Item.getId()) return List.push_back(&Item);
  auto Place = findById(List, Item.getId());
  if (Place == List.end() || (*Place)->getId() != Item.getId()) List.insert(Place, &Item);
}

template <typename Entry>
void eraseById(SmallVectorImpl<Entry*>& List, const Entry& Item) {
  auto Place = findById(List, Item.getId());
  if (Place != List.end() && (*Place)->getId() == Item.getId()) List.erase(Place);
}

}  // namespace

VestrelGraphNode::VestrelGraphNode(VestrelGraph& Graph, NodeKind Kind) : Graph(&Graph), Kind(Kind) {
  // Runs before the constructor of a derived node, so an `addNode` override must not use more than
  // the base part.
  Graph.addNode(*this);
}

void VestrelGraphNode::print(raw_ostream& OS) const { OS << getLabel(); }

std::string VestrelGraphNode::getLabel() const { return "N" + std::to_string(Id); }

VestrelGraphEdge::VestrelGraphEdge(VestrelGraph& Graph, VestrelGraphNode& Source, VestrelGraphNode& Target)
    : Source(&Source), Target(&Target) {
  Graph.addEdge(*this);
}

void VestrelGraphEdge::print(raw_ostream& OS) const { OS << Source->getLabel() << " -> " << Target->getLabel(); }

VestrelGraph::~VestrelGraph() { VestrelGraph::clear(); }

void VestrelGraph::addNode(VestrelGraphNode& Node) {
  // The index of the entry pushed next. After five nodes were made the new one gets id 5, even if
  // some of the five have been removed since.
  Node.Id = Nodes.size();
  Nodes.push_back(&Node);
}

void VestrelGraph::addEdge(VestrelGraphEdge& Edge) {
  Edge.Id = Edges.size();
  Edges.push_back(&Edge);
  insertById(Edge.Source->Edges, Edge);
  if (Edge.Target != Edge.Source) insertById(Edge.Target->Edges, Edge);
}

void VestrelGraph::removeEdge(VestrelGraphEdge& Edge) {
  eraseById(Edge.Source->Edges, Edge);
  // For a self-loop the call above has already taken the edge out, and this one finds nothing.
  eraseById(Edge.Target->Edges, Edge);
  Edges[Edge.Id] = nullptr;
  // Comes last, as the steps above read the edge's id and ends.
  Edge.~VestrelGraphEdge();
}

void VestrelGraph::removeNode(VestrelGraphNode& Node) {
  Nodes[Node.Id] = nullptr;
  // From the last, which leaves the rest of the node's list where it is.
  while (!Node.Edges.empty()) removeEdge(*Node.Edges.back());
  Node.~VestrelGraphNode();
}

void VestrelGraph::clear() {
  // The arena gives memory back without running destructors, so what is still in the tables is
  // destroyed here first. Null entries were destroyed when they were removed.
  for (VestrelGraphNode* Node : Nodes) {
    if (Node) Node->~VestrelGraphNode();
  }
  Nodes.clear();
  for (VestrelGraphEdge* Edge : Edges) {
    if (Edge) Edge->~VestrelGraphEdge();
  }
  Edges.clear();
  Storage.Reset();
}

void insertNode(VestrelNodeSet& Set, VestrelGraphNode& Node) { insertById(Set, Node); }

void eraseNode(VestrelNodeSet& Set, const VestrelGraphNode& Node) { eraseById(Set, Node); }

bool containsNode(ArrayRef<VestrelGraphNode*> Set, const VestrelGraphNode& Node) {
  auto Place = std::lower_bound(Set.begin(), Set.end(), Node.getId(),
                                [](const VestrelGraphNode* Item, unsigned Key) { return Item->getId() < Key; });
  return Place != Set.end() && (*Place)->getId() == Node.getId();
}

void VestrelRootedGraph::addNode(VestrelGraphNode& Node) {
  VestrelGraph::addNode(Node);
  EndsKnown = false;
}

void VestrelRootedGraph::addEdge(VestrelGraphEdge& Edge) {
  VestrelGraph::addEdge(Edge);
  EndsKnown = false;
}

void VestrelRootedGraph::removeNode(VestrelGraphNode& Node) {
  VestrelGraph::removeNode(Node);
  EndsKnown = false;
}

void VestrelRootedGraph::removeEdge(VestrelGraphEdge& Edge) {
  VestrelGraph::removeEdge(Edge);
  EndsKnown = false;
}

void VestrelRootedGraph::clear() {
  VestrelGraph::clear();
  Roots.clear();
  Leaves.clear();
  EndsKnown = true;
}

void VestrelRootedGraph::findEnds() const {
  if (EndsKnown) return;
  Roots.clear();
  Leaves.clear();
  // The table is in id order, so both lists come out ascending without a sort.
  for (VestrelGraphNode* Node : nodes()) {
    if (!Node) continue;
    // A node without edges keeps both flags false and is root and leaf at once; a self-loop sets
    // both, so its node is neither.
    bool Entered = false, Left = false;
    for (const VestrelGraphEdge* Edge : Node->edges()) {
      Entered |= &Edge->getTarget() == Node;
      Left |= &Edge->getSource() == Node;
    }
    if (!Entered) Roots.push_back(Node);
    if (!Left) Leaves.push_back(Node);
  }
  EndsKnown = true;
}

VestrelGraphNode& getOtherNode(const VestrelGraphEdge& Edge, const VestrelGraphNode& Node) {
  if (&Edge.getSource() == &Node) return Edge.getTarget();
  if (&Edge.getTarget() == &Node) return Edge.getSource();
  report_fatal_error("No other for such node");
}

}  // namespace llvm::Vestrel
