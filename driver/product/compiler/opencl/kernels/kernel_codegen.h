// GPU code for one kernel, made on the first request for it. The kernel and what it reaches are moved into a module
// of their own, wrapped in an entry that reads the arguments from symbols, and compiled into a QBS2 object: the
// kernel's default variant. The job's module is never changed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "compiler/opencl/kernel.h"

namespace llvm {
class Function;
class Module;
}  // namespace llvm

namespace quor {

struct clcc_compiler;
struct clcc_kernel_info;

// Generates the code of the kernel and of every variant of it that the program lists in "transform". 0; 2 when the
// default variant could not be made; 34 for a function that the kernel calls and nothing defines. The first
// failure is reported, and the log names its cause.
int32_t clcc_kernel_run(clcc_kernel& kernel);

// Compiles the function `name` of `program` into one variant of `kernel`; it becomes the default variant when `name`
// is the kernel's own.
int32_t clcc_kernel_codegen(clcc_kernel& kernel, std::string_view name, const llvm::Module& program);

// The divisors that the kernel's required work-group size multiple gives, and the dimensions that `function` swaps.
clcc_launch_constraints clcc_fill_launch_constraints(const clcc_compiler& job, const llvm::Function& function);

// A kernel of the job without code yet.
std::unique_ptr<clcc_kernel> clcc_kernel_create(clcc_compiler& job, std::string_view name, std::string_view attributes);

// Adds a variant of `code`, a QBS2 object of a program binary, whose launch constraints `variant` names; it becomes
// the default variant when its divisors are all 1. False for a name that gives no constraints.
bool clcc_kernel_add_loaded_variant(clcc_kernel& kernel, std::string name, std::span<const uint8_t> code,
                                    std::string_view variant);

// The job's kernel information of `name`, or null.
const clcc_kernel_info* clcc_kernel_info_find(const clcc_compiler& job, std::string_view name);

// The kernel of `name`, made and compiled on the first request. 0, 2, 34, or 35 for a name that is no kernel.
int32_t clcc_get_or_create_kernel(clcc_compiler& job, const char* name, clcc_kernel*& kernel);

// Whether "opencl.kernels" lists `function`.
bool clcc_is_kernel(const llvm::Function& function);

}  // namespace quor
