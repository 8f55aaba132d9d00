// Running an instruction lane after lane across a warp.

#pragma once

#include <llvm/IR/Instruction.h>

namespace llvm {
class DominatorTree;
}

namespace quor {

// Replaces `instruction` by one guarded copy for each lane of a warp, so that the lanes execute it in turn:
//
//   r = op(x)   =>   if (lane == 0) r0 = op(x);  if (lane == 1) r1 = op(x);  ...
//
// `warpWidth` is the number of lanes. For side effects the lanes are those of a quad. A compare-exchange may have one
// user only, an `extractvalue`. `dominators`, when given, is kept up to date.
enum class WarpRewriteMode {
  Calls,        // calls of built-in functions
  SideEffects,  // stores and atomics
};
void serialiseOverLanes(llvm::Instruction& instruction, unsigned warpWidth, WarpRewriteMode mode,
                        llvm::DominatorTree* dominators);

}  // namespace quor
