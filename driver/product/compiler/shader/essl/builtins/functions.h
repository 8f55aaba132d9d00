// The built-in functions. Their symbols are made only when a shader mentions the name.
#pragma once

#include "compiler/shader/essl/tree/compilation.h"

namespace quor::essl {

// The chain of the overloads that the shader's stage may call. Null if there is none.
essl_symbol* _essl_declare_builtin_overloads(Compilation& compilation, std::string_view name);

}  // namespace quor::essl
