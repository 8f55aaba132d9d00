// Forms in which LLVM's combiner leaves operations, for the code that makes them to build at once. Made so, they give
// the combiner nothing to rewrite, and it can finish with a function in its first walk.

#pragma once

#include <llvm/IR/Instruction.h>
#include <llvm/IR/Operator.h>

#include <optional>

namespace quor {

// The sum `x + y` of floats as the combiner makes it where one addend is a negation: (-a) + b and b + (-a) become
// b - a. `negation` is the addend that the difference no longer uses.
struct CombinedDifference {
  llvm::Value* minuend;
  llvm::Value* subtrahend;
  llvm::Instruction* negation;
};

// The difference that the combiner makes of `x + y` with `flags`, where it reaches the sum directly; nothing where
// the sum has no negated addend, or the combiner would first rewrite the negation, or take the sum further: a sum of
// two negations, one with a constant addend, one that may be reassociated, or one that is zero without NaNs.
std::optional<CombinedDifference> findCombinedDifference(llvm::Value* x, llvm::Value* y, llvm::FastMathFlags flags);

}  // namespace quor
