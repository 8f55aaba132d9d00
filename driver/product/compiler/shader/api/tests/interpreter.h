// Runs a vertex shader's LIR, as far as integer programs need it.
#pragma once

#include <array>
#include <cstdint>

#include "compiler/shader/lir/function.h"

namespace quor::test {

using Ivec4 = std::array<int32_t, 4>;

// For a shader with one input and one output. Throws std::runtime_error at an operation that it does not know.
Ivec4 interpret(const cmpbep_function* function, const Ivec4& input);

}  // namespace quor::test
