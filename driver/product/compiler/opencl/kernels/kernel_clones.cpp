// Clones a kernel into a new kernel of its module, fits a transformation's factor to the kernel's work-group size, and
// records the factor for the launch.

#include "compiler/opencl/kernels/kernel_clones.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include "compiler/opencl/kernel_metadata.h"

namespace quor {
namespace {

// Halves a transformation's factor until the work-group size in the metadata is a multiple of it,
// and folds accepted factors into that metadata. The recorded multiple is the shared state:
// fitting divides by what was recorded before, so a transformation fits first and records
// afterwards, and several of them compound.
constexpr llvm::StringLiteral kRequiredSize = "reqd_work_group_size";
constexpr llvm::StringLiteral kRequiredMultiple = "reqd_work_group_size_multiple";
constexpr llvm::StringLiteral kSizeHint = "work_group_size_hint";
constexpr unsigned kDimensions = 3;

// Needs a factor of at least 1, as 0 would divide by zero. Factor 8 against size 12 becomes 4; an
// odd size brings a power of two down to 1, and size 0 leaves the factor alone.
void fit_to(uint32_t& factor, uint64_t size) {
  while (factor != 1 && size % factor != 0) factor >>= 1;
}

}  // namespace

llvm::Function* clcc_clone_kernel(llvm::Module& module, llvm::Function& kernel, llvm::StringRef suffix,
                                  llvm::ValueToValueMapTy& map) {
  std::string name = (kernel.getName() + suffix).str();
  llvm::Function* clone = llvm::CloneFunction(&kernel, map, nullptr);
  // LLVM adds a suffix of its own if the module already holds this name.
  clone->setName(name);
  clcc_duplicate_kernel_md(module, &kernel, *clone);
  return clone;
}

void clcc_fit_to_work_group(const llvm::Function& kernel, uint32_t& factor, unsigned dimension) {
  const llvm::MDNode* multiple = clcc_get_md(kernel, kRequiredMultiple);
  uint64_t already = multiple ? clcc_md_get_uint(*multiple, dimension) : 1;
  if (const llvm::MDNode* required = clcc_get_md(kernel, kRequiredSize)) {
    uint64_t size = clcc_md_get_uint(*required, dimension);
    // Required 64 with multiple 4 leaves 16, so factor 32 becomes 16.
    fit_to(factor, already ? size / already : 0);
  }
  if (const llvm::MDNode* hint = clcc_get_md(kernel, kSizeHint)) fit_to(factor, clcc_md_get_uint(*hint, dimension));
}

void clcc_update_wgs_multiple(llvm::Module& module, llvm::Function& kernel, uint32_t factors[3]) {
  llvm::LLVMContext& context = module.getContext();
  if (const llvm::MDNode* multiple = clcc_get_md(kernel, kRequiredMultiple)) {
    // The caller's array changes too: recorded 4 and factor 2 leave 8 in both.
    for (unsigned dimension = 0; dimension < kDimensions; ++dimension)
      factors[dimension] *= static_cast<uint32_t>(clcc_md_get_uint(*multiple, dimension));
  }
  llvm::Type* word = llvm::Type::getInt32Ty(context);
  llvm::Metadata* operands[kDimensions];
  for (unsigned dimension = 0; dimension < kDimensions; ++dimension)
    operands[dimension] = llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(word, factors[dimension]));
  clcc_set_md(kernel, kRequiredMultiple, llvm::MDNode::get(context, operands));
}

}  // namespace quor
