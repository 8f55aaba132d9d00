// The built-in variables and constants.
#pragma once

#include "compiler/shader/essl/tree/compilation.h"

namespace quor::essl {

// The constants of each version. From 3.00 on, those of 3.00 hold in every later version; a 3.10 shader has those
// of 3.00 and 3.10, a 3.20 shader those of 3.20 as well. Those of an extension need it in force.
void declare_constants_100(Compilation& compilation);
void _essl_declare_constants_300(Compilation& compilation);
void declare_constants_310(Compilation& compilation);
void declare_constants_320(Compilation& compilation);

// Fills the global scope for the shader's version, stage and extensions.
void _essl_declare_builtins(Compilation& compilation);

}  // namespace quor::essl
