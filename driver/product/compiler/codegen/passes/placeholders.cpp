// Two machine-function passes that change nothing. They stand in a pipeline where LLVM's own code generation puts
// instruction selection and the assembly printer, which the target hands to the pipeline's builder instead, so that a
// structure dump or an IR dump shows where those two run. The analyses that only the selector gets stand between it
// and its placeholder:
//
//   ... branch-prob, ISelPlaceholder, stack-protector, lazy-branch-prob, lazy-block-freq, <instruction selector>, ...
//   ... VestrelStaticInstrCount, AsmPrinterPlaceholderPass, <assembly printer>, freemachinefunction

#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/Analysis/BranchProbabilityInfo.h>
#include <llvm/CodeGen/MachineFunctionPass.h>
#include <llvm/InitializePasses.h>

#include <mutex>

#include "compiler/codegen/passes/pass_support.h"
#include "compiler/target/registries.h"

using namespace llvm;

namespace quor {
namespace {

class ISelPlaceholder : public QuorPass<ISelPlaceholder, MachineFunctionPass> {
 public:
  StringRef getPassName() const override { return "Quor ISel Placeholder"; }

  // The selector that follows needs both, so they are computed by the time it runs.
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.addRequired<AAResultsWrapperPass>();
    usage.addRequired<BranchProbabilityInfoWrapperPass>();
    usage.setPreservesAll();
    MachineFunctionPass::getAnalysisUsage(usage);
  }

  bool runOnMachineFunction(MachineFunction&) override { return false; }
};

class AsmPrinterPlaceholder : public QuorPass<AsmPrinterPlaceholder, MachineFunctionPass> {
 public:
  StringRef getPassName() const override { return "Quor AsmPrinter Placeholder"; }

  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.setPreservesAll();
    MachineFunctionPass::getAnalysisUsage(usage);
  }

  bool runOnMachineFunction(MachineFunction&) override { return false; }
};

}  // namespace

Pass* createISelPlaceholderPass() {
  auto* pass = new ISelPlaceholder;
  initializeISelPlaceholderPassPass(Vestrel::getOwnPassRegistry());
  return pass;
}

void initializeISelPlaceholderPassPass(PassRegistry& registry) {
  static std::once_flag once;
  std::call_once(once, [&] {
    PassRegistry& llvmPasses = *PassRegistry::getPassRegistry();
    initializeAAResultsWrapperPassPass(llvmPasses);
    initializeBranchProbabilityInfoWrapperPassPass(llvmPasses);
    registry.registerPass(*new PassInfo("ISel Placeholder", "ISelPlaceholder", &ISelPlaceholder::ID,
                                        createISelPlaceholderPass, /*isCFGOnly=*/false, /*is_analysis=*/false),
                          /*ShouldFree=*/true);
  });
}

Pass* createAsmPrinterPlaceholderPass() { return new AsmPrinterPlaceholder; }

}  // namespace quor
