// The heuristic of the pre-allocation scheduler: a list scheduler written as a topological walk whose worklist is the
// ready list, and which takes the ready node that adds the least register pressure. The group scheduler first
// gathers instructions that feed each other into groups, orders the groups so, and then the instructions of one group
// after another.

#pragma once

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/DenseSet.h>

#include <optional>

#include "compiler/target/scheduling/graph_walkers.h"
#include "compiler/target/scheduling/instr_graph.h"

namespace llvm::Vestrel {

// Whether a physical register takes a place of the register budget: each of the 64 general registers and the two
// null registers does; a run of registers counts through the registers that it covers, not by itself.
bool isWeightedPhysReg(MCRegister Reg);

// The weight of the registers that have a lane in `Lanes`, each once, as the scheduler counts it. Walking a region
// upwards, the scheduler takes the region's exit first, and the exit reads every register that the region leaves
// live, so the peak of any order that it finds for the region is at least this weight of the lanes live after it.
unsigned weighRegisters(const VestrelRegLaneSet& Lanes);

// A lower bound of the peak that the scheduler reaches over the region [`Begin`, `End`), whatever order it takes, with
// `LiveAfter` live below it: the weight of what the region leaves live, and where each register of the budget that the
// region names is a single one, written by one instruction at most, the weight of the virtual registers live into it.
// It reads the instructions only, not the units or the graph, so a region can be passed over before those are made.
// It stops once the bound reaches `Enough`.
unsigned boundRegionPeak(const VestrelRegLaneSet& LiveAfter, MachineBasicBlock::const_iterator Begin,
                         MachineBasicBlock::const_iterator End, unsigned Enough = UINT_MAX);

// Above this many nodes, finding each node's descendants and ancestors for a graph's bound costs more than it saves.
constexpr unsigned MaxBoundClosureNodes = 512;

// A lower bound of the peak that the scheduler reaches over the region of `Graph`, whatever order it takes, where
// `Layout` lays out the lanes of its edges: the weight of what is live at once after each commit that every order
// makes, node by node. Each node's descendants and ancestors tighten it, where the graph has at most
// `MaxClosureNodes` nodes.
unsigned boundGraphPeak(const VestrelInstrGraph& Graph, const VestrelRegLaneSet& Layout,
                        unsigned MaxClosureNodes = MaxBoundClosureNodes);

class VestrelPressureScheduler : public VestrelTopoWalker {
 public:
  explicit VestrelPressureScheduler(VestrelGraphRunner& Runner);

  void init(VestrelRootedGraph& Graph, unsigned Direction) override;
  bool isEmpty() const override { return Ready.empty(); }
  void push(VestrelGraphNode& Node) override;
  // Picks the best ready node, counts its registers and returns it.
  VestrelGraphNode& pop() override;

  // The scheduling units in visit order.
  virtual std::vector<SUnit*> result() const;
  // The most registers live at once in the order so far, in 32-bit registers.
  unsigned getPeakPressure() const { return Peak; }

 protected:
  struct Candidate {
    unsigned Place;  // in the ready list
    std::optional<unsigned> Depth;
    std::optional<int> Delta;
    std::optional<bool> Near;
    VestrelGraphNode* Node;
  };
  // Whether `Trial` is better than `Best`.
  virtual bool compare(Candidate& Best, Candidate& Trial);
  void commit(Candidate& Chosen);
  Candidate makeCandidate(unsigned Place) { return {Place, {}, {}, {}, Ready[Place]}; }
  void removeFromReady(unsigned Place);

  VestrelGraphRunner& Runner;
  std::vector<VestrelGraphNode*> Ready;

 private:
  using RegisterList = SmallVector<Register, 16>;
  RegisterList collectRegisters(const VestrelGraphNode& Node, EdgeMode Mode) const;
  // The registers that flow out of `Node` (EdgeOut) or into it (EdgeIn), as `init` collected them.
  const RegisterList& getRegisters(const VestrelGraphNode& Node, EdgeMode Mode) const {
    return (Mode == EdgeOut ? Defined : Read)[Node.getId()];
  }
  unsigned getRegWeight(Register Reg) const;
  LaneRange getLanes(Register Reg) const { return Live.getRange(Reg); }
  int computeDelta(const VestrelGraphNode& Node) const;
  // Whether a neighbour of `Node` along the walk is near.
  bool isNear(const VestrelGraphNode& Node) const { return NearBy.test(Node.getId()); }
  void setNear(VestrelGraphNode& Node);
  // The live lanes, in a set that answers for a lane at once however many are live; a lane past `Live`'s universe
  // counts as dead.
  bool anyLive(LaneRange Range) const;
  void setLive(LaneRange Range);
  void resetLive(LaneRange Range);

  BitVector ReadySet, NearSet, NearBy;
  // By node: of its edges in the finished mode, those whose other end is not ready yet.
  std::vector<unsigned> UnreadyAround;
  std::vector<RegisterList> Defined, Read;  // by node
  std::vector<unsigned> Depth;
  int Current = 0, Peak = 0;
  VestrelRegLaneSet Live;  // lays the lanes out
  DenseSet<unsigned> LiveLanes;
  SmallDenseMap<unsigned, unsigned, 32> DefinitionCount;  // by virtual register index
};

class VestrelGroupScheduler : public VestrelPressureScheduler {
 public:
  using VestrelPressureScheduler::VestrelPressureScheduler;

  // Also gathers the groups and orders them.
  void init(VestrelRootedGraph& Graph, unsigned Direction) override;
  // Picks among the ready nodes of the current group.
  VestrelGraphNode& pop() override;
  void reset();

 private:
  friend void computeGroupOrder(VestrelGroupScheduler& Scheduler);

  std::vector<VestrelGraphNode*> GroupOrder;
  std::unique_ptr<VestrelGroupGraph> Groups;
  int CurrentGroup = -1;
  VestrelNodeSet CurrentMembers;
};

// A group for each node of the runner's instruction graph, with the edges between them.
std::unique_ptr<VestrelGroupGraph> buildGroupGraph(VestrelGraphRunner& Runner);
// Merges pairs of groups joined by registers, sweep after sweep, until a sweep merges nothing.
void mergeGroups(VestrelGroupGraph& Groups);
// Moves the members and edges of `B` to `A`, and removes `B`.
void mergeGroupInto(VestrelGroupGraph& Groups, VestrelGroupNode& A, VestrelGroupNode& B);
// Builds and merges the groups of the scheduler's graph and orders them with the pressure heuristic.
void computeGroupOrder(VestrelGroupScheduler& Scheduler);

}  // namespace llvm::Vestrel
