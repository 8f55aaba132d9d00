// The built-in variables and constants.
#pragma once

#include "compiler/shader/essl/tree/compilation.h"

namespace quor::essl {

void declare_builtin_constants(Compilation& compilation);

// Fills the global scope for the shader's version, stage and extensions.
void _essl_declare_builtins(Compilation& compilation);

}  // namespace quor::essl
