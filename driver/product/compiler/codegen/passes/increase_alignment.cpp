// Raises the alignment of accesses to private memory to what scalar evolution can prove for their addresses.

#include <llvm/Analysis/ScalarEvolution.h>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

struct IncreaseAlignment : QuorPass<IncreaseAlignment, FunctionPass> {
  // It changes only the alignment of accesses, which no analysis records.
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.setPreservesAll();
    usage.addRequired<ScalarEvolutionWrapperPass>();
  }

  bool runOnFunction(Function& function) override {
    bool changed = false;
    for (Instruction& instruction : instructions(function)) {
      if (auto* load = dyn_cast<LoadInst>(&instruction)) changed |= raiseAlignment(*load);
      if (auto* store = dyn_cast<StoreInst>(&instruction)) changed |= raiseAlignment(*store);
    }
    return changed;
  }

  template <typename Access>
  bool raiseAlignment(Access& access) {
    constexpr uint32_t kLargestExponent = 29;
    if (access.getPointerAddressSpace() != AddressSpace::Private) return false;
    ScalarEvolution& evolution = getAnalysis<ScalarEvolutionWrapperPass>().getSE();
    uint32_t zeros = evolution.GetMinTrailingZeros(evolution.getSCEV(access.getPointerOperand()));
    Align proven(uint64_t{1} << std::min(zeros, kLargestExponent));
    if (proven <= access.getAlign()) return false;
    access.setAlignment(proven);
    return true;
  }
};

}  // namespace

Pass* createQuorIncreaseAlignmentPass() { return new IncreaseAlignment; }

}  // namespace quor
