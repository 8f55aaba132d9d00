// A directed multigraph whose members and edges are records in an arena: the store under LIR's control-flow graphs.
//
// Members are the owner's records, which begin with a `cmpbep_graph_node` header; edges are `cmpbep_edge` records,
// followed by owner data when the graph's edge size is larger. Each edge has a kind, and each member keeps, for each
// kind, the list of the edges that end at it (direction 0, towards the sources) and of those that start at it
// (direction 1, towards the targets). The lists are linked through the edges themselves, newest first, so adding,
// removing and handing over whole lists costs nothing more than a few pointers.
//
// Up to three walks may mark members at once. A walk takes a mark, writes its generation into the members it visits
// and gives it back; a generation that was never handed out is in no member, so nothing is cleared before a walk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <ranges>
#include <span>
#include <utility>
#include <vector>

#include "compiler/shader/lir/stamp.h"
#include "compiler/shader/support/mempool.h"
#include "cutils/assert.h"

namespace quor {

struct cmpbep_edge;

namespace lir {

inline constexpr unsigned kGraphMaxEdgeKinds = 2;

enum class GraphDirection : uint8_t { Incoming = 0, Outgoing = 1 };

// The end of an edge that `cmpbep_graph_edge_set_end` moves.
enum class EdgeEnd : uint8_t { Source = 0, Target = 1 };

// A mark is encoded as a stamp is: generation x 32 + slot x 4, so that the low five bits are the byte offset of the
// slot's word. The generations of free slots start again after this one.
inline constexpr uint32_t kGraphLastMarkGeneration = 0x7fffffd;

constexpr uint32_t graph_kind_bit(unsigned kind) { return 1u << kind; }

}  // namespace lir

// The head of every member record.
struct cmpbep_graph_node {
  uint32_t number = 0;
  lir::StampWords marks{};  // The generation of the last walk of each slot that came by.
  // By kind, then by direction: the first edge that ends here, and the first edge that starts here.
  std::array<std::array<cmpbep_edge*, 2>, lir::kGraphMaxEdgeKinds> edges{};

  cmpbep_edge*& first_edge(unsigned kind, lir::GraphDirection direction) {
    return edges[kind][static_cast<unsigned>(direction)];
  }
  cmpbep_edge* first_edge(unsigned kind, lir::GraphDirection direction) const {
    return edges[kind][static_cast<unsigned>(direction)];
  }
};

// The head of a member that its graph lists. The members of a function's data flow are not listed: their blocks list
// them, and the list's links would take room in each of hundreds of thousands of records.
struct cmpbep_graph_listed_node : cmpbep_graph_node {
  cmpbep_graph_listed_node* previous = nullptr;  // In the graph's member list.
  cmpbep_graph_listed_node* next = nullptr;
};

// The small fields share the first word, so that a record takes 64 bytes, not 80: a function holds about two edges
// for each node, and in a large one each edge that a walk reads comes from memory.
struct cmpbep_edge {
  uint32_t number;
  uint16_t flags;  // The owner's; a control-flow edge says here whether the branch takes it when its condition holds.
  uint8_t kind;
  cmpbep_graph_node* source;
  cmpbep_graph_node* target;
  cmpbep_edge* next_incoming;  // In the target's list of this kind.
  cmpbep_edge* next_outgoing;  // In the source's list of this kind.
  // The edges in front of this one in the same two lists, null for the first: with them an edge leaves its lists at
  // once, where a walk from the head would make removing all uses of a much-used node quadratic.
  cmpbep_edge* previous_incoming;
  cmpbep_edge* previous_outgoing;
  // While edges are copied: the copy of this edge, and on the copy the edge it was made from.
  cmpbep_edge* partner;

  // The next edge of the list that this edge is in, walked in `direction`.
  cmpbep_edge* next_in(lir::GraphDirection direction) const {
    return direction == lir::GraphDirection::Incoming ? next_incoming : next_outgoing;
  }
  // The end that a walk in `direction` reaches.
  cmpbep_graph_node* far_end(lir::GraphDirection direction) const {
    return direction == lir::GraphDirection::Incoming ? source : target;
  }
};
static_assert(sizeof(cmpbep_edge) == 64);

// The owner's data behind an edge record, in a graph whose edge size leaves room for it. It starts zero.
template <class Data>
Data& cmpbep_edge_data(cmpbep_edge* edge) {
  static_assert(sizeof(cmpbep_edge) % alignof(Data) == 0);
  return *reinterpret_cast<Data*>(edge + 1);
}

struct cmpbep_graph {
  essl_mempool* arena = nullptr;
  essl_mempool* member_arena = nullptr;  // Of the member records; the graph's arena unless the owner gives another.
  essl_mempool* edge_arena = nullptr;    // Of the edge records, likewise.
  uint16_t marks_in_use = 0;             // Bit s: slot s is taken.
  std::array<uint32_t, lir::kStampSlots> mark_generations{};
  uint32_t own_node_counter = 1;
  uint32_t own_edge_counter = 1;
  uint32_t* node_counter = nullptr;  // The creator's, shared with other graphs, or the own one.
  uint32_t* edge_counter = nullptr;
  uint32_t node_size = 0;  // Of the owner's member record.
  uint32_t edge_size = 0;
  cmpbep_graph_listed_node* nodes = nullptr;  // The first of the member list.
  uint32_t edge_kinds = 0;
};

// A graph without members that draws numbers from the counters given, or from its own, which start at 1. Null when
// the arena has no room.
cmpbep_graph* cmpbep_graph_new(essl_mempool& arena, uint32_t* node_counter, uint32_t* edge_counter, uint32_t node_size,
                               uint32_t edge_size, uint32_t edge_kinds);

// Takes the member and the edge records from arenas that hold nothing else from now on. A walk along a list of
// members or of edges then reads memory in the order that it was handed out, at a steady stride that the processor
// fetches ahead of the walk; records interleaved with everything else make each step of a walk over a large function
// a miss of every cache.
void cmpbep_graph_use_record_arenas(cmpbep_graph& graph, essl_mempool& members, essl_mempool& edges);

// Pre-increments the graph's node counter.
inline uint32_t cmpbep_graph_next_node_number(cmpbep_graph& graph) { return ++*graph.node_counter; }

// A zero-filled record of `size` bytes from the graph's member arena, with the graph's next node number in its first 32
// bits; null when the arena has no room.
void* cmpbep_pool_alloc_numbered(cmpbep_graph& graph, size_t size);

// A member record of the owner's type, made with `arguments` and given the graph's next node number; null when the
// arena has no room. It is in no list: the owner puts it where it wants it (the list's order is the owner's).
//
// The initialisers of the record's members write every field, so the arena does not fill the memory first; nor does
// the record without arguments start as zeroes, as value-initialisation would have it: it is default-initialised.
template <class Record, class... Arguments>
Record* cmpbep_graph_node_new(cmpbep_graph& graph, Arguments&&... arguments) {
  QUOR_ASSERT(sizeof(Record) == graph.node_size);
  static_assert(alignof(Record) <= essl_mempool::kAlignment);
  void* memory = _essl_mempool_alloc_unfilled(*graph.member_arena, sizeof(Record));
  if (!memory) return nullptr;
  const uint32_t number = cmpbep_graph_next_node_number(graph);
  Record* record = nullptr;
  if constexpr (sizeof...(Arguments) == 0) {
    record = new (memory) Record;
  } else {
    record = new (memory) Record(std::forward<Arguments>(arguments)...);
  }
  QUOR_ASSERT(static_cast<void*>(static_cast<cmpbep_graph_node*>(record)) == memory);
  record->number = number;
  return record;
}

// Gives a record that is used again the next number.
inline void cmpbep_graph_renumber(cmpbep_graph& graph, cmpbep_graph_node* record) {
  record->number = cmpbep_graph_next_node_number(graph);
}

// Puts a member at the front of the graph's list.
void cmpbep_graph_node_push_front(cmpbep_graph& graph, cmpbep_graph_listed_node* node);

// An edge of `kind` from `source` to `target`, at the front of both their lists; null when the arena has no room. The
// owner data after the record is zero.
cmpbep_edge* cmpbep_graph_edge_new(cmpbep_graph& graph, cmpbep_graph_node* source, cmpbep_graph_node* target,
                                   unsigned kind);

// Exchanges the first two edges of one member's outgoing list; `first` must be the first and `second` the next.
void cmpbep_graph_edge_swap(cmpbep_edge* first, cmpbep_edge* second);

// Gives the edge a new source or target: it leaves the old end's list and goes to the front of the new one's.
void cmpbep_graph_edge_set_end(cmpbep_edge* edge, lir::EdgeEnd end, cmpbep_graph_node* node);

// Takes the edge out of both its lists. The record stays in the arena.
void cmpbep_graph_edge_remove(cmpbep_edge* edge);

// Takes every edge of the member's lists of `direction`, for the kinds in `kinds` (bit k for kind k), out of the lists
// at their other ends, and empties those lists of the member.
void cmpbep_graph_remove_edges(cmpbep_graph& graph, cmpbep_graph_node* node, lir::GraphDirection direction,
                               uint32_t kinds);

// Hands `from`'s lists of `direction`, for the kinds in `kinds`, to `to`, in front of its own: the edges end at `to`
// on that side from then on. The lists at the other ends keep the same records.
void cmpbep_graph_move_edges(cmpbep_graph& graph, cmpbep_graph_node* from, cmpbep_graph_node* to,
                             lir::GraphDirection direction, uint32_t kinds);

// The same for the outgoing list of one kind: every use of `from` becomes one of `to`.
void cmpbep_graph_move_uses(cmpbep_graph& graph, cmpbep_graph_node* from, cmpbep_graph_node* to, unsigned kind);

// Gives `to` a copy of each edge of `from`'s lists of `direction`, for the kinds in `kinds`: the same far end, kind and
// owner data, and a new number. The copies keep the order of `from`'s list and come before `to`'s own; at the far end
// each goes to the front. A copy and the edge it was made from name each other as partners. False when the arena has
// no room; the copies made until then stay linked.
[[nodiscard]] bool cmpbep_graph_copy_edges(cmpbep_graph& graph, cmpbep_graph_node* from, cmpbep_graph_node* to,
                                           uint32_t kinds, lir::GraphDirection direction);
// The same for one kind.
[[nodiscard]] bool cmpbep_graph_copy_edges_of_kind(cmpbep_graph& graph, cmpbep_graph_node* from, cmpbep_graph_node* to,
                                                   unsigned kind, lir::GraphDirection direction);

// Takes every edge of the member out of every list, and the member out of the graph's list.
void cmpbep_graph_node_remove(cmpbep_graph& graph, cmpbep_graph_listed_node* node);

// The lowest free slot with a fresh generation, or kCmpbepNoStamp when all three are taken.
cmpbep_stamp cmpbep_graph_mark_take(cmpbep_graph& graph);
void cmpbep_graph_mark_release(cmpbep_graph& graph, cmpbep_stamp mark);

// The members that a depth-first walk from `start` along the edges of `kind` in `direction` reaches, each after all
// those first reached through it, so `start` comes last; children are taken in list order. The walk leaves `mark` on
// them. At most `count` members are listed in `listed`, which is cleared first; when the walk had more to list, `count`
// becomes one more than the list holds, else its size.
void cmpbep_graph_collect(std::vector<cmpbep_graph_node*>& listed, unsigned kind, cmpbep_graph_node* start,
                          lir::GraphDirection direction, cmpbep_stamp mark, uint32_t& count);

namespace lir {

// The far ends of one list of a member, as records of the owner's type.
template <class Record>
class EdgeEnds {
 public:
  struct Iterator {
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = Record*;
    using difference_type = std::ptrdiff_t;
    using reference = Record*;

    cmpbep_edge* edge = nullptr;
    GraphDirection direction = GraphDirection::Outgoing;

    Record* operator*() const { return static_cast<Record*>(edge->far_end(direction)); }
    Iterator& operator++() {
      edge = edge->next_in(direction);
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iterator& other) const { return edge == other.edge; }
  };

  EdgeEnds(cmpbep_edge* first, GraphDirection direction) : first_(first), direction_(direction) {}

  Iterator begin() const { return {first_, direction_}; }
  Iterator end() const { return {nullptr, direction_}; }
  bool empty() const { return !first_; }
  size_t size() const {
    size_t count = 0;
    for (cmpbep_edge* edge = first_; edge; edge = edge->next_in(direction_)) ++count;
    return count;
  }
  // Whether there are exactly `count` ends; it looks at no more than count + 1 edges, so that a question about a block
  // of many predecessors costs what it asks.
  bool has_size(size_t count) const {
    cmpbep_edge* edge = first_;
    for (; edge && count; edge = edge->next_in(direction_)) --count;
    return !edge && !count;
  }
  // Whether there are at least `count` ends, likewise.
  bool has_at_least(size_t count) const {
    for (cmpbep_edge* edge = first_; edge && count; edge = edge->next_in(direction_)) --count;
    return !count;
  }
  Record* operator[](size_t index) const {
    cmpbep_edge* edge = first_;
    while (index--) edge = edge->next_in(direction_);
    return static_cast<Record*>(edge->far_end(direction_));
  }
  Record* front() const { return (*this)[0]; }
  Record* back() const {
    cmpbep_edge* edge = first_;
    while (edge->next_in(direction_)) edge = edge->next_in(direction_);
    return static_cast<Record*>(edge->far_end(direction_));
  }

 private:
  cmpbep_edge* first_;
  GraphDirection direction_;
};

}  // namespace lir

}  // namespace quor

// The ends are the graph's, so an iterator outlives the view it came from.
template <class Record>
inline constexpr bool std::ranges::enable_borrowed_range<quor::lir::EdgeEnds<Record>> = true;
