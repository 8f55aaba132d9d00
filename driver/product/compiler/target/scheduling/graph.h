// A small directed graph that the pre-allocation scheduler copies a region into: the graph owns its nodes and edges,
// every node keeps the edges that touch it sorted by edge id, and a rooted graph also keeps the nodes that no edge
// enters (roots) and those that no edge leaves (leaves).
//
// Ids are dense indexes into the graph's tables and are never reused, so walkers keep per-node state in plain arrays.

#pragma once

#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/iterator_range.h>
#include <llvm/Support/Allocator.h>
#include <llvm/Support/ErrorHandling.h>
#include <llvm/Support/raw_ostream.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace llvm::Vestrel {

class VestrelGraph;
class VestrelGraphEdge;

// What a scheduling graph's node stands for; the walkers tell them apart by it.
enum class NodeKind : unsigned { Instruction = 0, Group = 1 };

class VestrelGraphNode {
 public:
  // Registers the node with `Graph`, which owns it from then on. Nodes are made by `VestrelGraph::make` only.
  explicit VestrelGraphNode(VestrelGraph& Graph, NodeKind Kind = NodeKind::Instruction);
  virtual ~VestrelGraphNode() = default;
  static void* operator new(size_t) = delete;

  virtual void print(raw_ostream& OS) const;
  // "N" and the id.
  virtual std::string getLabel() const;

  // Its cost in instructions.
  virtual unsigned weight() const { return 1; }

  NodeKind getKind() const { return Kind; }
  VestrelGraph& getGraph() const { return *Graph; }
  unsigned getId() const { return Id; }
  // Every edge of which the node is source or target, by ascending id; a self-loop once.
  ArrayRef<VestrelGraphEdge*> edges() const { return Edges; }

 private:
  friend class VestrelGraph;

  VestrelGraph* Graph;
  NodeKind Kind;
  unsigned Id = 0;
  SmallVector<VestrelGraphEdge*, 8> Edges;
};

class VestrelGraphEdge {
 public:
  // Registers the edge with `Graph`, which owns it and lists it with both nodes. Edges are made by
  // `VestrelGraph::make` only.
  VestrelGraphEdge(VestrelGraph& Graph, VestrelGraphNode& Source, VestrelGraphNode& Target);
  virtual ~VestrelGraphEdge() = default;
  static void* operator new(size_t) = delete;

  // The labels of the two nodes, joined by " -> ".
  virtual void print(raw_ostream& OS) const;
  virtual std::string getLabel() const { return {}; }

  unsigned getId() const { return Id; }
  VestrelGraphNode& getSource() const { return *Source; }
  VestrelGraphNode& getTarget() const { return *Target; }

 private:
  friend class VestrelGraph;

  unsigned Id = 0;
  VestrelGraphNode* Source;
  VestrelGraphNode* Target;
};

class VestrelGraph {
 public:
  VestrelGraph() = default;
  VestrelGraph(const VestrelGraph&) = delete;
  VestrelGraph& operator=(const VestrelGraph&) = delete;
  virtual ~VestrelGraph();

  // Makes a node or an edge of type `Item` from the arguments after the graph, in storage that the graph releases
  // as a whole when it is cleared or destroyed; the constructor registers it.
  template <typename Item, typename... Arguments>
  Item& make(Arguments&&... Values) {
    return *::new (Storage.Allocate<Item>()) Item(*this, std::forward<Arguments>(Values)...);
  }

  virtual void addNode(VestrelGraphNode& Node);
  virtual void addEdge(VestrelGraphEdge& Edge);
  // Destroys every node, then every edge, and releases their storage.
  virtual void clear();
  // Removes the node's edges through `removeEdge` first, then destroys it. The storage of a removed node or edge is
  // released with the graph's.
  virtual void removeNode(VestrelGraphNode& Node);
  virtual void removeEdge(VestrelGraphEdge& Edge);

  // By id; a removed node or edge leaves a null entry.
  ArrayRef<VestrelGraphNode*> nodes() const { return Nodes; }
  ArrayRef<VestrelGraphEdge*> edgeTable() const { return Edges; }
  bool holds(const VestrelGraphNode& Node) const { return Node.getId() < Nodes.size() && Nodes[Node.getId()]; }

 private:
  std::vector<VestrelGraphNode*> Nodes;
  std::vector<VestrelGraphEdge*> Edges;
  // A region's graphs make thousands of small nodes and edges and drop them together.
  BumpPtrAllocator Storage;
};

// Nodes by ascending id, each once.
using VestrelNodeSet = SmallVector<VestrelGraphNode*, 8>;

class VestrelRootedGraph : public VestrelGraph {
 public:
  void addNode(VestrelGraphNode& Node) override;
  void addEdge(VestrelGraphEdge& Edge) override;
  void clear() override;
  void removeNode(VestrelGraphNode& Node) override;
  void removeEdge(VestrelGraphEdge& Edge) override;

  // The nodes that no edge enters, and those that no edge leaves, by ascending id. A change of the graph leaves the
  // lists unusable.
  ArrayRef<VestrelGraphNode*> roots() const {
    findEnds();
    return Roots;
  }
  ArrayRef<VestrelGraphNode*> leaves() const {
    findEnds();
    return Leaves;
  }

 private:
  // A graph is built and merged edge by edge and asked for its ends between the steps, so the ends are found when
  // asked after a change, from each node's own edges, rather than kept at every edge.
  void findEnds() const;

  mutable VestrelNodeSet Roots, Leaves;
  mutable bool EndsKnown = true;
};

// Inserts or removes by binary search on the id; a node already present, or absent, changes nothing.
void insertNode(VestrelNodeSet& Set, VestrelGraphNode& Node);
void eraseNode(VestrelNodeSet& Set, const VestrelGraphNode& Node);
bool containsNode(ArrayRef<VestrelGraphNode*> Set, const VestrelGraphNode& Node);

enum EdgeMode : unsigned {
  EdgeOut = 0,   // edges that leave the node
  EdgeIn = 1,    // edges that enter it
  EdgeBoth = 2,  // all of them, when the predicate holds for both ends
};

// Lets every end of an edge pass.
struct EveryEnd {
  bool operator()(const VestrelGraphNode*) const { return true; }
};

// Walks the edges of one node that go in the asked direction and pass the predicate, which it holds by value: a class
// for each type of predicate, so that the default one costs no call.
template <typename Predicate = EveryEnd>
class VestrelEdgeIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = VestrelGraphEdge*;
  using difference_type = std::ptrdiff_t;
  using pointer = VestrelGraphEdge* const*;
  using reference = VestrelGraphEdge*;

  // At the first edge from `Position` on that qualifies. A predicate in an empty std::function throws when it is
  // first asked.
  VestrelEdgeIterator(const VestrelGraphNode& Node, VestrelGraphEdge* const* Position, EdgeMode Mode, Predicate Holds)
      : Node(&Node), Position(Position), Mode(Mode), Holds(std::move(Holds)) {
    skipToQualifying();
  }

  VestrelGraphEdge* operator*() const { return *Position; }
  VestrelEdgeIterator& operator++() {
    advance();
    return *this;
  }
  bool operator==(const VestrelEdgeIterator& Other) const { return Position == Other.Position; }
  void advance() {
    ++Position;
    skipToQualifying();
  }

 private:
  // The predicate is asked only of edges that go in the direction.
  bool qualifies() const {
    const VestrelGraphEdge& Edge = **Position;
    switch (Mode) {
      case EdgeOut: return &Edge.getSource() == Node && Holds(Node);
      case EdgeIn: return &Edge.getTarget() == Node && Holds(Node);
      case EdgeBoth: return Holds(&Edge.getSource()) && Holds(&Edge.getTarget());
    }
    llvm_unreachable("an edge mode is out, in or both");
  }
  void skipToQualifying() {
    for (VestrelGraphEdge* const* End = Node->edges().end(); Position != End && !qualifies();) ++Position;
  }

  const VestrelGraphNode* Node;
  VestrelGraphEdge* const* Position;
  EdgeMode Mode;
  Predicate Holds;
};

// The node's edges in `Mode` whose ends pass `Holds` (every end by default).
template <typename Predicate = EveryEnd>
iterator_range<VestrelEdgeIterator<Predicate>> edgesOf(const VestrelGraphNode& Node, EdgeMode Mode,
                                                       Predicate Holds = {}) {
  ArrayRef<VestrelGraphEdge*> Edges = Node.edges();
  return {VestrelEdgeIterator<Predicate>(Node, Edges.begin(), Mode, Holds),
          VestrelEdgeIterator<Predicate>(Node, Edges.end(), Mode, Holds)};
}

// The other end of `Edge` seen from `Node`; `Node` itself for a self-loop. A node that is no end of the edge ends the
// compilation.
VestrelGraphNode& getOtherNode(const VestrelGraphEdge& Edge, const VestrelGraphNode& Node);

}  // namespace llvm::Vestrel
