// Removes a store that writes back what an earlier block loaded from the same place, when nothing has touched it since.

#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/Analysis/MemoryDependenceAnalysis.h>

#include "compiler/codegen/passes/pass_support.h"
#include "compiler/target/registries.h"

using namespace llvm;

namespace quor {
namespace {

Vestrel::Option<bool> isEnabled("quor-sl-opt", cl::Hidden, cl::init(true), cl::desc("Enable store load optimization"));

bool isRedundant(StoreInst& store, AAResults& aliases, MemoryDependenceResults& dependences) {
  auto* load = dyn_cast<LoadInst>(store.getValueOperand());
  // Both accesses must be simple, neither volatile nor atomic, and surely at one address. A
  // dependence inside the store's own block ends the test, so a load in that block does not
  // qualify.
  if (!load || !load->isSimple() || !store.isSimple() ||
      !aliases.isMustAlias(store.getPointerOperand(), load->getPointerOperand()) ||
      !dependences.getDependency(&store).isNonLocal()) {
    return false;
  }
  // The query gives the instructions at which the walks back through the predecessors stop. If two
  // paths lead from the load to the store and one of them writes to the place, that write is among
  // the results and the store stays.
  SmallVector<NonLocalDepResult, 16> sources;
  dependences.getNonLocalPointerDependency(&store, sources);
  return all_of(sources, [&](const NonLocalDepResult& source) { return source.getResult().getInst() == load; });
}

struct StoreLoadForwarding : QuorPass<StoreLoadForwarding, FunctionPass> {
  StringRef getPassName() const override { return "Quor Store Load Forwarding"; }

  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.addRequired<MemoryDependenceWrapperPass>();
    usage.addRequired<AAResultsWrapperPass>();
    usage.setPreservesCFG();
  }

  bool runOnFunction(Function& function) override {
    if (!isEnabled) return false;
    MemoryDependenceResults& dependences = getAnalysis<MemoryDependenceWrapperPass>().getMemDep();
    for (StoreInst* store : collectInstructions<StoreInst>(function)) {
      if (!isRedundant(*store, getAnalysis<AAResultsWrapperPass>().getAAResults(), dependences)) continue;
      // The analysis caches what it finds by instruction, so it has to forget the store before the
      // store is deleted.
      dependences.removeInstruction(store);
      store->eraseFromParent();
    }
    return true;
  }
};

}  // namespace

Pass* createQuorStoreLoadForwardingPass() { return new StoreLoadForwarding; }

}  // namespace quor
