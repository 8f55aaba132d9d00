// Reading the kernel list of a module and the typed operands of its metadata.
#pragma once

#include <llvm/ADT/StringRef.h>

#include <cstdint>

namespace llvm {
class Function;
class MDNode;
class Module;
class NamedMDNode;
}  // namespace llvm

namespace quor {

// The module's "opencl.kernels", or null.
llvm::NamedMDNode* clcc_get_kernels_md(const llvm::Module& module);

// Operand `index` of `node`, an integer constant, zero-extended; all ones when it does not fit in 64 bits. 0 for an
// operand that is missing or no integer constant.
uint64_t clcc_md_get_uint(const llvm::MDNode& node, unsigned index);

// The function's attachment of kind `kind`, or null.
llvm::MDNode* clcc_get_function_md(const llvm::Function& function, llvm::StringRef kind);
// Attaches `node` to the function as its attachment of kind `kind`, in place of an earlier one.
void clcc_set_function_md(llvm::Function& function, llvm::StringRef kind, llvm::MDNode* node);

}  // namespace quor
