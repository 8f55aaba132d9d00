// The discard instruction compares by itself, so each part of a condition gets its own:
//
//   Discard(a | b)   =>   Discard(b); Discard(a)

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

// The single use matters because splitCondition erases the OR once its parts are taken, and a
// constant expression could not be erased.
bool isSplittable(Value* condition) { return isa<Instruction>(condition) && match(condition, m_OneUse(m_LogicalOr())); }

bool splitCondition(CallInst& discard) {
  SmallVector<Instruction*, 4> removed;
  SmallVector<Value*, 4> leaves;
  Value* rest = discard.getArgOperand(0);
  if (!isSplittable(rest)) return false;
  IRBuilder<> builder(&discard);
  while (isSplittable(rest)) {
    Value *first, *second;
    match(rest, m_LogicalOr(m_Value(first), m_Value(second)));
    removed.push_back(cast<Instruction>(rest));
    // Keeps the nested OR in hand whichever side it stands on: (a | b) | c gives the leaves c, a,
    // b.
    if (isSplittable(first)) std::swap(first, second);
    leaves.push_back(first);
    rest = second;
  }
  leaves.push_back(rest);

  discard.setArgOperand(0, leaves.front());
  // The original call keeps the first leaf, and the clones go in before it, so the leaves c, a, b
  // become Discard(a); Discard(b); Discard(c).
  for (Value* leaf : drop_begin(leaves)) builder.Insert(discard.clone())->setOperand(0, leaf);
  // Outermost first: erasing an OR drops the only use of the one nested in it.
  for (Instruction* instruction : removed) instruction->eraseFromParent();
  return true;
}

struct OptimizeDiscard : QuorPass<OptimizeDiscard, FunctionPass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesCFG(); }

  bool runOnFunction(Function& function) override {
    bool changed = false;
    for (CallInst* discard : collectIntrinsicCalls(function, VestrelIntrinsic::Discard))
      changed |= splitCondition(*discard);
    return changed;
  }
};

}  // namespace

Pass* createQuorOptimizeDiscardPass() { return new OptimizeDiscard; }

}  // namespace quor
