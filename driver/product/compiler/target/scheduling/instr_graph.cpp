// Builds the instruction graph of a region from the framework's units, and works out the register lanes that each edge
// carries from the definition of its source to the reads of its target.

#include "compiler/target/scheduling/instr_graph.h"

#include <llvm/ADT/DenseSet.h>

#include "compiler/target/machine/instr_info.h"
#include "compiler/target/machine/one_of.h"

namespace llvm::Vestrel {
namespace {

using LaneList = SmallVector<unsigned, 8>;

// Turns a region's scheduling units into a graph whose edges say which register lanes flow where,
// and gathers its nodes into groups. `build` makes the nodes first, then goes through the units
// from the bottom up, matching definitions with the reads below them, and last ties loose ends to
// the entry and exit nodes. Group nodes can copy their members into a graph of their own, and
// group edges merge the lanes of member edges. `pairLaneCounts` reads those merged lanes to count
// what would cross the border of two groups taken together.
void insertLane(LaneList& Lanes, unsigned Lane) {
  auto Place = std::lower_bound(Lanes.begin(), Lanes.end(), Lane);
  if (Place == Lanes.end() || *Place != Lane) Lanes.insert(Place, Lane);
}

// Ranges are half-open: 4 to 8 and 6 to 10 give 6 to 8. Disjoint ones, such as 0 to 2 and 4 to 6,
// would give an end before the beginning, so they yield the default range instead.
LaneRange intersect(LaneRange A, LaneRange B) {
  LaneRange Both{std::max(A.Begin, B.Begin), std::min(A.End, B.End)};
  return Both.empty() ? LaneRange{} : Both;
}

// Step 1 of the lane computation: the range of the source's definition that the edge stands for.
LaneRange getDefinitionRange(const VestrelRegLaneSet& Universe, const MachineInstr* MI, const SDep* Dependence) {
  if (!MI || !MI->getNumExplicitDefs()) return {};
  // Without a dependence no register is named, and the first definition stands for the
  // instruction.
  if (!Dependence) return Universe.getRange(MI->getOperand(0));
  for (const MachineOperand& Operand : MI->defs()) {
    if (Operand.isReg() && Operand.getReg() == Dependence->getReg()) return Universe.getRange(Operand);
  }
  return {};
}

}  // namespace

void VestrelRegEdge::addLane(unsigned Lane) { insertLane(Lanes, Lane); }

void VestrelRegEdge::addLanes(LaneRange Range) {
  for (unsigned Lane = Range.Begin; Lane < Range.End; ++Lane) addLane(Lane);
}

// `Dependence` must be null or name a register, as its register is compared with the operands. A
// target without an instruction has no reads to narrow the lanes, so the edge takes the whole
// definition.
void VestrelRegEdge::computeLanes(const VestrelRegLaneSet& Universe, const SDep* Dependence) {
  const auto* Source = static_cast<const VestrelInstrNode*>(&getSource());
  const auto* Target = static_cast<const VestrelInstrNode*>(&getTarget());
  LaneRange Defined = getDefinitionRange(Universe, Source->getInstr(), Dependence);
  if (!Target->getInstr()) return addLanes(Defined);
  for (const MachineOperand& Operand : readOperands(*Target->getInstr())) {
    if (Dependence && Operand.getReg() != Dependence->getReg()) continue;
    LaneRange Used = Universe.getRange(Operand);
    // With no defined range to narrow by, the read lanes are taken whole. Otherwise a definition
    // of lanes 4 to 8 and a read of 6 to 8 leave 6 and 7 on the edge.
    addLanes(Defined.empty() ? Used : intersect(Defined, Used));
  }
}

VestrelInstrGraph::VestrelInstrGraph(MutableArrayRef<SUnit> Units, const SUnit& ExitUnit,
                                     const VestrelRegLaneSet& LiveAfter) {
  // An empty region gets no nodes at all, so its entry and exit stay null.
  if (!Units.empty()) build(Units, ExitUnit, LiveAfter);
}

void VestrelInstrGraph::build(MutableArrayRef<SUnit> Units, const SUnit& ExitUnit, const VestrelRegLaneSet& LiveAfter) {
  NodeOfUnit.reserve(Units.size());
  // All units are recorded before an edge is made, since the edges below look up both ends. The
  // nodes get the ids 0 to n-1 in unit order, then entry n and exit n+1.
  for (SUnit& Unit : Units) record(make<VestrelInstrNode>(&Unit));
  Entry = &make<VestrelInstrNode>(nullptr);
  Exit = &make<VestrelInstrNode>(nullptr);

  // A copy, because lanes are struck out as their last definition in the region is found.
  VestrelRegLaneSet LiveOut = LiveAfter;
  DenseMap<unsigned, VestrelNodeSet> PendingUses;  // by lane, the units below that read it
  for (SUnit& Unit : reverse(Units)) {
    VestrelInstrNode& Node = *lookup(&Unit);
    LaneList SuccessorLanes;
    for (const SDep& Dependence : Unit.Succs) {
      // The DAG's exit unit has no node here; lanes that live past the region reach `Exit` through
      // `LiveOut` instead.
      if (Dependence.getSUnit() == &ExitUnit) continue;
      auto& Edge = make<VestrelDepEdge>(Node, *lookup(Dependence.getSUnit()), &Dependence);
      // Other dependences still order the two nodes, but their edges carry no lanes.
      if (Dependence.getKind() != SDep::Data || !Dependence.getReg()) continue;
      Edge.computeLanes(LiveAfter, &Dependence);
      for (unsigned Lane : Edge.getLanes()) insertLane(SuccessorLanes, Lane);
    }

    // Users already linked from this unit, so that one reading several of its lanes gets a single
    // extra edge.
    SmallPtrSet<const VestrelGraphNode*, 8> Linked;
    for (const MachineOperand& Operand : Unit.getInstr()->operands()) {
      if (!Operand.isReg() || !Operand.isDef() || !Operand.getReg()) continue;
      LaneRange Defined = LiveOut.getRange(Operand);
      // Going upwards, the first definition met is the one whose value survives the region.
      // Striking its lanes out keeps definitions further up from getting an exit edge for them.
      if (LiveOut.anyIn(Defined)) {
        make<VestrelDepEdge>(Node, *Exit, nullptr).addLanes(Defined);
        LiveOut.reset(Defined);
      }
      for (unsigned Lane = Defined.Begin; Lane < Defined.End; ++Lane) {
        auto Users = PendingUses.find(Lane);
        if (Users == PendingUses.end()) continue;
        // Lanes that a successor edge carries are already accounted for; the others get an edge
        // that no dependence of the units made.
        if (!is_contained(SuccessorLanes, Lane)) {
          for (VestrelGraphNode* User : Users->second) {
            if (Linked.insert(User).second) make<VestrelDepEdge>(Node, *User, nullptr).computeLanes(LiveAfter, nullptr);
          }
        }
        // This definition feeds the reads below it, so a definition further up must not be matched
        // with them.
        PendingUses.erase(Users);
      }
    }
    // Reads come after definitions: a unit that reads and writes the same lane takes its input
    // from above, and in the other order it would be linked to itself.
    for (const MachineOperand& Operand : readOperands(*Unit.getInstr())) {
      LaneRange Used = LiveOut.getRange(Operand);
      for (unsigned Lane = Used.Begin; Lane < Used.End; ++Lane) insertNode(PendingUses[Lane], Node);
    }
  }

  // What is still pending has no definition above it in the region. Regrouping it by node gives
  // each reader one entry edge with all its lanes, and makes the edges in node order rather than
  // in the map's.
  std::vector<LaneList> LiveInLanes(nodes().size());  // by node id
  for (auto& [Lane, Users] : PendingUses) {
    for (VestrelGraphNode* User : Users) insertLane(LiveInLanes[User->getId()], Lane);
  }
  for (unsigned Id = 0; Id < LiveInLanes.size(); ++Id) {
    if (LiveInLanes[Id].empty()) continue;
    auto& Edge = make<VestrelDepEdge>(*Entry, *nodes()[Id], nullptr);
    for (unsigned Lane : LiveInLanes[Id]) Edge.addLane(Lane);
  }
  // Lanes still here are live after the region and defined nowhere in it, so they pass straight
  // through.
  for (LaneRange Through : LiveOut.entries()) make<VestrelDepEdge>(*Entry, *Exit, nullptr).addLanes(Through);

  // Copied, as each edge added below makes the graph's own lists stale. The edges carry no lanes;
  // they leave the entry as the one root and the exit as the one leaf.
  VestrelNodeSet Roots(roots().begin(), roots().end()), Leaves(leaves().begin(), leaves().end());
  for (VestrelGraphNode* Root : Roots) {
    if (Root != Entry) make<VestrelDepEdge>(*Entry, *Root, nullptr);
  }
  for (VestrelGraphNode* Leaf : Leaves) {
    if (Leaf != Exit) make<VestrelDepEdge>(*Leaf, *Exit, nullptr);
  }
}

// An edge is copied when the second of its two nodes arrives: with A and then B copied, the edge
// between them is made during B's call. A node already copied is returned unchanged.
VestrelInstrNode* copyNode(VestrelInstrGraph& Graph, const VestrelInstrNode& Node) {
  if (!Node.getUnit()) return nullptr;
  if (VestrelInstrNode* Copy = Graph.lookup(Node.getUnit())) return Copy;
  auto* Copy = &Graph.make<VestrelInstrNode>(Node.getUnit());
  Graph.record(*Copy);
  for (VestrelGraphEdge* Edge : edgesOf(Node, EdgeBoth)) {
    auto& Other = static_cast<VestrelInstrNode&>(getOtherNode(*Edge, Node));
    VestrelInstrNode* Neighbour = Other.getUnit() ? Graph.lookup(Other.getUnit()) : nullptr;
    if (!Neighbour) continue;
    auto& Original = static_cast<const VestrelDepEdge&>(*Edge);
    bool Leaves = &Edge->getSource() == &Node;
    auto& Copied =
        Graph.make<VestrelDepEdge>(Leaves ? *Copy : *Neighbour, Leaves ? *Neighbour : *Copy, Original.getDependence());
    for (unsigned Lane : Original.getLanes()) Copied.addLane(Lane);
  }
  return Copy;
}

void VestrelGroupNode::print(raw_ostream& OS) const {
  OS << getLabel() << ":\n";
  for (const VestrelGraphNode* Member : members()) {
    if (const MachineInstr* MI = static_cast<const VestrelInstrNode*>(Member)->getInstr())
      MI->print(OS, /*IsStandalone=*/true);
  }
}

// Members must be instruction nodes. One without a unit counts as a member but stays out of
// `Joined`, so it neither leads the group nor enters its graph.
bool VestrelGroupNode::addMember(VestrelGraphNode& Node) {
  const auto& Member = static_cast<const VestrelInstrNode&>(Node);
  bool Joins = VestrelNodeGroup::addMember(Node);
  if (Joins && Member.getUnit()) Joined.push_back(&Member);
  return Joins;
}

const VestrelInstrGraph& VestrelGroupNode::getMemberGraph() const {
  if (!MemberGraph) MemberGraph = std::make_unique<VestrelInstrGraph>();
  // Goes on from where the last call stopped: after three copies and two more members, just those
  // two are copied.
  for (; CopiedMembers < Joined.size(); ++CopiedMembers) copyNode(*MemberGraph, *Joined[CopiedMembers]);
  return *MemberGraph;
}

bool isSpecialGroup(const VestrelGraphNode& Node) {
  // Must come before the cast below, which holds for group nodes alone.
  if (Node.getKind() != NodeKind::Group) return false;
  const VestrelInstrNode* Leader = static_cast<const VestrelGroupNode&>(Node).getLeader();
  const MachineInstr* MI = Leader ? Leader->getInstr() : nullptr;
  return MI && isOneOf(MI->getOpcode(), Vestrel::ATEST, Vestrel::DISCARD, Vestrel::DISCARD_F32);
}

// Lanes are merged as a set, so member edges with lanes 4, 5 and 5, 6 give three lanes. Adding the
// same edge again changes nothing.
void VestrelGroupEdge::addEdge(const VestrelRegEdge& Edge) {
  for (unsigned Lane : Edge.getLanes()) addLane(Lane);
  auto Place = std::lower_bound(MemberEdges.begin(), MemberEdges.end(), Edge.getId(),
                                [](const VestrelRegEdge* Member, unsigned Id) { return Member->getId() < Id; });
  if (Place == MemberEdges.end() || (*Place)->getId() != Edge.getId()) MemberEdges.insert(Place, &Edge);
}

// If a limit stops the count early, the other half of the result covers just the edges seen so far
// and may be too low.
uint64_t pairLaneCounts(const VestrelGroupNode& A, const VestrelGroupNode& B, unsigned Limit) {
  LaneList In, Out;
  // Whether the list stays within the limit; a list past it holds one lane more than the limit.
  auto Take = [Limit](LaneList& Into, const VestrelGraphEdge* Edge) {
    for (unsigned Lane : static_cast<const VestrelGroupEdge*>(Edge)->getLanes()) {
      insertLane(Into, Lane);
      if (Into.size() > Limit) return false;
    }
    return true;
  };
  // Two lanes out and three in give 0x200000003.
  auto counts = [&] { return uint64_t(Out.size()) << 32 | In.size(); };
  auto CarriesRegisters = [](const VestrelGraphEdge* Edge) {
    return static_cast<const VestrelGroupEdge*>(Edge)->carriesRegisters();
  };
  for (const VestrelGraphEdge* Edge : make_filter_range(edgesOf(A, EdgeBoth), CarriesRegisters)) {
    // An edge from `B` enters `A` here and is met again below as one that leaves `B`, which is how
    // it comes to count on both sides.
    if (&Edge->getSource() != &A) {
      if (!Take(In, Edge)) return counts();
    } else if (&Edge->getTarget() != &B) {
      if (!Take(Out, Edge)) return counts();
    }
  }
  for (const VestrelGraphEdge* Edge : make_filter_range(edgesOf(B, EdgeBoth), CarriesRegisters)) {
    if (&Edge->getSource() == &B) {
      if (!Take(Out, Edge)) return counts();
    } else if (&Edge->getSource() != &A) {
      if (!Take(In, Edge)) return counts();
    }
  }
  return counts();
}

}  // namespace llvm::Vestrel
