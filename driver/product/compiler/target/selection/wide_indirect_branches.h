// An indirect branch to more targets than the selector can weigh, as a divergent switch of thousands of cases becomes,
// is selected without branch probabilities, and each target is taken as equally likely. The selector weighs each
// target by walking all the targets of the branch's block, which would cost the square of their number.
//
// Such a branch is given a block of its own before selection, which only the block before it enters:
//
//   head:  %a = select ...   indirectbr %a, [...]   =>   head: %a = select ...   br %head.dispatch
//                                                         head.dispatch: indirectbr %a, [...]
//
// The selector takes the blocks in reverse post-order, so it takes that block right after the one before it, and
// leaves the probabilities out from the end of that block until the start of its own. The branch folder joins the
// two blocks again after register allocation.

#pragma once

#include <llvm/IR/Function.h>

namespace llvm::Vestrel {

// More targets than this are not weighed.
constexpr unsigned MaxWeighedIndirectTargets = 256;

// Whether `Block` ends in an indirect branch to more targets than are weighed.
bool endsInWideIndirectBranch(const BasicBlock& Block);

// Whether the only successor of `Block` ends in a wide indirect branch and has no other predecessor: the block that the
// selector takes right after `Block`.
bool precedesWideIndirectBranch(const BasicBlock& Block);

// Moves each wide indirect branch of `F` that is not alone in its block, or whose block is not entered as above, into a
// block of its own. Returns whether it moved one.
bool isolateWideIndirectBranches(Function& F);

}  // namespace llvm::Vestrel
