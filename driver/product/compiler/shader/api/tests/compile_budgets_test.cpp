// A shader too large to compile in bounded memory is refused with a line in its log before the memory is taken, and
// the next compile goes on.

#include <gtest/gtest.h>

#include <string>

#include "compiler/shader/api/tests/test_compile.h"
#include "compiler/shader/to_llvm/code_weight.h"

namespace quor::test {
namespace {

// Empty statements: a token each, and nothing to translate.
std::string empty_statements(int count) {
  return "#version 310 es\nprecision highp float;\nuniform float u;\nout vec4 o;\nvoid main() {\n" +
         std::string(count, ';') + "\n  o = vec4(u);\n}\n";
}

// A chain of `count` statements, each reading the one before, whose last value is the coordinate of a texture: the
// passes that follow coordinates back to their varyings, and ask whether they change from pixel to pixel, walk it.
std::string chain_into_texture(int count, const std::string& statement) {
  std::string source =
      "#version 310 es\nprecision highp float;\nuniform float u;\nuniform highp sampler2D s;\n"
      "out vec4 o;\nvoid main() {\n  float x = u;\n";
  for (int index = 0; index < count; ++index) source += "  " + statement + "\n";
  return source + "  o = texture(s, vec2(x, 0.5));\n}\n";
}

struct Case {
  const char* name;
  std::string source;
  uint32_t stages;
  const char* refusal;  // Null for a shader that compiles.
};

constexpr uint32_t kTranslateOnly = CMPBE_STAGE_FRONT_END;
constexpr const char* kTooManyTokens = "Internal compiler error: the shader has more than 2097152 tokens";
constexpr const char* kTooManyOperations = "Internal compiler error: the shader has more than 1048576 operations";
constexpr const char* kTooMuchCode = "Internal compiler error: the shader would take as much to compile as about";

// Each bound from both sides: some 26 tokens around the statements against the front end's 2^21; six nodes a
// statement against the translation's 2^20; and against the code's 2,880,000 units, 330 a sine statement (a sine of
// 320, a product and a sum of 5) or 1,320 over four lanes, a third of the lanes held at each position up to 64 (some
// 1,170 a product of two `mat4`, of which 560 its sums and products), and the square of the values held at once past
// 64, over 4.
TEST(CompileBudgets, ShadersJustOverABoundAreRefusedAndTheNextCompileGoesOn) {
  const std::string affine = "x = x * 1.01 + 0.5;";
  const std::string sine = "x += sin(x * 3.0);";
  const std::string product = "x = x * u;";
  const Case cases[] = {
      {"tokens under the front end's bound", empty_statements(2'097'100), kTranslateOnly, nullptr},
      {"tokens over the front end's bound", empty_statements(2'097'200), kTranslateOnly, kTooManyTokens},
      {"statements under the translation's bound", repeated(174'000, "float", affine), kTranslateOnly, nullptr},
      {"statements over the translation's bound", repeated(175'500, "float", affine), kTranslateOnly,
       kTooManyOperations},
      {"a chain under the translation's bound into a texture", chain_into_texture(174'000, "x = x * 1.01 + 0.5;"),
       CMPBE_STAGES_COMPILE, nullptr},
      {"sines under the code's bound", repeated(8'630, "float", sine), CMPBE_STAGES_ALL, nullptr},
      {"sines over the code's bound", repeated(8'640, "float", sine), CMPBE_STAGES_ALL, kTooMuchCode},
      {"vector sines under the code's bound", repeated(2'165, "vec4", sine), CMPBE_STAGES_ALL, nullptr},
      {"vector sines over the code's bound", repeated(2'170, "vec4", sine), CMPBE_STAGES_ALL, kTooMuchCode},
      {"matrix products under the code's bound", repeated(2'620, "mat4", product), CMPBE_STAGES_ALL, nullptr},
      {"matrix products over the code's bound", repeated(2'625, "mat4", product), CMPBE_STAGES_ALL, kTooMuchCode},
      {"values held under the code's bound", held_values(2'950), CMPBE_STAGES_ALL, nullptr},
      {"values held over the code's bound", held_values(2'960), CMPBE_STAGES_ALL, kTooMuchCode},
      {"a chain of sines far over the code's bound", chain_into_texture(100'000, "x = sin(x);"), CMPBE_STAGES_ALL,
       kTooMuchCode},
  };
  for (const Case& shape : cases) {
    SCOPED_TRACE(shape.name);
    Compile compile{.sources = {{CMPBE_SHADER_FRAGMENT, shape.source}}, .stages = shape.stages};
    // Code generation itself is not what is bounded here, and would take seconds for those under the bound.
    bool generated = false;
    compile.inspect = [&](cmpbep_context&) { generated = true; };
    const Outcome outcome = run(compile);
    if (!shape.refusal) {
      EXPECT_EQ(outcome.result, CMPBE_OK) << outcome.log;
      EXPECT_EQ(generated, shape.stages == CMPBE_STAGES_ALL);
      continue;
    }
    EXPECT_EQ(outcome.result, CMPBE_FAILED);
    EXPECT_NE(outcome.log.find(shape.refusal), std::string::npos) << outcome.log;
    EXPECT_FALSE(generated);

    const Outcome next = run({.sources = {kSampleVertex, kSampleFragment}});
    EXPECT_EQ(next.result, CMPBE_OK) << next.log;
    EXPECT_FALSE(next.binaries.empty());
  }
}

// The quick answer for a module far under a limit must never hide one over it: around each module's own weight, the
// answer is the weight's.
TEST(CompileBudgets, TheWeightOverALimitIsTheWeightItself) {
  const std::string shapes[] = {
      kSampleFragment.bytes,
      repeated(40, "float", "x += sin(x * 3.0);"),
      repeated(30, "mat4", "x = x * u;"),
      held_values(60),
      held_values(400),
  };
  for (const std::string& source : shapes) {
    SCOPED_TRACE(source.substr(0, 120));
    Compile compile{.sources = {{CMPBE_SHADER_FRAGMENT, source}}};
    bool inspected = false;
    compile.inspect = [&](cmpbep_context& context) {
      inspected = true;
      const uint64_t weight = cmpbep_module_code_weight(context);
      ASSERT_GT(weight, 0u);
      EXPECT_EQ(cmpbep_module_code_weight_over(context, 0), weight);
      EXPECT_EQ(cmpbep_module_code_weight_over(context, weight - 1), weight);
      EXPECT_EQ(cmpbep_module_code_weight_over(context, weight), std::nullopt);
    };
    EXPECT_EQ(run(compile).result, CMPBE_OK);
    EXPECT_TRUE(inspected);
  }
}

}  // namespace
}  // namespace quor::test
