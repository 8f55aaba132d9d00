// Blending that the GPU's blend unit cannot do by itself.

#include <array>
#include <cmath>

#include "tests/gl_test.h"

namespace quor::test {
namespace {

using Color = std::array<float, 4>;
using testing::FloatNear;
using testing::Pointwise;

constexpr Color kSource = {0.6f, 0.1f, 0.3f, 0.8f};
constexpr Color kDestination = {0.2f, 0.4f, 0.1f, 0.5f};
constexpr Color kConstant = {0.25f, 0.5f, 0.75f, 1.0f};
constexpr float kOneStep = 1.5f / 255;

class BlendShaderTest : public GlTest {
 protected:
  static void bind_target(GLenum format, GLsizei samples = 0) {
    GLuint framebuffer, renderbuffer;
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, kSize, kSize);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    ASSERT_EQ(glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_COMPLETE});
  }

  static void read_from_target() {
    GLint target;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target);
  }

  static void draw_source_over_destination() {
    const GLuint program = use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, R"(
      layout(blend_support_all_equations) out;
      uniform vec4 source;
      out vec4 color;
      void main() { color = source; })"}});
    glUniform4fv(glGetUniformLocation(program, "source"), 1, kSource.data());
    glClearBufferfv(GL_COLOR, 0, kDestination.data());
    glEnable(GL_BLEND);
    cover();
    read_from_target();
  }

  static Color read_bytes() {
    std::array<uint8_t, 4> bytes;
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    return {bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f};
  }
};

TEST_F(BlendShaderTest, AdvancedEquations) {
  const std::pair<GLenum, float (*)(float, float)> equations[] = {
      {GL_MULTIPLY, [](float s, float d) { return s * d; }},
      {GL_OVERLAY, [](float s, float d) { return d <= 0.5f ? 2 * s * d : 1 - 2 * (1 - s) * (1 - d); }},
      {GL_COLORDODGE, [](float s, float d) { return std::min(1.0f, d / (1 - s)); }},
      {GL_COLORBURN, [](float s, float d) { return 1 - std::min(1.0f, (1 - d) / s); }},
      {GL_DIFFERENCE, [](float s, float d) { return std::abs(d - s); }},
      // The luminosities are 0.34 and 0.614; raising the one to the other takes red to 1.024.
      {GL_HSL_COLOR, [](float s, float) { return 0.614f + (s - 0.34f) * (1 - 0.614f) / (1.024f - 0.614f); }}};
  const float as = kSource[3], ad = kDestination[3];
  for (auto [equation, mix] : equations) {
    Color expected{0, 0, 0, as + ad - as * ad};
    for (size_t i = 0; i < 3; ++i)
      expected[i] =
          mix(kSource[i] / as, kDestination[i] / ad) * as * ad + kSource[i] * (1 - ad) + kDestination[i] * (1 - as);
    glBlendEquation(equation);
    draw_source_over_destination();
    EXPECT_THAT(read_bytes(), Pointwise(FloatNear(2 * kOneStep), expected)) << std::hex << equation;
  }
}

TEST_F(BlendShaderTest, FloatTargetsKeepMaskedChannels) {
  glBlendColor(kConstant[0], kConstant[1], kConstant[2], kConstant[3]);
  glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_MAX);
  glBlendFunc(GL_CONSTANT_COLOR, GL_ONE_MINUS_SRC_ALPHA);
  bind_target(GL_RGBA16F);
  glClearBufferfv(GL_COLOR, 0, kDestination.data());
  glColorMask(true, false, true, true);
  draw_source_over_destination();
  Color result;
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, result.data());
  EXPECT_THAT(result,
              Pointwise(FloatNear(0.001f), Color{0.2f * 0.2f - 0.6f * 0.25f, 0.4f, 0.1f * 0.2f - 0.3f * 0.75f, 0.8f}));
}

TEST_F(BlendShaderTest, PackedFloatsAreLoadedAndBlendedAsTheyAre) {
  bind_target(GL_R11F_G11F_B10F);
  glBlendFunc(GL_ONE, GL_ONE);
  draw_source_over_destination();
  glFinish();
  cover();
  Color result;
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, result.data());
  EXPECT_THAT(result, Pointwise(FloatNear(0.04f), Color{1.4f, 0.6f, 0.7f, 1.0f}));
}

TEST_F(BlendShaderTest, IntegerTargetsKeepMaskedChannels) {
  using Integers = std::array<GLint, 4>;
  bind_target(GL_RGBA16I);
  use_program({kCoveringVertexShader,
               {GL_FRAGMENT_SHADER, "out mediump ivec4 color; void main() { color = ivec4(-5, 6, -7, 8); }"}});
  glClearBufferiv(GL_COLOR, 0, Integers{1, -2, 3, -4}.data());
  glColorMask(true, false, false, true);
  cover();
  read_from_target();
  Integers result;
  glReadPixels(0, 0, 1, 1, GL_RGBA_INTEGER, GL_INT, result.data());
  EXPECT_EQ(result, (Integers{-5, -2, 3, 8}));
}

TEST_F(BlendShaderTest, OnlyCoveredSamplesAreBlended) {
  bind_target(GL_RGBA8, 4);
  glEnable(GL_SAMPLE_MASK);
  glSampleMaski(0, 0b0110);
  glBlendEquation(GL_MAX);
  draw_source_over_destination();
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  EXPECT_THAT(read_bytes(), Pointwise(FloatNear(kOneStep), Color{0.4f, 0.4f, 0.2f, 0.65f}));
}

}  // namespace
}  // namespace quor::test
