// A shader may be compiled into several variants, among which the driver chooses at each draw. A function starts out
// standing for all of them; the passes of this folder split it until each function is one.

#pragma once

#include "compiler/codegen/passes/pass_support.h"

namespace quor {

// A copy of `function` in the same module, with a payload of its own.
llvm::Function& cloneWithPayload(llvm::Function& function);

// The variant words that `function` is still to be compiled into: those with a property, and the others, each in order.
struct VariantWords {
  llvm::SmallVector<uint32_t, 8> with;
  llvm::SmallVector<uint32_t, 8> without;
};
VariantWords splitVariantWords(const llvm::Function& function, gpu::ShaderVariant property);

// Leaves to `function` the variant words `with`, and appends `suffix` to its name. The words `without` go to a clone
// under the old name, which is returned; when there are none, nothing changes and the result is null.
llvm::Function* splitOffOtherVariants(llvm::Function& function, llvm::ArrayRef<uint32_t> with,
                                      llvm::ArrayRef<uint32_t> without, llvm::StringRef suffix);

}  // namespace quor
