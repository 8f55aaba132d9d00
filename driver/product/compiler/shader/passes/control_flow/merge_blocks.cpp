// Two passes that leave fewer blocks. One makes a chain of blocks into one. The other removes a cheap block in front
// of a join, so that its predecessors go there directly:
//
//   a: branch c, e, b                a: x = 1; branch c, d, b
//   e: x = 1; jump d          =>
//   d: phi x from e, ...             d: phi x from a, ...

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/passes/control_flow/block_edits.h"
#include "compiler/shader/passes/passes.h"

namespace quor {

using namespace lir;

namespace {

constexpr unsigned kMaxJoinWeight = 3;

bool is_loop_header(const Block* block) {
  return std::ranges::any_of(block->predecessors(),
                             [&](const Block* other) { return other->postorder <= block->postorder; });
}

// The block's nodes will move up to its dominator, and its phis into those of the join.
bool nodes_can_leave(const Block* block, const Block* join, PhiEntries& entries) {
  for (const Node* node : block->nodes()) {
    const auto is_join_entry = [&](const Node* user) { return user->block == join && user->is_phi(); };
    if (node->is_phi() ? !std::ranges::all_of(node->users(), is_join_entry)
                       : block->predecessors().has_at_least(2) && !node->operands.empty()) {
      return false;
    }
  }
  std::vector<Node*> values;
  for (const Node* phi : join->phis()) values.push_back(entries.value(phi, block));
  return can_speculate(block) && cmpbep_expr_weight(values, block) <= kMaxJoinWeight;
}

// Bypassing a block gives its join predecessors that come before it, so no block becomes a loop header.
using LoopHeaders = std::unordered_set<const Block*>;

LoopHeaders find_loop_headers(std::span<Block* const> blocks) {
  LoopHeaders headers;
  for (const Block* block : blocks) {
    if (is_loop_header(block)) headers.insert(block);
  }
  return headers;
}

bool can_bypass(const Block* block, const LoopHeaders& loop_headers, PhiEntries& entries) {
  const Block* dominator = cmpbep_block_get_idom(block);
  if (!dominator || !block->successors().has_size(1)) return false;
  const Block* join = block->successors()[0];
  if (!join->predecessors().has_at_least(2) || loop_headers.contains(join) || loop_headers.contains(block))
    return false;
  // Asked of the predecessor's successors, which are at most two, rather than of the join's predecessors, which may
  // be thousands.
  const auto also_precedes_join = [&](const Block* other) { return std::ranges::count(other->successors(), join) > 0; };
  if (join->first && join->first->is_phi() && std::ranges::any_of(block->predecessors(), also_precedes_join))
    return false;
  return block->node_count + dominator->node_count <= max_block_nodes(block->context()) &&
         nodes_can_leave(block, join, entries);
}

// Bypassed blocks that their joins still have entries for, by join. They go when the walk reaches the join, which
// comes after all its predecessors, together: the join's phis then lose the entries of all of them in one walk.
using LeftBlocks = std::unordered_map<const Block*, std::vector<Block*>>;

void remove_left_blocks(LeftBlocks& left, const Block* join, BlockRemoval& removal) {
  const auto blocks = left.find(join);
  if (blocks == left.end()) return;
  removal.remove(blocks->second);
  left.erase(blocks);
}

// The join's entry for the block passes to the block's first predecessor where the value stays the same. Taking it
// out and adding another would shift and renumber every entry behind it: thousands, for each of the thousands of cases
// of a switch that meet in one join. Where it cannot pass, the block stays in `left`, with no predecessors, until the
// walk reaches the join.
void bypass(Block* block, PhiEntries& entries, BlockRemoval& removal, LeftBlocks& left) {
  Block* join = block->successors()[0];
  move_nodes(block, cmpbep_block_get_idom(block));
  std::vector<std::pair<Node*, size_t>> own_entries;  // Each phi's entry for the block.
  for (Node* phi : join->phis()) own_entries.emplace_back(phi, *entries.find(phi, block));
  bool entries_stay = false;  // Whether an entry for the block is left at the join.
  for (bool first = true; !block->predecessors().empty(); first = false) {
    Block* predecessor = block->predecessors().back();
    for (auto [phi, entry] : own_entries) {
      Node* value = cmpbep_node_get_operand(phi, entry);
      Node* passed = value->block == block ? cmpbep_phi_incoming_value(value, predecessor) : value;
      if (first && passed == value) {
        cmpbep_phi_set_incoming_block(phi, entry, predecessor);
      } else {
        entries_stay |= first;
        cmpbep_phi_add_incoming(phi, passed, predecessor);
      }
    }
    if (std::ranges::count(predecessor->successors(), join)) {
      Builder(predecessor).jump(join);
    } else {
      cmpbep_block_replace_successor(predecessor, block, join);
    }
  }
  if (entries_stay) return left[join].push_back(block);
  // Leaving the join's phis alone where no entry names the block spares a walk over each of them.
  cmpbep_edge_remove(block, join);
  removal.remove(block);
}

}  // namespace

bool optimize_basic_block_sequences(cmpbep_pass_context& pass) {
  if (cmpbep_pass_function_is_single_block(pass)) return true;
  const uint64_t limit = max_block_nodes(pass.context);
  BlockRemoval removal(pass.function);
  cmpbep_block_iter blocks;
  cmpbep_block_iter_init_rpo(pass.function, blocks);
  while (Block* block = cmpbep_block_iter_next(blocks)) {
    bool absorbed = false;
    while (block->function && block->successors().has_size(1)) {
      const Block* next = block->successors()[0];
      if (next == block || !next->predecessors().has_size(1) || block->node_count + next->node_count > limit) break;
      absorb_successor(block, &removal);
      absorbed = true;
    }
    if (absorbed) rebuild_memory_order(block);
  }
  return true;
}

bool optimize_basic_block_joins(cmpbep_pass_context& pass) {
  if (cmpbep_pass_function_is_single_block(pass)) return true;
  // A bypassed block dominates no other, so the dominators stay true throughout.
  cmpbep_function_compute_dominators(pass.function);
  cmpbep_block_iter blocks;
  cmpbep_block_iter_init_rpo(pass.function, blocks);
  const LoopHeaders loop_headers = find_loop_headers(blocks.blocks);
  PhiEntries entries;
  BlockRemoval removal(pass.function);
  LeftBlocks left;
  while (Block* block = cmpbep_block_iter_next(blocks)) {
    remove_left_blocks(left, block, removal);
    if (!can_bypass(block, loop_headers, entries)) continue;
    Block* dominator = cmpbep_block_get_idom(block);
    bypass(block, entries, removal, left);
    rebuild_memory_order(dominator);
  }
  // The walk reaches each join; should it miss one, the blocks left for it still go, in the walk's order.
  for (const Block* block : blocks.blocks) remove_left_blocks(left, block, removal);
  return true;
}

}  // namespace quor
