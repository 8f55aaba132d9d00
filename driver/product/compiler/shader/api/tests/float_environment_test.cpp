// A compile gives the same code whatever floating-point environment the caller's thread is in, and gives the caller
// back that environment as it was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/shader/api/tests/test_compile.h"
#include "compiler/shader/support/tests/caller_float_environment.h"

namespace quor::test {
namespace {

// Each literal reads differently when the host rounds it in another mode: 0.1 lies between two floats, 1e-40 is a
// denormal, 3.4028235e38 lies just above the largest float, and the front end folds 1.0 / 3.0.
constexpr char kRoundedVertex[] = R"(#version 310 es
uniform highp float u_value;
void main() {
  gl_Position = vec4(u_value * 0.1, u_value * 1e-40, u_value + 3.4028235e38, 1.0 / 3.0);
}
)";
constexpr char kRoundedFragment[] = R"(#version 310 es
precision highp float;
uniform float u_scale;
layout(location = 0) out vec4 o_color;
void main() {
  o_color = vec4(u_scale * 0.1, 1e-40, 3.4028235e38, u_scale * (2.0 / 3.0));
}
)";

Compile rounded_program() {
  Compile compile{.sources = {{CMPBE_SHADER_VERTEX, kRoundedVertex}, {CMPBE_SHADER_FRAGMENT, kRoundedFragment}}};
  // The second shader's code is generated on the compile worker.
  compile.desc.single_threaded = false;
  return compile;
}

Compile rounded_module() {
  Compile compile;
  compile.desc.spirv_input = true;
  for (const auto& [name, module] : spirv_shader_modules()) {
    if (name == "rounded_constants.frag.spv") compile.sources = {module};
  }
  EXPECT_EQ(compile.sources.size(), 1u);
  return compile;
}

TEST(FloatEnvironment, CodeIsTheSameWhateverTheCallersEnvironment) {
  const std::vector<std::pair<const char*, Compile>> compiles = {{"GLSL ES program", rounded_program()},
                                                                 {"SPIR-V module", rounded_module()}};
  for (const auto& [what, compile] : compiles) {
    const Outcome expected = run(compile);
    ASSERT_EQ(expected.result, CMPBE_OK) << what << ": " << expected.log;
    for (const CallerEnvironment& environment : kCallerEnvironments) {
      SCOPED_TRACE(std::string(what) + ", rounding " + environment.name);
      const InCallerEnvironment caller(environment);
      const ThreadEnvironment before;
      const Outcome outcome = run(compile);
      EXPECT_EQ(ThreadEnvironment(), before);
      ASSERT_EQ(outcome.result, CMPBE_OK) << outcome.log;
      EXPECT_EQ(outcome.binaries, expected.binaries);
    }
  }
}

TEST(FloatEnvironment, AFailedCompileGivesTheCallersEnvironmentBack) {
  const Compile broken{.sources = {{CMPBE_SHADER_FRAGMENT, "#version 310 es\nvoid main() { float x = 0.1 +; }\n"}}};
  for (const CallerEnvironment& environment : kCallerEnvironments) {
    SCOPED_TRACE(environment.name);
    const InCallerEnvironment caller(environment);
    const ThreadEnvironment before;
    EXPECT_EQ(run(broken).result, CMPBE_FAILED);
    EXPECT_EQ(ThreadEnvironment(), before);
  }
}

}  // namespace
}  // namespace quor::test
