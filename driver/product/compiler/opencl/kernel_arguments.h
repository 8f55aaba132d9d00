// What the front end recorded of each kernel argument, for clGetKernelArgInfo.
#pragma once

#include <cstdint>

#include "compiler/opencl/clcc.h"

namespace llvm {
class Module;
}

namespace quor {

// Fills `info` from the argument metadata of kernel `name`; `info.valid` stays 0 when an item is missing.
void clcc_read_kernel_arg_info(const llvm::Module& module, const char* name, uint32_t index,
                               clcc_kernel_arg_info& info);

}  // namespace quor
