// The rules of the pre-selection pass. Each builds what is to replace `I` before it and returns that, or returns null
// and changes nothing. A rule that changed `I` or its neighbours in place returns `I`.

#pragma once

#include <llvm/IR/IRBuilder.h>

namespace llvm::Vestrel {

using PreISelRule = Value*(IRBuilder<>& Builder, Instruction& I);

// vector_rules.cpp
PreISelRule insertIntoConstantVector;
PreISelRule sinkClampIntoLanes;
PreISelRule hoistClampOverNarrowing;
PreISelRule narrowSingleLaneArithmetic;
PreISelRule moveNegationIntoProduct;
PreISelRule expandVariableIndex;

}  // namespace llvm::Vestrel
