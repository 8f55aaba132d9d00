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

// Operand `index` of `node` as the function it refers to, or null.
llvm::Function* clcc_md_get_function(const llvm::MDNode& node, unsigned index);

// The text of operand `index` of `node` when it is a string, else empty.
llvm::StringRef clcc_md_get_string(const llvm::MDNode& node, unsigned index);

// The function's attachment of kind `kind`, or null.
llvm::MDNode* clcc_get_md(const llvm::Function& function, llvm::StringRef kind);
// Attaches `node` to the function as its attachment of kind `kind`, in place of an earlier one.
void clcc_set_md(llvm::Function& function, llvm::StringRef kind, llvm::MDNode* node);

// Gives each kernel of "opencl.kernels" its entry's property nodes {name, values...} as attachments {values...} of
// that name, in place of earlier ones. The list stays as it is.
void clcc_kernel_md_to_attachments(llvm::Module& module);

// Appends to "opencl.kernels" a copy of the first entry of `kernel` that names `copy` instead. A null `kernel` finds
// the first entry that names no function. Nothing when the list or such an entry is missing.
void clcc_duplicate_kernel_md(llvm::Module& module, const llvm::Function* kernel, llvm::Function& copy);

}  // namespace quor
