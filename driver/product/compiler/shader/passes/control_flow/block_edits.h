// What the control-flow passes share.
#pragma once

#include <optional>
#include <unordered_map>

#include "compiler/shader/lir/builder.h"

namespace quor {

// The most nodes that a block should have.
inline uint64_t max_block_nodes(const lir::Context& context) {
  return cmpbep_metadata_get_int(context.metadata(), lir::key::kMaxNodesInBb);
}

// Removes unreachable blocks, and gives every endless loop an edge to the exit block that is never taken.
void cmpbep_function_legalize(lir::Function* function);

// Finds a phi's entry for a predecessor without a walk over all its entries, which at the join of a switch of
// thousands of cases would cost as much again for each case. It notes where the entries of a phi with many of them
// stand when first asked about it. The passes may then remove entries, which moves those behind them forward, change
// the predecessor of one or append others: each answer is checked, and a phi whose entry is not where it was noted is
// noted again.
class PhiEntries {
 public:
  // The place of the phi's entry for the predecessor, or none.
  std::optional<size_t> find(const lir::Node* phi, const lir::Block* predecessor);
  // The value that comes along the edge from the predecessor, or null.
  lir::Node* value(const lir::Node* phi, const lir::Block* predecessor);

 private:
  using Places = std::unordered_map<const lir::Block*, size_t>;

  Places& note(const lir::Node* phi);

  std::unordered_map<const lir::Node*, Places> noted_;
};

// Replaces the phis that have only one value to choose from.
void remove_trivial_phis(lir::Block* block);

// Appends the block's only successor, whose only predecessor it must be, and removes the successor, through `removal`
// where one is given.
void absorb_successor(lir::Block* block, lir::BlockRemoval* removal = nullptr);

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
