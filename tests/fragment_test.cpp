// What the rasteriser gives a fragment shader, and what becomes of its results.
#include "tests/render_target.h"

namespace quor::test {
namespace {

using testing::Each;
using testing::ElementsAre;

class FragmentTest : public GlTest {
 protected:
  // Whether a condition holds in every fragment of the covering triangle.
  static void expect_everywhere(const std::string& condition, const std::string& declarations = "in vec2 place;") {
    use_fragment_shader(declarations + "\nout vec4 color; void main() { color = vec4(" + condition + "); }");
    EXPECT_THAT(render(cover), Each(kWhite)) << condition;
  }

  // A target with four samples, all zero, and its averages.
  static void use_samples() {
    bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize, 4);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  static std::vector<uint32_t> resolved() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return pixels();
  }
};

TEST_F(FragmentTest, BuiltInsAgreeOnSurfacesAndFramebufferObjects) {
  for (int pass = 0; pass < 2; ++pass) {
    expect_everywhere("distance(gl_FragCoord, vec4(place * 32.0, 0.5, 1.0)) < 1e-3");
    expect_everywhere("distance(vec4(dFdx(place), dFdy(place)) * 32.0, vec4(1, 0, 0, 1)) < 1e-3");
    expect_everywhere("gl_FrontFacing && !gl_HelperInvocation");
    expect_everywhere("distance(interpolateAtOffset(place, vec2(0.25, -0.5)), place + vec2(0.25, -0.5) / 32.0) < 1e-4");

    use_program({{GL_VERTEX_SHADER, "void main() { gl_Position = vec4(0, 0, 0, 1); gl_PointSize = 32.0; }"},
                 {GL_FRAGMENT_SHADER, "out vec4 color; void main() { color = vec4(gl_PointCoord, 0, 1); }"}});
    EXPECT_THAT(render([] { glDrawArrays(GL_POINTS, 0, 1); })[0], IsColorNear(0xFF00FB04, 1)) << pass;
    bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize);
  }
}

TEST_F(FragmentTest, DiscardsAndShaderDepthsDecideTheDepthBuffer) {
  Painter paint;
  glEnable(GL_DEPTH_TEST);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  use_fragment_shader("out vec4 color; void main() { if (gl_FragCoord.x > 1.0) discard; color = vec4(1, 0, 0, 1); }");
  cover();
  use_fragment_shader(
      "out vec4 color; void main() { gl_FragDepth = gl_FragCoord.x < 2.0 ? 0.6 : 0.9; color = vec4(0, 1, 0, 1); }");
  cover();
  paint({0, 0, 1, 1}, 0.75f);
  EXPECT_THAT((std::array{pixel(0, 9), pixel(1, 9), pixel(2, 9)}), ElementsAre(kRed, kGreen, kBlue));
}

TEST_F(FragmentTest, PolygonOffsetSettlesATie) {
  Painter paint;
  glEnable(GL_DEPTH_TEST);
  glClear(GL_DEPTH_BUFFER_BIT);
  paint({1, 0, 0, 1});
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(0, -1);
  paint({0, 1, 0, 1});
  EXPECT_THAT(pixels(), Each(kGreen));
}

TEST_F(FragmentTest, BlendEquationsWorkByFixedFunctionAndByShader) {
  Painter paint;
  const struct {
    GLenum equation, source, destination;
    uint32_t expected;
  } kCases[] = {
      {GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 0xA3'5C'66'70},
      {GL_FUNC_REVERSE_SUBTRACT, GL_DST_COLOR, GL_ONE, 0x7A'99'3D'0A},
      {GL_FUNC_ADD, GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_ALPHA, 0x99'4D'66'E6},
      {GL_FUNC_ADD, GL_SRC_ALPHA_SATURATE, GL_DST_ALPHA, 0xFF'7A'66'52},
      {GL_MAX, GL_ONE, GL_ONE, 0xCC'99'66'CC},
  };
  glBlendColor(1, 0.5f, 0.25f, 0.5f);
  glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
  glEnable(GL_BLEND);
  for (const auto& test : kCases) {
    glBlendEquation(test.equation);
    glBlendFunc(test.source, test.destination);
    EXPECT_THAT(render([&] { paint({0.8f, 0.4f, 0, 0.4f}); })[0], IsColorNear(test.expected, 1)) << &test - kCases;
  }
}

// A fixed-point target clamps the constant colour to [0, 1], and the blended value rounds to its nearest step.
TEST_F(FragmentTest, TheConstantColourIsClampedAndRoundsAtTheTargetsPrecision) {
  Painter paint;
  const struct {
    GLenum format;
    float constant;
    uint32_t expected;  // Red, read back in the target's own packing.
  } kCases[] = {
      {GL_RGBA8, 0.65f, 166},   {GL_RGBA8, 2, 255},        {GL_RGBA8, -1, 0},
      {GL_RGB10_A2, 0.3f, 307}, {GL_RGB10_A2, 0.65f, 665},
  };
  glEnable(GL_BLEND);
  glBlendFunc(GL_CONSTANT_COLOR, GL_ZERO);
  for (const auto& test : kCases) {
    bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, test.format, kSize);
    glBlendColor(test.constant, test.constant, test.constant, test.constant);
    paint({1, 1, 1, 1});
    uint32_t texel = 0;
    if (test.format == GL_RGB10_A2) {
      glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, &texel);
      texel &= 0x3FF;
    } else {
      glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
      texel &= 0xFF;
    }
    EXPECT_EQ(texel, test.expected) << &test - kCases;
  }
}

TEST_F(FragmentTest, FloatTargetsBlendWithoutClamping) {
  Painter paint;
  bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA16F, kSize);
  paint({1, 2, 3, 4});
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_SRC_COLOR);
  paint({2, -2, 0, 1});
  Floats color{};
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, color.data());
  EXPECT_THAT(color, ElementsAre(4, -6, 0, 5));
}

TEST_F(FragmentTest, AShaderReadsTheColorUnderIt) {
  glClearColor(0.2f, 0.4f, 0.6f, 1);
  use_fragment_shader(
      "#version 320 es\n#extension GL_OXU_shader_framebuffer_fetch : require\n"
      "out mediump vec4 color; void main() { color = gl_LastFragColorOXU.bgra; }");
  EXPECT_THAT(render(cover), Each(0xFF336699));
}

TEST_F(FragmentTest, ShadersRunForEachSampleAtItsPosition) {
  use_samples();
  use_fragment_shader(R"(
    sample in vec2 place;
    out vec4 color;
    void main() {
      color = vec4(gl_SampleID == 2, distance(fract(place * 32.0), gl_SamplePosition) < 0.01, gl_SampleMaskIn[0] == 1 << gl_SampleID,
                   distance(interpolateAtSample(place, gl_SampleID), place) < 1e-5);
    })");
  cover();
  EXPECT_THAT(resolved(), Each(IsColorNear(0xFFFFFF40, 1)));
}

TEST_F(FragmentTest, AlphaAndTheShadersMaskNarrowTheCoverage) {
  use_samples();
  glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
  use_fragment_shader("out vec4 color; void main() { color = vec4(1, 0, 0, 0.5); }");
  cover();
  glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
  EXPECT_THAT(resolved(), Each(IsColorNear(0x40000080, 1)));

  use_fragment_shader("out vec4 color; void main() { color = vec4(1); gl_SampleMask[0] = 4; }");
  use_samples();
  cover();
  EXPECT_THAT(resolved(), Each(IsColorNear(0x40404040, 1)));
  // Without samples the mask has no effect.
  EXPECT_THAT(render(cover), Each(kWhite));
}

}  // namespace
}  // namespace quor::test
