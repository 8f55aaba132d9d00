// What the rasteriser gives a fragment shader, and what becomes of its results.
#include <cmath>
#include <functional>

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

// How often the shader runs in each pixel: once, unless sample shading asks for more than one sample or the shader
// reads what differs between samples. Shading per sample runs at least the fraction's share of the samples, and never
// more than there are.
TEST_F(FragmentTest, SampleShadingAndPerSampleInputsDecideHowOftenAPixelIsShaded) {
  const GLuint counter = make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<GLuint>(1));
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, counter);
  const std::string count = "layout(std430, binding = 0) buffer Counter { uint runs; }; in vec2 place; out vec4 color;";
  struct Row {
    GLsizei samples;
    float fraction;  // Sample shading is off where it is negative.
    const char* color;
    bool per_sample;  // Whether the shader itself asks to run for each sample.
  } rows[] = {
      {0, 1, "vec4(1)", false},
      {4, -1, "vec4(1)", false},
      {4, 0.25f, "vec4(1)", false},
      {4, 0.26f, "vec4(1)", false},
      {4, 1, "vec4(1)", false},
      {16, 0.0625f, "vec4(1)", false},
      {16, 0.5f, "vec4(1)", false},
      {4, -1, "vec4(gl_SampleID)", true},
      {16, -1, "vec4(gl_SamplePosition, 0, 1)", true},
      {4, -1, "vec4(interpolateAtSample(place, 1), 0, 1)", false},
      {4, -1, "vec4(gl_SampleMaskIn[0])", false},
      {0, -1, "vec4(gl_SampleID)", true},
  };
  for (const Row& row : rows) {
    bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize, row.samples);
    use_fragment_shader(count + "void main() { atomicAdd(runs, 1u); color = " + row.color + "; }");
    if (row.fraction >= 0) glEnable(GL_SAMPLE_SHADING);
    glMinSampleShading(row.fraction);
    glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof(GLuint), std::vector<GLuint>(1).data(), GL_DYNAMIC_COPY);
    glViewport(0, 0, 2, 2);
    cover();
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    const GLuint runs = read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, 1)[0];
    glDisable(GL_SAMPLE_SHADING);
    const GLuint samples = std::max(row.samples, 1);
    const GLuint least = row.per_sample ? samples : std::max(1.0f, std::ceil(row.fraction * samples));
    SCOPED_TRACE(testing::Message() << row.samples << " samples, fraction " << row.fraction << ", " << row.color);
    EXPECT_GE(runs, 4 * least);
    EXPECT_LE(runs, 4 * (least > 1 ? samples : 1));
  }
  glViewport(0, 0, kSize, kSize);
  glDeleteBuffers(1, &counter);
}

// Sample masks, coverage and alpha to coverage are set while a single-sampled target is bound, where they do nothing,
// and take effect on the multisampled targets bound after it, at each target's own sample count.
TEST_F(FragmentTest, SampleStateSetWithoutSamplesTakesEffectOnTheTargetsThatHaveThem) {
  const GLuint program =
      use_fragment_shader("uniform float alpha; out vec4 color; void main() { color = vec4(1, 1, 1, alpha); }");
  const GLuint four = bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize, 4);
  const GLuint sixteen = bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize, 16);
  const auto covered_share = [&](GLuint framebuffer) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glClear(GL_COLOR_BUFFER_BIT);
    cover();
    return resolved()[0] & 0xFF;
  };
  struct Row {
    const char* name;
    std::function<void()> set;
    GLenum capability;
    uint32_t single, on_four, on_sixteen;
  } rows[] = {
      {"mask", [] { glSampleMaski(0, 0xFF01); }, GL_SAMPLE_MASK, 0xFF, 0x40, 0x8F},
      {"coverage", [] { glSampleCoverage(0.25f, GL_FALSE); }, GL_SAMPLE_COVERAGE, 0xFF, 0x40, 0x40},
      {"inverted coverage", [] { glSampleCoverage(0.25f, GL_TRUE); }, GL_SAMPLE_COVERAGE, 0xFF, 0xBF, 0xBF},
      {"alpha", [&] { glUniform1f(glGetUniformLocation(program, "alpha"), 0); }, GL_SAMPLE_ALPHA_TO_COVERAGE, 0xFF, 0,
       0},
  };
  for (const Row& row : rows) {
    glUniform1f(glGetUniformLocation(program, "alpha"), 1);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    row.set();
    glEnable(row.capability);
    EXPECT_EQ(render(cover)[0] & 0xFF, row.single) << row.name;
    EXPECT_NEAR(covered_share(four), row.on_four, 1) << row.name;
    EXPECT_NEAR(covered_share(sixteen), row.on_sixteen, 1) << row.name;
    EXPECT_NEAR(covered_share(four), row.on_four, 1) << row.name << " again";
    glDisable(row.capability);
    EXPECT_EQ(covered_share(four), 0xFFu) << row.name << " switched off";
  }
}

// Derivatives are differences across a quad of pixels: of x * x along x, 2 x + 1 from the quad's left column, whose
// centre is 4 floor(x / 2) + 0.5. Lower precisions hold 992.25 only to about a unit.
TEST_F(FragmentTest, DerivativesAreDifferencesAcrossTheQuadInEachPrecisionAndTarget) {
  const std::pair<std::string, std::string> kPrecisions[] = {{"highp", "0.001"}, {"mediump", "1.0"}, {"lowp", "1.0"}};
  for (GLenum format : {GLenum(GL_NONE), GLenum(GL_RGBA8), GLenum(GL_RGBA32F)}) {
    if (format != GL_NONE) {
      bind_new_framebuffer();
      attach_renderbuffer(GL_COLOR_ATTACHMENT0, format, kSize);
    }
    for (const auto& [precision, tolerance] : kPrecisions) {
      use_fragment_shader(
          precision + " float x, y; out vec4 color; bool near(float a, float b) { return abs(a - b) < " + tolerance +
          "; }\n"
          "void main() {\n"
          "  x = gl_FragCoord.x; y = gl_FragCoord.y;\n"
          "  float along_x = 4.0 * floor(x / 2.0) + 2.0, along_y = 4.0 * floor(y / 2.0) + 2.0;\n"
          "  color = vec4(near(dFdx(x * x), along_x), near(dFdy(y * y), along_y),\n"
          "               dFdx(3.0) == 0.0 && near(dFdy(2.0 * y - x), 2.0), near(fwidth(x * x + y), "
          "along_x + 1.0));\n"
          "}");
      SCOPED_TRACE(precision + (format == GL_NONE ? " on the surface" : " on a framebuffer object"));
      if (format != GL_RGBA32F) {
        EXPECT_THAT(render(cover), Each(kWhite));
        continue;
      }
      cover();
      std::vector<float> components(kSize * kSize * 4);
      glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_FLOAT, components.data());
      EXPECT_THAT(components, Each(1.0f));
    }
  }
}

}  // namespace
}  // namespace quor::test
