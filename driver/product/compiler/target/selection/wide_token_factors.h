// Just before selection, orders the chains of a token factor of very many, such as a block's stores that the combiner
// found independent, in groups by their place in the source: the first chain of each group waits on the chains of the
// group before it.
//
//   TokenFactor(s1, ..., s900)   =>   TokenFactor(s1, ..., s900)  with  s65 after TokenFactor(s1, ..., s64),
//                                                                       s129 after TokenFactor(s65, ..., s128), ...
//
// The scheduler of the selection DAG weighs every node that is ready against all the others each time it takes one,
// and all the chains of a token factor are ready as soon as it is taken: hundreds of them made each pick cost hundreds
// of comparisons. It follows the source from its end, so that it takes the chains of a group only once it has taken
// those of the groups after it, and a group becomes ready only then. A link that would close a cycle is left out.

#pragma once

#include <llvm/CodeGen/SelectionDAG.h>

namespace llvm {

// Returns whether a chain was linked. Chains without a place in the source are left alone.
bool orderWideTokenFactors(SelectionDAG& DAG);

}  // namespace llvm
