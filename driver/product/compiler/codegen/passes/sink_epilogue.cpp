// Moves each position store to the end of its block, where the pre-built code that it becomes disturbs nothing.

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

struct SinkEpilogue : QuorPass<SinkEpilogue, ModulePass> {
  StringRef getPassName() const override { return "Quor Sink Epilogue"; }

  bool runOnModule(Module& module) override {
    SmallVector<CallInst*, 8> stores = collectIntrinsicCalls(module, kPositionStores);
    for (CallInst* store : stores) store->moveBefore(store->getParent()->getTerminator());
    return !stores.empty();
  }
};

}  // namespace

Pass* createQuorSinkEpiloguePass() { return new SinkEpilogue; }

}  // namespace quor
