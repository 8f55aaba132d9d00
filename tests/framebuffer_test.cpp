// What a target holds from one pass to the next, and the copies between targets.
#include "tests/render_target.h"

namespace quor::test {
namespace {

using testing::Each;
using testing::ElementsAre;

// Each test runs on the 32 by 32 surface of the base fixture or on framebuffers that it makes
// itself. A glFinish or a read-back between two draws ends the work so far, so the next draw has
// to start from stored contents.
class FramebufferTest : public GlTest {
 protected:
  static void clear(Floats color, GLbitfield buffers = GL_COLOR_BUFFER_BIT) {
    glClearColor(color[0], color[1], color[2], color[3]);
    glClear(buffers);
  }
  // The new framebuffer stays bound, so after two calls it is the second that receives draws.
  // GL_NONE is 0, which is why the default depth format attaches nothing.
  static GLuint make_target(GLenum format, GLsizei samples = 0, GLenum depth_format = GL_NONE) {
    const GLuint framebuffer = bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, format, kSize, samples);
    if (depth_format) attach_renderbuffer(GL_DEPTH_ATTACHMENT, depth_format, kSize, samples);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_COMPLETE});
    return framebuffer;
  }
  // Leaves the destination bound.
  static void blit(GLuint source, GLuint destination, GLbitfield buffers = GL_COLOR_BUFFER_BIT) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, destination);
    // Source and destination rectangles are equal and the filter is GL_NEAREST: a multisampled
    // source may not be scaled, and depth may not be filtered.
    glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize, buffers, GL_NEAREST);
    // Binding both targets at once makes later pixel reads come from the destination too, not from
    // the source.
    glBindFramebuffer(GL_FRAMEBUFFER, destination);
  }
  static Floats float_pixel(int x, int y) {
    Floats color{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, color.data());
    return color;
  }

  Painter paint;
};

TEST_F(FramebufferTest, ColorsSurviveAFlushInEveryKindOfFormat) {
  for (GLenum format : {GL_RGBA8, GL_RGB8, GL_RGB565, GL_RGBA4, GL_RGB5_A1, GL_RGB10_A2, GL_SRGB8_ALPHA8}) {
    make_target(format);
    paint({0.2f, 0.4f, 0.6f, 1});
    const uint32_t before = pixel(3, 3);
    // Red is the lowest byte: 0.2, 0.4 and 0.6 of 255 are 0x33, 0x66 and 0x99, and the sRGB curve
    // turns them into 0x7C, 0xAA and 0xCB. The tolerance covers coarse channels: 0.6 in five bits
    // is 19/31, which reads as 156 instead of 153.
    EXPECT_THAT(before, IsColorNear(format == GL_SRGB8_ALPHA8 ? 0xFFCBAA7C : 0xFF996633, 4)) << std::hex << format;
    within(4, 0, 1, kSize, [&] { paint({0, 1, 0, 1}); });
    // The neighbours of the green column must equal the earlier read exactly, without the
    // tolerance, so a store and load that shifts a value by one step fails.
    EXPECT_THAT((std::array{pixel(3, 3), pixel(4, 3), pixel(31, 31)}), ElementsAre(before, kGreen, before))
        << std::hex << format;
  }
  for (GLenum format : {GL_RGBA16F, GL_RGBA32F, GL_R11F_G11F_B10F}) {
    make_target(format);
    // These values lie above 1, so a clamp would show, and all of them are exact even in the short
    // mantissas of GL_R11F_G11F_B10F. That format has no alpha and reads it as 1, hence the alpha
    // used here.
    clear({0.25f, 3, 40, 1});
    glFinish();
    within(4, 0, 1, kSize, [&] { paint({0, 1, 0, 1}); });
    EXPECT_THAT(float_pixel(3, 3), ElementsAre(0.25f, 3, 40, 1)) << std::hex << format;
    EXPECT_THAT(float_pixel(4, 3), ElementsAre(0, 1, 0, 1)) << std::hex << format;
  }
}

TEST_F(FramebufferTest, IntegerTargetsAreClearedDrawnToAndLoaded) {
  use_fragment_shader("out ivec4 color; void main() { color = ivec4(-1, 2, -3, 4); }");
  for (GLenum format : {GL_RGBA8I, GL_RGBA16I, GL_RGBA32I}) {
    make_target(format);
    glClearBufferiv(GL_COLOR, 0, std::array{5, -6, 7, -8}.data());
    glFinish();
    // Only pixel (1, 0) is drawn, so the read of two pixels below returns the cleared value first
    // and the shader's output second.
    within(1, 0, 1, 1, cover);
    std::array<GLint, 8> read{};
    glReadPixels(0, 0, 2, 1, GL_RGBA_INTEGER, GL_INT, read.data());
    EXPECT_THAT(read, ElementsAre(5, -6, 7, -8, -1, 2, -3, 4)) << std::hex << format;
  }
}

TEST_F(FramebufferTest, ClearsObeyTheScissorAndTheMasks) {
  clear({1, 0, 0, 1});
  within(5, 6, 20, 1, [] { clear({0, 1, 0, 1}); });
  glColorMask(GL_FALSE, GL_FALSE, GL_TRUE, GL_FALSE);
  // Just blue is writable here. The alpha of 0 must not arrive, or the expected colours, which are
  // opaque, would not match.
  clear({1, 1, 1, 0});
  // The box covers x from 5 to 24 of row 6, so the pixels are the last before it, its first, its
  // last, the first behind it and one in the row above.
  EXPECT_THAT((std::array{pixel(4, 6), pixel(5, 6), pixel(24, 6), pixel(25, 6), pixel(5, 7)}),
              ElementsAre(kRed | kBlue, kGreen | kBlue, kGreen | kBlue, kRed | kBlue, kRed | kBlue));
}

TEST_F(FramebufferTest, DepthSurvivesAFlushExactly) {
  glEnable(GL_DEPTH_TEST);
  for (GLenum format :
       {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT32F, GL_DEPTH24_STENCIL8, GL_DEPTH32F_STENCIL8}) {
    make_target(GL_RGBA8, 0, format);
    clear({}, GL_DEPTH_BUFFER_BIT);
    // The comparison is set anew for each format because the end of the loop body leaves GL_EQUAL
    // behind.
    glDepthFunc(GL_LESS);
    paint({1, 0, 0, 1}, 0.7123f);
    glFinish();
    // This is farther away than the stored 0.7123 and must fail. If the depth had gone back to the
    // cleared 1, the target would turn blue.
    paint({0, 0, 1, 1}, 0.8f);
    EXPECT_THAT(pixels(), Each(kRed)) << std::hex << format;
    // GL_EQUAL passes only if the stored depth is bit for bit what the same draw produces again,
    // so any rounding between passes shows.
    glDepthFunc(GL_EQUAL);
    paint({0, 1, 0, 1}, 0.7123f);
    EXPECT_THAT(pixels(), Each(kGreen)) << std::hex << format;
  }
}

TEST_F(FramebufferTest, StencilSurvivesPassesThatOnlyClearDepth) {
  clear({}, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glClearStencil(0xff);
  glStencilMask(0x0f);
  // The clear value 0xff goes through the write mask 0x0f, so these four pixels hold 0x0f and the
  // others keep 0.
  within(20, 20, 2, 2, [] { glClear(GL_STENCIL_BUFFER_BIT); });
  glFinish();
  glClear(GL_DEPTH_BUFFER_BIT);
  // The stencil test is still off, so this draw leaves the stencil alone, yet its pass has to
  // carry the values on.
  within(0, 0, 1, 1, [&] { paint({1, 0, 0, 1}); });
  glFinish();
  glEnable(GL_STENCIL_TEST);
  // All eight bits are compared. Had the clear ignored the mask, the box would hold 0xff and no
  // pixel would pass.
  glStencilFunc(GL_EQUAL, 0x0f, 0xff);
  paint({0, 1, 0, 1});
  EXPECT_EQ(std::ranges::count(pixels(), kGreen), 4);
}

TEST_F(FramebufferTest, SamplesSurviveAFlushAndAreResolvedByABlit) {
  for (GLenum format : {GL_RGBA8, GL_RGBA16F}) {
    // The multisampled target is made last and is therefore the one that is cleared and drawn to.
    const GLuint single = make_target(format), multi = make_target(format, 4);
    clear({});
    glEnable(GL_SAMPLE_MASK);
    glSampleMaski(0, 0b0011);
    paint({1, 0, 0, 0});
    glFinish();
    // Sample 1 is in both masks. Sample 0 ends red, samples 1 and 2 green and sample 3 clear, so
    // the average is a quarter red and half green, or 0x40 and 0x80. Red would be missing if the
    // second pass did not load the first.
    glSampleMaski(0, 0b0110);
    paint({0, 1, 0, 0});
    glDisable(GL_SAMPLE_MASK);
    blit(multi, single);
    if (format == GL_RGBA8)
      EXPECT_THAT(pixels(), Each(IsColorNear(0x00008040, 1)));
    else
      EXPECT_THAT(float_pixel(9, 9), ElementsAre(0.25f, 0.5f, 0, 0));
  }
}

TEST_F(FramebufferTest, AMultisampledSurfaceKeepsItsSamplesAcrossAReadBack) {
  Context multisampled(kSize, kSize, 4);
  // The fixture's painter was made while another context was current, so this context gets its
  // own.
  Painter paint_samples;
  clear({});
  glEnable(GL_SAMPLE_MASK);
  glSampleMaski(0, 0b0001);
  paint_samples({1, 0, 0, 0});
  EXPECT_THAT(pixels(), Each(IsColorNear(0x40, 1)));
  // Green replaces red in sample 0, the one sample that held it. Had the read-back written its
  // average into all samples, the other three would still add 0x30 of red.
  paint_samples({0, 1, 0, 0});
  EXPECT_THAT(pixels(), Each(IsColorNear(0x4000, 1)));
  // The fixture's context becomes current again, because the local one ends with this test.
  eglMakeCurrent(egl_.display, egl_.surface, egl_.surface, egl_.context);
}

TEST_F(FramebufferTest, ABlitScalesAndMirrors) {
  make_target(GL_RGBA8);
  clear({1, 0, 0, 1});
  within(0, 0, 2, 1, [] { clear({0, 1, 0, 1}); });
  // Only the draw binding moves to the surface. The read binding stays on the renderbuffer, which
  // is the source of the blit.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  clear({});
  // The destination runs from x 16 down to 0, which mirrors it, at four times the width and twice
  // the height. The two green source pixels land on x 8 to 15 and y 8 to 9, next to red, and
  // column 16 stays clear.
  glBlitFramebuffer(0, 0, 4, 4, 16, 8, 0, 16, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_THAT((std::array{pixel(7, 8), pixel(8, 8), pixel(15, 9), pixel(15, 10), pixel(16, 9)}),
              ElementsAre(kRed, kGreen, kGreen, kRed, kClear));
}

TEST_F(FramebufferTest, ABlitCarriesDepth) {
  // The source comes second so that it is bound for the clear and the draw that fill its depth.
  const GLuint destination = make_target(GL_RGBA8, 0, GL_DEPTH_COMPONENT24),
               source = make_target(GL_RGBA8, 0, GL_DEPTH_COMPONENT24);
  glEnable(GL_DEPTH_TEST);
  clear({}, GL_DEPTH_BUFFER_BIT);
  within(0, 0, 3, 1, [&] { paint({}, 0.25f); });
  blit(source, destination, GL_DEPTH_BUFFER_BIT);
  clear({});
  // The copied 0.25 is nearer than this draw and rejects it on three pixels, which keep the clear
  // colour. Elsewhere the copied 1 lets green through.
  paint({0, 1, 0, 1});
  EXPECT_EQ(std::ranges::count(pixels(), kClear), 3);
}

TEST_F(FramebufferTest, EachOfSeveralTargetsGetsItsOutputAndKeepsItsContents) {
  make_target(GL_RGBA8);
  attach_renderbuffer(GL_COLOR_ATTACHMENT2, GL_RGB565, kSize);
  // Entry i may name only attachment i or GL_NONE, so the unused position 1 has to be filled
  // explicitly.
  glDrawBuffers(3, std::array<GLenum, 3>{GL_COLOR_ATTACHMENT0, GL_NONE, GL_COLOR_ATTACHMENT2}.data());
  clear({0, 0, 1, 1});
  glFinish();
  // Attachment 0 starts this pass with a clear while attachment 2 is not cleared and has to bring
  // its blue along.
  glClearBufferfv(GL_COLOR, 0, Floats{1, 1, 1, 1}.data());
  use_fragment_shader(
      "layout(location = 0) out vec4 a; layout(location = 2) out vec4 b; void main() { a = vec4(1, 0, 0, 1); b = "
      "vec4(0, 1, 0, 1); }");
  within(0, 0, 1, 1, cover);
  EXPECT_THAT((std::array{pixel(0, 0), pixel(1, 0), pixel(31, 31)}), ElementsAre(kRed, kWhite, kWhite));
  glReadBuffer(GL_COLOR_ATTACHMENT2);
  EXPECT_THAT((std::array{pixel(0, 0), pixel(1, 0), pixel(31, 31)}), ElementsAre(kGreen, kBlue, kBlue));
}

// A clear writes each draw buffer through its own colour mask, skips a draw buffer of GL_NONE, and leaves alone the
// neighbours of a buffer whose format does not take the values' type.
TEST_F(FramebufferTest, ClearsKeepToEachDrawBuffer) {
  make_target(GL_RGBA8);
  attach_renderbuffer(GL_COLOR_ATTACHMENT1, GL_RGBA8I, kSize);
  attach_renderbuffer(GL_COLOR_ATTACHMENT2, GL_RGBA8, kSize);
  glDrawBuffers(3, std::array<GLenum, 3>{GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2}.data());
  // Alpha starts at 1 because the mask set next excludes alpha and green. The white clear then
  // changes red and blue alone, giving opaque magenta.
  glClearBufferfv(GL_COLOR, 2, Floats{0, 0, 0, 1}.data());
  glColorMaski(2, GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  glClearBufferfv(GL_COLOR, 0, Floats{0, 1, 0, 1}.data());
  glClearBufferfv(GL_COLOR, 2, Floats{1, 1, 1, 1}.data());
  glColorMaski(2, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearBufferiv(GL_COLOR, 0, std::array{7, 7, 7, 7}.data());
  glClearBufferfv(GL_COLOR, 1, Floats{0.5f, 0.5f, 0.5f, 0.5f}.data());
  glDrawBuffers(3, std::array<GLenum, 3>{GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_NONE}.data());
  // Draw buffer 2 is GL_NONE by now. If this clear still reached attachment 2, the pixel would be
  // blue without red.
  glClearBufferfv(GL_COLOR, 2, Floats{0, 0, 1, 1}.data());
  glReadBuffer(GL_COLOR_ATTACHMENT2);
  // The two clears of the other type leave their own buffers undefined and raise nothing.
  EXPECT_EQ(pixel(5, 5), kRed | kBlue) << "the mask of draw buffer 2 and no neighbour's clear";
  glClearBufferiv(GL_COLOR, 1, std::array{1, -2, 3, -4}.data());
  glEnable(GL_RASTERIZER_DISCARD);
  // Rasterizer discard also suppresses clears, so the values of the clear before must remain.
  glClearBufferiv(GL_COLOR, 1, std::array{9, 9, 9, 9}.data());
  glDisable(GL_RASTERIZER_DISCARD);
  glReadBuffer(GL_COLOR_ATTACHMENT1);
  std::array<GLint, 4> integers{};
  glReadPixels(5, 5, 1, 1, GL_RGBA_INTEGER, GL_INT, integers.data());
  EXPECT_THAT(integers, ElementsAre(1, -2, 3, -4)) << "rasterizer discard left the earlier clear";
}

TEST_F(FramebufferTest, ADrawSeesATextureAsItWasThen) {
  const GLuint texture = make_texture(GL_RGBA8, kSize), framebuffer = bind_new_framebuffer();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const GLuint show = use_fragment_shader(
      "uniform sampler2D image; in vec2 place; out vec4 color; void main() { color = texture(image, place); }");
  // Painting switches programs and targets, so each call selects its own and then returns to the
  // texture's framebuffer. Nothing is read between the calls, which leaves the draws and texture
  // changes free to be pending together.
  auto show_in_column = [&](int column) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glUseProgram(show);
    within(column, 0, 1, kSize, cover);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  };
  paint({1, 0, 0, 1});
  show_in_column(0);
  within(0, 0, kSize, 1, [&] { paint({0, 1, 0, 1}); });
  show_in_column(1);
  // This write comes from the host, between two draws that sample the texture. Only column 2 may
  // show it.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 2, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &kBlue);
  show_in_column(2);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // If all three draws saw the final texture, pixel (0, 0) would be green instead of red.
  EXPECT_THAT((std::array{pixel(0, 0), pixel(1, 0), pixel(1, 20), pixel(2, 0), pixel(2, 20)}),
              ElementsAre(kRed, kGreen, kRed, kBlue, kRed));
}

}  // namespace
}  // namespace quor::test
