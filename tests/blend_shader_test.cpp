// Blending that the GPU's blend unit cannot do by itself.

#include <array>
#include <cmath>
#include <functional>
#include <string>

#include "tests/gl_test.h"

namespace quor::test {
namespace {

using Color = std::array<float, 4>;
using testing::FloatNear;
using testing::Pointwise;

// Both colours are premultiplied, so no channel exceeds its alpha: red 0.6 with alpha 0.8 stands
// for a plain red of 0.75, and 0.2 with alpha 0.5 for 0.4.
constexpr Color kSource = {0.6f, 0.1f, 0.3f, 0.8f};
constexpr Color kDestination = {0.2f, 0.4f, 0.1f, 0.5f};
constexpr Color kConstant = {0.25f, 0.5f, 0.75f, 1.0f};
// One and a half steps of an eight-bit channel, so a result that rounding puts one step off passes
// and one two steps off fails.
constexpr float kOneStep = 1.5f / 255;

// A test sets the blend state and, where it needs one, its own target;
// draw_source_over_destination() then clears, blends and leaves the drawn framebuffer bound for
// reading. Equation, factors, write mask and sample mask must be in place before that call, since
// the helper sets none of them.
class BlendShaderTest : public GlTest {
 protected:
  // Binds the new renderbuffer for drawing alone; reads stay with their earlier framebuffer until
  // read_from_target() is called. With 0 samples the storage is single-sampled.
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

  static void draw_source_over_destination(Color source = kSource, Color destination = kDestination) {
    // The qualifier admits the advanced equations and does not hinder the basic ones, so one
    // shader serves both kinds of test.
    const GLuint program = use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, R"(
      layout(blend_support_all_equations) out;
      uniform vec4 source;
      out vec4 color;
      void main() { color = source; })"}});
    glUniform4fv(glGetUniformLocation(program, "source"), 1, source.data());
    // A clear is not blended but does obey the colour mask, so a channel that the test has masked
    // keeps what it held before.
    glClearBufferfv(GL_COLOR, 0, destination.data());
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

// The advanced equations, written as their definition gives them: a function of the unpremultiplied colours.
using Rgb = std::array<float, 3>;

// Serves the equations that treat red, green and blue independently. The HSL ones need the three
// channels together and work on whole colours instead.
template <typename Mix>
Rgb each_channel(Rgb s, Rgb d, Mix mix) {
  return {mix(s[0], d[0]), mix(s[1], d[1]), mix(s[2], d[2])};
}

// The weights add up to 1, so adding the same amount to all three channels changes the luminosity
// by exactly that amount.
float luminosity(Rgb c) { return 0.30f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }
float saturation(Rgb c) { return std::ranges::max(c) - std::ranges::min(c); }

// Shifts the colour to the wanted luminosity, then pulls the channels towards that grey until they
// fit into 0 to 1, which leaves the luminosity as it is. For example, (0.05, 0.95, 0.6) moved to
// 0.3935 becomes (-0.198, 0.702, 0.352), and the pull gives about (0, 0.599, 0.366).
Rgb with_luminosity(Rgb c, float wanted) {
  const float shift = wanted - luminosity(c);
  for (float& channel : c) channel += shift;
  // Taken once, before the loop below changes channels, because each channel must be scaled by the
  // same factor.
  const float l = luminosity(c), low = std::ranges::min(c), high = std::ranges::max(c);
  for (float& channel : c) {
    if (low < 0) channel = l + (channel - l) * l / (l - low);
    if (high > 1) channel = l + (channel - l) * (1 - l) / (high - l);
  }
  return c;
}

// Stretches the channels so that the lowest becomes 0 and the highest `wanted`: (0.75, 0.125,
// 0.375) with 0.6 gives (0.6, 0, 0.24). A grey has no range to divide by and becomes black.
Rgb with_saturation(Rgb c, float wanted) {
  const float low = std::ranges::min(c), high = std::ranges::max(c);
  for (float& channel : c) channel = high > low ? (channel - low) * wanted / (high - low) : 0;
  return c;
}

TEST_F(BlendShaderTest, AdvancedEquations) {
  using Equation = Rgb (*)(Rgb, Rgb);
  // Each function takes the source first and the destination second. The lambdas capture nothing,
  // which is what lets them convert to plain function pointers.
  const std::pair<GLenum, Equation> equations[] = {
      {GL_MULTIPLY, [](Rgb s, Rgb d) { return each_channel(s, d, [](float s, float d) { return s * d; }); }},
      {GL_SCREEN, [](Rgb s, Rgb d) { return each_channel(s, d, [](float s, float d) { return s + d - s * d; }); }},
      {GL_OVERLAY,
       [](Rgb s, Rgb d) {
         // Overlay chooses its branch by the destination, hard light below by the source;
         // otherwise the formulas are the same. At 0.5 both branches agree.
         return each_channel(s, d, [](float s, float d) { return d <= 0.5f ? 2 * s * d : 1 - 2 * (1 - s) * (1 - d); });
       }},
      {GL_DARKEN, [](Rgb s, Rgb d) { return each_channel(s, d, [](float s, float d) { return std::min(s, d); }); }},
      {GL_LIGHTEN, [](Rgb s, Rgb d) { return each_channel(s, d, [](float s, float d) { return std::max(s, d); }); }},
      {GL_COLORDODGE,
       [](Rgb s, Rgb d) {
         // The order of the tests guards the division: d < 1 - s with d above 0 means that 1 - s
         // is not 0. Black stays black even under a full source.
         return each_channel(s, d, [](float s, float d) { return d <= 0 ? 0 : d < 1 - s ? d / (1 - s) : 1; });
       }},
      {GL_COLORBURN,
       [](Rgb s, Rgb d) {
         // Here 1 - d is above 0 once the first test has failed, so 1 - d < s rules out dividing
         // by 0. With s = 0.75 and d = 0.4 the result is 1 - 0.6 / 0.75 = 0.2.
         return each_channel(s, d, [](float s, float d) { return d >= 1 ? 1 : 1 - d < s ? 1 - (1 - d) / s : 0; });
       }},
      {GL_HARDLIGHT,
       [](Rgb s, Rgb d) {
         return each_channel(s, d, [](float s, float d) { return s <= 0.5f ? 2 * s * d : 1 - 2 * (1 - s) * (1 - d); });
       }},
      {GL_SOFTLIGHT,
       [](Rgb s, Rgb d) {
         return each_channel(s, d, [](float s, float d) {
           if (s <= 0.5f) return d - (1 - 2 * s) * d * (1 - d);
           // This cubic and the square root below meet at d = 0.25, where both add (2 * s - 1) *
           // 0.25.
           if (d <= 0.25f) return d + (2 * s - 1) * d * ((16 * d - 12) * d + 3);
           return d + (2 * s - 1) * (std::sqrt(d) - d);
         });
       }},
      {GL_DIFFERENCE,
       [](Rgb s, Rgb d) { return each_channel(s, d, [](float s, float d) { return std::abs(d - s); }); }},
      {GL_EXCLUSION,
       [](Rgb s, Rgb d) { return each_channel(s, d, [](float s, float d) { return s + d - 2 * s * d; }); }},
      {GL_HSL_HUE, [](Rgb s, Rgb d) { return with_luminosity(with_saturation(s, saturation(d)), luminosity(d)); }},
      {GL_HSL_SATURATION,
       [](Rgb s, Rgb d) { return with_luminosity(with_saturation(d, saturation(s)), luminosity(d)); }},
      {GL_HSL_COLOR, [](Rgb s, Rgb d) { return with_luminosity(s, luminosity(d)); }},
      {GL_HSL_LUMINOSITY, [](Rgb s, Rgb d) { return with_luminosity(d, luminosity(s)); }}};
  // The second pair takes soft light's dark branch and moves a colour below black before its luminosity is restored.
  const std::pair<Color, Color> pairs[] = {{kSource, kDestination}, {{0.9f, 0.2f, 0.05f, 1}, {0.05f, 0.95f, 0.6f, 1}}};
  for (auto [premultiplied_source, premultiplied_destination] : pairs) {
    const float as = premultiplied_source[3], ad = premultiplied_destination[3];
    Rgb source, destination;
    // The equations want plain colours, so alpha is divided out; a pair added to the table needs
    // alphas other than 0.
    for (size_t i = 0; i < 3; ++i) {
      source[i] = premultiplied_source[i] / as;
      destination[i] = premultiplied_destination[i] / ad;
    }
    for (auto [equation, mix] : equations) {
      const Rgb mixed = mix(source, destination);
      Color expected{0, 0, 0, as + ad - as * ad};
      // Three areas add up: where both colours lie, the source alone and the destination alone.
      // For GL_MULTIPLY, red of the first pair is 0.3 * 0.4 + 0.6 * 0.5 + 0.2 * 0.2 = 0.46.
      for (size_t i = 0; i < 3; ++i)
        expected[i] = mixed[i] * as * ad + premultiplied_source[i] * (1 - ad) + premultiplied_destination[i] * (1 - as);
      glBlendEquation(equation);
      draw_source_over_destination(premultiplied_source, premultiplied_destination);
      EXPECT_THAT(read_bytes(), Pointwise(FloatNear(2 * kOneStep), expected))
          << std::hex << equation << " with source " << premultiplied_source[0];
    }
  }
}

// An advanced equation serves one draw buffer, the first, and only a shader that declares it; a draw that asks for more
// is refused and draws nothing. An equation of a draw buffer whose blending is off asks for nothing.
TEST_F(BlendShaderTest, AdvancedEquationsRefuseDrawsTheyCannotServe) {
  GLuint framebuffer, renderbuffers[2];
  glGenFramebuffers(1, &framebuffer);
  // GL_FRAMEBUFFER binds for drawing and reading at once, so glReadPixels below needs no
  // read_from_target().
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glGenRenderbuffers(2, renderbuffers);
  for (GLuint i = 0; i < 2; ++i) {
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[i]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_RENDERBUFFER, renderbuffers[i]);
  }
  // OpenGL ES lets entry i name only attachment i or GL_NONE, so drawing to the second attachment
  // alone takes GL_NONE in the first place.
  constexpr GLenum kBoth[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1}, kFirst[] = {GL_COLOR_ATTACHMENT0, GL_NONE},
                   kSecond[] = {GL_NONE, GL_COLOR_ATTACHMENT1};
  const std::string outputs =
      "layout(location = 0) out vec4 first; layout(location = 1) out vec4 second;"
      "void main() { first = vec4(1); second = vec4(1); }";
  struct Row {
    const char* name;
    const char* declaration;
    const GLenum* draw_buffers;
    std::function<void()> set;
    GLenum error;
  } rows[] = {
      {"one draw buffer", "layout(blend_support_multiply) out;", kFirst, [] { glBlendEquation(GL_MULTIPLY); },
       GL_NO_ERROR},
      {"two draw buffers", "layout(blend_support_multiply) out;", kBoth, [] { glBlendEquation(GL_MULTIPLY); },
       GL_INVALID_OPERATION},
      {"only the second draw buffer", "layout(blend_support_multiply) out;", kSecond,
       [] { glBlendEquation(GL_MULTIPLY); }, GL_INVALID_OPERATION},
      {"the second buffer's equation", "layout(blend_support_multiply) out;", kBoth,
       [] { glBlendEquationi(1, GL_MULTIPLY); }, GL_INVALID_OPERATION},
      {"the second buffer's equation without its blending", "layout(blend_support_multiply) out;", kBoth,
       [] {
         glBlendEquationi(1, GL_MULTIPLY);
         glDisablei(GL_BLEND, 1);
       },
       GL_NO_ERROR},
      {"without blending", "", kBoth,
       [] {
         glBlendEquation(GL_MULTIPLY);
         glDisable(GL_BLEND);
       },
       GL_NO_ERROR},
      {"an undeclared equation", "", kFirst, [] { glBlendEquation(GL_MULTIPLY); }, GL_INVALID_OPERATION},
      {"another declared equation", "layout(blend_support_screen) out;", kFirst, [] { glBlendEquation(GL_MULTIPLY); },
       GL_INVALID_OPERATION},
      {"every equation declared", "layout(blend_support_all_equations) out;", kFirst,
       [] { glBlendEquation(GL_HSL_LUMINOSITY); }, GL_NO_ERROR},
  };
  for (const Row& row : rows) {
    use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, row.declaration + outputs}});
    glDrawBuffers(2, row.draw_buffers);
    glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    // These two calls reach every draw buffer and so undo what the previous row set for buffer 1
    // alone. They must come before row.set(), which may switch blending off again.
    glBlendEquation(GL_FUNC_ADD);
    glEnable(GL_BLEND);
    row.set();
    cover();
    EXPECT_EQ(glGetError(), row.error) << row.name;
    glDisable(GL_BLEND);
    // With kSecond the first attachment is neither cleared nor drawn in this row, so its pixels
    // would tell nothing about the draw.
    glReadBuffer(row.draw_buffers == kSecond ? GL_COLOR_ATTACHMENT1 : GL_COLOR_ATTACHMENT0);
    std::array<uint8_t, 4> drawn;
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, drawn.data());
    // The clear leaves alpha at 0x80. A draw that goes through brings it to 1, under GL_MULTIPLY
    // as 1 + 0.5 - 0.5, so alpha alone shows whether anything was drawn.
    EXPECT_EQ(drawn[3] != 0x80, row.error == GL_NO_ERROR) << row.name;
  }
  // An advanced equation covers colour and alpha together, so the separate calls must refuse it in
  // either position.
  for (GLenum equation : {GL_MULTIPLY, GL_HSL_HUE}) {
    glBlendEquationSeparate(equation, GL_FUNC_ADD);
    EXPECT_EQ(glGetError(), GLenum{GL_INVALID_ENUM}) << std::hex << equation;
    glBlendEquationSeparatei(0, GL_FUNC_ADD, equation);
    EXPECT_EQ(glGetError(), GLenum{GL_INVALID_ENUM}) << std::hex << equation;
  }
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteRenderbuffers(2, renderbuffers);
}

// Colour is destination * (1 - 0.8) - source * constant, so red is 0.04 - 0.15 = -0.11, which a
// float target must keep below zero. GL_MAX ignores the factors and gives alpha 0.8.
TEST_F(BlendShaderTest, FloatTargetsKeepMaskedChannels) {
  glBlendColor(kConstant[0], kConstant[1], kConstant[2], kConstant[3]);
  glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_MAX);
  glBlendFunc(GL_CONSTANT_COLOR, GL_ONE_MINUS_SRC_ALPHA);
  bind_target(GL_RGBA16F);
  // Cleared before the mask is set, because the helper's own clear can no longer reach green. Its
  // 0.4 must survive to the end.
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
  // Completes the first draw, so the second has to blend with colours already stored in the
  // target: red goes from 0.2 to 0.8 and then to 1.4, past 1 without clamping. The format has no
  // alpha, which therefore reads as 1.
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
  // The clear must precede the mask, or green and blue would not get the -2 and 3 that the draw
  // has to leave alone.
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
  // Covers samples 1 and 2 of the four. The mask does not limit the helper's clear, so samples 0
  // and 3 hold the plain destination.
  glSampleMaski(0, 0b0110);
  glBlendEquation(GL_MAX);
  draw_source_over_destination();
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // Resolves the samples, as glReadPixels cannot read a multisampled framebuffer. Two samples hold
  // the maximum and two the destination, so red is (0.6 + 0.6 + 0.2 + 0.2) / 4 = 0.4.
  glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  EXPECT_THAT(read_bytes(), Pointwise(FloatNear(kOneStep), Color{0.4f, 0.4f, 0.2f, 0.65f}));
}

}  // namespace
}  // namespace quor::test
