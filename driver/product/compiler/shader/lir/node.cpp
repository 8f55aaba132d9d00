// The nodes of LIR: operations in static single assignment form, listed in their blocks in the order of execution.
#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "compiler/shader/lir/context.h"
#include "cutils/assert.h"

namespace quor {

using namespace lir;

namespace {

// The gap that a node appended to its block leaves behind the one before it.
constexpr uint64_t kOrderStep = uint64_t{1} << 32;
// The keys of a block that is numbered again are spread over this much, which leaves room for as many appended nodes
// again as there are nodes, and more.
constexpr uint64_t kRenumberedRange = uint64_t{1} << 62;
// An appended node whose key would pass this has the block numbered again.
constexpr uint64_t kLastAppendedKey = UINT64_MAX - kOrderStep;

void renumber(Block* block) {
  const uint64_t step = std::max(kOrderStep, kRenumberedRange / (uint64_t{block->node_count} + 1));
  uint64_t order = 0;
  for (Node* node : block->nodes()) node->order = node->is_phi() ? 0 : order += step;
}

// Where a node finds no room between its neighbours' keys, the keys of a few nodes around it are spread anew: those
// in the smallest aligned range of keys around it that is sparse enough, where a range of 2^k keys may hold at most
// (2 / kDensityBase)^k nodes. Ranges further out must be sparser, so each spreading leaves room that takes many
// insertions to fill: however the nodes come, one after one anchor, each behind the last or anywhere, the keys
// rewritten per insertion grow only with the logarithm of the block's length. Numbering the whole block anew instead
// would take time of the square of the length for a chain of nodes put at one place. A node takes the middle of the
// gap it goes into.
constexpr double kDensityBase = 1.4;
constexpr unsigned kKeyBits = 64;

constexpr std::array<uint64_t, kKeyBits> nodes_per_range() {
  std::array<uint64_t, kKeyBits> most{};
  double limit = 1;
  for (unsigned bits = 0; bits < kKeyBits; ++bits, limit *= 2 / kDensityBase) most[bits] = static_cast<uint64_t>(limit);
  return most;
}
constexpr std::array<uint64_t, kKeyBits> kNodesPerRange = nodes_per_range();

// Gives the keys around a node that has just been linked in with no room between its neighbours.
void spread_keys_around(Block* block, Node* node) {
  const uint64_t key = node->previous && !node->previous->is_phi() ? node->previous->order : 0;
  Node* first = node;
  Node* last = node;
  uint64_t count = 1;
  for (unsigned bits = 1; bits < kKeyBits; ++bits) {
    const uint64_t size = uint64_t{1} << bits;
    const uint64_t base = key & ~(size - 1);
    while (first->previous && !first->previous->is_phi() && first->previous->order >= base) {
      first = first->previous;
      ++count;
    }
    while (last->next && last->next->order - base < size) {
      last = last->next;
      ++count;
    }
    if (count > kNodesPerRange[bits] || size / (count + 1) == 0) continue;
    const uint64_t step = size / (count + 1);
    uint64_t order = base;
    for (Node* spread = first; spread != last->next; spread = spread->next) spread->order = order += step;
    return;
  }
  renumber(block);
}

// Every change of a node counts in its function; a deleted node belongs to none.
void note_edit(const Node* node) {
  if (node->block) ++node->block->function->edits;
}

// Puts the node into the block's list in front of `before`, or at the end when that is null. This and the keying
// below run for every node made, so each caller keeps its own copy rather than a call.
[[gnu::always_inline]] inline void splice(Node* node, Block* block, Node* before) {
  node->block = block;
  node->next = before;
  node->previous = before ? before->previous : block->last;
  (node->previous ? node->previous->next : block->first) = node;
  (before ? before->previous : block->last) = node;
  ++block->node_count;
  ++block->list_edits;
  ++block->function->edits;
  ++block->function->nodes_by_opcode[node->op];
}

// Keys a node that has just been put at the end of its block.
[[gnu::always_inline]] inline void key_at_end(Node* node, Block* block) {
  const uint64_t low = node->previous ? node->previous->order : 0;
  if (node->is_phi()) {
    node->order = 0;
  } else if (low <= kLastAppendedKey) {
    node->order = low + kOrderStep;
  } else {
    renumber(block);
  }
}

// Puts the node behind the block's last one, which must not be a return, and a phi only behind other phis.
void link_at_end(Node* node, Block* block) {
  splice(node, block, nullptr);
  key_at_end(node, block);
}

void link(Node* node, Block* block, Node* before) {
  if (node->is_phi()) {
    before = block->first;
    while (before && before->is_phi()) before = before->next;
  } else if (!before && block->last && block->last->op == CMPBE_OP_RETURN) {
    before = block->last;
  }
  splice(node, block, before);
  if (!before) return key_at_end(node, block);

  const uint64_t low = node->previous ? node->previous->order : 0;
  if (node->is_phi()) {
    node->order = 0;
  } else if (before->order - low > 1) {
    node->order = low + (before->order - low) / 2;
  } else {
    spread_keys_around(block, node);
  }
}

void unlink(Node* node) {
  Block* block = node->block;
  (node->previous ? node->previous->next : block->first) = node->next;
  (node->next ? node->next->previous : block->last) = node->previous;
  --block->node_count;
  ++block->list_edits;
  ++block->function->edits;
  --block->function->nodes_by_opcode[node->op];
}

cmpbep_graph& node_graph(const Node* node) { return *node->block->function->node_graph; }

void take_off_orphan_list(Node* node) {
  if (node->orphan_state != OrphanState::Listed) return;
  Function* function = node->block->function;
  (node->orphan_previous ? node->orphan_previous->orphan_next : function->first_orphan) = node->orphan_next;
  (node->orphan_next ? node->orphan_next->orphan_previous : function->last_orphan) = node->orphan_previous;
  node->orphan_previous = nullptr;
  node->orphan_next = nullptr;
  node->orphan_state = OrphanState::Kept;
}

UseSlot& slot_of(cmpbep_edge* use) { return cmpbep_use_operand_index(use); }

void add_use(Node* value, Node* user, unsigned index) {
  note_edit(user);
  cmpbep_edge* use = cmpbep_graph_edge_new(node_graph(user), value, user, kUseKind);
  if (!use) throw std::bad_alloc();
  slot_of(use) = index;
  take_off_orphan_list(value);
}

// The record of the user's operand `index`.
cmpbep_edge* find_use(const Node* user, unsigned index) {
  cmpbep_edge* use = user->first_edge(kUseKind, GraphDirection::Incoming);
  while (slot_of(use) != index) use = use->next_incoming;
  return use;
}

// Brings a value, with its operands and the side effects that must precede it, in front of a user in the same block:
// each goes once what it needs lies in front of the user. A chain of operands can be as long as its block, so the walk
// keeps its own stack.
void hoist_before(Node* user, Node* value) {
  const auto must_move = [&](const Node* node) {
    return node->block == user->block && !user->is_phi() && node->order > user->order;
  };
  if (!must_move(value)) return;
  // Each node that is to go, with the number of its operands looked at, then its ordering predecessors still to see.
  struct Hoisted {
    Node* node;
    size_t operands_seen;
    EdgeEnds<Node>::Iterator earlier;
  };
  std::vector<Hoisted> pending{{value, 0, value->order_predecessors().begin()}};
  while (!pending.empty()) {
    Hoisted& top = pending.back();
    Node* needed = nullptr;
    if (top.operands_seen < top.node->operands.size()) {
      needed = top.node->operands[top.operands_seen++];
    } else if (top.earlier.edge) {
      needed = *top.earlier;
      ++top.earlier;
    } else {
      cmpbep_node_move_before(user, top.node);
      pending.pop_back();
      continue;
    }
    if (must_move(needed)) pending.push_back({needed, 0, needed->order_predecessors().begin()});
  }
}

// The first of the node's users and ordering successors in its block that lies before it, or null.
Node* first_user_before(const Node* node) {
  Node* first = nullptr;
  const auto consider = [&](Node* user) {
    if (user->block != node->block || user->is_phi() || user->op == CMPBE_OP_TERMINATOR) return;
    if (user->order < node->order && (!first || user->order < first->order)) first = user;
  };
  for (Node* user : node->users()) consider(user);
  for (Node* later : node->order_successors()) consider(later);
  return first;
}

// The last of the node's operands (phis aside) and ordering predecessors in its block that lies after it, or null.
Node* last_operand_after(const Node* node) {
  Node* last = nullptr;
  const auto consider = [&](Node* operand) {
    if (operand->block != node->block || operand->is_phi()) return;
    if (operand->order > node->order && (!last || operand->order > last->order)) last = operand;
  };
  for (Node* operand : node->operands) consider(operand);
  for (Node* earlier : node->order_predecessors()) consider(earlier);
  return last;
}

// A node that comes to use a value lying behind it in its block moves behind that value, with what must follow it. A
// side effect that is not ordered yet is being built at its place, which is its place among the block's side effects:
// moving it would carry it past those that lie between, so the value comes up in front of it instead.
void follow_operands(Node* user) {
  if (user->is_phi()) return;
  Node* last = last_operand_after(user);
  if (!last) return;
  if (!user->pinned && cmpbep_node_has_side_effect(user)) return hoist_before(user, last);
  cmpbep_node_move_after(last, user);
}

Node*& last_side_effect_slot(Block* block) { return block->context().module->last_side_effect[block]; }

// The nearest pinned node before or after this one in its block, or null.
Node* nearest_pinned(Node* node, Node* Node::*step) {
  do node = node->*step;
  while (node && !node->pinned);
  return node;
}

// Whether a pinned node of the block that lies before `place` follows `node`.
bool followed_before(const Node* node, const Node* place) {
  return std::ranges::any_of(node->order_successors(), [&](const Node* later) {
    return later->block == node->block && later->order < place->order;
  });
}

// Whether a pinned node of the block that lies after `place` precedes `node`.
bool preceded_after(const Node* node, const Node* place) {
  return std::ranges::any_of(node->order_predecessors(), [&](const Node* earlier) {
    return earlier->block == node->block && earlier->order > place->order;
  });
}

// Orders a pinned node behind every earlier pinned node of its block that nothing before its place follows. In a
// block whose side effects are one chain that is the nearest one, so the walk stops there.
void follow_open_side_effects(Node* node) {
  const bool chained = node->block->side_effects_chained;
  for (Node* earlier = node->previous; earlier; earlier = earlier->previous) {
    if (!earlier->pinned) continue;
    if (!followed_before(earlier, node) && !cmpbep_node_has_order_edge(earlier, node)) {
      cmpbep_node_add_order_edge(earlier, node);
    }
    if (chained) return;
  }
}

// Joins a pinned node to its block's order at its place: it follows the side effects before it that nothing there
// follows, and precedes every later pinned node that nothing after its place precedes; with none after it, it is the
// block's last side effect. In a chained block those are the nearest pinned node on each side.
void join_chain_in_place(Node* node) {
  follow_open_side_effects(node);
  const bool chained = node->block->side_effects_chained;
  bool has_later = false;
  for (Node* later = node->next; later; later = later->next) {
    if (!later->pinned) continue;
    has_later = true;
    if (!preceded_after(later, node) && !cmpbep_node_has_order_edge(node, later)) {
      cmpbep_node_add_order_edge(node, later);
    }
    if (chained) break;
  }
  if (!has_later) last_side_effect_slot(node->block) = node;
}

// A pinned node that leaves its block, or the chain, hands the block's last side effect back to the pinned node before
// it there. In a chained block that is the latest of the side effects it followed. Where the order was redrawn, the
// block may be left with several, and the entry goes until the next side effect at the end has followed them all.
void forget_last_side_effect(Node* node) {
  auto& last = node->context().module->last_side_effect;
  const auto entry = last.find(node->block);
  if (entry == last.end() || entry->second != node) return;
  Node* earlier = node->block->side_effects_chained ? nearest_pinned(node, &Node::previous) : nullptr;
  if (earlier) {
    entry->second = earlier;
  } else {
    last.erase(entry);
  }
}

void remove_order_edges(Node* node) {
  note_edit(node);
  cmpbep_graph& graph = node_graph(node);
  cmpbep_graph_remove_edges(graph, node, GraphDirection::Incoming, graph_kind_bit(kOrderKind));
  cmpbep_graph_remove_edges(graph, node, GraphDirection::Outgoing, graph_kind_bit(kOrderKind));
}

// Takes the node out of the ordering chain without loosening the chain.
void leave_chain(Node* node) {
  if (!node->pinned && node->order_predecessors().empty() && node->order_successors().empty()) return;
  cmpbep_node_bypass_ordering(node);
  forget_last_side_effect(node);
  remove_order_edges(node);
}

Node* take_record(Function& function) {
  Node*& free_nodes = function.context->module->free_nodes;
  if (!free_nodes) {
    Node* node = cmpbep_graph_node_new<Node>(*function.node_graph);
    if (!node) throw std::bad_alloc();
    return node;
  }
  Node* node = std::exchange(free_nodes, free_nodes->previous);
  cmpbep_graph_renumber(*function.node_graph, node);
  node->pinned = false;
  node->payload = {};
  // Records go from function to function, whose stamps have nothing to do with each other.
  node->stamps = {};
  node->orphan_state = OrphanState::Kept;
  node->live_lanes = 0;
  return node;
}

}  // namespace

Node* cmpbep_node_alloc(Block* block, Node* before, Opcode op, Type type) {
  Node* node = take_record(*block->function);
  node->op = op;
  node->type = type;
  if (op == CMPBE_OP_TERMINATOR) {
    node->block = block;
    node->order = UINT64_MAX;
    node->orphan_state = OrphanState::Anchor;
    note_edit(node);
  } else {
    link(node, block, before);
    cmpbep_node_list_orphan(node);
  }
  return node;
}

Node* cmpbep_node_append_copy(Block* block, const Node* original) {
  QUOR_ASSERT(original->op != CMPBE_OP_TERMINATOR && original->op != CMPBE_OP_RETURN);
  QUOR_ASSERT(!block->last || (block->last->op != CMPBE_OP_RETURN && (!original->is_phi() || block->last->is_phi())));
  Node* node = take_record(*block->function);
  node->op = original->op;
  node->type = original->type;
  node->payload = original->payload;
  node->pinned = original->pinned;
  link_at_end(node, block);
  cmpbep_node_list_orphan(node);
  return node;
}

void cmpbep_node_set_opcode(Node* node, Opcode op) {
  QUOR_ASSERT(node->block && node->op != CMPBE_OP_TERMINATOR && op != CMPBE_OP_TERMINATOR);
  auto& counts = node->block->function->nodes_by_opcode;
  --counts[node->op];
  ++counts[op];
  node->op = op;
  note_edit(node);
}

void cmpbep_node_set_type(Node* node, Type type) {
  node->type = type;
  note_edit(node);
}

void cmpbep_node_set_payload(Node* node, const Payload& payload) {
  node->payload = payload;
  note_edit(node);
}

void cmpbep_node_list_orphan(Node* node) {
  if (!cmpbep_node_is_droppable(node)) return;
  Function* function = node->block->function;
  node->orphan_previous = function->last_orphan;
  node->orphan_next = nullptr;
  (function->last_orphan ? function->last_orphan->orphan_next : function->first_orphan) = node;
  function->last_orphan = node;
  node->orphan_state = OrphanState::Listed;
}

Node* cmpbep_node_update_orphan(Node* node) {
  if (node->orphan_state == OrphanState::Anchor) return node;
  const bool belongs = !node->first_use() && cmpbep_node_is_droppable(node);
  if (node->orphan_state == OrphanState::Listed && !belongs) take_off_orphan_list(node);
  if (node->orphan_state == OrphanState::Kept && belongs) cmpbep_node_list_orphan(node);
  return node;
}

void cmpbep_node_set_operand(Node* user, unsigned index, Node* value) {
  QUOR_ASSERT(index == user->operands.size());
  add_use(value, user, index);
  user->operands.push_back(user->context().arena, value);
  follow_operands(user);
}

void cmpbep_node_append_operand(Node* user, Node* value) {
  QUOR_ASSERT(value->block != user->block || user->is_phi() || value->order < user->order);
  add_use(value, user, user->operands.size());
  user->operands.push_back(user->context().arena, value);
}

void cmpbep_node_replace_operand(Node* user, unsigned index, Node* value) {
  QUOR_ASSERT(index < user->operands.size());
  cmpbep_use_set_operand(find_use(user, index), value);
}

void cmpbep_use_set_operand(cmpbep_edge* use, Node* value) {
  auto* user = static_cast<Node*>(use->target);
  auto* former = static_cast<Node*>(use->source);
  note_edit(user);
  cmpbep_graph_edge_set_end(use, EdgeEnd::Source, value);
  take_off_orphan_list(value);
  cmpbep_node_update_orphan(former);
  user->operands[slot_of(use)] = value;
  hoist_before(user, value);
}

void cmpbep_node_swap_operands(Node* node) {
  cmpbep_edge* first = find_use(node, 0);
  cmpbep_edge* second = find_use(node, 1);
  std::swap(slot_of(first), slot_of(second));
  std::swap(node->operands[0], node->operands[1]);
  note_edit(node);
}

void cmpbep_use_remove(cmpbep_edge* use) {
  note_edit(static_cast<Node*>(use->target));
  cmpbep_graph_edge_remove(use);
  cmpbep_node_update_orphan(static_cast<Node*>(use->source));
}

void cmpbep_node_clear_operands(Node* node) {
  while (cmpbep_edge* use = node->first_edge(kUseKind, GraphDirection::Incoming)) cmpbep_use_remove(use);
  node->operands.clear();
  node->incoming.clear();
}

void cmpbep_node_replace_uses(Node* old_node, Node* replacement) {
  if (old_node == replacement) return;
  cmpbep_edge* const first_moved = old_node->first_use();
  if (!first_moved) return;
  note_edit(old_node);
  for (cmpbep_edge* use = first_moved; use; use = use->next_outgoing) {
    auto* user = static_cast<Node*>(use->target);
    user->operands[slot_of(use)] = replacement;
    hoist_before(user, replacement);
  }
  cmpbep_graph_move_uses(node_graph(replacement), old_node, replacement, kUseKind);
  take_off_orphan_list(replacement);
  cmpbep_node_update_orphan(old_node);
}

void cmpbep_node_delete(Node* node) {
  note_edit(node);
  if (node->op != CMPBE_OP_TERMINATOR) leave_chain(node);
  cmpbep_node_clear_operands(node);
  QUOR_ASSERT(!node->first_use());
  take_off_orphan_list(node);
  Node*& deleted_nodes = node->context().module->deleted_nodes;
  if (node->op != CMPBE_OP_TERMINATOR) unlink(node);
  node->block = nullptr;
  node->previous = std::exchange(deleted_nodes, node);
}

void cmpbep_node_delete_if_dead(Node* root) {
  const auto is_dead = [](const Node* node) {
    return node->block && !node->first_use() && cmpbep_node_is_droppable(node);
  };
  if (!is_dead(root)) return;
  std::vector<Node*> pending{root};
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    if (!is_dead(node)) continue;
    pending.insert(pending.end(), node->operands.begin(), node->operands.end());
    cmpbep_node_delete(node);
  }
}

void cmpbep_node_replace(Node* old_node, Node* replacement) {
  cmpbep_node_replace_uses(old_node, replacement);
  cmpbep_node_delete(old_node);
}

namespace {

// A node that goes to another function's block goes to that function's orphan list too.
void move(Node* node, Block* block, Node* before) {
  const bool changes_list = node->orphan_state == OrphanState::Listed && block->function != node->block->function;
  if (changes_list) take_off_orphan_list(node);
  unlink(node);
  link(node, block, before);
  if (changes_list) cmpbep_node_list_orphan(node);
}

}  // namespace

void cmpbep_node_move_before(Node* anchor, Node* node) { move(node, anchor->block, anchor); }

void cmpbep_node_move_after(Node* anchor, Node* node) {
  QUOR_ASSERT(anchor->block == node->block && !anchor->is_phi() && !node->is_phi());
  // Each node that has moved, with the next of its users, then of its ordering successors, to look at. A chain of
  // users can be as long as its block, so the walk keeps its own stack.
  struct Moved {
    Node* node;
    EdgeEnds<Node>::Iterator later;
    bool at_successors;
  };
  std::vector<Moved> moved;
  const auto place = [&](Node* earlier, Node* later) {
    unlink(later);
    link(later, earlier->block, earlier->next);
    moved.push_back({later, later->users().begin(), false});
  };
  place(anchor, node);
  while (!moved.empty()) {
    Moved& top = moved.back();
    if (!top.later.edge) {
      if (top.at_successors)
        moved.pop_back();
      else
        top = {top.node, top.node->order_successors().begin(), true};
      continue;
    }
    Node* earlier = top.node;
    Node* later = *top.later;
    ++top.later;
    if (later->block == earlier->block && !later->is_phi() && later->op != CMPBE_OP_TERMINATOR &&
        later->order < earlier->order) {
      place(earlier, later);
    }
  }
}

void cmpbep_node_move_to_block_end(Node* node, Block* block) {
  if (!node->pinned) return move(node, block, nullptr);
  forget_last_side_effect(node);
  move(node, block, nullptr);
  if (Node* user = first_user_before(node)) {
    // Something in the block must come after it, so it stays in front of that and joins the chain there; following
    // the block's last side effect as well would close a loop.
    hoist_before(user, node);
    return join_chain_in_place(node);
  }
  Node*& last = last_side_effect_slot(block);
  if (last && last != node && last->block == block) {
    if (!cmpbep_node_has_order_edge(last, node)) cmpbep_node_add_order_edge(last, node);
  } else if (!block->side_effects_chained) {
    follow_open_side_effects(node);
  }
  last = node;
}

namespace {

// Whether the nodes from `first` on keep their order and places at the end of another block, each appended in turn:
// a phi goes to the front, a node after a return goes in front of it, and a pinned node that a node in front of it
// uses or follows is hoisted there.
bool keeps_places_when_appended(const Node* first) {
  for (const Node* node = first; node; node = node->next) {
    if (node->is_phi() || (node->op == CMPBE_OP_RETURN && node->next)) return false;
    if (node->pinned && first_user_before(node)) return false;
  }
  return true;
}

}  // namespace

void cmpbep_nodes_move_to_new_block(Node* first, Block* block) {
  QUOR_ASSERT(!block->first && block->function == first->block->function && block->side_effects_chained);
  if (!keeps_places_when_appended(first)) {
    while (first) cmpbep_node_move_to_block_end(std::exchange(first, first->next), block);
    return;
  }
  Block* from = first->block;
  auto& last_side_effects = block->context().module->last_side_effect;
  const auto from_last = last_side_effects.find(from);
  bool takes_last_side_effect = false;
  Node* last_pinned = nullptr;
  uint64_t moved = 0;
  for (Node* node = first; node; node = node->next) {
    ++moved;
    if (!node->pinned) continue;
    last_pinned = node;
    takes_last_side_effect |= from_last != last_side_effects.end() && from_last->second == node;
  }
  // The block's last side effect goes back to the pinned node in front of those that leave, as it does when the node
  // that it names leaves alone.
  if (takes_last_side_effect) {
    Node* kept = from->side_effects_chained && first->previous ? first->previous : nullptr;
    while (kept && !kept->pinned) kept = kept->previous;
    if (kept) {
      from_last->second = kept;
    } else {
      last_side_effects.erase(from_last);
    }
  }
  // One list cut and joined again: the counts move as the nodes' moves one by one would have moved them.
  block->first = first;
  block->last = from->last;
  from->last = first->previous;
  (first->previous ? first->previous->next : from->first) = nullptr;
  first->previous = nullptr;
  from->node_count -= moved;
  block->node_count = moved;
  from->list_edits += moved;
  block->list_edits += moved;
  from->function->edits += 2 * moved;
  uint64_t order = 0;
  for (Node* node = first; node; node = node->next) {
    node->block = block;
    node->order = order += kOrderStep;
  }
  if (!last_pinned) return;
  Node* earlier = nullptr;
  for (Node* node = first; node; node = node->next) {
    if (!node->pinned) continue;
    if (earlier && !cmpbep_node_has_order_edge(earlier, node)) cmpbep_node_add_order_edge(earlier, node);
    earlier = node;
  }
  last_side_effect_slot(block) = last_pinned;
}

void cmpbep_block_unchain_side_effects(Block* block) {
  block->side_effects_chained = false;
  ++block->function->edits;
  block->context().module->last_side_effect.erase(block);
}

cmpbep_edge* cmpbep_node_add_order_edge(Node* earlier, Node* later) {
  cmpbep_edge* edge = cmpbep_graph_edge_new(node_graph(later), earlier, later, kOrderKind);
  if (!edge) throw std::bad_alloc();
  note_edit(later);
  hoist_before(later, earlier);
  return edge;
}

bool cmpbep_node_has_order_edge(const Node* earlier, const Node* later) {
  return std::ranges::find(earlier->order_successors(), later) != earlier->order_successors().end();
}

void cmpbep_node_remove_order_edge(cmpbep_edge* edge) {
  note_edit(static_cast<Node*>(edge->target));
  cmpbep_graph_edge_remove(edge);
}

void cmpbep_node_bypass_ordering(Node* node) {
  for (Node* earlier : node->order_predecessors()) {
    for (Node* later : node->order_successors()) {
      if (!cmpbep_node_has_order_edge(earlier, later)) cmpbep_node_add_order_edge(earlier, later);
    }
  }
}

void cmpbep_node_clear_order_edges(Node* node) { remove_order_edges(node); }

void cmpbep_node_pin_at_end(Node* node, Block* block) {
  node->pinned = true;
  note_edit(node);
  cmpbep_node_move_to_block_end(node, block);
  cmpbep_node_update_orphan(node);
}

Node* cmpbep_node_pin_in_place(Node* node) {
  node->pinned = true;
  note_edit(node);
  join_chain_in_place(node);
  return cmpbep_node_update_orphan(node);
}

void cmpbep_node_unpin(Node* node) {
  leave_chain(node);
  node->pinned = false;
  note_edit(node);
  cmpbep_node_update_orphan(node);
}

bool cmpbep_node_same_order_preds(const Node* a, const Node* b) {
  const auto covered = [&](const Node* x, const Node* y) {
    const EdgeEnds<Node> others = y->order_predecessors();
    return std::ranges::all_of(x->order_predecessors(), [&](const Node* earlier) {
      return earlier == a || earlier == b || std::ranges::find(others, earlier) != others.end();
    });
  };
  return covered(a, b) && covered(b, a);
}

bool cmpbep_node_has_side_effect(const Node* node) {
  if (cmpbep_node_is_op157_to_162(node)) return node->payload.texture.needs_quad;
  if (!cmpbep_opcode_accesses_memory(node->op)) {
    return !cmpbep_node_is_free_of_side_effects(node) || has_trait(node->op, trait::Ordered);
  }

  const Space space = node->operands.empty() ? Space{} : cmpbep_node_get_operand(node, 0)->type.space;
  switch (family_of(node->op)) {
    case CMPBE_OP_INPUT_LOAD_F: return space > Space::Varying;
    case CMPBE_OP_INPUT_LOAD_INDEXED_F: {
      // A tessellation control shader reads back its own outputs.
      const ShaderKind kind = node->context().kind();
      return kind == ShaderKind::Compute || (kind == ShaderKind::TessControl && space == Space::Varying);
    }
    case CMPBE_OP_LOAD: return space != Space::Constant && space != Space::Uniform;
    case CMPBE_OP_VARYING_LOAD_F:
    case CMPBE_OP_UNIFORM_LOAD: return false;
    default: return true;
  }
}

Symbol* cmpbep_node_root_symbol(const Node* address) {
  while (info(address->op).payload != PayloadKind::Symbol) {
    if (cmpbep_node_num_operands(address) == 0) return nullptr;
    address = cmpbep_node_get_operand(address, 0);
  }
  return address->payload.symbol;
}

void cmpbep_phi_add_incoming(Node* phi, Node* value, Block* predecessor) {
  phi->incoming.push_back(phi->context().arena, predecessor);
  cmpbep_node_set_operand(phi, phi->operands.size(), value);
}

void cmpbep_phi_remove_incoming(Node* phi, const Block* predecessor) {
  const auto entry = std::ranges::find(phi->incoming, predecessor);
  if (entry == phi->incoming.end()) return;
  const auto index = static_cast<UseSlot>(entry - phi->incoming.begin());
  cmpbep_use_remove(find_use(phi, index));
  // The operands behind it move up by one.
  for (cmpbep_edge* use = phi->first_edge(kUseKind, GraphDirection::Incoming); use; use = use->next_incoming) {
    if (slot_of(use) > index) --slot_of(use);
  }
  phi->operands.erase(phi->operands.begin() + index);
  phi->incoming.erase(entry);
}

void cmpbep_phi_remove_incoming_blocks(Node* phi, std::span<const Block* const> predecessors) {
  if (predecessors.empty()) return;
  if (predecessors.size() == 1) return cmpbep_phi_remove_incoming(phi, predecessors.front());
  // How many more entries each block loses.
  std::unordered_map<const Block*, unsigned> losses;
  for (const Block* predecessor : predecessors) ++losses[predecessor];
  // The place of each entry once the list is closed up, or kRemovedEntry.
  constexpr UseSlot kRemovedEntry = ~UseSlot{0};
  const size_t count = phi->incoming.size();
  std::vector<UseSlot> places(count);
  size_t kept = 0;
  for (size_t entry = 0; entry < count; ++entry) {
    const auto loss = losses.find(phi->incoming[entry]);
    if (loss != losses.end() && loss->second != 0) {
      --loss->second;
      places[entry] = kRemovedEntry;
      continue;
    }
    places[entry] = kept;
    phi->incoming[kept] = phi->incoming[entry];
    phi->operands[kept] = phi->operands[entry];
    ++kept;
  }
  if (kept == count) return;
  // Removing a use unlinks it from the list being walked, so the uses go once the walk is over.
  std::vector<cmpbep_edge*> removed;
  removed.reserve(count - kept);
  for (cmpbep_edge* use = phi->first_edge(kUseKind, GraphDirection::Incoming); use; use = use->next_incoming) {
    const UseSlot place = places[slot_of(use)];
    if (place == kRemovedEntry) {
      removed.push_back(use);
    } else {
      slot_of(use) = place;
    }
  }
  for (cmpbep_edge* use : removed) cmpbep_use_remove(use);
  phi->operands.truncate(kept);
  phi->incoming.truncate(kept);
}

void cmpbep_phi_set_incoming_block(Node* phi, size_t entry, Block* predecessor) {
  phi->incoming[entry] = predecessor;
  note_edit(phi);
}

Node* cmpbep_phi_incoming_value(const Node* phi, const Block* predecessor) {
  const auto entry = std::ranges::find(phi->incoming, predecessor);
  return entry == phi->incoming.end() ? nullptr : cmpbep_node_get_operand(phi, entry - phi->incoming.begin());
}

}  // namespace quor
