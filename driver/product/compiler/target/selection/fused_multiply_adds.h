// Forms the fused multiply-adds of a function in its IR just before its blocks are selected, where the combiner of the
// block's DAG would form the same node itself:
//
//   %p = fmul contract float %a, %b
//   %s = fadd contract float %p, %c    =>   %s = call contract float @llvm.fma.f32(float %a, float %b, float %c)
//
// The DAG then holds one node for the two, and the combiner has nothing to match. A sum is fused here only where the
// combiner would fuse it when it visits it first, and would do nothing else to it or to its product before: a sum and
// a product that both allow contraction, the product in the sum's block with no other reader; no constant that the
// combiner folds away (zero, one, minus two, an infinity, a NaN or undef); no operand whose negation the combiner
// would rather take, and no reader that could ask for the sum's negation. Sums of vectors, and sums of functions that
// allow unsafe arithmetic or fuse everything, are left to the combiner; so is every sum that these rules cannot vouch
// for.
#pragma once

#include <llvm/IR/Function.h>
#include <llvm/Target/TargetOptions.h>

namespace llvm {

// Returns whether it fused a sum. `Fusion` is the target machine's rule for fusing floating-point operations.
bool formFusedMultiplyAdds(Function& F, FPOpFusion::FPOpFusionMode Fusion);

}  // namespace llvm
