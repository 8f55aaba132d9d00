// Code generation of a shader's LLVM module into a QBS2 object.
#pragma once

#include "compiler/shader/support/backend_target.h"

namespace quor {

// The compiler's own cmpbep_codegen_function. It appends the QBS2 object of the context's LLVM module to `output`, and
// fills the context's statistics records when it asks for them. False, with a line in the log, when that fails. It
// first gives back the memory of the LIR's nodes, which nothing reads once the module is in LLVM.
bool cmpbep_codegen_run(cmpbep_context& context, cmpbe_bitstream& output);

}  // namespace quor
