// A directed multigraph whose members and edges are records in an arena: the store under LIR's control-flow graphs.
#include "compiler/shader/lir/graph.h"

#include <cstring>
#include <vector>

namespace quor {

using lir::GraphDirection;

namespace {

// Removing a member walks both lists of each kind, and an edge from a member to itself is in one
// of each. The Incoming pass takes such an edge out of both, so the Outgoing pass no longer meets
// it.
constexpr GraphDirection kDirections[] = {GraphDirection::Incoming, GraphDirection::Outgoing};

GraphDirection opposite(GraphDirection direction) {
  return direction == GraphDirection::Incoming ? GraphDirection::Outgoing : GraphDirection::Incoming;
}

// The link of `edge` in the list that it is in at the end that a walk in `direction` comes from.
cmpbep_edge*& link_in(cmpbep_edge* edge, GraphDirection direction) {
  return direction == GraphDirection::Incoming ? edge->next_incoming : edge->next_outgoing;
}

// The back link of `edge` in the same list.
cmpbep_edge*& back_link_in(cmpbep_edge* edge, GraphDirection direction) {
  return direction == GraphDirection::Incoming ? edge->previous_incoming : edge->previous_outgoing;
}

// The end whose list of `direction` holds the edge: the target holds it among its incoming edges.
cmpbep_graph_node* holder(const cmpbep_edge* edge, GraphDirection direction) {
  return direction == GraphDirection::Incoming ? edge->target : edge->source;
}

// Links `edge` into a list of `direction` behind `previous`, or at the front of `first`'s list when that is null.
void link_behind(cmpbep_edge* edge, cmpbep_edge*& first, cmpbep_edge* previous, GraphDirection direction) {
  // `next` is the slot itself, either the list's head or the previous edge's link, so its old
  // value must be read into the new edge before the last line overwrites it.
  cmpbep_edge*& next = previous ? link_in(previous, direction) : first;
  link_in(edge, direction) = next;
  back_link_in(edge, direction) = previous;
  if (next) back_link_in(next, direction) = edge;
  next = edge;
}

// The edge's kind and its end for `direction` must be set already, since they choose the list. As
// edges go in at the front, a walk meets the newest first.
void push_front(cmpbep_edge* edge, GraphDirection direction) {
  link_behind(edge, holder(edge, direction)->first_edge(edge->kind, direction), nullptr, direction);
}

// Takes the edge out of the list of `direction` at the end that holds it there.
void unlink(cmpbep_edge* edge, GraphDirection direction) {
  // The edge must be in this list. One without a back link is taken for the first, and the
  // holder's head is then overwritten with the edge's own link, which would drop the whole list if
  // the edge were not in it.
  cmpbep_edge* previous = back_link_in(edge, direction);
  cmpbep_edge* next = link_in(edge, direction);
  (previous ? link_in(previous, direction) : holder(edge, direction)->first_edge(edge->kind, direction)) = next;
  if (next) back_link_in(next, direction) = previous;
  link_in(edge, direction) = nullptr;
  back_link_in(edge, direction) = nullptr;
}

// Partners point at each other, so both sides are cleared together; otherwise the other edge would
// keep a link to one that has since been removed or given another end.
void clear_partner(cmpbep_edge* edge) {
  if (edge->partner) edge->partner->partner = nullptr;
  edge->partner = nullptr;
}

// Hands `from`'s list of one kind and direction to `to`, in front of its own.
void move_list(cmpbep_graph_node* from, cmpbep_graph_node* to, unsigned kind, GraphDirection direction) {
  // A list A, B moved to a member that holds C gives A, B, C. The two members must differ, or the
  // last edge would be linked back to the first. The walk to the last edge can't be skipped,
  // because each edge has to name its new end. Edges keep their numbers, partners and places in
  // the lists at their far ends.
  cmpbep_edge*& moved = from->first_edge(kind, direction);
  if (!moved) return;
  cmpbep_edge* last = moved;
  for (;;) {
    (direction == GraphDirection::Incoming ? last->target : last->source) = to;
    if (!link_in(last, direction)) break;
    last = link_in(last, direction);
  }
  cmpbep_edge*& first = to->first_edge(kind, direction);
  link_in(last, direction) = first;
  if (first) back_link_in(first, direction) = last;
  first = moved;
  moved = nullptr;
}

// Marks the member with the walk's generation. False when it carried it already.
bool visit(cmpbep_graph_node* node, cmpbep_stamp mark) {
  // Each slot has its own word in the member, so walks that hold different slots don't disturb
  // each other's marks.
  uint32_t& word = node->marks[lir::stamp_slot(mark)];
  if (word == lir::stamp_generation(mark)) return false;
  word = lir::stamp_generation(mark);
  return true;
}

}  // namespace

// The number goes into the first four bytes of the record, whatever its type, so a record made
// here must begin with it. It is drawn only once there is memory, so a failed allocation uses up
// none.
void* cmpbep_pool_alloc_numbered(cmpbep_graph& graph, size_t size) {
  QUOR_ASSERT(size >= sizeof(uint32_t));
  // The arena's memory comes zero-filled.
  void* memory = _essl_mempool_alloc(*graph.member_arena, size);
  if (!memory) return nullptr;
  const uint32_t number = cmpbep_graph_next_node_number(graph);
  std::memcpy(memory, &number, sizeof(number));
  return memory;
}

// Without a counter from the caller, the graph counts in its own fields and points at itself. The
// record must therefore stay where it was made, as a copy would go on counting in the first one.
cmpbep_graph* cmpbep_graph_new(essl_mempool& arena, uint32_t* node_counter, uint32_t* edge_counter, uint32_t node_size,
                               uint32_t edge_size, uint32_t edge_kinds) {
  QUOR_ASSERT(edge_kinds <= lir::kGraphMaxEdgeKinds && edge_size >= sizeof(cmpbep_edge));
  void* memory = _essl_mempool_alloc(arena, sizeof(cmpbep_graph));
  if (!memory) return nullptr;
  auto* graph = new (memory) cmpbep_graph;
  graph->arena = graph->member_arena = graph->edge_arena = &arena;
  graph->node_counter = node_counter ? node_counter : &graph->own_node_counter;
  graph->edge_counter = edge_counter ? edge_counter : &graph->own_edge_counter;
  graph->node_size = node_size;
  graph->edge_size = edge_size;
  graph->edge_kinds = edge_kinds;
  return graph;
}

// This affects only records made from now on; those that exist stay in the arena they came from.
void cmpbep_graph_use_record_arenas(cmpbep_graph& graph, essl_mempool& members, essl_mempool& edges) {
  graph.member_arena = &members;
  graph.edge_arena = &edges;
}

void cmpbep_graph_node_push_front(cmpbep_graph& graph, cmpbep_graph_listed_node* node) {
  node->previous = nullptr;
  node->next = graph.nodes;
  if (graph.nodes) graph.nodes->previous = node;
  graph.nodes = node;
}

// An edge record may be larger than cmpbep_edge. The arena leaves this memory unfilled, so the
// bytes behind the header are cleared here and the header is set by its initializer. When memory
// runs out, the result is null and neither list has changed.
cmpbep_edge* cmpbep_graph_edge_new(cmpbep_graph& graph, cmpbep_graph_node* source, cmpbep_graph_node* target,
                                   unsigned kind) {
  QUOR_ASSERT(kind < graph.edge_kinds);
  void* memory = _essl_mempool_alloc_unfilled(*graph.edge_arena, graph.edge_size);
  if (!memory) return nullptr;
  std::memset(static_cast<char*>(memory) + sizeof(cmpbep_edge), 0, graph.edge_size - sizeof(cmpbep_edge));
  auto* edge = new (memory) cmpbep_edge{.number = ++*graph.edge_counter,
                                        .flags = 0,
                                        .kind = static_cast<uint8_t>(kind),
                                        .source = source,
                                        .target = target,
                                        .next_incoming = nullptr,
                                        .next_outgoing = nullptr,
                                        .previous_incoming = nullptr,
                                        .previous_outgoing = nullptr,
                                        .partner = nullptr};
  push_front(edge, GraphDirection::Incoming);
  push_front(edge, GraphDirection::Outgoing);
  return edge;
}

// Turns A, B, C into B, A, C. `first` must be the head of its source's outgoing list, since the
// head is overwritten without a look at what lies before it. For a block this order tells the
// false successor from the true one. The flags stay with their edges.
void cmpbep_graph_edge_swap(cmpbep_edge* first, cmpbep_edge* second) {
  QUOR_ASSERT(first->source == second->source && first->next_outgoing == second);
  first->source->first_edge(first->kind, GraphDirection::Outgoing) = second;
  first->next_outgoing = second->next_outgoing;
  if (first->next_outgoing) first->next_outgoing->previous_outgoing = first;
  second->next_outgoing = first;
  second->previous_outgoing = nullptr;
  first->previous_outgoing = second;
}

void cmpbep_graph_edge_set_end(cmpbep_edge* edge, lir::EdgeEnd end, cmpbep_graph_node* node) {
  // The source holds the edge in its outgoing list, the target in its incoming one.
  const GraphDirection list = end == lir::EdgeEnd::Source ? GraphDirection::Outgoing : GraphDirection::Incoming;
  // This must come before the end is changed, because the list to leave is found through the old
  // end. The edge then becomes the first in the new member's list, while its place in the list at
  // the other end stays the same. A branch given a new target thus keeps its position among the
  // block's successors.
  unlink(edge, list);
  clear_partner(edge);
  (end == lir::EdgeEnd::Source ? edge->source : edge->target) = node;
  push_front(edge, list);
}

// The record stays in the arena and still names its source and target; only the links and the
// partnership go.
void cmpbep_graph_edge_remove(cmpbep_edge* edge) {
  unlink(edge, GraphDirection::Incoming);
  unlink(edge, GraphDirection::Outgoing);
  clear_partner(edge);
}

void cmpbep_graph_remove_edges(cmpbep_graph& graph, cmpbep_graph_node* node, GraphDirection direction, uint32_t kinds) {
  for (unsigned kind = 0; kind < graph.edge_kinds; ++kind) {
    if (!(kinds & lir::graph_kind_bit(kind))) continue;
    cmpbep_edge*& first = node->first_edge(kind, direction);
    // The following edge's back link still names the one just taken off, but it is cleared when
    // that edge's own turn comes, as the loop empties the whole list. Only the list at the far end
    // needs a full unlink.
    while (cmpbep_edge* edge = first) {
      first = link_in(edge, direction);
      link_in(edge, direction) = nullptr;
      back_link_in(edge, direction) = nullptr;
      unlink(edge, opposite(direction));
      clear_partner(edge);
    }
  }
}

void cmpbep_graph_move_edges(cmpbep_graph& graph, cmpbep_graph_node* from, cmpbep_graph_node* to,
                             GraphDirection direction, uint32_t kinds) {
  for (unsigned kind = 0; kind < graph.edge_kinds; ++kind) {
    if (kinds & lir::graph_kind_bit(kind)) move_list(from, to, kind, direction);
  }
}

void cmpbep_graph_move_uses(cmpbep_graph& graph, cmpbep_graph_node* from, cmpbep_graph_node* to, unsigned kind) {
  QUOR_ASSERT(kind < graph.edge_kinds);
  move_list(from, to, kind, GraphDirection::Outgoing);
}

// On failure the copies made so far stay linked at both ends, so false means a partial copy and
// not an unchanged graph.
bool cmpbep_graph_copy_edges(cmpbep_graph& graph, cmpbep_graph_node* from, cmpbep_graph_node* to, uint32_t kinds,
                             GraphDirection direction) {
  for (unsigned kind = 0; kind < graph.edge_kinds; ++kind) {
    if (!(kinds & lir::graph_kind_bit(kind))) continue;
    if (!cmpbep_graph_copy_edges_of_kind(graph, from, to, kind, direction)) return false;
  }
  return true;
}

bool cmpbep_graph_copy_edges_of_kind(cmpbep_graph& graph, cmpbep_graph_node* from, cmpbep_graph_node* to, unsigned kind,
                                     GraphDirection direction) {
  QUOR_ASSERT(kind < graph.edge_kinds && from != to);
  // Each copy goes in behind the one before it, so that the copies keep the order of the originals.
  cmpbep_edge*& first = to->first_edge(kind, direction);
  cmpbep_edge* behind = nullptr;
  for (cmpbep_edge* original = from->first_edge(kind, direction); original; original = original->next_in(direction)) {
    void* memory = _essl_mempool_alloc_unfilled(*graph.edge_arena, graph.edge_size);
    if (!memory) return false;
    auto* copy = static_cast<cmpbep_edge*>(memory);
    // This takes over the flags and the extra bytes behind the header too. The links and the
    // partner that come with them belong to the original, and each is overwritten below.
    std::memcpy(copy, original, graph.edge_size);
    copy->number = ++*graph.edge_counter;
    (direction == GraphDirection::Incoming ? copy->target : copy->source) = to;
    // An edge has one partner at a time, so copying it again parts it from its earlier copy and
    // pairs it with the newest.
    clear_partner(original);
    copy->partner = original;
    original->partner = copy;
    link_behind(copy, first, behind, direction);
    behind = copy;
    // At the far end each copy goes to the front, so copies that share a far end stand there in
    // reverse: originals A, B give B's copy before A's.
    push_front(copy, opposite(direction));
  }
  return true;
}

void cmpbep_graph_node_remove(cmpbep_graph& graph, cmpbep_graph_listed_node* node) {
  const uint32_t all_kinds = lir::graph_kind_bit(graph.edge_kinds) - 1;
  for (GraphDirection direction : kDirections) cmpbep_graph_remove_edges(graph, node, direction, all_kinds);
  if (node->previous) {
    // A member without a predecessor is either the head or not in the list at all; in the latter
    // case the head must stay as it is.
    node->previous->next = node->next;
  } else if (graph.nodes == node) {
    graph.nodes = node->next;
  }
  if (node->next) node->next->previous = node->previous;
  node->previous = nullptr;
  node->next = nullptr;
}

cmpbep_stamp cmpbep_graph_mark_take(cmpbep_graph& graph) {
  for (uint32_t slot = 0; slot < lir::kStampSlots; ++slot) {
    const auto bit = static_cast<uint16_t>(1u << slot);
    if (graph.marks_in_use & bit) continue;
    uint32_t& generation = graph.mark_generations[slot];
    // Raising the generation makes all old marks in the slot stale without touching a member: if
    // the slot stood at 4, marks of 4 no longer match 5. Only when the generations run out must
    // the words be cleared, or a mark from long ago could match a new walk. Clearing goes through
    // the graph's list, so it reaches only members that are in it.
    if (++generation > lir::kGraphLastMarkGeneration) {
      // The free slots start again; a slot still held keeps its generation, so its walk is not disturbed.
      uint32_t restarted = 0;
      for (uint32_t other = 0; other < lir::kStampSlots; ++other) {
        if (graph.marks_in_use >> other & 1) continue;
        graph.mark_generations[other] = 0;
        restarted |= 1u << other;
      }
      for (cmpbep_graph_listed_node* node = graph.nodes; node; node = node->next) {
        for (uint32_t other = 0; other < lir::kStampSlots; ++other) {
          if (restarted >> other & 1) node->marks[other] = 0;
        }
      }
      // The slot was free, so it was among those set to 0 above. It starts at 1 because 0 is what
      // a cleared word holds.
      generation = 1;
    }
    graph.marks_in_use |= bit;
    return lir::make_stamp(generation, slot);
  }
  // Every slot is held by a walk, so the caller has to check for this value before it marks
  // anything.
  return kCmpbepNoStamp;
}

void cmpbep_graph_mark_release(cmpbep_graph& graph, cmpbep_stamp mark) {
  // The marks stay on the members. They go stale when the slot is next taken, which raises its
  // generation.
  graph.marks_in_use &= static_cast<uint16_t>(~(1u << lir::stamp_slot(mark)));
}

void cmpbep_graph_collect(std::vector<cmpbep_graph_node*>& listed, unsigned kind, cmpbep_graph_node* start,
                          GraphDirection direction, cmpbep_stamp mark, uint32_t& count) {
  // The members whose edges the walk is following, the one that it reached last on top.
  struct Frame {
    cmpbep_graph_node* node;
    cmpbep_edge* next_edge;
  };
  // `count` comes in as the most members to list and goes out as the number listed, or one more
  // than that limit if the walk was cut short. The mark should be fresh, since members that carry
  // it already are not entered.
  const uint32_t capacity = count;
  listed.clear();
  listed.reserve(capacity);
  std::vector<Frame> path;
  path.reserve(capacity);
  visit(start, mark);
  path.push_back({start, start->first_edge(kind, direction)});
  bool finished = false;
  while (!path.empty() && listed.size() < capacity) {
    Frame& current = path.back();
    if (cmpbep_edge* edge = current.next_edge) {
      // The frame moves on to its next edge before the push, which may reallocate `path` and leave
      // `current` dangling.
      current.next_edge = edge->next_in(direction);
      cmpbep_graph_node* reached = edge->far_end(direction);
      if (visit(reached, mark)) path.push_back({reached, reached->first_edge(kind, direction)});
      continue;
    }
    // A member is listed once its edges are used up, so after those first reached through it. With
    // edges A to B, A to C and B to C, followed in that order from A, the list is C, B, A.
    listed.push_back(current.node);
    finished = current.node == start;
    path.pop_back();
  }
  const auto size = static_cast<uint32_t>(listed.size());
  // Three reachable members with a limit of 3 give 3, as the start was listed last. With a limit
  // of 2 the walk stops before the start and also gives 3, which exceeds the limit and so tells
  // the caller that the list is incomplete. It does not say how many members there are.
  count = !finished && size == capacity ? size + 1 : size;
}

}  // namespace quor
