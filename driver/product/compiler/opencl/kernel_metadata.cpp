#include "compiler/opencl/kernel_metadata.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "compiler/opencl/frontend/kernel_attributes.h"

namespace quor {

llvm::NamedMDNode* clcc_get_kernels_md(const llvm::Module& module) {
  return module.getNamedMetadata(kOpenClKernelsName);
}

uint64_t clcc_md_get_uint(const llvm::MDNode& node, unsigned index) {
  if (index >= node.getNumOperands()) return 0;
  auto* value = llvm::mdconst::dyn_extract_or_null<llvm::ConstantInt>(node.getOperand(index));
  if (!value) return 0;
  return value->getValue().getActiveBits() > 64 ? UINT64_MAX : value->getZExtValue();
}

llvm::MDNode* clcc_get_function_md(const llvm::Function& function, llvm::StringRef kind) {
  return function.getMetadata(kind);
}

void clcc_set_function_md(llvm::Function& function, llvm::StringRef kind, llvm::MDNode* node) {
  function.setMetadata(kind, node);
}

}  // namespace quor
