// Passes of LLVM with settings of ours, under registry arguments of their own; and the slot for a verifier of the GPU's
// rules, which has none to check.

#include <llvm/Transforms/InstCombine/InstCombine.h>
#include <llvm/Transforms/Scalar.h>
#include <llvm/Transforms/Utils/SimplifyCFGOptions.h>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

template <typename Derived>
class PassWrapper : public QuorPass<Derived, FunctionPass> {
 public:
  explicit PassWrapper(FunctionPass* wrapped) : wrapped_(wrapped) {}
  // The resolver is only lent, and a pass deletes the one that it holds.
  ~PassWrapper() override { wrapped_->setResolver(nullptr); }

  StringRef getPassName() const override { return wrapped_->getPassName(); }
  void getAnalysisUsage(AnalysisUsage& usage) const override { wrapped_->getAnalysisUsage(usage); }

  bool runOnFunction(Function& function) override {
    if (!wrapped_->getResolver()) wrapped_->setResolver(this->getResolver());
    return wrapped_->runOnFunction(function);
  }

 private:
  std::unique_ptr<FunctionPass> wrapped_;
};

struct QuorInexpensiveIC : PassWrapper<QuorInexpensiveIC> {
  static constexpr unsigned kRounds = 4;

  QuorInexpensiveIC() : PassWrapper(createInstructionCombiningPass(kRounds)) {}
  StringRef getPassName() const override { return "Combine redundant instructions inexpensively"; }
};

struct QuorLateSimplifyCFG : PassWrapper<QuorLateSimplifyCFG> {
  QuorLateSimplifyCFG() : PassWrapper(createCFGSimplificationPass(SimplifyCFGOptions().needCanonicalLoops(false))) {}
};

struct VerifyIR : QuorPass<VerifyIR, FunctionPass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesAll(); }
  bool runOnFunction(Function&) override { return false; }
};

}  // namespace

Pass* createQuorInexpensiveICPass() { return new QuorInexpensiveIC; }
Pass* createQuorLateSimplifyCFGPass() { return new QuorLateSimplifyCFG; }
Pass* createQuorVerifyIRPass() { return new VerifyIR; }

}  // namespace quor
