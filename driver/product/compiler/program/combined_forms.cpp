#include "compiler/program/combined_forms.h"

#include <llvm/IR/Instructions.h>
#include <llvm/IR/PatternMatch.h>

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

// Whether the combiner reaches a negation of `x` unchanged: it cancels a negation of a negation, folds one into a
// constant, and moves one into the product, quotient, sum, difference or selection that only it uses.
bool keepsNegationOf(const Value* x) {
  if (isa<Constant>(x) || match(x, m_FNeg(m_Value()))) return false;
  return isa<Argument, LoadInst, CallInst>(x) || !x->hasOneUse();
}

// What `value` negates, where it is a negation that the combiner reaches unchanged; or null. A negation is an fneg,
// or a subtraction from -0; the opcode is read first, as most addends are neither.
Value* getNegated(Value* value) {
  const auto* instruction = dyn_cast<Instruction>(value);
  if (!instruction || (instruction->getOpcode() != Instruction::FNeg && instruction->getOpcode() != Instruction::FSub))
    return nullptr;
  Value* operand;
  return match(value, m_FNeg(m_Value(operand))) && keepsNegationOf(operand) ? operand : nullptr;
}

}  // namespace

std::optional<CombinedDifference> findCombinedDifference(Value* x, Value* y, FastMathFlags flags) {
  Value* negatedX = getNegated(x);
  Value* negatedY = getNegated(y);
  Value* other = negatedX ? y : x;
  Value* subtrahend = negatedX ? negatedX : negatedY;
  if (!subtrahend || (negatedX && negatedY) || isa<Constant>(other) || flags.allowReassoc() ||
      (flags.noNaNs() && other == subtrahend))
    return std::nullopt;
  return CombinedDifference{other, subtrahend, cast<Instruction>(negatedX ? x : y)};
}

}  // namespace quor
