// What the control-flow passes share.
#pragma once

#include "compiler/shader/lir/builder.h"

namespace quor {

// The most nodes that a block should have.
inline uint64_t max_block_nodes(const lir::Context& context) {
  return cmpbep_metadata_get_int(context.metadata(), lir::key::kMaxNodesInBb);
}

// Removes unreachable blocks, and gives every endless loop an edge to the exit block that is never taken.
void cmpbep_function_legalize(lir::Function* function);

// Replaces the phis that have only one value to choose from.
void remove_trivial_phis(lir::Block* block);

// Appends the block's only successor, whose only predecessor it must be.
void absorb_successor(lir::Block* block);

// Turns a branch into a jump to one of its targets.
void keep_only_successor(lir::Block* block, lir::Block* kept);

// Moves all nodes but the phis to the end of another block.
void move_nodes(lir::Block* from, lir::Block* to);
// Gives the ordered nodes of a block that took in the nodes of others the ordering edges that their places ask for:
// in chain mode each one follows the one before it, otherwise only the earlier ones it may conflict with.
void rebuild_memory_order(lir::Block* block, bool chain = false);

// Whether every node of the block may run even where the program would not have run it.
bool can_speculate(const lir::Block* block);

// One boolean lane: whether every lane of the booleans is true, or with `any`, whether one is.
lir::Node* cmpbep_bool_reduce(const lir::Builder& b, lir::Node* booleans, bool any);

// The cost of the parts of the values' expression trees that lie in the block, each node counted once.
unsigned cmpbep_expr_weight(std::span<lir::Node* const> values, const lir::Block* block);

}  // namespace quor
