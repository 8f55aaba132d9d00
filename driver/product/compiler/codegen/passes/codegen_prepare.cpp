// Pushes a clamp back through a phi of constants and at most one other value, where it can become an output modifier:
//
//   maxnum(phi(-2.0, x), 0.0)   =>   phi(0.0, maxnum(x, 0.0))

#include <llvm/Analysis/ConstantFolding.h>
#include <llvm/IR/IntrinsicInst.h>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

bool isNearlyConstant(const PHINode& phi) {
  return count_if(phi.incoming_values(), [](const Value* value) { return !isa<ConstantData>(value); }) <= 1 &&
         !is_contained(phi.blocks(), phi.getParent());
}

// The only user of `phi`, if it limits the phi by a constant and has one user itself.
IntrinsicInst* findClamp(PHINode& phi) {
  auto* clamp = phi.hasOneUse() ? dyn_cast<IntrinsicInst>(phi.user_back()) : nullptr;
  if (!clamp || !clamp->hasOneUse()) return nullptr;
  if (clamp->getIntrinsicID() != Intrinsic::maxnum && clamp->getIntrinsicID() != Intrinsic::minnum) return nullptr;
  return all_of(clamp->args(), [&](Value* value) { return value == &phi || isa<ConstantData>(value); }) ? clamp
                                                                                                        : nullptr;
}

void pushThrough(PHINode& phi, IntrinsicInst& clamp) {
  SmallPtrSet<BasicBlock*, 4> done;
  for (BasicBlock* predecessor : phi.blocks()) {
    if (!done.insert(predecessor).second) continue;
    Instruction* copy = clamp.clone();
    copy->replaceUsesOfWith(&phi, phi.getIncomingValueForBlock(predecessor));
    copy->insertBefore(predecessor->getTerminator());
    phi.setIncomingValueForBlock(predecessor, copy);
    if (Constant* folded = ConstantFoldInstruction(copy, phi.getModule()->getDataLayout()))
      replaceAndErase(*copy, folded);
  }
  replaceAndErase(clamp, &phi);
}

struct CodeGenPrepare : QuorPass<CodeGenPrepare, FunctionPass> {
  StringRef getPassName() const override { return "QuorCodeGenPrepare"; }
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesCFG(); }

  bool runOnFunction(Function& function) override {
    bool changed = false;
    for (PHINode* phi : collectInstructions<PHINode>(function)) {
      if (!isNearlyConstant(*phi)) continue;
      while (IntrinsicInst* clamp = findClamp(*phi)) {
        pushThrough(*phi, *clamp);
        changed = true;
      }
    }
    return changed;
  }
};

}  // namespace

Pass* createQuorCodeGenPreparePass() { return new CodeGenPrepare; }

}  // namespace quor
