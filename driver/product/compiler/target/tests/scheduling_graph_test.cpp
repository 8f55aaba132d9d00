#include <gtest/gtest.h>

#include <numeric>

#include "compiler/target/scheduling/graph_walkers.h"
#include "compiler/target/scheduling/instr_graph.h"
#include "compiler/target/scheduling/pressure_scheduler.h"

namespace llvm::Vestrel {
namespace {

std::vector<unsigned> asArray(ArrayRef<unsigned> Lanes) { return {Lanes.begin(), Lanes.end()}; }

std::string printed(const auto& Item) {
  std::string Text;
  raw_string_ostream OS(Text);
  Item.print(OS);
  return OS.str();
}

// A rooted graph of `Count` nodes, N0 to N(Count-1), with the edges (from, to).
struct Fixture {
  explicit Fixture(unsigned Count, std::initializer_list<std::pair<unsigned, unsigned>> Edges = {}) {
    for (unsigned Id = 0; Id < Count; ++Id) Nodes.push_back(&Graph.make<VestrelGraphNode>());
    for (auto [From, To] : Edges) link(From, To);
  }
  VestrelGraphEdge& link(unsigned From, unsigned To) { return Graph.make<VestrelGraphEdge>(*Nodes[From], *Nodes[To]); }
  std::vector<unsigned> ids(ArrayRef<VestrelGraphNode*> Order) const {
    std::vector<unsigned> Ids;
    for (const VestrelGraphNode* Node : Order) Ids.push_back(Node->getId());
    return Ids;
  }

  VestrelRootedGraph Graph;
  std::vector<VestrelGraphNode*> Nodes;
};

using Ids = std::vector<unsigned>;

TEST(SchedulingGraph, ASelfLoopIsListedOnceAndIsItsOwnOtherEnd) {
  Fixture F(1);
  VestrelGraphEdge& Loop = F.link(0, 0);
  EXPECT_EQ(F.Nodes[0]->edges().size(), 1u);
  EXPECT_EQ(&getOtherNode(Loop, *F.Nodes[0]), F.Nodes[0]);
}

TEST(SchedulingGraph, RootsAndLeavesFollowTheEdges) {
  Fixture F(3);
  VestrelGraphEdge& AB = F.link(0, 1);
  F.link(1, 2);
  EXPECT_EQ(F.ids(F.Graph.roots()), Ids{0});
  EXPECT_EQ(F.ids(F.Graph.leaves()), Ids{2});

  F.Graph.removeEdge(AB);
  EXPECT_EQ(F.ids(F.Graph.roots()), (Ids{0, 1}));
  EXPECT_EQ(F.ids(F.Graph.leaves()), (Ids{0, 2}));

  // Removing a node removes its edges through the rooted graph, so its neighbours become roots and leaves.
  F.Graph.removeNode(*F.Nodes[1]);
  EXPECT_EQ(F.ids(F.Graph.roots()), (Ids{0, 2}));
  EXPECT_EQ(F.ids(F.Graph.leaves()), (Ids{0, 2}));
  EXPECT_EQ(F.Graph.nodes()[1], nullptr);
  EXPECT_TRUE(F.Nodes[2]->edges().empty());
}

// Nodes and edges that count their own destructions, which the graph runs though it releases their storage whole.
struct CountedNode : VestrelGraphNode {
  CountedNode(VestrelGraph& Graph, unsigned& Ended) : VestrelGraphNode(Graph), Ended(Ended) {}
  ~CountedNode() override { ++Ended; }
  unsigned& Ended;
};

struct CountedEdge : VestrelGraphEdge {
  CountedEdge(VestrelGraph& Graph, VestrelGraphNode& Source, VestrelGraphNode& Target, unsigned& Ended)
      : VestrelGraphEdge(Graph, Source, Target), Ended(Ended) {}
  ~CountedEdge() override { ++Ended; }
  unsigned& Ended;
};

TEST(SchedulingGraph, RemovingAndClearingDestroyEachNodeAndEdgeOnce) {
  unsigned NodesEnded = 0, EdgesEnded = 0;
  VestrelRootedGraph Graph;
  std::vector<CountedNode*> Nodes;
  for (unsigned Id = 0; Id < 3; ++Id) Nodes.push_back(&Graph.make<CountedNode>(NodesEnded));
  Graph.make<CountedEdge>(*Nodes[0], *Nodes[1], EdgesEnded);
  Graph.make<CountedEdge>(*Nodes[1], *Nodes[2], EdgesEnded);
  Graph.make<CountedEdge>(*Nodes[0], *Nodes[2], EdgesEnded);

  Graph.removeNode(*Nodes[1]);
  EXPECT_EQ(NodesEnded, 1u);
  EXPECT_EQ(EdgesEnded, 2u);

  Graph.clear();
  EXPECT_EQ(NodesEnded, 3u);
  EXPECT_EQ(EdgesEnded, 3u);

  // The cleared graph takes new nodes, numbered from 0 again.
  EXPECT_EQ(Graph.make<CountedNode>(NodesEnded).getId(), 0u);
}

TEST(SchedulingGraph, EdgeIteratorsKeepToTheirDirectionAndPredicate) {
  Fixture F(3);
  F.link(0, 1);
  F.link(0, 2);
  EXPECT_TRUE(edgesOf(*F.Nodes[0], EdgeIn).empty());
  EXPECT_EQ(std::distance(edgesOf(*F.Nodes[0], EdgeOut).begin(), edgesOf(*F.Nodes[0], EdgeOut).end()), 2);
  auto NotTwo = [](const VestrelGraphNode* Node) { return Node->getId() != 2; };
  auto Both = edgesOf(*F.Nodes[0], EdgeBoth, NotTwo);
  ASSERT_EQ(std::distance(Both.begin(), Both.end()), 1);
  EXPECT_EQ((*Both.begin())->getTarget().getId(), 1u);
}

TEST(SchedulingGraph, AnEdgeThatMissesTheNodeHasNoOtherEnd) {
  Fixture F(3);
  VestrelGraphEdge& Edge = F.link(0, 1);
  EXPECT_DEATH(getOtherNode(Edge, *F.Nodes[2]), "No other for such node");
}

TEST(SchedulingGraph, NodesAndEdgesPrintTheirLabels) {
  Fixture F(10);
  EXPECT_EQ(printed(*F.Nodes[7]), "N7");
  EXPECT_EQ(printed(F.link(7, 9)), "N7 -> N9");
}

// Walks the nodes in the order a worklist walker finishes them.
Ids walk(Fixture& F, unsigned Direction) {
  VestrelWorklistWalker Walker;
  Walker.init(F.Graph, Direction);
  Walker.runAll();
  return F.ids(Walker.getVisitOrder());
}

TEST(SchedulingGraphWalk, AChainIsWalkedFromEitherEnd) {
  Fixture F(3, {{0, 1}, {1, 2}});
  EXPECT_EQ(walk(F, 0), (Ids{0, 1, 2}));
  EXPECT_EQ(walk(F, 1), (Ids{2, 1, 0}));
}

TEST(SchedulingGraphWalk, ANodeWaitsForEveryEdgeAndACycleIsNeverReached) {
  Fixture F(5, {{0, 1}, {0, 1}, {1, 2}, {3, 4}, {4, 3}});
  EXPECT_EQ(walk(F, 0), (Ids{0, 1, 2}));
}

TEST(SchedulingGraphWalk, TheCriticalPathAddsTheWeightsAlongTheLongestChain) {
  Fixture F(4, {{0, 1}, {1, 2}, {0, 2}, {3, 2}});
  std::vector<unsigned> Values(4);
  VestrelCriticalPathWalker Walker(Values);
  Walker.init(F.Graph, 0);
  EXPECT_EQ(Walker.runAll(), 4u);
  EXPECT_EQ(Values, (std::vector<unsigned>{1, 2, 3, 1}));
}

// A group copies a member into its own graph with the edges to the members copied before it, so each edge of the
// members appears once, in the order in which the later of its two ends joined.
TEST(GroupNodes, TheGroupsGraphHoldsItsMembersInTheOrderTheyJoinedWithTheEdgesAmongThem) {
  std::vector<SUnit> Units(3);
  VestrelInstrGraph Region;
  std::vector<VestrelInstrNode*> Nodes;
  for (SUnit& Unit : Units) Nodes.push_back(&Region.make<VestrelInstrNode>(&Unit));
  auto* Entry = &Region.make<VestrelInstrNode>(nullptr);
  auto Link = [&](VestrelInstrNode& From, VestrelInstrNode& To, std::vector<unsigned> Lanes) {
    auto& Edge = Region.make<VestrelDepEdge>(From, To, nullptr);
    for (unsigned Lane : Lanes) Edge.addLane(Lane);
  };
  Link(*Nodes[0], *Nodes[1], {1, 2});
  Link(*Nodes[1], *Nodes[2], {3});
  Link(*Nodes[0], *Nodes[2], {4});
  Link(*Entry, *Nodes[0], {5});

  VestrelGroupGraph Groups;
  auto* Group = &Groups.make<VestrelGroupNode>();
  EXPECT_TRUE(Group->addMember(*Nodes[1]));
  EXPECT_TRUE(Group->addMember(*Entry));
  EXPECT_EQ(Group->getMemberGraph().nodes().size(), 1u);
  EXPECT_TRUE(Group->addMember(*Nodes[0]));
  EXPECT_FALSE(Group->addMember(*Nodes[1]));
  EXPECT_TRUE(Group->addMember(*Nodes[2]));
  EXPECT_EQ(Group->getLeader(), Nodes[1]);
  EXPECT_EQ(Group->weight(), 4u);

  const VestrelInstrGraph& Own = Group->getMemberGraph();
  std::vector<const SUnit*> CopiedUnits;
  for (const VestrelGraphNode* Node : Own.nodes())
    CopiedUnits.push_back(static_cast<const VestrelInstrNode*>(Node)->getUnit());
  EXPECT_EQ(CopiedUnits, (std::vector<const SUnit*>{&Units[1], &Units[0], &Units[2]}));
  using Copied = std::tuple<const SUnit*, const SUnit*, std::vector<unsigned>>;
  std::vector<Copied> Edges;
  for (const VestrelGraphEdge* Edge : Own.edgeTable()) {
    auto UnitOf = [](const VestrelGraphNode& Node) { return static_cast<const VestrelInstrNode&>(Node).getUnit(); };
    ArrayRef<unsigned> Lanes = static_cast<const VestrelRegEdge*>(Edge)->getLanes();
    Edges.emplace_back(UnitOf(Edge->getSource()), UnitOf(Edge->getTarget()), std::vector(Lanes.begin(), Lanes.end()));
  }
  EXPECT_EQ(Edges, (std::vector<Copied>{
                       {&Units[0], &Units[1], {1, 2}}, {&Units[1], &Units[2], {3}}, {&Units[0], &Units[2], {4}}}));
}

// Groups of instruction nodes without units, joined by group edges that each take one instruction edge between the
// groups' first members. Group 0 is the entry and the last group made the exit, as `mergeGroups` finds them.
struct GroupFixture {
  VestrelGroupNode& group(unsigned Members = 1) {
    auto& Group = Groups.make<VestrelGroupNode>();
    for (unsigned Each = 0; Each < Members; ++Each) Group.addMember(Region.make<VestrelInstrNode>(nullptr));
    return Group;
  }
  // An edge that carries registers when it has lanes.
  VestrelGroupEdge& link(VestrelGroupNode& From, VestrelGroupNode& To, std::vector<unsigned> Lanes) {
    auto& Member = Region.make<VestrelDepEdge>(*From.members().front(), *To.members().front(), nullptr);
    for (unsigned Lane : Lanes) Member.addLane(Lane);
    auto& Edge = Groups.make<VestrelGroupEdge>(From, To, !Lanes.empty());
    Edge.addEdge(Member);
    return Edge;
  }
  struct Link {
    unsigned From, To;  // indexes into the groups
    std::vector<unsigned> Lanes;
  };
  // `Count` groups of one member, whose ids are their indexes, linked as listed.
  std::vector<VestrelGroupNode*> groups(unsigned Count, std::initializer_list<Link> Links) {
    std::vector<VestrelGroupNode*> Made;
    for (unsigned Each = 0; Each < Count; ++Each) Made.push_back(&group());
    for (const Link& Each : Links) link(*Made[Each.From], *Made[Each.To], Each.Lanes);
    return Made;
  }
  static std::vector<unsigned> lanes(unsigned First, unsigned Count) {
    std::vector<unsigned> Lanes(Count);
    std::iota(Lanes.begin(), Lanes.end(), First);
    return Lanes;
  }
  std::vector<unsigned> groupIds() const {
    std::vector<unsigned> Ids;
    for (const VestrelGraphNode* Node : Groups.nodes()) {
      if (Node) Ids.push_back(Node->getId());
    }
    return Ids;
  }

  VestrelInstrGraph Region;
  VestrelGroupGraph Groups;
};

// In the first sweep both pairs of the chain are candidates, but the middle group takes part in one merge only: the
// chain becomes one group in the second sweep.
TEST(GroupMerging, AChainOfSmallDataEdgesBecomesOneGroup) {
  enum { Entry, A, B, C, Exit };
  GroupFixture F;
  std::vector<VestrelGroupNode*> Groups = F.groups(5, {{Entry, A, {1}}, {A, B, {2}}, {B, C, {3}}, {C, Exit, {4}}});
  mergeGroups(F.Groups);
  EXPECT_EQ(F.groupIds(), (std::vector<unsigned>{Entry, A, Exit}));
  EXPECT_EQ(Groups[A]->members().size(), 3u);
  ASSERT_EQ(Groups[A]->edges().size(), 2u);
  EXPECT_EQ(asArray(static_cast<VestrelGroupEdge*>(Groups[A]->edges()[1])->getLanes()), std::vector<unsigned>{4});
}

// A pair is merged when its members add up to at most sixteen, at most six distinct lanes flow into it and as many out
// of it, and its source has no other edge out, over registers or not.
TEST(GroupMerging, APairIsMergedOnlyWithinTheLimitsOfMembersAndLanesAndAsItsSourcesOnlyEdgeOut) {
  struct Case {
    const char* Name;
    unsigned SourceMembers, TargetMembers, LanesIn;
    bool OrderEdgeToExit, PairCarriesRegisters, Merged;
  };
  for (const Case& Each : std::initializer_list<Case>{
           {"sixteen members", 8, 8, 1, false, true, true},
           {"seventeen members", 9, 8, 1, false, true, false},
           {"six lanes in", 1, 1, 6, false, true, true},
           {"seven lanes in", 1, 1, 7, false, true, false},
           {"twelve lanes in", 1, 1, 12, false, true, false},
           {"a second edge out", 1, 1, 1, true, true, false},
           {"no lanes between", 1, 1, 1, false, false, false},
       }) {
    GroupFixture F;
    VestrelGroupNode &Entry = F.group(), &From = F.group(Each.SourceMembers), &To = F.group(Each.TargetMembers);
    VestrelGroupNode& Exit = F.group();
    F.link(Entry, From, GroupFixture::lanes(10, Each.LanesIn));
    F.link(From, To, Each.PairCarriesRegisters ? std::vector<unsigned>{1} : std::vector<unsigned>{});
    if (Each.OrderEdgeToExit) F.link(From, Exit, {});
    F.link(To, Exit, {2});
    mergeGroups(F.Groups);
    EXPECT_EQ(F.Groups.holds(To), !Each.Merged) << Each.Name;
    EXPECT_EQ(From.members().size(), Each.SourceMembers + (Each.Merged ? Each.TargetMembers : 0)) << Each.Name;
  }
}

// F feeds both A and B, so it is no source of a merge until B joins A and F's two edges become one: the sweep after
// that merges F too.
TEST(GroupMerging, AGroupWhoseEdgesOutFoldIntoOneIsASourceInTheNextSweep) {
  enum { Entry, Feeder, A, B, Exit };
  GroupFixture F;
  std::vector<VestrelGroupNode*> Groups =
      F.groups(5, {{Entry, Feeder, {1}}, {Feeder, A, {2}}, {Feeder, B, {3}}, {A, B, {4}}, {B, Exit, {5}}});
  mergeGroups(F.Groups);
  EXPECT_EQ(F.groupIds(), (std::vector<unsigned>{Entry, Feeder, Exit}));
  EXPECT_EQ(Groups[Feeder]->members().size(), 3u);
}

// J feeds both A and B over registers; B joins A, and J's two edges become one that holds both of their member edges.
TEST(GroupMerging, MergingFoldsTheRegisterEdgesOfBothGroupsToOneNeighbour) {
  enum { Entry, J, A, B, Exit };
  GroupFixture F;
  std::vector<VestrelGroupNode*> Groups =
      F.groups(5, {{Entry, J, {1}}, {J, A, {2}}, {J, B, {3}}, {A, B, {4}}, {B, Exit, {5}}});
  mergeGroupInto(F.Groups, *Groups[A], *Groups[B]);

  EXPECT_EQ(F.groupIds(), (std::vector<unsigned>{Entry, J, A, Exit}));
  std::vector<VestrelGraphEdge*> FromJ(edgesOf(*Groups[J], EdgeOut).begin(), edgesOf(*Groups[J], EdgeOut).end());
  ASSERT_EQ(FromJ.size(), 1u);
  auto& Folded = *static_cast<VestrelGroupEdge*>(FromJ.front());
  EXPECT_EQ(&Folded.getTarget(), Groups[A]);
  EXPECT_EQ(asArray(Folded.getLanes()), (std::vector<unsigned>{2, 3}));
  EXPECT_EQ(Folded.getMemberEdges().size(), 2u);
  std::vector<VestrelGraphEdge*> FromA(edgesOf(*Groups[A], EdgeOut).begin(), edgesOf(*Groups[A], EdgeOut).end());
  ASSERT_EQ(FromA.size(), 1u);
  EXPECT_EQ(&FromA.front()->getTarget(), Groups[Exit]);
  EXPECT_EQ(Groups[A]->members().size(), 2u);
  ASSERT_EQ(F.Groups.leaves().size(), 1u);
  EXPECT_EQ(F.Groups.leaves().front(), Groups[Exit]);
}

}  // namespace
}  // namespace llvm::Vestrel
