// Simplification of single nodes. The three steps put their new nodes in front of the old one and leave it alone.
#pragma once

#include "compiler/shader/lir/builder.h"

namespace quor {

// Writes the composite operations of the shading languages, and a few plain ones, in terms of the basic operations.
lir::Node* cmpbep_node_canonicalize(lir::Node* node);

// The peephole rewrites.
lir::Node* cmpbep_rewrite_node(lir::Node* node);

// Canonicalises, or else folds, or else rewrites the node; moves its uses to the result and returns that.
lir::Node* cmpbep_node_simplify(lir::Node* node);

// For tools and tests: simplify_nodes walks a function even when nothing has changed since a walk that changed
// nothing, and fails the compile when the walk changes it, which a change that the node functions did not count would
// show. Off at first.
void cmpbep_simplify_nodes_walk_unchanged_functions(bool walk);

// A builder in front of the node that simplifies all it makes.
inline lir::Builder simplifying_builder(lir::Node* node) {
  return lir::Builder::before(node).simplifying(cmpbep_node_simplify);
}

}  // namespace quor
