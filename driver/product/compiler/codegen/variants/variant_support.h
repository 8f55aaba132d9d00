// A shader may be compiled into several variants, among which the driver chooses at each draw. A function starts out
// standing for all of them; the passes of this folder split it until each function is one.

#pragma once

#include "compiler/codegen/passes/pass_support.h"

namespace quor {

// A copy of `function` in the same module, with a payload of its own.
llvm::Function& cloneWithPayload(llvm::Function& function);

// Whether one of the variants that `function` stands for has the property.
bool isVariantRequested(const llvm::Function& function, gpu::ShaderVariant property);

// Leaves to `function` the variants that have the property, and appends `suffix` to its name. The other variants go to
// a clone under the old name, which is returned; when there are none, nothing changes and the result is null.
llvm::Function* splitOffOtherVariants(llvm::Function& function, gpu::ShaderVariant property, llvm::StringRef suffix);

}  // namespace quor
