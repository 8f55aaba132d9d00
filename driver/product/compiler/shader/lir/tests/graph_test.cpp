/*
 * Tests the shader graph on small hand-built graphs whose members carry one-letter names, so that
 * an edge list or a walk can be compared as a short string. The fixture builds a fresh graph in an
 * arena for each test, and its helpers add members and edges to it. Two of the helpers turn
 * results into strings: one follows an edge list and checks its back links, the other runs a
 * marked walk. New members and edges go to the front of their lists, so the expected strings read
 * from newest to oldest. Numbers, marks and pointers are compared directly.
 */
#include "compiler/shader/lir/graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quor::lir {
namespace {

// Derives from the listed node so that it can stand in the graph's member list. The graph is given
// sizeof(Member) as its record size, which leaves room for the name and makes the downcasts from
// graph nodes valid.
struct Member : cmpbep_graph_listed_node {
  char name = 0;
};

class GraphTest : public testing::Test {
 protected:
  GraphTest() {
    EXPECT_TRUE(_essl_mempool_init(arena_, 0, tracker_));
    // The two null pointers leave the graph on counters of its own, and the final 2 lets the tests
    // use edge kinds 0 and 1.
    graph_ = cmpbep_graph_new(arena_, nullptr, nullptr, sizeof(Member), sizeof(cmpbep_edge), 2);
  }

  // Creating a record gives it its number but does not list it; the separate push makes it the
  // head of graph_->nodes.
  Member* member(char name) {
    Member* record = cmpbep_graph_node_new<Member>(*graph_);
    record->name = name;
    cmpbep_graph_node_push_front(*graph_, record);
    return record;
  }
  cmpbep_edge* edge(Member* source, Member* target, unsigned kind = 0) {
    return cmpbep_graph_edge_new(*graph_, source, target, kind);
  }
  // The names of the far ends of one list, in list order. Each edge's back link must name the edge before it.
  static std::string ends(const Member* member, GraphDirection direction, unsigned kind = 0) {
    std::string names;
    // Two passes over the same list: the first gathers names through the iterator, the second
    // follows the raw links and compares each back link with the edge just passed, so the first
    // edge must have a null one.
    for (Member* other : EdgeEnds<Member>(member->first_edge(kind, direction), direction)) names += other->name;
    const cmpbep_edge* before = nullptr;
    for (cmpbep_edge* edge = member->first_edge(kind, direction); edge; edge = edge->next_in(direction)) {
      const bool incoming = direction == GraphDirection::Incoming;
      EXPECT_EQ(incoming ? edge->previous_incoming : edge->previous_outgoing, before) << names;
      before = edge;
    }
    return names;
  }
  // On entry count is the room for listed members, on return it is what the walk reports. The mark
  // is released before returning, because a graph has only three slots and a test may walk many
  // times.
  std::string collect(Member* start, uint32_t& count) {
    const cmpbep_stamp mark = cmpbep_graph_mark_take(*graph_);
    std::vector<cmpbep_graph_node*> listed;
    cmpbep_graph_collect(listed, 0, start, GraphDirection::Outgoing, mark, count);
    std::string names;
    for (cmpbep_graph_node* node : listed) names += static_cast<Member*>(node)->name;
    cmpbep_graph_mark_release(*graph_, mark);
    return names;
  }

  // The tracker is declared before the arena that is initialised with it, so it is destroyed after
  // the arena. The graph comes from the arena and is not deleted here.
  essl_mempool_tracker tracker_;
  essl_mempool arena_;
  cmpbep_graph* graph_;
};

TEST_F(GraphTest, OwnCountersNumberFromTwo) {
  Member* a = member('a');
  Member* b = member('b');
  EXPECT_EQ(a->number, 2u);
  EXPECT_EQ(b->number, 3u);
  // Edges count separately from members: two members have taken 2 and 3, yet the first edge is
  // again 2.
  EXPECT_EQ(edge(a, b)->number, 2u);
  EXPECT_EQ(graph_->nodes, b);  // The newest member first.

  // With a caller's counter the graph advances that variable and uses the new value, so 40 becomes
  // 41 and the member gets 41.
  uint32_t shared = 40;
  cmpbep_graph* other = cmpbep_graph_new(arena_, &shared, nullptr, sizeof(Member), sizeof(cmpbep_edge), 1);
  EXPECT_EQ(cmpbep_graph_node_new<Member>(*other)->number, 41u);
  EXPECT_EQ(shared, 41u);
}

TEST_F(GraphTest, SizedRecordsAreZeroAndDrawFromTheSameCounter) {
  constexpr size_t kWords = 6;
  const Member* before = member('a');
  auto* words = static_cast<uint32_t*>(cmpbep_pool_alloc_numbered(*graph_, kWords * sizeof(uint32_t)));
  ASSERT_NE(words, nullptr);
  // The first word of the record holds its number and the other five are zero. Members a and b
  // therefore end up two apart, with this record's number between them.
  EXPECT_EQ(words[0], before->number + 1);
  EXPECT_TRUE(std::all_of(words + 1, words + kWords, [](uint32_t word) { return word == 0; }));
  EXPECT_EQ(member('b')->number, before->number + 2);
}

TEST_F(GraphTest, EdgesGoFirstInBothListsAndLeaveOneByOne) {
  Member* a = member('a');
  Member* b = member('b');
  Member* c = member('c');
  cmpbep_edge* older = edge(a, b);
  cmpbep_edge* newer = edge(a, b);
  edge(a, c);
  edge(c, a, 1);
  // Kind 0 only, newest first: the edge to c, then newer, then older. The edge from c to a has
  // kind 1 and shows up only in that kind's list.
  EXPECT_EQ(ends(a, GraphDirection::Outgoing), "cbb");
  EXPECT_EQ(a->first_edge(0, GraphDirection::Outgoing)->next_outgoing, newer);
  EXPECT_EQ(ends(a, GraphDirection::Incoming, 1), "c");
  EXPECT_EQ(ends(a, GraphDirection::Incoming), "");

  cmpbep_graph_edge_remove(newer);
  EXPECT_EQ(ends(a, GraphDirection::Outgoing), "cb");
  EXPECT_EQ(b->first_edge(0, GraphDirection::Incoming), older);

  // Redirecting the target moves the edge from b's incoming list to c's. It keeps its place in the
  // outgoing list of a, which now reads c twice.
  cmpbep_graph_edge_set_end(older, EdgeEnd::Target, c);
  EXPECT_EQ(ends(b, GraphDirection::Incoming), "");
  EXPECT_EQ(ends(c, GraphDirection::Incoming), "aa");
  EXPECT_EQ(ends(a, GraphDirection::Outgoing), "cc");
}

TEST_F(GraphTest, EdgesLeaveALongListFromTheFarEndAtOnce) {
  // The uses of a constant that a long shader uses everywhere; dead-code removal takes them oldest first, from the end
  // of the list. Walking the list for each of them would take hours here.
  constexpr int kUses = 1'000'000;
  Member* constant = member('k');
  Member* user = member('u');
  std::vector<cmpbep_edge*> uses;
  for (int use = 0; use < kUses; ++use) uses.push_back(edge(constant, user));
  // Leaves the two newest edges. Every edge removed here is the last one in both the constant's
  // outgoing list and the user's incoming list.
  for (int use = 0; use < kUses - 2; ++use) cmpbep_graph_edge_remove(uses[use]);
  EXPECT_EQ(ends(constant, GraphDirection::Outgoing), "uu");
  EXPECT_EQ(ends(user, GraphDirection::Incoming), "kk");
  // This one is the head of both lists, so the list start has to move on to the remaining edge.
  cmpbep_graph_edge_remove(uses[kUses - 1]);
  EXPECT_EQ(ends(constant, GraphDirection::Outgoing), "u");
  EXPECT_EQ(constant->first_edge(0, GraphDirection::Outgoing), uses[kUses - 2]);
}

TEST_F(GraphTest, SwapExchangesTheFirstTwoEdges) {
  Member* a = member('a');
  cmpbep_edge* last = edge(a, member('w'));
  cmpbep_edge* second = edge(a, member('x'));
  cmpbep_edge* first = edge(a, member('y'));
  edge(member('z'), a);
  // The list reads y, x, w before the call and x, y, w after it. Removing the edge to y afterwards
  // takes it from the middle, which works only if the swap also repaired the links of its
  // neighbours.
  cmpbep_graph_edge_swap(first, second);
  EXPECT_EQ(ends(a, GraphDirection::Outgoing), "xyw");
  EXPECT_EQ(second->next_outgoing, first);
  EXPECT_EQ(first->next_outgoing, last);
  cmpbep_graph_edge_remove(first);
  EXPECT_EQ(ends(a, GraphDirection::Outgoing), "xw");
}

TEST_F(GraphTest, MovingUsesPutsTheMovedEdgesFirst) {
  Member* a = member('a');
  Member* b = member('b');
  for (char name : {'p', 'q', 'r'}) edge(a, member(name));
  for (char name : {'s', 't'}) edge(b, member(name));
  cmpbep_graph_move_uses(*graph_, a, b, 0);
  EXPECT_EQ(ends(a, GraphDirection::Outgoing), "");
  // The moved edges keep their own order r, q, p and stand before t and s, which b already had.
  EXPECT_EQ(ends(b, GraphDirection::Outgoing), "rqpts");
  for (cmpbep_edge* moved = b->first_edge(0, GraphDirection::Outgoing); moved; moved = moved->next_outgoing) {
    EXPECT_EQ(moved->source, b);
    EXPECT_EQ(ends(static_cast<Member*>(moved->target), GraphDirection::Incoming), "b");
  }
}

TEST_F(GraphTest, MovingEdgesHandsOverTheSelectedKindsAlone) {
  Member* a = member('a');
  Member* b = member('b');
  edge(member('p'), a);
  edge(member('q'), a, 1);
  // The mask picks kind 1 alone, so the edge from p stays with a while the one from q gets b as
  // its new target.
  cmpbep_graph_move_edges(*graph_, a, b, GraphDirection::Incoming, graph_kind_bit(1));
  EXPECT_EQ(ends(a, GraphDirection::Incoming), "p");
  EXPECT_EQ(ends(b, GraphDirection::Incoming, 1), "q");
  EXPECT_EQ(b->first_edge(1, GraphDirection::Incoming)->target, b);

  // A record used again takes the next number.
  const uint32_t last = b->number;
  cmpbep_graph_renumber(*graph_, a);
  // Members a, b, p and q took 2 to 5, so a becomes 6, which is three past b.
  EXPECT_EQ(a->number, last + 3);
}

TEST_F(GraphTest, CopyingEdgesKeepsTheirOrderAndOwnerData) {
  // A graph of its own, because its edge records need eight extra bytes for the uint64_t that
  // cmpbep_edge_data reaches.
  cmpbep_graph* graph = cmpbep_graph_new(arena_, nullptr, nullptr, sizeof(Member), sizeof(cmpbep_edge) + 8, 2);
  const auto add = [&](Member* source, Member* target, uint64_t data, unsigned kind = 0) {
    cmpbep_edge* added = cmpbep_graph_edge_new(*graph, source, target, kind);
    cmpbep_edge_data<uint64_t>(added) = data;
    return added;
  };
  const auto named = [&](char name) {
    Member* record = cmpbep_graph_node_new<Member>(*graph);
    record->name = name;
    return record;
  };
  Member* user = named('u');
  Member* x = named('x');
  Member* y = named('y');
  Member* fresh = named('f');
  cmpbep_edge* from_y = add(y, user, 1);
  cmpbep_edge* from_x = add(x, user, 0);
  add(named('k'), user, 7, 1);
  add(named('w'), fresh, 9);
  add(x, named('v'), 5);

  ASSERT_TRUE(cmpbep_graph_copy_edges(*graph, user, fresh, graph_kind_bit(0), GraphDirection::Incoming));
  // The copies keep the order x, y and go before w, which was there already. The kind 1 edge from
  // k is not copied.
  EXPECT_EQ(ends(fresh, GraphDirection::Incoming), "xyw");
  EXPECT_EQ(ends(fresh, GraphDirection::Incoming, 1), "");
  EXPECT_EQ(ends(user, GraphDirection::Incoming), "xy");
  // At the far end a copy is an ordinary new edge and goes first: x had v and u, and now has f
  // before them.
  EXPECT_EQ(ends(x, GraphDirection::Outgoing), "fvu");
  EXPECT_EQ(ends(y, GraphDirection::Outgoing), "fu");
  cmpbep_edge* copy_of_x = fresh->first_edge(0, GraphDirection::Incoming);
  cmpbep_edge* copy_of_y = copy_of_x->next_incoming;
  EXPECT_EQ(copy_of_x->partner, from_x);
  EXPECT_EQ(from_x->partner, copy_of_x);
  EXPECT_EQ(copy_of_y->partner, from_y);
  EXPECT_EQ(cmpbep_edge_data<uint64_t>(copy_of_x), 0u);
  EXPECT_EQ(cmpbep_edge_data<uint64_t>(copy_of_y), 1u);
  EXPECT_EQ(copy_of_x->target, fresh);
  EXPECT_GT(copy_of_x->number, from_x->number);
  EXPECT_NE(copy_of_x->number, copy_of_y->number);

  // Unlinking either edge of a pair ends the partnership on both.
  cmpbep_graph_edge_remove(from_x);
  EXPECT_EQ(copy_of_x->partner, nullptr);
  EXPECT_EQ(from_x->partner, nullptr);

  // The outgoing side: the copies start at the new member.
  ASSERT_TRUE(cmpbep_graph_copy_edges_of_kind(*graph, x, y, 0, GraphDirection::Outgoing));
  // With from_x gone, x has only the edges to f and v. Their copies go before y's own f and u, and
  // the second edge to f is kept as a duplicate.
  EXPECT_EQ(ends(y, GraphDirection::Outgoing), "fvfu");
  EXPECT_EQ(y->first_edge(0, GraphDirection::Outgoing)->source, y);
}

TEST_F(GraphTest, RemovingAMemberUnlinksItEverywhere) {
  Member* a = member('a');
  Member* b = member('b');
  Member* c = member('c');
  edge(a, b);
  edge(b, c);
  // An edge from b to itself is in both of b's lists, so removal meets it from two sides and must
  // unlink it once.
  edge(b, b);
  edge(c, b, 1);
  cmpbep_graph_node_remove(*graph_, b);
  EXPECT_EQ(ends(a, GraphDirection::Outgoing), "");
  EXPECT_EQ(ends(c, GraphDirection::Incoming), "");
  EXPECT_EQ(ends(c, GraphDirection::Outgoing, 1), "");
  EXPECT_EQ(graph_->nodes, c);
  EXPECT_EQ(c->next, a);
  EXPECT_EQ(a->previous, c);

  // The outgoing list of a is already empty; removing from it must change nothing.
  cmpbep_graph_remove_edges(*graph_, a, GraphDirection::Outgoing, graph_kind_bit(0));
  EXPECT_EQ(ends(a, GraphDirection::Outgoing), "");
}

TEST_F(GraphTest, MarksTakeTheLowestFreeSlotAndRestartTheirGenerations) {
  const cmpbep_stamp first = cmpbep_graph_mark_take(*graph_);
  const cmpbep_stamp second = cmpbep_graph_mark_take(*graph_);
  const cmpbep_stamp third = cmpbep_graph_mark_take(*graph_);
  EXPECT_EQ(first, 1u << kStampGenerationShift);
  EXPECT_EQ(second, 1u << kStampGenerationShift | 1u << kStampSlotShift);
  EXPECT_EQ(third, 1u << kStampGenerationShift | 2u << kStampSlotShift);
  // Three marks are out and no slot is left, so the result is kCmpbepNoStamp rather than a stamp.
  EXPECT_EQ(cmpbep_graph_mark_take(*graph_), kCmpbepNoStamp);
  cmpbep_graph_mark_release(*graph_, second);
  // Slot 1 is reused with generation 2, so marks left by its earlier holder do not match the new
  // stamp.
  EXPECT_EQ(cmpbep_graph_mark_take(*graph_), 2u << kStampGenerationShift | 1u << kStampSlotShift);
  cmpbep_graph_mark_release(*graph_, first);
  cmpbep_graph_mark_release(*graph_, third);

  // A member visited by the last generation of slot 0 is unmarked again when the generations restart.
  Member* a = member('a');
  // Sets slot 0 one short of its last generation, so that the walk below takes the last one and
  // the next take has to restart at 1. A mark left on a could otherwise match a later walk.
  graph_->mark_generations[0] = kGraphLastMarkGeneration - 1;
  uint32_t count = 1;
  EXPECT_EQ(collect(a, count), "a");
  EXPECT_EQ(a->marks[0], kGraphLastMarkGeneration);
  EXPECT_EQ(cmpbep_graph_mark_take(*graph_), 1u << kStampGenerationShift);
  EXPECT_EQ(a->marks[0], 0u);
}

TEST_F(GraphTest, CollectingListsEachMemberAfterThoseReachedThroughIt) {
  // The members listed with room for `capacity`, and the count reported.
  const auto expect_walk = [&](Member* start, uint32_t capacity, const char* names, uint32_t reported) {
    uint32_t count = capacity;
    EXPECT_EQ(collect(start, count), names) << capacity;
    EXPECT_EQ(count, reported) << capacity;
  };
  Member* a = member('a');
  expect_walk(a, 5, "a", 1);
  // Room for nothing: the walk had more to list.
  expect_walk(a, 0, "", 1);

  Member* b = member('b');
  Member* c = member('c');
  edge(a, b);
  edge(b, c);
  // Members are listed after their children, so c and b fill the two places and a finds none. The
  // reported 3 is more than the room given, which tells the caller that the list is incomplete.
  expect_walk(a, 2, "cb", 3);
  expect_walk(a, 3, "cba", 3);

  // Children in list order, the newest edge first; a member reached twice is listed once.
  Member* d = member('d');
  edge(a, d);
  edge(d, c);
  edge(c, a);
  // From a the walk enters d first, then c, whose edge back to a meets a marked member and stops.
  // So c and d are listed, then b, whose child c is already marked, and a comes last.
  expect_walk(a, 8, "cdba", 4);
}

}  // namespace
}  // namespace quor::lir
