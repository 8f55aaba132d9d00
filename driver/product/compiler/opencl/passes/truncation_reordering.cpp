// Moves truncations ahead of additions, so that a sum is computed in the narrower type; later passes delete what no
// longer has uses:
//
//   %s = add i64 %x, %y          =>   %a = trunc i64 %x to i32
//   %t = trunc i64 %s to i32          %b = trunc i64 %y to i32
//                                     %t = add i32 %a, %b
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Pass.h>

#include "compiler/opencl/passes/passes.h"

namespace quor {
namespace {

bool reorder_block(llvm::BasicBlock& block) {
  bool changed = false;
  for (llvm::Instruction& instruction : llvm::make_early_inc_range(block)) {
    auto* truncation = llvm::dyn_cast<llvm::TruncInst>(&instruction);
    auto* sum = truncation ? llvm::dyn_cast<llvm::BinaryOperator>(truncation->getOperand(0)) : nullptr;
    if (!sum || sum->getOpcode() != llvm::Instruction::Add) continue;
    llvm::IRBuilder<> builder(truncation);
    llvm::Type* narrow = truncation->getType();
    llvm::Value* left = builder.CreateTrunc(sum->getOperand(0), narrow);
    llvm::Value* right = builder.CreateTrunc(sum->getOperand(1), narrow);
    truncation->replaceAllUsesWith(builder.CreateAdd(left, right));
    changed = true;
  }
  return changed;
}

// The framework runs passes over whole functions; this one looks at each block by itself.
class reorder_trunc : public llvm::FunctionPass {
 public:
  static char ID;
  reorder_trunc() : FunctionPass(ID) {}

  llvm::StringRef getPassName() const override { return "Reorder truncations"; }
  void getAnalysisUsage(llvm::AnalysisUsage& usage) const override { usage.setPreservesCFG(); }

  bool runOnFunction(llvm::Function& function) override {
    bool changed = false;
    for (llvm::BasicBlock& block : function) changed |= reorder_block(block);
    return changed;
  }
};

char reorder_trunc::ID = 0;

}  // namespace

void initializereorder_truncPass(llvm::PassRegistry& registry) {
  clcc_register_pass<reorder_trunc>(registry, "Reorder trunc instructions", "truncreorder");
}

llvm::FunctionPass* createReorderTruncPass() { return new reorder_trunc(); }

}  // namespace quor
