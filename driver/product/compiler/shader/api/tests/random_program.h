// Random integer programs with branches, loops, calls and arrays, as GLSL ES and as code for the host.
#pragma once

#include <functional>
#include <string>

#include "compiler/shader/api/tests/interpreter.h"

namespace quor::test {

struct RandomProgram {
  std::string vertex_shader;  // From the input `a` to the output `r`.
  std::function<Ivec4(const Ivec4&)> on_host;
};

RandomProgram make_random_program(unsigned seed);

}  // namespace quor::test
