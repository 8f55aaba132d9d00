// A tree of branches would part the lanes of a warp again at each level. A divergent switch instead lets every lane
// choose its target, and parts them once:
//
//   switch x: default d, 1 p, 2 q   =>   indirectbr (x == 2 ? &q : x == 1 ? &p : &d)

#include <llvm/Analysis/LegacyDivergenceAnalysis.h>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

bool isDeadEnd(const BasicBlock* block) { return isa<UnreachableInst>(block->getFirstNonPHI()); }

void lowerToIndirectBranch(SwitchInst& choice) {
  IRBuilder<> builder(&choice);
  Value* address = nullptr;
  SmallVector<BasicBlock*, 8> targets;
  // The first target that remains is taken when no other is.
  auto addTarget = [&](BasicBlock* target, ConstantInt* value) {
    if (isDeadEnd(target)) return target->removePredecessor(choice.getParent(), /*KeepOneInputPHIs=*/true);
    Value* own = BlockAddress::get(target);
    address = address ? builder.CreateSelect(builder.CreateICmpEQ(choice.getCondition(), value), own, address) : own;
    targets.push_back(target);
  };
  addTarget(choice.getDefaultDest(), nullptr);
  for (const auto& entry : choice.cases()) addTarget(entry.getCaseSuccessor(), entry.getCaseValue());

  IndirectBrInst* branch = builder.CreateIndirectBr(address, targets.size());
  for (BasicBlock* target : targets) branch->addDestination(target);
  choice.eraseFromParent();
}

struct OptimizeSwitch : QuorPass<OptimizeSwitch, FunctionPass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.addRequired<LegacyDivergenceAnalysis>(); }

  bool runOnFunction(Function& function) override {
    function.addFnAttr("no-jump-tables", "true");
    SmallVector<SwitchInst*, 16> switches = collectInstructions<SwitchInst>(function);
    erase_if(switches, [&](SwitchInst* choice) {
      return !getAnalysis<LegacyDivergenceAnalysis>().isDivergent(choice->getCondition()) ||
             all_of(successors(choice), isDeadEnd);
    });
    for (SwitchInst* choice : switches) lowerToIndirectBranch(*choice);
    return !switches.empty();
  }
};

}  // namespace

Pass* createQuorOptimizeSwitchPass() { return new OptimizeSwitch; }

}  // namespace quor
