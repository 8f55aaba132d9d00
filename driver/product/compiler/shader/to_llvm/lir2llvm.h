// The last pass over LIR: it builds the LLVM module that code generation compiles.

#pragma once

#include "compiler/shader/lir/pass.h"

namespace quor {

// Translates the context's module, with its program description, and leaves the result in the context in place of an
// earlier one. False, with a line in the log, for an operation that should have been lowered before.
bool lir2llvm_run(cmpbep_pass_context& pass);

// Destroys the context's LLVM module, if it has one, and gives its LLVM context back: for another compile to take on
// where code generation ran whole over a module that was not large, else to be destroyed.
void cmpbep_release_llvm_module(cmpbep_context& context);

}  // namespace quor
