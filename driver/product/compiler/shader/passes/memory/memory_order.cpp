// Rebuilds the ordering edges of the memory accesses that a pass has moved or made anew.
#include "compiler/shader/passes/memory/memory_order.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/symbol.h"
#include "compiler/shader/passes/simplify.h"

namespace quor {

using namespace lir;

namespace {

// How deep the one-lane forms of two addresses are built before they are compared again.
constexpr unsigned kLaneFormDepth = 6;
// The locations of the generic space that hold what the fixed-function tests read back.
constexpr int64_t kSpecialLocations[] = {96, 97, 98, 100, 101, 102, 103};
constexpr int64_t kUnplacedLocation = -1;

bool is_one_of(Opcode op, std::initializer_list<Opcode> ops) { return std::ranges::find(ops, op) != ops.end(); }

// The texture operations that take part in the order: they see what the discards before them left.
bool is_ordered_texture(Opcode op) {
  return is_one_of(op, {CMPBE_OP_DERIVATIVE, CMPBE_OP_TEX_LOD_QUERY, CMPBE_OP_TEX_SAMPLE});
}
bool is_call(Opcode op) { return op == CMPBE_OP_CALL || op == CMPBE_OP_JUMP_INDIRECT; }
// The subgroup operations see which invocations are still running, so they keep their place among every ordered node,
// as a call does.
bool sees_other_invocations(Opcode op) { return has_trait(op, trait::Ordered); }
bool is_barrier(Opcode op) { return op == CMPBE_OP_CONTROL_BARRIER || op == CMPBE_OP_MEMORY_BARRIER; }
// The discards, the alpha test and the depth and stencil output.
bool is_fragment_test(Opcode op) {
  return is_one_of(op, {CMPBE_OP_DISCARD_UNMARKED, CMPBE_OP_DISCARD, CMPBE_OP_ATEST, CMPBE_OP_ZS_EMIT});
}
bool is_blend(Opcode op) { return is_one_of(op, {CMPBE_OP_BLEND, CMPBE_OP_BLEND_STORE, CMPBE_OP_BLEND_UNSIGNED}); }
bool is_fragment_output(Opcode op) { return is_fragment_test(op) || is_blend(op); }
bool is_tile_access(const Node* node) { return cmpbep_node_is_op236(node) || cmpbep_node_is_op243(node); }
bool is_read_like(Opcode op) {
  return is_one_of(op, {CMPBE_OP_IMAGE_LOAD_F, CMPBE_OP_VARYING_LOAD_F, CMPBE_OP_INPUT_LOAD_F, CMPBE_OP_UNIFORM_LOAD,
                        CMPBE_OP_LOAD, CMPBE_OP_IMAGE_LOAD_S, CMPBE_OP_VARYING_LOAD_S, CMPBE_OP_INPUT_LOAD_S,
                        CMPBE_OP_IMAGE_LOAD_U, CMPBE_OP_VARYING_LOAD_U, CMPBE_OP_INPUT_LOAD_U});
}

Space address_space(const Node* access) { return cmpbep_node_get_operand(access, 0)->type.space; }
bool has_pointer_address(const Node* access) { return cmpbep_node_get_operand(access, 0)->type.is_pointer(); }
bool has_space(const BarrierPayload& barrier, Space space) {
  return barrier.spaces >> static_cast<unsigned>(space) & 1;
}

// Where a read of the generic space reads: the constant part of its address, placed at its symbol when it has one.
int64_t generic_location(const Node* address) {
  const cmpbep_split_address split = cmpbep_address_decompose(address);
  int64_t location = split.offset.value_or(0);
  if (split.base->op != CMPBE_OP_SYMBOL_REF) return location;
  const Symbol* symbol = split.base->payload.symbol;
  return symbol->has_address() ? location + static_cast<int64_t>(symbol->address) : kUnplacedLocation;
}

// A barrier against another ordered node.
bool barrier_conflicts(const Node* barrier, const Node* other) {
  if (is_fragment_output(other->op)) return true;
  const BarrierPayload& payload = barrier->payload.barrier;
  if (other->operands.empty() || !has_space(payload, address_space(other))) return false;
  if (payload.writes && cmpbep_node_in_write_set(other)) return true;
  return payload.reads && cmpbep_node_in_read_set(other);
}

bool tile_accesses_conflict(const Node* earlier, const Node* later) {
  if (!is_tile_access(earlier) || !is_tile_access(later)) return false;
  if (cmpbep_node_is_op236(earlier) && cmpbep_node_is_op236(later)) return false;
  const Node* earlier_target = cmpbep_node_get_operand(earlier, 0);
  const Node* later_target = cmpbep_node_get_operand(later, 0);
  if (earlier_target->is_constant() && later_target->is_constant() &&
      !cmpbep_const_lanes_equal(earlier_target, later_target))
    return false;
  const Node* earlier_sample = cmpbep_node_get_operand(earlier, 1);
  const Node* later_sample = cmpbep_node_get_operand(later, 1);
  if (earlier_sample->is_constant() && later_sample->is_constant())
    return cmpbep_const_lanes_equal(earlier_sample, later_sample);
  return true;
}

// The symbol that a slot access's operand chain ends at, or null when it ends elsewhere.
const Symbol* slot_symbol(const Node* access) {
  const Node* node = cmpbep_node_get_operand(access, 0);
  while (node->op != CMPBE_OP_SYMBOL_REF) {
    if (node->operands.empty()) return nullptr;
    node = cmpbep_node_get_operand(node, 0);
  }
  return node->payload.symbol;
}

// A memory copy against another access.
bool copy_conflicts(const Node* earlier, const Node* later) {
  constexpr unsigned kDestination = 0;
  constexpr unsigned kSource = 1;
  const auto space_of = [](const Node* copy, unsigned operand) {
    return cmpbep_node_get_operand(copy, operand)->type.space;
  };
  if (earlier->op == CMPBE_OP_MEMCPY && later->op == CMPBE_OP_MEMCPY) {
    const Space written = space_of(earlier, kDestination);
    return written == space_of(later, kDestination) || written == space_of(later, kSource) ||
           space_of(earlier, kSource) == space_of(later, kDestination);
  }
  const Node* copy = earlier->op == CMPBE_OP_MEMCPY ? earlier : later;
  const Node* other = copy == earlier ? later : earlier;
  if (!has_pointer_address(other)) return false;
  const Space space = address_space(other);
  if (cmpbep_op_is_plain_read(other->op)) return space == space_of(copy, kDestination);
  return space == space_of(copy, kDestination) || space == space_of(copy, kSource);
}

Node* lane_form(cmpbep_memorder& tracker, Node* address) {
  const auto found = tracker.lane_forms.find(address);
  if (found != tracker.lane_forms.end()) return found->second;
  Node* form = cmpbep_address_lane(address, 0, kLaneFormDepth);
  tracker.lane_forms.emplace(address, form);
  return form;
}

bool addresses_may_overlap(cmpbep_memorder& tracker, const Node* earlier, const Node* later) {
  const auto may_overlap = [&](const Node* first, const Node* second) {
    return cmpbep_mem_access_may_overlap(earlier, cmpbep_address_decompose(first), later->type,
                                         cmpbep_address_decompose(second));
  };
  if (!may_overlap(cmpbep_node_get_operand(earlier, 0), cmpbep_node_get_operand(later, 0))) return false;
  // Vector addresses are compared again by their first lanes, where the offsets of the other lanes no longer hide
  // that the bases are the same.
  return may_overlap(lane_form(tracker, cmpbep_node_get_operand(earlier, 0)),
                     lane_form(tracker, cmpbep_node_get_operand(later, 0)));
}

bool accesses_conflict(cmpbep_memorder& tracker, const Node* earlier, const Node* later) {
  if (!cmpbep_opcode_accesses_memory(earlier->op) || !cmpbep_opcode_accesses_memory(later->op)) return false;
  if (earlier->op == CMPBE_OP_MEMCPY || later->op == CMPBE_OP_MEMCPY) return copy_conflicts(earlier, later);
  if (!has_pointer_address(earlier) || !has_pointer_address(later)) return false;
  const Space first = address_space(earlier);
  const Space second = address_space(later);
  // Image texels and global memory may be the same bytes.
  if ((first == Space::Global && second == Space::Image) || (first == Space::Image && second == Space::Global))
    return true;
  if (first != second) return false;
  if (cmpbep_node_is_atomic_like(earlier) || cmpbep_node_is_atomic_like(later)) return true;
  if (cmpbep_op_is_plain_read(earlier->op) && cmpbep_op_is_plain_read(later->op)) return false;
  return addresses_may_overlap(tracker, earlier, later);
}

// Takes off the ordering edges of the node's list of `direction` whose far end `keep` refuses.
template <class Keep>
void remove_order_edges_unless(Node* node, GraphDirection direction, Keep keep) {
  for (cmpbep_edge* edge = node->first_edge(kOrderKind, direction); edge;) {
    cmpbep_edge* next = edge->next_in(direction);
    if (!keep(static_cast<const Node*>(edge->far_end(direction)))) cmpbep_node_remove_order_edge(edge);
    edge = next;
  }
}

// Orders the node right behind the one added before it. After a split most of the edges that the chain asks for are
// there already and are kept: a block of a hundred thousand side effects would otherwise lose as many edges and get as
// many anew. An edge into the node stays only from the one added before it, and only once. An edge out of it stays for
// its far end to judge when that is added, a pinned node behind it in the block; nothing would judge any other later.
void add_after_previous(cmpbep_memorder& tracker, Node* node) {
  bool kept = false;
  remove_order_edges_unless(node, GraphDirection::Incoming, [&](const Node* earlier) {
    if (kept || earlier != tracker.last) return false;
    kept = true;
    return true;
  });
  if (tracker.last && !kept) cmpbep_node_add_order_edge(tracker.last, node);
  remove_order_edges_unless(node, GraphDirection::Outgoing, [&](const Node* later) {
    return later->block == node->block && later->pinned && later->order > node->order;
  });
  tracker.last = node;
}

// Visits the nodes ordered before `from`. Uncovered ones that conflict with the current node are candidates; those
// ordered before a conflicting node get stamp `covered`, as the current node will already stay behind them.
void walk_predecessors(cmpbep_memorder& tracker, Node* from, bool from_covered, cmpbep_stamp seen,
                       cmpbep_stamp covered) {
  std::vector<std::pair<Node*, bool>> pending{{from, from_covered}};
  while (!pending.empty()) {
    const auto [node, is_covered] = pending.back();
    pending.pop_back();
    std::vector<std::pair<Node*, bool>> below;
    for (Node* predecessor : node->order_predecessors()) {
      if (is_covered) {
        cmpbep_stamp_mark(predecessor, covered);
        if (cmpbep_stamp_carries(predecessor, seen)) continue;
        cmpbep_stamp_mark(predecessor, seen);
        below.emplace_back(predecessor, true);
        continue;
      }
      if (cmpbep_stamp_carries(predecessor, seen)) continue;
      cmpbep_stamp_mark(predecessor, seen);
      const bool conflicts = cmpbep_memorder_conflict(tracker, predecessor, tracker.current);
      if (conflicts) tracker.conflicts.push_back(predecessor);
      below.emplace_back(predecessor, conflicts);
    }
    // The first predecessor is walked first.
    pending.insert(pending.end(), below.rbegin(), below.rend());
  }
}

void add_by_conflicts(cmpbep_memorder& tracker, Node* node) {
  cmpbep_stamp_pool& stamps = node->block->function->node_stamps;
  const ScopedStamp seen(stamps);
  const ScopedStamp covered(stamps);
  tracker.current = node;
  std::vector<Node*> frontier;
  for (Node* earlier : tracker.frontier) {
    const bool conflicts = cmpbep_memorder_conflict(tracker, earlier, node);
    if (conflicts) {
      cmpbep_node_add_order_edge(earlier, node);
    } else {
      frontier.push_back(earlier);
    }
    cmpbep_stamp_mark(earlier, seen);
    walk_predecessors(tracker, earlier, conflicts, seen, covered);
  }
  for (Node* earlier : tracker.conflicts) {
    if (!cmpbep_stamp_carries(earlier, covered)) cmpbep_node_add_order_edge(earlier, node);
  }
  frontier.insert(frontier.begin(), node);
  tracker.frontier = std::move(frontier);
  tracker.conflicts.clear();
  tracker.current = nullptr;
}

Builder behind(Node* node) { return Builder::after(node).simplifying(cmpbep_node_simplify); }

Node* lane_swizzle(Node* node, unsigned lane) {
  if (node->type.lanes == 1) return node;
  return cmpbep_node_new_swizzle(behind(node), cmpbep_type_with_lanes(node->type, 1), Lanes{lane}, node);
}

}  // namespace

void cmpbep_memorder_init(cmpbep_memorder& tracker) { tracker = {}; }

void cmpbep_memorder_reset_chain(cmpbep_memorder& tracker) {
  tracker.chain = true;
  tracker.last = nullptr;
}

// Only a chain over every pinned node leaves the block's side effects one chain.
void cmpbep_memorder_add(cmpbep_memorder& tracker, Node* node) {
  const bool needs_order = cmpbep_access_needs_order(node);
  if (tracker.chain && needs_order) return add_after_previous(tracker, node);
  cmpbep_node_clear_order_edges(node);
  cmpbep_block_unchain_side_effects(node->block);
  if (needs_order) add_by_conflicts(tracker, node);
}

bool cmpbep_memorder_conflict(cmpbep_memorder& tracker, const Node* earlier, const Node* later) {
  if (is_ordered_texture(earlier->op)) return later->op == CMPBE_OP_DISCARD;
  if (is_ordered_texture(later->op)) return false;
  if (is_call(earlier->op) || is_call(later->op)) return true;
  if (sees_other_invocations(earlier->op) || sees_other_invocations(later->op)) return true;
  if (is_barrier(earlier->op) || is_barrier(later->op)) {
    if (is_barrier(earlier->op) && is_barrier(later->op)) return true;
    return is_barrier(earlier->op) ? barrier_conflicts(earlier, later) : barrier_conflicts(later, earlier);
  }
  if (is_blend(later->op) || later->op == CMPBE_OP_ZS_EMIT)
    return is_fragment_output(earlier->op) || is_tile_access(earlier);
  if (is_fragment_test(earlier->op)) return cmpbep_access_is_ordered(later) || cmpbep_access_is_visible_write(later);
  if (cmpbep_access_is_ordered(earlier) || cmpbep_access_is_visible_write(earlier)) {
    if (is_fragment_test(later->op)) return true;
    if (!cmpbep_opcode_accesses_memory(earlier->op)) return false;
  }
  if (is_fragment_test(later->op)) return false;
  if (is_tile_access(earlier) || is_tile_access(later)) return tile_accesses_conflict(earlier, later);
  // Image accesses through one variable, one of them a store.
  if ((cmpbep_node_in_access_set_c(earlier) || cmpbep_node_in_access_set_c(later)) &&
      cmpbep_node_in_access_set_b(earlier) && cmpbep_node_in_access_set_b(later)) {
    const Symbol* earlier_symbol = slot_symbol(earlier);
    if (!earlier_symbol) return true;
    const Symbol* later_symbol = slot_symbol(later);
    if (later_symbol && later_symbol == earlier_symbol) return true;
  }
  return accesses_conflict(tracker, earlier, later);
}

bool cmpbep_access_needs_order(const Node* node) {
  const Opcode op = node->op;
  return cmpbep_opcode_accesses_memory(op) || is_call(op) || sees_other_invocations(op) || is_barrier(op) ||
         is_fragment_output(op) || is_ordered_texture(op) || cmpbep_access_is_ordered(node);
}

bool cmpbep_access_is_ordered(const Node* node) {
  switch (node->op) {
    case CMPBE_OP_LD_TILE:
    case CMPBE_OP_ATEST:
    case CMPBE_OP_ZS_EMIT:
    case CMPBE_OP_DISCARD_UNMARKED:
    case CMPBE_OP_DISCARD: return true;
    case CMPBE_OP_ST_TILE: return cmpbep_node_get_operand(node, 2)->op == CMPBE_OP_RASTERIZER_COVERAGE;
    default: break;
  }
  if (!is_read_like(node->op) || address_space(node) != Space::Generic) return false;
  const int64_t location = generic_location(cmpbep_node_get_operand(node, 0));
  return location == kUnplacedLocation || std::ranges::find(kSpecialLocations, location) != std::end(kSpecialLocations);
}

bool cmpbep_access_is_visible_write(const Node* node) {
  if (cmpbep_opcode_is_atomic(node->op) || cmpbep_node_in_access_set_c(node)) return true;
  if (node->op != CMPBE_OP_STORE && node->op != CMPBE_OP_VOLATILE_STORE) return false;
  const Space space = address_space(node);
  return space == Space::Shared || space == Space::Global || space == Space::Buffer;
}

cmpbep_split_address cmpbep_address_decompose(const Node* address) {
  if (address->op != CMPBE_OP_IADD || !cmpbep_node_get_operand(address, 0)->type.is_pointer())
    return {address, nullptr, 0};
  const Node* base = cmpbep_node_get_operand(address, 0);
  const Node* step = cmpbep_node_get_operand(address, 1);
  if (step->is_constant()) return {base, nullptr, cmpbep_const_get_lane_sint(step)};
  if (step->op == CMPBE_OP_IADD && cmpbep_node_get_operand(step, 1)->is_constant())
    return {base, cmpbep_node_get_operand(step, 0), cmpbep_const_get_lane_sint(cmpbep_node_get_operand(step, 1))};
  return {base, step, 0};
}

Node* cmpbep_address_lane(Node* address, unsigned lane, unsigned depth) {
  if (depth <= 1 || !cmpbep_opcode_is_lane_separable(address->op)) return lane_swizzle(address, lane);
  if (address->op == CMPBE_OP_SWIZZLE || address->op == CMPBE_OP_COMBINE) {
    const Lanes& selectors = address->payload.lanes;
    if (!selectors.defined(lane)) return lane_swizzle(address, lane);
    if (address->op == CMPBE_OP_SWIZZLE)
      return cmpbep_address_lane(cmpbep_node_get_operand(address, 0), selectors[lane], depth);
    return cmpbep_address_lane(cmpbep_node_get_operand(address, selectors[lane]), lane, depth);
  }
  std::vector<Node*> operands;
  for (Node* operand : address->operands) operands.push_back(cmpbep_address_lane(operand, lane, depth - 1));
  return behind(address).node(address->op, cmpbep_type_with_lanes(address->type, 1), operands, address->payload);
}

}  // namespace quor
