// Global value numbering with its own settings. The framework's options are shared by the whole process, and the
// code generator sets partial redundancy elimination off there; the OpenCL clean-up wants it on, so its GVN says so
// itself instead of writing a shared option.
#include <llvm/Analysis/CGSCCPassManager.h>
#include <llvm/Analysis/LoopAnalysisManager.h>
#include <llvm/IR/PassManager.h>
#include <llvm/Pass.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Transforms/Scalar/GVN.h>

#include <memory>

#include "compiler/opencl/passes/passes.h"

namespace quor {
namespace {

class clcc_gvn : public llvm::FunctionPass {
 public:
  static char ID;
  clcc_gvn() : FunctionPass(ID) {}

  llvm::StringRef getPassName() const override { return "Global value numbering with partial redundancies"; }

  bool doInitialization(llvm::Module&) override {
    analyses_ = std::make_unique<Analyses>();
    return false;
  }

  bool doFinalization(llvm::Module&) override {
    analyses_.reset();
    return false;
  }

  bool runOnFunction(llvm::Function& function) override {
    llvm::GVNPass numbering(llvm::GVNOptions().setPRE(true).setLoadPRE(true).setMemDep(true));
    llvm::PreservedAnalyses kept = numbering.run(function, analyses_->functions);
    analyses_->functions.invalidate(function, kept);
    return !kept.areAllPreserved();
  }

 private:
  struct Analyses {
    Analyses() {
      llvm::PassBuilder builder;
      builder.registerModuleAnalyses(modules);
      builder.registerCGSCCAnalyses(graphs);
      builder.registerFunctionAnalyses(functions);
      builder.registerLoopAnalyses(loops);
      builder.crossRegisterProxies(loops, functions, graphs, modules);
    }
    llvm::LoopAnalysisManager loops;
    llvm::FunctionAnalysisManager functions;
    llvm::CGSCCAnalysisManager graphs;
    llvm::ModuleAnalysisManager modules;
  };

  std::unique_ptr<Analyses> analyses_;
};

char clcc_gvn::ID = 0;

}  // namespace

llvm::FunctionPass* createClccGvnPass() { return new clcc_gvn(); }

}  // namespace quor
