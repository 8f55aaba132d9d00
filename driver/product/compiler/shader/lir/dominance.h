// Dominators and post-dominators, by the iterative algorithm of Cooper, Harvey and Kennedy.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "compiler/shader/lir/function.h"

namespace quor {

// Sets the `postorder` and `dominator` of every block, unless they are still valid. The queries below need them.
void cmpbep_function_compute_dominators(cmpbep_function* function);

// A block dominates itself. An unreachable one neither dominates another nor is dominated.
bool cmpbep_block_dominates(const cmpbep_block* a, const cmpbep_block* b);
cmpbep_block* cmpbep_block_common_dominator(cmpbep_block* a, cmpbep_block* b);
// Whether `a` is computed before `b` on every path.
bool cmpbep_node_dominates(const cmpbep_node* a, const cmpbep_node* b);

// The dominator tree as the dominators above give it: at each post-order number, the blocks whose immediate dominator
// has that number, in the order of the function's blocks. All the lists share one array, so that a function of many
// blocks costs two allocations and not one a block.
class cmpbep_dominator_children {
 public:
  // `starts` has one entry a post-order number and one more: the list of number n is blocks[starts[n]] up to
  // blocks[starts[n + 1]].
  cmpbep_dominator_children(std::vector<uint32_t> starts, std::vector<cmpbep_block*> blocks)
      : starts_(std::move(starts)), blocks_(std::move(blocks)) {}

  std::span<cmpbep_block* const> operator[](size_t postorder) const {
    return {blocks_.data() + starts_[postorder], blocks_.data() + starts_[postorder + 1]};
  }
  size_t size() const { return starts_.size() - 1; }

 private:
  std::vector<uint32_t> starts_;
  std::vector<cmpbep_block*> blocks_;
};

// The dominators must be current.
cmpbep_dominator_children cmpbep_function_dominator_children(const cmpbep_function* function);

// Fills the dominator half of every block's dominance record, and the post-dominator half too when asked, anew;
// the dominators of the blocks, above, are brought up to date first. The post-dominators need an exit block; without
// one, or for a block that never gets there, that half is left empty.
void cmpbep_function_compute_dominance(cmpbep_function* function, bool with_post_dominators);
void cmpbep_function_compute_dominance_half(cmpbep_function* function, lir::DominanceHalf half);

// Queries of the records. The half that they read must be current; the immediate dominator is that of the last
// computation of the dominators above.
cmpbep_block* cmpbep_block_get_idom(const cmpbep_block* block);   // Null for the entry block and unreachable ones.
cmpbep_block* cmpbep_block_get_ipdom(const cmpbep_block* block);  // Null for the exit block.
std::span<cmpbep_block* const> cmpbep_block_get_frontier(const cmpbep_block* block);
std::span<cmpbep_block* const> cmpbep_block_get_dominator_children(const cmpbep_block* block);

}  // namespace quor
