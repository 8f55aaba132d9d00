// What the kernel transformations share: cloning a kernel into a new kernel of the same module, fitting a factor to
// the kernel's work-group size, and recording the factor for the launch.
#pragma once

#include <llvm/ADT/StringRef.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

#include <cstdint>

namespace llvm {
class Function;
class Module;
}  // namespace llvm

namespace quor {

// A copy of `kernel` named its name and `suffix`, listed in "opencl.kernels" like the kernel; `map` receives the
// pairs of each value of the kernel and its copy.
llvm::Function* clcc_clone_kernel(llvm::Module& module, llvm::Function& kernel, llvm::StringRef suffix,
                                  llvm::ValueToValueMapTy& map);

// Halves `factor` (at least 1) until it divides the kernel's required work-group size in `dimension`, divided by the
// multiple that it records already, and then its hinted size; it never grows.
void clcc_fit_to_work_group(const llvm::Function& kernel, uint32_t& factor, unsigned dimension);

// Multiplies `factors` by the kernel's "reqd_work_group_size_multiple" and records the products as that metadata,
// whose ranges the kernel's launch then divides.
void clcc_update_wgs_multiple(llvm::Module& module, llvm::Function& kernel, uint32_t factors[3]);

}  // namespace quor
