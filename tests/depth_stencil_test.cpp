// Depth and stencil attachments in their combinations.
#include <functional>
#include <limits>

#include "tests/render_target.h"

namespace quor::test {
namespace {

using testing::Each;
using testing::ElementsAre;

// The attachment point, not the format, decides which aspects a target has: GL_DEPTH24_STENCIL8
// attached at GL_DEPTH_ATTACHMENT answers true for depth and false for stencil.
struct Attachments {
  GLenum point, format;

  bool has_depth() const { return point != GL_STENCIL_ATTACHMENT; }
  bool has_stencil() const { return point != GL_DEPTH_ATTACHMENT; }
};
// Tests pick entries by index: 0 is a depth-only one, and 4 and 5 are the two attached at the
// combined point. A new entry belongs at the end, or those indices have to change with it.
constexpr Attachments kAttachments[] = {
    {GL_DEPTH_ATTACHMENT, GL_DEPTH_COMPONENT16},        {GL_DEPTH_ATTACHMENT, GL_DEPTH_COMPONENT24},
    {GL_DEPTH_ATTACHMENT, GL_DEPTH_COMPONENT32F},       {GL_STENCIL_ATTACHMENT, GL_STENCIL_INDEX8},
    {GL_DEPTH_STENCIL_ATTACHMENT, GL_DEPTH24_STENCIL8}, {GL_DEPTH_STENCIL_ATTACHMENT, GL_DEPTH32F_STENCIL8},
    {GL_DEPTH_ATTACHMENT, GL_DEPTH24_STENCIL8},         {GL_STENCIL_ATTACHMENT, GL_DEPTH32F_STENCIL8}};
constexpr GLbitfield kBoth = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;

class DepthStencilTest : public GlTest {
 protected:
  // The new framebuffer stays bound, and callers draw to it at once without binding it themselves.
  static GLuint make_target(const Attachments& attachments, GLsizei samples) {
    const GLuint framebuffer = bind_new_framebuffer();
    attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, kSize, samples);
    // This attachment comes last because TwoFramebuffersShareOneBuffer reads
    // GL_RENDERBUFFER_BINDING right after the call and expects the depth or stencil buffer there,
    // not the colour one.
    attach_renderbuffer(attachments.point, attachments.format, kSize, samples);
    return framebuffer;
  }

  // Two rows get the depth 0.25 and three columns the stencil value 5, in passes of their own.
  void write_pattern() {
    // An aspect that the target lacks is ignored here, so the same steps serve depth-only,
    // stencil-only and combined targets.
    glClearBufferfi(GL_DEPTH_STENCIL, 0, 1, 0);
    glFlush();
    // Depth is written only while the depth test is on. The 0.25 passes the default GL_LESS
    // against the 1 just cleared.
    glEnable(GL_DEPTH_TEST);
    within(0, 0, kSize, 2, [&] { paint({}, 0.25f); });
    glDisable(GL_DEPTH_TEST);
    glFlush();
    // The clear is confined to columns 0 to 2. It crosses the two depth rows but touches stencil
    // alone, so the totals stay 2 * kSize and 3 * kSize.
    within(0, 0, 3, kSize, [] { glClearBufferiv(GL_STENCIL, 0, std::array{5}.data()); });
    glFlush();
  }

  // The numbers of pixels with that depth and with that stencil value.
  std::array<long, 2> count_pattern() {
    // Each count is of the pixels where a white paint fails its test and the clear colour remains.
    // Index 0 is depth, index 1 stencil. Without a buffer for an aspect its test passes
    // everywhere, so the count is 0.
    std::array<long, 2> counts;
    // The white paint passes wherever the depth is farther, and would overwrite it there. The mask
    // is set back at the end because depth clears obey it too, and the next write_pattern would
    // otherwise clear nothing.
    glDepthMask(GL_FALSE);
    glStencilFunc(GL_NOTEQUAL, 5, 0xff);
    for (GLenum test : {GL_DEPTH_TEST, GL_STENCIL_TEST}) {
      glClear(GL_COLOR_BUFFER_BIT);
      glEnable(test);
      paint({1, 1, 1, 1});
      glDisable(test);
      counts[test == GL_STENCIL_TEST] = std::ranges::count(pixels(), kClear);
    }
    glDepthMask(GL_TRUE);
    return counts;
  }

  Painter paint;
};

TEST_F(DepthStencilTest, StencilOperationsWrapOrSaturateUnderTheWriteMask) {
  // The result is the operation's value in the bits of the write mask and the held value in the
  // others. GL_INVERT turns 0x0F into 0xF0; under 0x3C that gives 0x30, plus 0x03 kept from the
  // held value, so 0x33.
  const struct {
    GLenum operation;
    GLint held;
    GLuint write_mask;
    GLint result;
  } kCases[] = {
      {GL_INCR, 0xFF, 0xFF, 0xFF},   {GL_INCR_WRAP, 0xFF, 0xFF, 0},    {GL_DECR, 0, 0xFF, 0},
      {GL_DECR_WRAP, 0, 0xFF, 0xFF}, {GL_INVERT, 0x0F, 0x3C, 0x33},    {GL_REPLACE, 0, 0xF0, 0x70},
      {GL_ZERO, 0xFF, 0x0F, 0xF0},   {GL_INCR_WRAP, 0xFF, 0x0F, 0xF0}, {GL_INCR, 0x0F, 0x0F, 0},
  };
  make_target({GL_STENCIL_ATTACHMENT, GL_STENCIL_INDEX8}, 0);
  glEnable(GL_STENCIL_TEST);
  for (const auto& test : kCases) {
    // Stencil clears go through the write mask, and the previous case left its own in place.
    glStencilMask(0xFF);
    glClearStencil(test.held);
    glClear(GL_STENCIL_BUFFER_BIT);
    // The reference 0x77 matters to GL_REPLACE alone: under the mask 0xF0 it leaves 0x70.
    glStencilFunc(GL_ALWAYS, 0x77, 0xFF);
    glStencilOp(test.operation, test.operation, test.operation);
    glStencilMask(test.write_mask);
    paint({1, 1, 1, 1});
    // Only the held value passes an equality test against itself.
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glStencilFunc(GL_EQUAL, test.result, 0xFF);
    // This removes the white of the first paint, so a green pixel can only come from the equality
    // test.
    glClear(GL_COLOR_BUFFER_BIT);
    paint({0, 1, 0, 1});
    EXPECT_THAT(pixels(), Each(kGreen)) << &test - kCases;
  }
  glStencilMask(0xFF);
}

TEST_F(DepthStencilTest, EveryFormatKeepsItsValuesAndHandsThemToABlit) {
  for (const Attachments& attachments : kAttachments) {
    // With 4 samples the blit is also a resolve, which needs source and destination rectangles of
    // the same size.
    for (GLsizei samples : {0, 4}) {
      SCOPED_TRACE(testing::Message() << &attachments - kAttachments << " with " << samples << " samples");
      const GLuint source = make_target(attachments, samples);
      write_pattern();
      const GLuint destination = make_target(attachments, 0);
      // Only the read binding moves; the destination made just before stays bound for drawing.
      glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
      // Bits of the mask for a buffer that the framebuffers lack are ignored, so both can be named
      // for every entry. Depth and stencil blits require GL_NEAREST and matching formats, hence
      // the same attachments on both sides.
      glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize, kBoth, GL_NEAREST);
      glBindFramebuffer(GL_FRAMEBUFFER, destination);
      EXPECT_THAT(count_pattern(),
                  ElementsAre(attachments.has_depth() * 2 * kSize, attachments.has_stencil() * 3 * kSize));
    }
  }
}

TEST_F(DepthStencilTest, AScaledBlitOfOneAspectLeavesTheOther) {
  for (const Attachments& attachments : std::span(kAttachments).subspan(4, 2)) {
    for (GLbitfield aspect : {GL_DEPTH_BUFFER_BIT, GL_STENCIL_BUFFER_BIT}) {
      const GLuint source = make_target(attachments, 0);
      write_pattern();
      const GLuint destination = make_target(attachments, 0);
      // The destination gets the pattern too, so that the aspect left out of the blit has known
      // counts to keep.
      write_pattern();
      glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
      // A quarter of the source is doubled and mirrored over the whole destination: 2 rows become
      // 4 and 3 columns become 6, while the other aspect keeps its 2 rows or 3 columns.
      glBlitFramebuffer(0, 0, kSize / 2, kSize / 2, kSize, kSize, 0, 0, aspect, GL_NEAREST);
      glBindFramebuffer(GL_FRAMEBUFFER, destination);
      EXPECT_THAT(count_pattern(), ElementsAre((aspect == GL_DEPTH_BUFFER_BIT ? 4 : 2) * kSize,
                                               (aspect == GL_STENCIL_BUFFER_BIT ? 6 : 3) * kSize));
    }
  }
}

TEST_F(DepthStencilTest, InvalidatingOneAspectOrOnePartLeavesTheRest) {
  // Here 0 stands for the surface, not for the first entry of kAttachments. It has to come first,
  // since make_target leaves its framebuffer bound for what follows.
  for (GLsizei which : {0, 4, 5}) {
    const bool is_surface = which == 0;
    if (!is_surface) make_target(kAttachments[which], 0);
    // The default framebuffer and framebuffer objects take different names for the same aspects in
    // an invalidation.
    const GLenum depth = is_surface ? GL_DEPTH : GL_DEPTH_ATTACHMENT,
                 stencil = is_surface ? GL_STENCIL : GL_STENCIL_ATTACHMENT;
    write_pattern();
    glInvalidateFramebuffer(GL_FRAMEBUFFER, 1, &depth);
    EXPECT_EQ(count_pattern()[1], 3 * kSize);
    // The depth is undefined after the first invalidation, so the pattern is written again before
    // depth is counted.
    write_pattern();
    glInvalidateFramebuffer(GL_FRAMEBUFFER, 1, &stencil);
    glInvalidateSubFramebuffer(GL_FRAMEBUFFER, 1, &depth, 0, kSize / 2, kSize, kSize);
    // The two pattern rows lie below the invalidated upper half and must survive. The upper half
    // may hold anything and add to the count, so 2 * kSize is only a lower bound.
    EXPECT_GE(count_pattern()[0], 2 * kSize);
  }
}

// Every clear of the stencil goes through the front write mask; the back one is for back-facing primitives alone.
TEST_F(DepthStencilTest, ClearsWriteStencilThroughTheFrontMaskAlone) {
  make_target(kAttachments[4], 0);
  const std::function<void()> clears[] = {
      [] { glClear(GL_STENCIL_BUFFER_BIT); },
      [] { glClearBufferiv(GL_STENCIL, 0, std::array{0xff}.data()); },
      [] { glClearBufferfi(GL_DEPTH_STENCIL, 0, 1, 0xff); },
  };
  glClearStencil(0xff);
  for (const auto& clear : clears) {
    glClearBufferiv(GL_STENCIL, 0, std::array{0}.data());
    // The two masks share no bits, so the result tells which was used: 0x0f for the front one,
    // 0xf0 for the back one, 0xff for both or neither.
    glStencilMaskSeparate(GL_FRONT, 0x0f);
    glStencilMaskSeparate(GL_BACK, 0xf0);
    clear();
    // This sets both faces again, so that the zero clear of the next round reaches all eight bits.
    glStencilMask(0xff);
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_EQUAL, 0x0f, 0xff);
    glClear(GL_COLOR_BUFFER_BIT);
    paint({1, 1, 1, 1});
    EXPECT_THAT(pixels(), Each(kWhite));
    glDisable(GL_STENCIL_TEST);
  }
  glClearStencil(0);
  glStencilFunc(GL_ALWAYS, 0, 0xff);
}

// A float depth buffer keeps a depth that glClearBuffer gives it outside [0, 1]; a fixed-point one clamps it, and
// glClearDepthf and glDepthRangef clamp their values whatever the buffer. A draw at `paint_depth` tells the held depth.
TEST_F(DepthStencilTest, AFloatDepthBufferIsClearedToAnyDepth) {
  enum class Clear { Value, ValueAndStencil, Stored };
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  const struct {
    // A draw at depth 1 with GL_LESS passes against a held 2 but fails if that was clamped to 1.
    // In the case with range_near -1, a draw at 0 passes GL_GREATER against -0.5 only if the near
    // value was clamped to 0.
    GLenum format;
    Clear clear;
    float depth;
    bool is_scissored, is_flushed;  // A clear of part of the frame is drawn; a flush makes the next pass load it.
    GLenum function;
    float range_near, paint_depth;
    bool passes;
  } kCases[] = {
      {GL_DEPTH_COMPONENT32F, Clear::Value, 2, false, false, GL_LESS, 0, 1, true},
      {GL_DEPTH_COMPONENT32F, Clear::Value, 2, true, false, GL_LESS, 0, 1, true},
      {GL_DEPTH_COMPONENT32F, Clear::Value, 2, false, true, GL_LESS, 0, 1, true},
      {GL_DEPTH_COMPONENT32F, Clear::Value, 2, true, true, GL_LESS, 0, 1, true},
      {GL_DEPTH32F_STENCIL8, Clear::ValueAndStencil, -1, false, false, GL_GREATER, 0, 0, true},
      {GL_DEPTH32F_STENCIL8, Clear::ValueAndStencil, -1, true, true, GL_GREATER, 0, 0, true},
      {GL_DEPTH_COMPONENT32F, Clear::Value, -0.5f, false, false, GL_LESS, 0, 0, false},
      {GL_DEPTH_COMPONENT32F, Clear::Value, 0.5f, false, true, GL_GREATER, 0, 0.75f, true},
      {GL_DEPTH_COMPONENT32F, Clear::Stored, 2, false, false, GL_LESS, 0, 1, false},
      {GL_DEPTH_COMPONENT32F, Clear::Value, -0.5f, false, false, GL_GREATER, -1, 0, true},
      {GL_DEPTH_COMPONENT24, Clear::Value, 2, false, false, GL_LESS, 0, 1, false},
      {GL_DEPTH_COMPONENT24, Clear::Value, 2, true, true, GL_LESS, 0, 1, false},
      {GL_DEPTH24_STENCIL8, Clear::ValueAndStencil, -1, true, false, GL_GREATER, 0, 0, false},
      {GL_DEPTH_COMPONENT16, Clear::Value, -1, false, true, GL_EQUAL, 0, 0, true},
      {GL_DEPTH_COMPONENT24, Clear::Value, kInfinity, true, false, GL_EQUAL, 0, 1, true},
      {GL_DEPTH_COMPONENT24, Clear::Value, -kInfinity, true, false, GL_EQUAL, 0, 0, true},
      {GL_DEPTH_COMPONENT32F, Clear::Value, kInfinity, false, false, GL_LESS, 0, 1, true},
      {GL_DEPTH_COMPONENT32F, Clear::Value, kInfinity, true, false, GL_LESS, 0, 1, true},
      {GL_DEPTH_COMPONENT32F, Clear::Value, -kInfinity, true, true, GL_GREATER, 0, 0, true},
      {GL_DEPTH32F_STENCIL8, Clear::ValueAndStencil, kInfinity, true, true, GL_LESS, 0, 1, true},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(&test - kCases);
    const bool has_stencil = test.format == GL_DEPTH32F_STENCIL8 || test.format == GL_DEPTH24_STENCIL8;
    make_target({GLenum(has_stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT), test.format}, 0);
    const GLsizei height = test.is_scissored ? kSize / 2 : kSize;
    within(0, 0, kSize, height, [&] {
      if (test.clear == Clear::Value) glClearBufferfv(GL_DEPTH, 0, &test.depth);
      if (test.clear == Clear::ValueAndStencil) glClearBufferfi(GL_DEPTH_STENCIL, 0, test.depth, 0);
      if (test.clear == Clear::Stored) {
        glClearDepthf(test.depth);
        glClear(GL_DEPTH_BUFFER_BIT);
        // The stored clear depth is context state, so it goes back to its default of 1 for later
        // clears.
        glClearDepthf(1);
      }
    });
    if (test.is_flushed) glFinish();
    glDepthRangef(test.range_near, 1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(test.function);
    glDepthMask(GL_FALSE);
    paint({0, 1, 0, 1}, test.paint_depth);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glDisable(GL_DEPTH_TEST);
    glDepthRangef(0, 1);
    // The pixels are kept in one vector because both iterators below must belong to the same one.
    // Only the first `height` rows are counted, as the rest of a new buffer's depth was never
    // cleared.
    const std::vector<uint32_t> drawn = pixels();
    EXPECT_EQ(std::count(drawn.begin(), drawn.begin() + kSize * height, kGreen), test.passes ? kSize * height : 0);
  }
}

TEST_F(DepthStencilTest, TwoFramebuffersShareOneBuffer) {
  GLint renderbuffer;
  const GLuint first = make_target(kAttachments[4], 0);
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
  const GLuint second = make_target(kAttachments[4], 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
  // These values must be gone once the pattern is written through the first framebuffer. If this
  // clear took effect late, every pixel would fail both tests and the counts would be kSize *
  // kSize.
  glClearBufferfi(GL_DEPTH_STENCIL, 0, 0, 5);
  glBindFramebuffer(GL_FRAMEBUFFER, first);
  write_pattern();
  glBindFramebuffer(GL_FRAMEBUFFER, second);
  // A depth of 0 fails the counting paint just as 0.25 does, so this row joins the two of the
  // pattern to make 3, and the stencil columns must come through unchanged.
  within(0, kSize - 1, kSize, 1, [] { glClearBufferfv(GL_DEPTH, 0, std::array{0.0f}.data()); });
  glBindFramebuffer(GL_FRAMEBUFFER, first);
  EXPECT_THAT(count_pattern(), ElementsAre(3 * kSize, 3 * kSize));
}

TEST_F(DepthStencilTest, ARenderedTextureIsSampledInBothAspects) {
  for (GLenum format : {GL_DEPTH24_STENCIL8, GL_DEPTH32F_STENCIL8}) {
    bind_new_framebuffer();
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, make_texture(format, kSize), 0);
    write_pattern();
    // The texture is no longer attached to the bound framebuffer when it is sampled.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    use_fragment_shader(
        "uniform sampler2D image; in vec2 place; out vec4 color; void main() { color = texture(image, place); }");
    // A depth of 0.25 is 63.75 of 255 and rounds to 0x40 in red, the lowest byte; green and blue
    // read 0 and alpha 1.
    EXPECT_EQ(std::ranges::count(render(cover), 0xFF000040), 2 * kSize);
    // In this mode the texture returns unsigned integers, which is why the next shader needs a
    // usampler2D. A stencil of 5 reads as (5, 0, 0, 1), and divided by 255 that is 0x01000005.
    glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_STENCIL_TEXTURE_MODE, GL_STENCIL_INDEX);
    use_fragment_shader(
        "uniform highp usampler2D image; in vec2 place; out vec4 color; void main() { color = vec4(texture(image, "
        "place)) / 255.0; }");
    EXPECT_EQ(std::ranges::count(render(cover), 0x01000005), 3 * kSize);
  }
}

TEST_F(DepthStencilTest, ADrawThatOnlyReadsDepthMaySampleIt) {
  make_target(kAttachments[0], 0);
  // The texture takes the place of the renderbuffer that make_target attached for depth; the
  // colour attachment stays.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, make_texture(GL_DEPTH_COMPONENT24, kSize),
                         0);
  write_pattern();
  glEnable(GL_DEPTH_TEST);
  // With writes off, the draw both tests against the texture and samples it but never changes it.
  glDepthMask(GL_FALSE);
  // No depth exceeds the 1 held outside the pattern, so only the two rows at 0.25 can be drawn,
  // and they must also sample as 0.25.
  glDepthFunc(GL_GREATER);
  use_fragment_shader(
      "uniform sampler2D image; in vec2 place; out vec4 color; void main() { color = texture(image, place); }");
  EXPECT_EQ(std::ranges::count(render(cover), 0xFF000040), 2 * kSize);
}

}  // namespace
}  // namespace quor::test
