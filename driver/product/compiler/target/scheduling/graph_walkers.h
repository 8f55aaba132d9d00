// Walks over a scheduling graph in dependence order: a node is taken only once all its neighbours on one side have
// been. Direction 0 starts at the roots and follows the edges; direction 1 starts at the leaves and goes against them,
// which is how the scheduler walks, from the bottom of a region up.

#pragma once

#include <llvm/ADT/BitVector.h>

#include "compiler/target/scheduling/graph.h"

namespace llvm::Vestrel {

class VestrelGraphWalker {
 public:
  virtual ~VestrelGraphWalker() = default;

  // The nodes that the next walk starts from; none when every node has been walked.
  virtual std::vector<VestrelGraphNode*> nextStartNodes() = 0;
  // Called for each node once the walk has taken it and released its neighbours.
  virtual void onFinish(VestrelGraphNode&) {}
  // Walks from the start nodes; returns how many nodes it visited.
  virtual unsigned run(ArrayRef<VestrelGraphNode*> StartNodes) = 0;
  virtual void init(VestrelRootedGraph& Graph, unsigned Direction);

  // Runs walks from new start nodes until one visits nothing; returns the number of nodes visited.
  unsigned runAll();
  // Forgets the graph and everything the walk found.
  void reset();

  VestrelRootedGraph* getGraph() const { return Graph; }
  unsigned getDirection() const { return Direction; }
  // The nodes in the order they were finished.
  ArrayRef<VestrelGraphNode*> getVisitOrder() const { return VisitOrder; }

 protected:
  // The mode of the edges along which the walk goes from a node to the next.
  EdgeMode getWalkMode() const { return EdgeMode(Direction); }

  VestrelRootedGraph* Graph = nullptr;
  unsigned Direction = 0;
  BitVector Discovered, Visited;
  std::vector<VestrelGraphNode*> VisitOrder;
};

// The walk itself, over a worklist that subclasses provide.
class VestrelTopoWalker : public VestrelGraphWalker {
 public:
  // The roots for direction 0, the leaves otherwise, that are not yet visited.
  std::vector<VestrelGraphNode*> nextStartNodes() override { return startNodes(); }
  std::vector<VestrelGraphNode*> startNodes() const;
  unsigned run(ArrayRef<VestrelGraphNode*> StartNodes) override;
  // Also counts, for every node, the edges that must be walked before it.
  void init(VestrelRootedGraph& Graph, unsigned Direction) override;

  virtual bool isEmpty() const = 0;
  virtual void push(VestrelGraphNode& Node) = 0;
  virtual VestrelGraphNode& pop() = 0;

 protected:
  std::vector<unsigned> Pending;
};

// Takes the ready nodes last in, first out.
class VestrelWorklistWalker : public VestrelTopoWalker {
 public:
  bool isEmpty() const override { return Worklist.empty(); }
  void push(VestrelGraphNode& Node) override { Worklist.push_back(&Node); }
  VestrelGraphNode& pop() override { return *Worklist.pop_back_val(); }

 private:
  SmallVector<VestrelGraphNode*, 16> Worklist;
};

// The weight of the heaviest path that ends at each node, the node included, into a table by node id that its
// creator owns.
class VestrelCriticalPathWalker : public VestrelWorklistWalker {
 public:
  explicit VestrelCriticalPathWalker(std::vector<unsigned>& Values) : Values(&Values) {}

  void onFinish(VestrelGraphNode& Node) override;

 private:
  std::vector<unsigned>* Values;
};

// The mode of the edges to the neighbours that a walk in `Direction` has taken before a node.
inline EdgeMode getFinishedMode(unsigned Direction) {
  return Direction == 1 ? EdgeOut : Direction == 2 ? EdgeBoth : EdgeIn;
}

}  // namespace llvm::Vestrel
