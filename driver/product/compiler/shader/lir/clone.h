// Copies of blocks and functions, for inlining, unrolling and variants.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/lir/function.h"
#include "compiler/shader/lir/pointer_map.h"

namespace quor {

// From originals to their copies. Whatever has no copy stands for itself.
struct cmpbep_clone_map {
  lir::PointerMap<cmpbep_node, cmpbep_node*> nodes;
  lir::PointerMap<cmpbep_block, cmpbep_block*> blocks;

  cmpbep_node* operator()(cmpbep_node* node) const {
    cmpbep_node* const* copy = nodes.find(node);
    return copy ? *copy : node;
  }
  cmpbep_block* operator()(cmpbep_block* block) const {
    cmpbep_block* const* copy = blocks.find(block);
    return copy ? *copy : block;
  }
};

// Copies blocks, given with each after its dominators, into `target`, with their edges and their phis' entries. Nodes
// that the map has already are not copied. A copy of the exit block is left without a terminator or return node. An
// ordering edge between two copied nodes is copied too, also one from a block that is copied after its later node's;
// one from a node outside the region is left out, as control flow orders the two.
void cmpbep_block_clone_region(cmpbep_clone_map& map, std::span<cmpbep_block* const> blocks, cmpbep_function* target);

// The same for `root` and every block that it dominates, taken from the dominator tree: each block is made after its
// immediate dominator, before the blocks that it dominates, and its siblings after all of those. `children` is the
// dominator-children array of the source function, whose dominators are current. Edges and phi entries are added once
// every block has its copy, in the order of the source function's blocks; a phi entry from a block that has no copy in
// `target` is left out.
void cmpbep_block_clone_region(cmpbep_clone_map& map, const cmpbep_dominator_children& children, cmpbep_block* root,
                               cmpbep_function* target);

// Moves `root` and every block that it dominates, which must be every block of its function, into `target` instead,
// leaving both functions as the copy above and a deletion of the source's region would: the same blocks and nodes in
// the same order, numbered as the copy numbers them, with use lists, ordering edges, branch edges and the orphan list
// in the copy's order. A node that the map has is not moved: its uses go to the node that the map gives, and it is
// deleted. The return node of the exit block goes too; a caller that needs its operands reads them first. The map is
// left as it came: every moved node and block stands for itself.
void cmpbep_block_move_region(const cmpbep_clone_map& map, const cmpbep_dominator_children& children,
                              cmpbep_block* root, cmpbep_function* target);

// The copy is not in the module's list.
cmpbep_function* cmpbep_function_clone(std::string_view name, cmpbep_function* source);

}  // namespace quor
