// Removes small conditional regions:
//
//   if (a) { if (b) X }          =>   if (a && b) X
//   if (c) x = p; else x = q;    =>   x = select(p, q, c)
//   if (c) discard;              =>   discard(c)

#include <algorithm>

#include "compiler/shader/lir/equivalence.h"
#include "compiler/shader/passes/control_flow/block_edits.h"
#include "compiler/shader/passes/passes.h"
#include "compiler/shader/passes/simplify.h"

namespace quor {

using namespace lir;

namespace {

// A side must weigh less than its budget, so in a compute shader a weight of 7 converts and 8
// keeps the branch. Each side is weighed on its own: two sides of 7 both pass.
constexpr unsigned kComputeWeightBudget = 8;
constexpr unsigned kGraphicsWeightBudget = 20;

// The first block must not be null, because the limit is read from its context; later ones may be,
// and count as nothing.
bool fits_one_block(std::initializer_list<const Block*> blocks) {
  uint64_t count = 0;
  for (const Block* block : blocks) count += block ? block->node_count : 0;
  return count <= max_block_nodes((*blocks.begin())->context());
}

Builder at_end(Block* block) { return Builder(block).simplifying(cmpbep_node_simplify); }

// `inner` is a target of `outer`, and the two branches share the other one.
bool merge_branches(Block* outer, Block* inner, PhiEntries& entries) {
  // The inner block's nodes move into the outer one, so no other edge may lead to it.
  if (inner == outer || !inner->predecessors().has_size(1) || !inner->is_conditional()) return false;
  // Index 0 of a branch's successors is the false target and 1 the true one. With the inner block
  // on the true side, the shared target is the false one of both branches, and the other is the
  // inner block's true one.
  const bool needs_both = inner == outer->if_true();
  Block* shared = outer->successors()[!needs_both];
  Block* other = inner->successors()[needs_both];
  // The inner block's nodes will run even where the outer condition would have skipped them.
  if (inner->successors()[!needs_both] != shared || !can_speculate(inner) ||
      !fits_one_block({outer, inner, shared, other}))
    return false;
  // The two edges into the shared block become one, which can carry a single value for each phi,
  // so both must already bring the same node or equal constants.
  for (const Node* phi : shared->phis()) {
    const Node* direct = entries.value(phi, outer);
    const Node* through_inner = entries.value(phi, inner);
    if (direct != through_inner && !cmpbep_const_lanes_equal(direct, through_inner)) return false;
  }

  // The outer condition is read before its branch becomes a jump. Absorbing the inner block then
  // brings in that block's branch, so the second condition is found on the outer block.
  Node* first = cmpbep_block_get_terminator_node(outer);
  keep_only_successor(outer, inner);
  absorb_successor(outer);
  Node* second = cmpbep_block_get_terminator_node(outer);
  const Builder b = at_end(outer);
  const Size size = std::max(first->type.size, second->type.size);
  first = b.resize(first, size);
  // On the true side, both conditions must hold to get past the shared target. On the false side,
  // as in if (a) X else if (b) X, either one leads to it, hence the OR.
  cmpbep_block_set_terminator_node(outer, b.op(needs_both ? CMPBE_OP_AND : CMPBE_OP_OR, first, b.resize(second, size)));
  return true;
}

// Moves a discard that is all that a target does in front of the branch.
bool cmpbep_select_side(Block* block, Block* side) {
  if (side == block || !side->predecessors().has_size(1) || side->is_conditional()) return false;
  Node* discard = nullptr;
  for (Node* node : side->nodes()) {
    if (node->is_constant() || node->op == CMPBE_OP_UNDEFINED) continue;
    if (discard || (node->op != CMPBE_OP_DISCARD && node->op != CMPBE_OP_DISCARD_UNMARKED)) return false;
    discard = node;
  }
  // Only a discard whose own condition is all ones qualifies, since that operand is overwritten
  // with the branch's condition, negated for the false side.
  if (!discard || !cmpbep_const_is_int_splat(cmpbep_node_get_operand(discard, 0), -1)) return false;

  const bool is_taken = side == block->if_true();
  Node* condition = cmpbep_block_get_terminator_node(block);
  move_nodes(side, block);
  cmpbep_node_replace_operand(discard, 0, is_taken ? condition : simplifying_builder(discard).bit_not(condition));
  // After a plain discard nobody is left to take that side, provided that the others have a way to the exit.
  const bool ends_invocation = discard->op == CMPBE_OP_DISCARD &&
                               cmpbep_const_is_zero(cmpbep_node_get_operand(discard, 1)) &&
                               cmpbep_const_is_zero(cmpbep_node_get_operand(discard, 2));
  if (!ends_invocation || side->successors().empty()) return false;
  keep_only_successor(block, block->successors()[!is_taken]);
  cmpbep_block_remove(side);
  return true;
}

// Gives null for a side that starts with a phi, since moving its nodes would leave the phi behind.
Block* sole_successor(const Block* side) {
  const bool is_plain =
      side->predecessors().has_size(1) && side->successors().has_size(1) && !(side->first && side->first->is_phi());
  return is_plain ? side->successors()[0] : nullptr;
}

// Only what the join's phis take from the side is weighed, but all of its nodes must be able to
// run unconditionally.
bool is_cheap_side(const Block* side, const Block* join) {
  if (!side) return true;
  std::vector<Node*> values;
  for (const Node* phi : join->phis()) values.push_back(cmpbep_phi_incoming_value(phi, side));
  const unsigned budget = side->context().kind() == ShaderKind::Compute ? kComputeWeightBudget : kGraphicsWeightBudget;
  return can_speculate(side) && cmpbep_expr_weight(values, side) < budget;
}

// Handles a side on the true edge alone, on the false edge alone, or on both with a common join.
bool convert_to_selects(Block* block) {
  // A side is null where the branch goes straight to the join.
  Block* taken = block->if_true();
  Block* other = block->if_false();
  Block* join = sole_successor(taken);
  if (join == other) {
    other = nullptr;
  } else if (sole_successor(other) == taken) {
    // Here the true target is itself the join, so it takes that role and its side becomes null.
    join = std::exchange(taken, nullptr);
  } else if (!join || join != sole_successor(other)) {
    return false;
  }
  // The phis turn into two-way selects, so a third edge into the join would have no place for its
  // value. A join that is the block itself is a loop, which cannot be absorbed.
  if (join == block || !join->predecessors().has_size(2) || !fits_one_block({block, taken, other, join})) return false;
  if (!is_cheap_side(taken, join) || !is_cheap_side(other, join)) return false;
  for (const Node* phi : join->phis()) {
    if (phi->type.is_pointer()) return false;
  }

  std::vector<Block*> sides;
  for (Block* side : {taken, other}) {
    // The sides' nodes move first, so that the selects appended after them can use their values.
    if (side) move_nodes(sides.emplace_back(side), block);
  }
  for (Node* phi : join->phis()) {
    // The phis' entries are still looked up by side, or by the block itself for a direct edge, so
    // the edges must stay until every select is built. The block's condition is needed until then
    // too.
    cmpbep_node_replace(phi, at_end(block).select(cmpbep_block_get_terminator_node(block),
                                                  cmpbep_phi_incoming_value(phi, taken ? taken : block),
                                                  cmpbep_phi_incoming_value(phi, other ? other : block)));
  }
  Builder(block).jump(join);
  // With the sides gone, the block is the join's only predecessor, as absorbing it requires.
  cmpbep_blocks_remove(sides);
  absorb_successor(block);
  return true;
}

// Stops at the first rewrite that succeeds, as it changes the block's targets; the caller then
// asks again with the new ones.
bool simplify_branch(Block* block, PhiEntries& entries) {
  return merge_branches(block, block->if_true(), entries) || merge_branches(block, block->if_false(), entries) ||
         cmpbep_select_side(block, block->if_true()) || cmpbep_select_side(block, block->if_false()) ||
         convert_to_selects(block);
}

}  // namespace

// The result tells whether the pass succeeded, not whether it changed anything.
bool conditional_select(cmpbep_pass_context& pass) {
  if (cmpbep_pass_function_is_single_block(pass)) return true;
  // Inner regions first, so that the outer ones find plain sides.
  cmpbep_block_iter blocks;
  cmpbep_block_iter_init_postorder(pass.function, blocks);
  bool changed = false;
  PhiEntries entries;
  while (Block* block = cmpbep_block_iter_next(blocks)) {
    bool merged = false;
    while (block->function && block->is_conditional() && simplify_branch(block, entries)) merged = true;
    // The order is rebuilt once, after the last rewrite of this block, rather than after each.
    if (merged && block->function) rebuild_memory_order(block);
    changed |= merged;
  }
  if (!changed) return true;
  cmpbep_function_legalize(pass.function);
  return optimize_basic_block_sequences(pass);
}

}  // namespace quor
