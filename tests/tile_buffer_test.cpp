// The extensions that show how a tile is kept between draws, and the side effects of fragments.
#include "tests/render_target.h"

#include <GLES2/gl2ext.h>

namespace quor::test {
namespace {

using testing::Each;
using testing::ElementsAre;

// Draws into small targets and compares the pixels read back with exact or nearly exact values, so
// that a lost tile value, sample or side effect shows up as a wrong colour channel. Tests that
// need a GLSL extension compile their fragment shader through `use_with`, and the counter test
// reads back the buffer that `bind_counter` leaves bound. Expected words hold alpha in the top
// byte and red in the lowest. State such as the program, framebuffer and enabled capabilities
// carries over from one step to the next, so the order of calls within a test matters.
class TileBufferTest : public GlTest {
 protected:
  // The version line must come first and the extension line before any declaration, so sources
  // passed here carry neither. With "require", an unsupported extension fails the compilation.
  static void use_with(const std::string& extension, const std::string& source) {
    use_fragment_shader("#version 320 es\n#extension " + extension +
                        " : require\nprecision highp float;\nprecision highp int;\n" + source);
  }
  // A new zeroed buffer on each call, at the binding point 0 that the shader's counter names, so
  // no count carries over.
  static GLuint bind_counter() {
    const GLuint buffer = make_buffer(GL_ATOMIC_COUNTER_BUFFER, std::array<GLuint, 1>{});
    glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, buffer);
    return buffer;
  }

  Painter paint;
};

TEST_F(TileBufferTest, PixelLocalStorageCarriesValuesFromDrawToDraw) {
  const std::string block =
      " Storage { layout(rgba8) vec4 color; layout(r32ui) uint count; layout(rg16f) vec2 pair; } storage;\n";
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SHADER_PIXEL_LOCAL_STORAGE_EXT);
  use_with("GL_EXT_shader_pixel_local_storage",
           "__pixel_local_outEXT" + block +
               "void main() { storage.color = vec4(0.2); storage.count = 100u; storage.pair = vec2(-3, 0.4); }");
  cover();
  use_with("GL_EXT_shader_pixel_local_storage", "__pixel_localEXT" + block + "void main() { storage.count += 1u; }");
  cover();
  // Only pixel (1, 0) gets a second increment: its count goes 100, 101, 102 (0x66), while pixel
  // (0, 0) stops at 101 (0x65).
  within(1, 0, 1, 1, cover);
  use_with("GL_EXT_shader_pixel_local_storage", "__pixel_local_inEXT" + block +
                                                    "out vec4 color; void main() { color = vec4(storage.color.g, "
                                                    "float(storage.count) / 255.0, storage.pair.y, 1); }");
  cover();
  glDisable(GL_SHADER_PIXEL_LOCAL_STORAGE_EXT);
  EXPECT_THAT((std::array{pixel(0, 0), pixel(1, 0)}), ElementsAre(0xFF666533, 0xFF666633));
}

TEST_F(TileBufferTest, AShaderReadsTheDepthAndStencilUnderItEvenAfterAFlush) {
  glClearBufferfi(GL_DEPTH_STENCIL, 0, 0.2f, 7);
  // Ends the work of the clear first, so the shader has to find depth and stencil that an earlier
  // submission left.
  glFinish();
  use_with(
      "GL_OXU_shader_framebuffer_fetch_depth_stencil",
      "out vec4 color; void main() { color = vec4(gl_LastFragDepthOXU, float(gl_LastFragStencilOXU) / 255.0, 0, 1); }");
  cover();
  // Depth 0.2 gives red 0x33, and stencil 7 over 255 gives green 0x07.
  EXPECT_THAT(pixels(), Each(0xFF000733));
}

TEST_F(TileBufferTest, ATextureWithImplicitSamplesHoldsTheirAverage) {
  const auto attach = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DMULTISAMPLEEXTPROC>(
      eglGetProcAddress("glFramebufferTexture2DMultisampleEXT"));
  GLint most_samples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &most_samples);
  // From 4 samples up, a quarter of them is a whole number: 1 of 4, 2 of 8, 4 of 16.
  for (GLint samples = 4; samples <= most_samples; samples *= 2) {
    bind_new_framebuffer();
    const GLuint texture = make_texture(GL_RGBA8, kSize);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE,
                    std::vector(kSize * kSize, kBlue).data());
    attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0, samples);
    glEnable(GL_SAMPLE_COVERAGE);
    glSampleCoverage(0.25f, GL_FALSE);
    paint({1, 0, 0, 1});
    // A quarter red over the uploaded blue averages to red 0x40 and blue 0xBF, which also shows
    // that the texture's old contents reached the samples.
    EXPECT_THAT(pixels(), Each(IsColorNear(0xFFBF0040, 1))) << samples;
  }
}

TEST_F(TileBufferTest, SamplesLieWhereTheyAreSaidToLie) {
  GLint most_samples = 0;
  // Sample counts are listed in descending order, so asking for one value gives the largest.
  glGetInternalformativ(GL_RENDERBUFFER, GL_RGBA8, GL_SAMPLES, 1, &most_samples);
  // The sample-qualified input makes the shader run per sample. Adding 0.001 keeps a coordinate of
  // 0 from rounding to just below a whole number, where fract would give almost 1. The array
  // limits the loop to 16 samples.
  const GLuint program = use_fragment_shader(R"(
    uniform vec2 said[16];
    sample in vec2 place;
    out vec4 color;
    void main() { color = vec4(distance(fract(place * 32.0 + 0.001), said[gl_SampleID]) < 0.01, distance(gl_SamplePosition, said[gl_SampleID]) < 0.01, 1, 1); })");
  for (GLint samples = 4; samples <= most_samples; samples *= 2) {
    bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize, samples);
    std::vector<float> said(2 * samples);
    for (GLint sample = 0; sample < samples; ++sample)
      glGetMultisamplefv(GL_SAMPLE_POSITION, sample, &said[2 * sample]);
    glUniform2fv(glGetUniformLocation(program, "said"), samples, said.data());
    cover();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The blit averages the samples, so a pixel stays white only if all of its samples matched in
    // both comparisons.
    glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_THAT(pixels(), Each(kWhite)) << samples;
  }
}

TEST_F(TileBufferTest, SrgbTargetsBlendLinearlyUnlessThatIsSwitchedOff) {
  bind_new_framebuffer();
  attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_SRGB8_ALPHA8, kSize);
  glClearColor(0.25f, 0, 0, 0.25f);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  // Blending adds 0.25 and 0.25 in linear space; 0.5 is then encoded as 0xBC. Alpha is never
  // encoded and stays 0x80.
  EXPECT_THAT(render([&] { paint({0.25f, 0, 0, 0.25f}); })[0], IsColorNear(0x800000BC, 1));
  glDisable(GL_FRAMEBUFFER_SRGB_EXT);
  EXPECT_THAT(render([&] { paint({0.25f, 0, 0, 0.25f}); })[0], IsColorNear(0x80000080, 1));
}

TEST_F(TileBufferTest, HiddenFragmentsHaveSideEffectsUnlessTheyAreTestedEarly) {
  glEnable(GL_DEPTH_TEST);
  for (bool early : {false, true}) {
    glClear(GL_DEPTH_BUFFER_BIT);
    within(0, 0, kSize, 3, [&] { paint({}, 0); });
    bind_counter();
    use_fragment_shader(std::string(early ? "layout(early_fragment_tests) in;" : "") +
                        "layout(binding = 0) uniform atomic_uint count; in vec2 place; out vec4 color;"
                        "void main() { atomicCounterIncrement(count); color = vec4(fwidth(place), 0, 1); }");
    // Of these 25 pixels, the 10 in rows 1 and 2 lie behind the strip drawn at depth 0, which
    // leaves 15 when tested early. The square starts at odd coordinates, so fwidth needs
    // neighbours outside it, and those helper invocations must not count.
    within(1, 1, 5, 5, cover);
    // A clear hides the draw, but not what it did.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Without this barrier the read of the buffer need not see the shader's increments.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    EXPECT_THAT(read_buffer<GLuint>(GL_ATOMIC_COUNTER_BUFFER, 1), ElementsAre(early ? 15 : 25));
  }
}

TEST_F(TileBufferTest, ImageAccessesOutsideTheImageDoNothing) {
  const GLuint texture = make_texture(GL_R32UI, 4);
  // One below 255, so that a texel gives white only once its single increment has landed.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, GL_RED_INTEGER, GL_UNSIGNED_INT, std::vector<GLuint>(16, 254).data());
  glBindImageTexture(0, texture, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
  use_fragment_shader(R"(
    layout(r32ui) coherent uniform highp uimage2D image;
    out vec4 color;
    void main() {
      ivec2 at = ivec2(gl_FragCoord) - 2;
      imageAtomicAdd(image, at, 1u);
      color = vec4(imageLoad(image, at).x) / 255.0;
    })");
  const std::vector<uint32_t> picture = render(cover);
  EXPECT_EQ(std::ranges::count(picture, kWhite), 16);
  // Pixels 2 to 5 in both directions map onto the 4x4 image. The others, with negative coordinates
  // or ones past 3, must load zero.
  EXPECT_EQ(std::ranges::count(picture, kClear), kSize * kSize - 16);
}

TEST_F(TileBufferTest, EachViewGetsItsOwnLayer) {
  const auto attach =
      reinterpret_cast<PFNGLFRAMEBUFFERTEXTUREMULTIVIEWOVRPROC>(eglGetProcAddress("glFramebufferTextureMultiviewOVR"));
  const GLuint texture = make_texture(GL_RGBA8, kSize, 1, GL_TEXTURE_2D_ARRAY, 3);
  bind_new_framebuffer();
  // Two views from base layer 1: view 0 draws to layer 1 and view 1 to layer 2.
  attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, 1, 2);
  use_program(
      {{GL_VERTEX_SHADER,
        "#version 320 es\n#extension GL_OVR_multiview : require\nlayout(num_views = 2) in;"
        "void main() { gl_Position = vec4(0, 0, 0, 1); gl_Position.x = float(gl_ViewID_OVR); gl_PointSize = 2.0; }"},
       kWhiteFragmentShader});
  glClear(GL_COLOR_BUFFER_BIT);
  glDrawArrays(GL_POINTS, 0, 1);
  for (GLint layer : {1, 2}) {
    // Replaces the multiview attachment with a single layer, since a framebuffer with several
    // views cannot be read back.
    glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, layer);
    // View 0 puts its point at x = 0, the middle; view 1 at x = 1, the right edge, where a size of
    // 2 still covers the last column.
    EXPECT_EQ(pixel(layer == 1 ? kSize / 2 : kSize - 1, kSize / 2), kWhite);
    EXPECT_EQ(pixel(layer == 1 ? kSize - 1 : kSize / 2, kSize / 2), kClear);
  }
}

}  // namespace
}  // namespace quor::test
