// The path that a kernel's private copy of the program takes before its code is generated: pruned to the kernel,
// listed in "transform", optionally transformed, then cleaned up:
//
//   clcc_interchange_kernels   prune, list the kernel, interchange two dimensions
//   clcc_transform_kernels     legality, vectoriser, unroller; clean-up passes; kernel information again; re-link
#pragma once

#include <cstdint>
#include <string>

namespace llvm {
class Function;
class Module;
}  // namespace llvm

namespace quor {

struct clcc_compiler;

// Prunes `module` to `kernel` and what it uses and lists the kernel in "transform". 0, or 34 for a kernel that has
// been interchanged before.
int32_t clcc_interchange_kernels(llvm::Module& module, llvm::Function& kernel, clcc_compiler& job);

// Runs the transformations that the job's options ask for on `module`, and the clean-up after them. 0, 2 when the
// built-in library is missing for a second link, or the status of the kernel information or of that link.
int32_t clcc_transform_kernels(llvm::Module& module, clcc_compiler& job);

// The suffixes that name the kernels that the unroller and the vectoriser make: ".uf_4.ud_0.us_0", ".vf_8.vd_1".
std::string unroll_name_suffix(uint32_t dimension, uint32_t factor, bool stride);
std::string vectorize_name_suffix(uint32_t dimension, uint32_t width);

}  // namespace quor
