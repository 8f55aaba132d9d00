// The GPU has no C library: memcpy, memmove and memset become loops.

#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/Transforms/Utils/LowerMemIntrinsics.h>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

struct ExpandLibCalls : QuorPass<ExpandLibCalls, ModulePass> {
  StringRef getPassName() const override { return "Quor Expand Library Calls"; }
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.addRequired<TargetTransformInfoWrapperPass>(); }

  bool runOnModule(Module& module) override {
    bool changed = false;
    for (Function& function : module) {
      // The calls are gathered before the first expansion, because each one splits blocks and adds
      // new ones to the function being walked.
      for (MemIntrinsic* call : collectInstructions<MemIntrinsic>(function)) {
        expand(*call);
        // The expansion writes the loop but does not delete the call, so without this line the
        // memory intrinsic would stay in the code next to its loop.
        call->eraseFromParent();
        changed = true;
      }
    }
    return changed;
  }

  void expand(MemIntrinsic& call) {
    if (auto* copy = dyn_cast<MemCpyInst>(&call)) {
      expandMemCpyAsLoop(copy, getAnalysis<TargetTransformInfoWrapperPass>().getTTI(*call.getFunction()));
    } else if (auto* move = dyn_cast<MemMoveInst>(&call)) {
      // Source and destination may overlap, so the loops compare both addresses at run time and
      // copy backwards when the source lies below.
      expandMemMoveAsLoop(move);
    } else {
      expandMemSetAsLoop(cast<MemSetInst>(&call));
    }
  }
};

}  // namespace

Pass* createQuorExpandLibCallsPass() { return new ExpandLibCalls; }

}  // namespace quor
