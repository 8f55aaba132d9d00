// Which functions of a kernel's module the kernel transformations must leave alone, and which work-item dimensions
// each function asks for directly.
#pragma once

#include <llvm/Pass.h>

#include <array>
#include <set>

namespace quor {

class kernel_transformation_analysis_legacy : public llvm::ModulePass {
 public:
  static char ID;
  kernel_transformation_analysis_legacy() : ModulePass(ID) {}

  llvm::StringRef getPassName() const override { return "CLCC Kernel Transformation Legality Analysis"; }
  void getAnalysisUsage(llvm::AnalysisUsage& usage) const override;
  bool runOnModule(llvm::Module& module) override;

  // A function that calls atomics, asynchronous copies, convergent functions or ones that are illegal themselves,
  // traps, asks for a work-item value in a dimension that the code computes, or calls a function that asks for one.
  bool is_illegal(const llvm::Function& function) const { return illegal_.count(&function) != 0; }
  // Whether `function` asks for a work-item id or size in `dimension` (0, 1 or 2) itself.
  bool uses_dimension(const llvm::Function& function, unsigned dimension) const {
    return dimension_users_[dimension].count(&function) != 0;
  }

 private:
  void scan(llvm::Function& function, std::set<const llvm::Function*>& asks);

  std::set<const llvm::Function*> illegal_;
  std::array<std::set<const llvm::Function*>, 3> dimension_users_;
};

void initializekernel_transformation_analysis_legacyPass(llvm::PassRegistry& registry);

}  // namespace quor
