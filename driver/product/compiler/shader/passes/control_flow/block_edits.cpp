// Edits of blocks that the control-flow passes share: speculation, moving and merging.
#include "compiler/shader/passes/control_flow/block_edits.h"

#include <algorithm>

#include "compiler/shader/passes/memory/memory_order.h"

namespace quor {

using namespace lir;

namespace {

bool can_speculate(const Node* node) {
  // A load or a division may be what the branch is there to prevent.
  if (node->op == CMPBE_OP_UNIFORM_LOAD) return cmpbep_node_get_operand(node, 1)->operands.empty();
  if (node->op == CMPBE_OP_SDIV || node->op == CMPBE_OP_UDIV) return false;
  if (family_of(node->op) == CMPBE_OP_VARYING_LOAD_F)
    return cmpbep_node_get_operand(node, 0)->op == CMPBE_OP_SYMBOL_REF;
  return !node->pinned && !cmpbep_opcode_accesses_memory(node->op) && !cmpbep_opcode_is_texture(node->op);
}

// These can convert their result at no cost.
bool converts_for_free(Opcode op) {
  constexpr Opcode kOperations[] = {CMPBE_OP_IADD, CMPBE_OP_FNEG,     CMPBE_OP_IMUL,     CMPBE_OP_INEG,
                                    CMPBE_OP_AND,  CMPBE_OP_ANDN,     CMPBE_OP_NAND,     CMPBE_OP_NOR,
                                    CMPBE_OP_OR,   CMPBE_OP_ORN,      CMPBE_OP_XNOR,     CMPBE_OP_XOR,
                                    CMPBE_OP_SMAX, CMPBE_OP_SMIN,     CMPBE_OP_UMAX,     CMPBE_OP_UMIN,
                                    CMPBE_OP_FABS, CMPBE_OP_FMAX_NUM, CMPBE_OP_FMIN_NUM, CMPBE_OP_BITSELECT};
  return cmpbep_opcode_is_comparison(op) || std::ranges::find(kOperations, op) != std::end(kOperations);
}

unsigned own_weight(const Node* node) {
  constexpr unsigned kUnaryWeight = 3;
  constexpr unsigned kBinaryWeight = 2;
  constexpr unsigned kOtherWeight = 1;
  if (cmpbep_opcode_is_conversion(node->op) && converts_for_free(cmpbep_node_get_operand(node, 0)->op)) return 0;
  switch (node->operands.size()) {
    case 1: return kUnaryWeight;
    case 2: return kBinaryWeight;
    default: return kOtherWeight;
  }
}

// A phi with no more entries than this is searched from the start.
constexpr size_t kFewEntries = 16;

}  // namespace

std::optional<size_t> PhiEntries::find(const Node* phi, const Block* predecessor) {
  if (phi->incoming.size() <= kFewEntries) {
    const auto entry = std::ranges::find(phi->incoming, predecessor);
    return entry == phi->incoming.end() ? std::nullopt : std::optional<size_t>(entry - phi->incoming.begin());
  }
  const auto noted = noted_.find(phi);
  const bool was_noted = noted != noted_.end();
  Places& places = was_noted ? noted->second : note(phi);
  if (const auto place = places.find(predecessor); place != places.end()) {
    // Removals only move an entry forward, so it lies at or in front of its noted place.
    for (size_t entry = std::min(place->second + 1, phi->incoming.size()); entry-- > 0;) {
      if (phi->incoming[entry] == predecessor) return place->second = entry;
    }
  }
  if (!was_noted) return std::nullopt;
  note(phi);
  const auto place = places.find(predecessor);
  return place == places.end() ? std::nullopt : std::optional<size_t>(place->second);
}

Node* PhiEntries::value(const Node* phi, const Block* predecessor) {
  const std::optional<size_t> entry = find(phi, predecessor);
  return entry ? cmpbep_node_get_operand(phi, *entry) : nullptr;
}

PhiEntries::Places& PhiEntries::note(const Node* phi) {
  Places& places = noted_[phi];
  places.clear();
  // The first entry for a predecessor is the one noted, as a walk from the start would find it.
  for (size_t entry = phi->incoming.size(); entry-- > 0;) places[phi->incoming[entry]] = entry;
  return places;
}

void remove_trivial_phis(Block* block) {
  for (Node* phi : block->phis()) {
    const auto is_own = [&](const Node* value) { return value == phi; };
    const auto first = std::ranges::find_if_not(phi->operands, is_own);
    const bool is_undefined = std::ranges::all_of(
        phi->operands, [&](Node* value) { return is_own(value) || value->op == CMPBE_OP_UNDEFINED; });
    if (is_undefined) {
      cmpbep_node_replace(phi, cmpbep_node_new0(Builder::at_start(block), CMPBE_OP_UNDEFINED, phi->type));
    } else if (std::ranges::all_of(phi->operands, [&](Node* value) { return is_own(value) || value == *first; })) {
      cmpbep_node_replace(phi, *first);
    }
  }
}

void move_nodes(Block* from, Block* to) {
  for (Node* node : from->nodes()) {
    if (!node->is_phi()) cmpbep_node_move_to_block_end(node, to);
  }
}

void rebuild_memory_order(Block* block, bool chain) {
  cmpbep_memorder tracker;
  cmpbep_memorder_init(tracker);
  if (chain) cmpbep_memorder_reset_chain(tracker);
  for (Node* node : cmpbep_block_node_array(block)) {
    if (node->pinned) cmpbep_memorder_add(tracker, node);
  }
}

void absorb_successor(Block* block, BlockRemoval* removal) {
  Block* successor = block->successors()[0];
  remove_trivial_phis(successor);
  move_nodes(successor, block);
  cmpbep_block_move_terminator(successor, block);
  if (removal) return removal->remove(successor);
  cmpbep_block_remove(successor);
}

void keep_only_successor(Block* block, Block* kept) {
  Block* dropped = kept == block->if_true() ? block->if_false() : block->if_true();
  cmpbep_edge_remove_phi_operands(block, dropped);
  Builder(block).jump(kept);
}

bool can_speculate(const Block* block) {
  for (const Node* node : block->nodes()) {
    if (!can_speculate(node)) return false;
  }
  return true;
}

Node* cmpbep_bool_reduce(const Builder& b, Node* booleans, bool any) {
  return b.node(any ? CMPBE_OP_IEQ_ANY : CMPBE_OP_IEQ_ALL, cmpbep_type_with_lanes(booleans->type, 1),
                {booleans, cmpbep_const_bool_splat(b, booleans->type, true)}, Condition::Equal);
}

unsigned cmpbep_expr_weight(std::span<Node* const> values, const Block* block) {
  const ScopedStamp seen(block->function->node_stamps);
  std::vector<Node*> pending(values.begin(), values.end());
  unsigned weight = 0;
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    if (node->block != block || cmpbep_stamp_carries(node, seen)) continue;
    cmpbep_stamp_mark(node, seen);
    weight += node->is_phi() ? 1 : own_weight(node);
    if (!node->is_phi()) pending.insert(pending.end(), node->operands.begin(), node->operands.end());
  }
  return weight;
}

}  // namespace quor
