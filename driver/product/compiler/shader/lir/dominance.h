// Dominators and post-dominators, by the iterative algorithm of Cooper, Harvey and Kennedy.
#pragma once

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

// A list of blocks for each reachable block, by its `postorder`.
using cmpbep_block_lists = std::vector<std::vector<cmpbep_block*>>;

cmpbep_block_lists cmpbep_function_dominator_children(cmpbep_function* function);
cmpbep_block_lists cmpbep_function_dominance_frontiers(cmpbep_function* function);

// The immediate post-dominator of each reachable block, by its `postorder`. It is null for the exit block and for a
// block that never gets there.
std::vector<cmpbep_block*> cmpbep_function_post_dominators(cmpbep_function* function);

}  // namespace quor
