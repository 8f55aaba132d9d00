// Under "-cl-fast-relaxed-math", the floating-point code of the built-ins that a program links is as relaxed as the
// program's own: every floating-point operation of a built-in gets all fast-math flags.
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>

#include "compiler/opencl/builtin_name.h"
#include "compiler/opencl/passes/passes.h"

namespace quor {

void setFastMathOnBuiltins(llvm::Module& module) {
  for (llvm::Function& function : module) {
    clcc_builtin_name name;
    if (function.isDeclaration() || !clcc_parse_builtin_mangled_name(function, name)) continue;
    for (llvm::Instruction& instruction : llvm::instructions(function)) {
      if (llvm::isa<llvm::FPMathOperator>(instruction)) instruction.setFast(true);
    }
  }
}

}  // namespace quor
