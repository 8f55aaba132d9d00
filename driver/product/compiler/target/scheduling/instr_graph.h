// The graphs that the pre-allocation scheduler builds over a region: an instruction graph with a node for each
// scheduling unit, an entry node above them and an exit node below, whose edges carry the register lanes that flow
// along them; and a group graph whose nodes each hold an instruction graph of the instructions gathered into them.
//
// The lanes make the instruction graph a model of register lifetimes: an edge into the exit node carries the lanes a
// unit leaves live after the region, one out of the entry node the lanes a unit needs from above it, and one from the
// entry node to the exit node the lanes live through the whole region.

#pragma once

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/STLExtras.h>
#include <llvm/CodeGen/MachineInstr.h>
#include <llvm/CodeGen/ScheduleDAG.h>

#include "compiler/target/scheduling/graph.h"
#include "compiler/target/scheduling/reg_lanes.h"

namespace llvm::Vestrel {

class VestrelInstrNode : public VestrelGraphNode {
 public:
  // `Unit` is null for the entry and exit nodes.
  VestrelInstrNode(VestrelGraph& Graph, SUnit* Unit) : VestrelGraphNode(Graph, NodeKind::Instruction), Unit(Unit) {}

  SUnit* getUnit() const { return Unit; }
  MachineInstr* getInstr() const { return Unit ? Unit->getInstr() : nullptr; }

 private:
  SUnit* Unit;
};

// The lanes that flow along an edge, ascending, each once.
class VestrelRegEdge : public VestrelGraphEdge {
 public:
  using VestrelGraphEdge::VestrelGraphEdge;

  // The number of lanes, or nothing when there are none.
  std::string getLabel() const override { return Lanes.empty() ? std::string() : std::to_string(Lanes.size()); }

  ArrayRef<unsigned> getLanes() const { return Lanes; }
  void addLane(unsigned Lane);
  void addLanes(LaneRange Range);
  // The lanes that the source defines and the target reads, through the register of `Dependence` when there is one.
  void computeLanes(const VestrelRegLaneSet& Universe, const SDep* Dependence);

 private:
  SmallVector<unsigned, 8> Lanes;
};

// An edge of an instruction graph; `Dependence` is null for the edges that no dependence of the units made.
class VestrelDepEdge : public VestrelRegEdge {
 public:
  VestrelDepEdge(VestrelGraph& Graph, VestrelGraphNode& Source, VestrelGraphNode& Target, const SDep* Dependence)
      : VestrelRegEdge(Graph, Source, Target), Dependence(Dependence) {}

  const SDep* getDependence() const { return Dependence; }

 private:
  const SDep* Dependence;
};

class VestrelInstrGraph : public VestrelRootedGraph {
 public:
  // An empty graph without entry and exit nodes, as a group holds.
  VestrelInstrGraph() = default;
  // The graph of the units of a region, `LiveAfter` being the lanes live after it. `ExitUnit` is the DAG's own.
  VestrelInstrGraph(MutableArrayRef<SUnit> Units, const SUnit& ExitUnit, const VestrelRegLaneSet& LiveAfter);

  VestrelInstrNode* getEntry() const { return Entry; }
  VestrelInstrNode* getExit() const { return Exit; }
  VestrelInstrNode* lookup(const SUnit* Unit) const { return NodeOfUnit.lookup(Unit); }
  void record(VestrelInstrNode& Node) { NodeOfUnit[Node.getUnit()] = &Node; }
  // 0 walks from the roots along the edges, 1 from the leaves against them.
  unsigned Direction = 0;

 private:
  void build(MutableArrayRef<SUnit> Units, const SUnit& ExitUnit, const VestrelRegLaneSet& LiveAfter);

  VestrelInstrNode* Entry = nullptr;
  VestrelInstrNode* Exit = nullptr;
  DenseMap<const SUnit*, VestrelInstrNode*> NodeOfUnit;
};

// Copies `Node`, which belongs to another instruction graph, into `Graph` with its edges to the nodes that `Graph`
// already holds. Entry and exit nodes are not copied.
VestrelInstrNode* copyNode(VestrelInstrGraph& Graph, const VestrelInstrNode& Node);

// A set of nodes ordered as one.
class VestrelNodeGroup : public VestrelGraphNode {
 public:
  explicit VestrelNodeGroup(VestrelGraph& Graph) : VestrelGraphNode(Graph, NodeKind::Group) {}

  // Whether the node was new to the group.
  virtual bool addMember(VestrelGraphNode& Node) {
    bool New = !containsNode(Members, Node);
    insertNode(Members, Node);
    return New;
  }
  virtual std::string getName() const { return getLabel(); }
  ArrayRef<VestrelGraphNode*> members() const { return Members; }

 private:
  VestrelNodeSet Members;
};

class VestrelGroupNode : public VestrelNodeGroup {
 public:
  using VestrelNodeGroup::VestrelNodeGroup;

  // The label, ":" and each member's instruction on a line.
  void print(raw_ostream& OS) const override;
  unsigned weight() const override { return members().size(); }
  bool addMember(VestrelGraphNode& Node) override;

  // The group's own graph: a copy of each member that has a scheduling unit, in the order in which they joined, with
  // the edges among them. The instruction graph of the members does not change while the group lives, so the graph
  // and its copies are made when it is first asked for, as they would have been when each member joined; the
  // scheduler itself never asks.
  const VestrelInstrGraph& getMemberGraph() const;
  // The first member with a scheduling unit to have joined, which leads the group; the first node of its own graph.
  const VestrelInstrNode* getLeader() const { return Joined.empty() ? nullptr : Joined.front(); }

 private:
  // The members with a scheduling unit, each once, in the order in which they joined.
  SmallVector<const VestrelInstrNode*, 8> Joined;
  mutable std::unique_ptr<VestrelInstrGraph> MemberGraph;
  mutable unsigned CopiedMembers = 0;  // of `Joined`, into `MemberGraph`
};

// Whether a group stays alone and goes as early as it can: it is led by an alpha test or a discard, which decide
// which fragments the rest of the shader runs for.
bool isSpecialGroup(const VestrelGraphNode& Node);

class VestrelGroupEdge : public VestrelRegEdge {
 public:
  VestrelGroupEdge(VestrelGraph& Graph, VestrelGraphNode& Source, VestrelGraphNode& Target, bool CarriesRegisters)
      : VestrelRegEdge(Graph, Source, Target), CarriesRegisters(CarriesRegisters) {}

  // Takes the lanes of an edge between members of the two groups, and the edge itself.
  void addEdge(const VestrelRegEdge& Edge);

  bool carriesRegisters() const { return CarriesRegisters; }
  ArrayRef<const VestrelRegEdge*> getMemberEdges() const { return MemberEdges; }

 private:
  bool CarriesRegisters;
  SmallVector<const VestrelRegEdge*, 8> MemberEdges;
};

class VestrelGroupGraph : public VestrelRootedGraph {};

// The distinct lanes that flow into the pair of groups (low word) and out of it (high word), over the edges that
// carry registers. An edge from `A` to `B` counts in neither, one from `B` to `A` in both. The counting stops once
// either count passes `Limit`, which is then the count returned for it plus one.
uint64_t pairLaneCounts(const VestrelGroupNode& A, const VestrelGroupNode& B, unsigned Limit = UINT_MAX - 1);

// The operands of `MI` that the instruction graph takes as reads: those after the explicit definitions that name a
// register and do not define it.
inline auto readOperands(const MachineInstr& MI) {
  return make_filter_range(drop_begin(MI.operands(), MI.getNumExplicitDefs()), [](const MachineOperand& Operand) {
    return Operand.isReg() && Operand.getReg() && !Operand.isDef();
  });
}

// The instruction graph of the region being scheduled, which the walks over it share.
class VestrelGraphRunner {
 public:
  // Builds the graph of the region whose units are `Units`.
  VestrelGraphRunner(const ScheduleDAG& DAG, MutableArrayRef<SUnit> Units, const VestrelRegLaneSet& LiveAfter)
      : DAG(&DAG), Graph(Units, DAG.ExitSU, LiveAfter) {}

  const ScheduleDAG& getDAG() const { return *DAG; }
  VestrelInstrGraph& getGraph() { return Graph; }

 private:
  const ScheduleDAG* DAG;
  VestrelInstrGraph Graph;
};

}  // namespace llvm::Vestrel
