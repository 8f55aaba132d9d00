// Programs for which the code generator takes its rarer ways: pilots, uniforms beyond the fast ones, lanes that part.

#include <cmath>
#include <numeric>

#include "tests/gl_test.h"

namespace quor::test {
namespace {

using testing::Each;

// Draws with small fragment programs whose condition must hold at each pixel, and compares the
// picture with kGreen. The condition goes to use_check as text, uniforms are set on the program
// that it returns, and render(cover), or cover followed by pixels, yields the result. Tests that
// sample call bind_red_green_blue first, which puts one solid texel on each of units 0 to 2.
class ShaderVariantsTest : public GlTest {
 protected:
  static void bind_red_green_blue() {
    const uint32_t texels[] = {kRed, kGreen, kBlue};
    for (size_t unit = 0; unit < std::size(texels); ++unit) {
      GLuint texture;
      glGenTextures(1, &texture);
      glActiveTexture(GL_TEXTURE0 + unit);
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &texels[unit]);
    }
  }
};

// With m the identity the dot product is w + 6 + 6 + w, so w = 4 expects 20 * 2 = 40 and w = 9
// expects 30 * 3 = 90. The program stays the same, so a result kept from the first round fails the
// second.
TEST_F(ShaderVariantsTest, PilotResultsFollowTheUniforms) {
  const GLuint program = use_check(R"(
    uniform mat4 m;
    uniform vec4 v;
    uniform float expected;)",
                                   "abs(dot(m * v, v.wzyx) * sqrt(v.w) * place.x - expected * place.x) < 0.01");
  const float identity[] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  glUniformMatrix4fv(glGetUniformLocation(program, "m"), 1, GL_FALSE, identity);
  for (float w : {4.0f, 9.0f}) {
    glUniform4f(glGetUniformLocation(program, "v"), 1, 2, 3, w);
    glUniform1f(glGetUniformLocation(program, "expected"), (2 * w + 12) * std::sqrt(w));
    EXPECT_THAT(render(cover), Each(kGreen));
  }
}

// A pilot runs among the geometry jobs, so a pass whose draws have pilots but write nothing needs no fragment job for
// them: it ends, and its fence is signalled, as does that of a pass with no work at all.
TEST_F(ShaderVariantsTest, APassOfPilotsThatWritesNothingEndsAndIsSignalled) {
  constexpr GLuint64 kLongerThanAnyPass = 20'000'000'000;
  auto finishes = [&] {
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The flush bit sends the fence off with the wait; without it the wait could last until its
    // timeout, which counts as failure here.
    GLenum status = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kLongerThanAnyPass);
    glDeleteSync(fence);
    return status == GL_ALREADY_SIGNALED || status == GL_CONDITION_SATISFIED;
  };
  EXPECT_TRUE(finishes()) << "nothing drawn";
  const GLuint program = use_check("uniform vec4 v; uniform float expected;",
                                   "abs(dot(v, v.wzyx) * sqrt(v.w) * place.x - expected * place.x) < 0.01");
  glUniform4f(glGetUniformLocation(program, "v"), 1, 2, 3, 4);
  glUniform1f(glGetUniformLocation(program, "expected"), 0);
  glClear(GL_COLOR_BUFFER_BIT);
  // The clear comes before the mask, so it still writes; the draws after it cannot, hence kClear.
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  cover();
  cover();
  EXPECT_TRUE(finishes()) << "pilots alone";
  EXPECT_THAT(pixels(), Each(kClear));

  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glUniform1f(glGetUniformLocation(program, "expected"), 20 * 2);
  cover();
  EXPECT_THAT(pixels(), Each(kGreen));
}

TEST_F(ShaderVariantsTest, UniformsBeyondTheFastOnes) {
  constexpr int kVectors = 64;
  std::string condition = "u[x].y == 4 * x + 1";
  // The x on both sides cancels out but makes each comparison depend on the pixel; u[5] must hold
  // 20 to 23.
  for (int i = 0; i < kVectors; ++i)
    condition += " && u[" + std::to_string(i) + "] + x == ivec4(0, 1, 2, 3) + x + " + std::to_string(4 * i);
  const GLuint program = use_check("uniform ivec4 u[64];", condition);
  std::vector<GLint> values(4 * kVectors);
  std::iota(values.begin(), values.end(), 0);
  glUniform4iv(glGetUniformLocation(program, "u"), kVectors, values.data());
  EXPECT_THAT(render(cover), Each(kGreen));
}

TEST_F(ShaderVariantsTest, PackedHalvesAreRounded) {
  // From 2048 to 4096 halves lie 2 apart, so each input is a tie that goes to the even neighbour:
  // 2053 becomes 2052, not 2054.
  use_check("", "unpackHalf2x16(packHalf2x16(vec2(2049 + 4 * x, 1))).x == float(2048 + 4 * x)");
  EXPECT_THAT(render(cover), Each(kGreen));
}

TEST_F(ShaderVariantsTest, LookupsAtTheSameCoordinatesKeepTheirTextures) {
  bind_red_green_blue();
  // Red minus blue is (1, 0, -1, 0); a single lookup serving both samplers would give zero.
  use_check("layout(binding = 0) uniform sampler2D a; layout(binding = 2) uniform highp sampler2D b;",
            "texture(a, place) - texture(b, place) == vec4(1, 0, -1, 0)");
  EXPECT_THAT(render(cover), Each(kGreen));
}

TEST_F(ShaderVariantsTest, EachLaneTakesItsOwnSamplerAndCase) {
  bind_red_green_blue();
  // At x = 4 the sampler index and the switch both come to 1, so green must meet green.
  use_check(R"(
    layout(binding = 0) uniform sampler2D textures[3];
    vec4 wanted(int x) {
      switch (x % 3) {
        case 0: return vec4(1, 0, 0, 1);
        case 1: return vec4(0, 1, 0, 1);
        default: return vec4(0, 0, 1, 1);
      }
    })",
            "textureLod(textures[x % 3], place, 0.0) == wanted(x)");
  EXPECT_THAT(render(cover), Each(kGreen));
}

}  // namespace
}  // namespace quor::test
