// The calling conventions of the GPU: where results, arguments and the arguments of a kernel go.
#pragma once

#include <llvm/CodeGen/CallingConvLower.h>

namespace llvm::Vestrel {

// Results: the first registers of their width.
CCAssignFn RetCC_Vestrel;
// Arguments: R0 to R15, then the stack.
CCAssignFn CC_Vestrel;
// The same, but that every argument of a variadic call goes on the stack.
CCAssignFn CC_Vestrel_Alt;
// The arguments of a kernel: consecutive words of the fast-access uniforms. The location is a custom memory location
// whose offset is that of its first word, in bytes.
CCAssignFn CC_Vestrel_Words;

}  // namespace llvm::Vestrel
