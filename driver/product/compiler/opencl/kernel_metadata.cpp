// Reads the module's kernel list and the typed operands of metadata nodes.

#include "compiler/opencl/kernel_metadata.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "compiler/opencl/frontend/kernel_attributes.h"

namespace quor {

// Reads the "opencl.kernels" list and moves its contents about. The clcc_md_get_* readers turn a
// missing index, a null operand or one of another type into 0, null or empty text, so callers can
// probe nodes of unknown shape. The two functions at the end are built on them: one turns list
// entries into function attachments, the other clones an entry for a copied kernel. Metadata nodes
// are not edited in place; a changed node is built anew.
llvm::NamedMDNode* clcc_get_kernels_md(const llvm::Module& module) {
  return module.getNamedMetadata(kOpenClKernelsName);
}

uint64_t clcc_md_get_uint(const llvm::MDNode& node, unsigned index) {
  if (index >= node.getNumOperands()) return 0;
  auto* value = llvm::mdconst::dyn_extract_or_null<llvm::ConstantInt>(node.getOperand(index));
  if (!value) return 0;
  // getZExtValue cannot take a value of more than 64 active bits, so the width is tested first. An
  // i128 holding 5 has 3 active bits and gives 5; an i32 -1 gives 4294967295.
  return value->getValue().getActiveBits() > 64 ? UINT64_MAX : value->getZExtValue();
}

llvm::Function* clcc_md_get_function(const llvm::MDNode& node, unsigned index) {
  if (index >= node.getNumOperands()) return nullptr;
  return llvm::mdconst::dyn_extract_or_null<llvm::Function>(node.getOperand(index));
}

llvm::StringRef clcc_md_get_string(const llvm::MDNode& node, unsigned index) {
  if (index >= node.getNumOperands()) return "";
  auto* text = llvm::dyn_cast_or_null<llvm::MDString>(node.getOperand(index).get());
  return text ? text->getString() : "";
}

llvm::MDNode* clcc_get_md(const llvm::Function& function, llvm::StringRef kind) { return function.getMetadata(kind); }

void clcc_set_md(llvm::Function& function, llvm::StringRef kind, llvm::MDNode* node) {
  function.setMetadata(kind, node);
}

void clcc_kernel_md_to_attachments(llvm::Module& module) {
  llvm::NamedMDNode* kernels = clcc_get_kernels_md(module);
  if (!kernels) return;
  for (llvm::MDNode* entry : kernels->operands()) {
    llvm::Function* kernel = clcc_md_get_function(*entry, 0);
    if (!kernel) continue;
    for (unsigned at = 1; at < entry->getNumOperands(); ++at) {
      auto* property = llvm::dyn_cast_or_null<llvm::MDNode>(entry->getOperand(at).get());
      if (!property || property->getNumOperands() == 0) continue;
      llvm::StringRef name = clcc_md_get_string(*property, 0);
      if (name.empty()) continue;
      // Operand 0 is the name and is dropped: {"size", 8, 8, 1} becomes the attachment "size" with
      // {8, 8, 1}. Of two properties with one name in an entry, the later stays.
      llvm::SmallVector<llvm::Metadata*, 4> values(std::next(property->op_begin()), property->op_end());
      clcc_set_md(*kernel, name, llvm::MDNode::get(module.getContext(), values));
    }
  }
}

void clcc_duplicate_kernel_md(llvm::Module& module, const llvm::Function* kernel, llvm::Function& copy) {
  llvm::NamedMDNode* kernels = clcc_get_kernels_md(module);
  if (!kernels) return;
  for (llvm::MDNode* entry : kernels->operands()) {
    // The operand count is tested first, because an entry with no operands would otherwise match a
    // null `kernel` and operands[0] below would not exist.
    if (entry->getNumOperands() == 0 || clcc_md_get_function(*entry, 0) != kernel) continue;
    llvm::SmallVector<llvm::Metadata*, 4> operands(entry->op_begin(), entry->op_end());
    operands[0] = llvm::ValueAsMetadata::get(&copy);
    kernels->addOperand(llvm::MDNode::get(module.getContext(), operands));
    return;
  }
}

}  // namespace quor
