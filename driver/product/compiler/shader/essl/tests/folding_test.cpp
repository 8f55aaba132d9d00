#include <gtest/gtest.h>

#include "compiler/shader/essl/tests/checked_shader.h"

namespace quor::essl {
namespace {

// An array size must be a positive constant, so the shader is accepted only if the condition folds to true.
std::string error_of(const std::string& condition) {
  const std::string declarations =
      "#version 320 es\n"
      "struct S { int a; vec2 b[2]; };\n"
      "const S s = S(1, vec2[](vec2(2, 3), vec2(4, 5)));\n"
      "const mat2 m = mat2(1, 2, 3, 4);\n";
  return CheckedShader(ShaderKind::Vertex, declarations + "int a[int(" + condition + ")]; void main() {}")
      .first_error();
}

TEST(Folding, GivesTheValuesOfTheLanguage) {
  for (const char* condition : {
           "uint(3.0e9) == 3000000000u",
           "int(-2.7) == -2 && bool(0.5) && float(true) == 1.0",
           "0x7fffffff + 1 == int(0x80000000u) && 0u - 1u == 4294967295u",
           "-8 >> 1 == -4 && 0x80000000u >> 31 == 1u && ~0 == -1 && 7 % 4 == 3",
           "vec4(1, 2, 3, 4).wzx.yx == vec2(3, 4)",
           "s.b[1].x == 4.0 && s.b.length() == 2 && s == s && s != S(2, s.b)",
           "m * vec2(1, 10) == vec2(31, 42) && vec2(1, 10) * m == vec2(21, 43) && m * m == mat2(7, 10, 15, 22)",
           "mat3(m) == mat3(1, 2, 0, 3, 4, 0, 0, 0, 1) && transpose(m)[0] == vec2(1, 3)",
           "determinant(m) == -2.0 && inverse(m) == mat2(-2, 1, 1.5, -0.5)",
           "cross(vec3(1, 0, 0), vec3(0, 1, 0)) == vec3(0, 0, 1) && dot(s.b[0], s.b[1]) == 23.0",
           "abs(sin(0.5) - 0.4794255) < 1e-4 && abs(pow(2.0, 0.5) - 1.4142135) < 1e-4",
           "roundEven(2.5) == 2.0 && mod(-1.0, 4.0) == 3.0 && clamp(ivec2(-5, 5), 0, 2) == ivec2(0, 2)",
           "floatBitsToUint(1.0) == 0x3f800000u && packHalf2x16(vec2(1, -2)) == 0xc0003c00u",
           "packUnorm4x8(vec4(0, 1, 2, -1)) == 0x00ffff00u && unpackSnorm2x16(0x80007fffu) == vec2(1, -1)",
           "bitfieldExtract(0xf0, 4, 4) == -1 && findMSB(-1) == -1 && findLSB(8) == 3 && bitCount(7u) == 3",
           "any(lessThan(uvec2(1, 5), uvec2(2))) && !all(bvec2(true, false))",
       }) {
    EXPECT_EQ(error_of(condition), "") << condition;
  }
  EXPECT_NE(error_of("m[1][0] == 2.0"), "");
}

// Packing folds as the GPU packs: clamped and scaled in single precision, then rounded to the nearest code with ties
// to even. Each value lands on a tie only once its product is rounded to single precision; rounding the exact product
// would give the code one off.
TEST(Folding, PacksAsTheGpuRounds) {
  for (const char* condition : {
           "packUnorm2x16(vec2(0.9, 0.0)) == 58982u",
           "packUnorm2x16(vec2(0.3, 0.0)) == 19660u",
           "packUnorm2x16(vec2(0.0, -0.3)) == 0u",
           "packSnorm2x16(vec2(0.603, -0.603)) == 0xb2d24d2eu",
           "packUnorm4x8(vec4(0.9, 0.3, 1.5, 0.5)) == 0x80ff4ce6u",
       }) {
    EXPECT_EQ(error_of(condition), "") << condition;
  }
}

}  // namespace
}  // namespace quor::essl
