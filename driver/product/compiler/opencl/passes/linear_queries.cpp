// Spells out the linear work-item ids in the queries of each dimension, so that a transformation that rewrites the
// queries of one dimension rewrites the linear ids too:
//
//   %l = call i64 @_Z19get_local_linear_idv()   =>   %l = (lid(2) * lsz(1) + lid(1)) * lsz(0) + lid(0)
//   %g = call i64 @_Z20get_global_linear_idv()  =>   %g = ((gid(2) - goffs(2)) * gsz(1) + gid(1) - goffs(1)) * gsz(0)
//                                                         + gid(0) - goffs(0)
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "compiler/opencl/kernels/kernel_module.h"
#include "compiler/opencl/passes/passes.h"
#include "compiler/opencl/passes/work_item_names.h"

namespace quor {
namespace {

// The calls of one linear query and the per-dimension queries it is made of.
class LinearQueryExpansion {
 public:
  LinearQueryExpansion(llvm::Function& linear, llvm::CallInst& call) : linear(linear), call(call), builder(&call) {}

  // The query `name` of `dimension`, declared as the linear query is.
  llvm::Value* query(llvm::StringRef name, unsigned dimension) {
    llvm::Module& module = *linear.getParent();
    llvm::Type* dimension_type = llvm::Type::getInt32Ty(module.getContext());
    auto* type = llvm::FunctionType::get(linear.getReturnType(), {dimension_type}, false);
    llvm::FunctionCallee callee = module.getOrInsertFunction(name, type, linear.getAttributes());
    if (auto* declared = llvm::dyn_cast<llvm::Function>(callee.getCallee()))
      declared->setCallingConv(linear.getCallingConv());
    llvm::CallInst* made = builder.CreateCall(callee, {llvm::ConstantInt::get(dimension_type, dimension)});
    made->setCallingConv(call.getCallingConv());
    made->setAttributes(call.getAttributes());
    return made;
  }

  // (id(2) * size(1) + id(1)) * size(0) + id(0), each id less its offset when `offset` names one.
  llvm::Value* linear_of(llvm::StringRef id, llvm::StringRef size, llvm::StringRef offset) {
    llvm::Value* result = nullptr;
    for (unsigned dimension = kDimensions; dimension-- > 0;) {
      llvm::Value* position = query(id, dimension);
      if (!offset.empty()) position = builder.CreateSub(position, query(offset, dimension));
      result = result ? builder.CreateAdd(builder.CreateMul(result, query(size, dimension)), position) : position;
    }
    return result;
  }

 private:
  llvm::Function& linear;
  llvm::CallInst& call;
  llvm::IRBuilder<> builder;
};

bool expand(llvm::Module& module, llvm::StringRef name, llvm::StringRef id, llvm::StringRef size,
            llvm::StringRef offset) {
  llvm::Function* linear = module.getFunction(name);
  if (!linear) return false;
  llvm::SmallVector<llvm::CallInst*, 4> calls;
  for (llvm::User* user : linear->users()) {
    auto* call = llvm::dyn_cast<llvm::CallInst>(user);
    if (call && call->getCalledFunction() == linear) calls.push_back(call);
  }
  for (llvm::CallInst* call : calls) {
    clcc_named_md_add(module, call->getFunction(), kRelinkListName);
    call->replaceAllUsesWith(LinearQueryExpansion(*linear, *call).linear_of(id, size, offset));
    call->eraseFromParent();
  }
  return !calls.empty();
}

}  // namespace

bool clcc_expand_linear_queries(llvm::Module& module) {
  bool local = expand(module, kLocalLinearId, kLocalId, kLocalSize, "");
  bool global = expand(module, kGlobalLinearId, kGlobalId, kGlobalSize, kGlobalOffset);
  return local || global;
}

}  // namespace quor
