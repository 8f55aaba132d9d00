#include <gtest/gtest.h>

#include "compiler/target/scheduling/graph_walkers.h"
#include "compiler/target/scheduling/instr_graph.h"

namespace llvm::Vestrel {
namespace {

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

}  // namespace
}  // namespace llvm::Vestrel
