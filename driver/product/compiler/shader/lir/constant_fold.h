// Folding of nodes whose operands are all constants.
#pragma once

#include "compiler/shader/lir/node.h"

namespace quor {

// A new constant in front of the node, if all its operands are constants and its opcode folds them; else the node
// itself, also when the node's lane format is one that its folder does not model. The node and its uses are left as
// they are: replacing the uses is the caller's work.
cmpbep_node* cmpbep_fold_constant_node(cmpbep_node* node);

}  // namespace quor
