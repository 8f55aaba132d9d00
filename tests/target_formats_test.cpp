// Every renderable colour format through every way of writing it. What a texture holds is checked by a shader.
#include "tests/render_target.h"

namespace quor::test {
namespace {

// Writes texels of many colour formats by clears, draws, blending, blits, layered attachments and
// image stores, then compares them in a shader. for_each_format puts the current table row in
// format_, and the helpers take their shader types, clear call and expected values from it, so
// they belong inside its callback. expect_texel draws its verdict into the default framebuffer, so
// one kind of read serves float and integer formats alike. Colour mask and blending have to be
// back at their defaults before it runs.
enum class Kind { Float, Signed, Unsigned };

struct Format {
  GLenum name;
  int channels;
  Kind kind = Kind::Float;
  // GLSL layout qualifier for image access; null makes the image test skip the format.
  const char* image_layout = nullptr;
};

constexpr Format kFormats[] = {
    {GL_R8, 1},
    {GL_RG8, 2},
    {GL_RGB8, 3},
    {GL_RGB565, 3},
    {GL_RGBA4, 4},
    {GL_RGB5_A1, 4},
    {GL_RGBA8, 4, Kind::Float, "rgba8"},
    {GL_RGB10_A2, 4},
    {GL_SRGB8_ALPHA8, 4},
    {GL_R16F, 1},
    {GL_RG16F, 2},
    {GL_RGBA16F, 4, Kind::Float, "rgba16f"},
    {GL_R32F, 1, Kind::Float, "r32f"},
    {GL_RG32F, 2},
    {GL_RGBA32F, 4, Kind::Float, "rgba32f"},
    {GL_R11F_G11F_B10F, 3},
    {GL_R8I, 1, Kind::Signed},
    {GL_RG8I, 2, Kind::Signed},
    {GL_RGBA8I, 4, Kind::Signed, "rgba8i"},
    {GL_R16I, 1, Kind::Signed},
    {GL_RG16I, 2, Kind::Signed},
    {GL_RGBA16I, 4, Kind::Signed, "rgba16i"},
    {GL_R32I, 1, Kind::Signed, "r32i"},
    {GL_RG32I, 2, Kind::Signed},
    {GL_RGBA32I, 4, Kind::Signed, "rgba32i"},
    {GL_R8UI, 1, Kind::Unsigned},
    {GL_RG8UI, 2, Kind::Unsigned},
    {GL_RGBA8UI, 4, Kind::Unsigned, "rgba8ui"},
    {GL_R16UI, 1, Kind::Unsigned},
    {GL_RG16UI, 2, Kind::Unsigned},
    {GL_RGBA16UI, 4, Kind::Unsigned, "rgba16ui"},
    {GL_R32UI, 1, Kind::Unsigned, "r32ui"},
    {GL_RG32UI, 2, Kind::Unsigned},
    {GL_RGBA32UI, 4, Kind::Unsigned, "rgba32ui"},
    {GL_RGB10_A2UI, 4, Kind::Unsigned},
};

// Integers are these times 100, negated if they are signed; but an integer alpha is 0 or 1 as it stands.
constexpr Floats kFirst{0.2f, 0.4f, 0.8f, 1}, kSecond{0.6f, 0.2f, 0.4f, 0};

class TargetFormatsTest : public GlTest {
 protected:
  // Dithering may move a stored value to a neighbouring step, and in GL_RGBA4 one step is 1/15,
  // more than the 0.05 that expect_texel tolerates.
  TargetFormatsTest() { glDisable(GL_DITHER); }

  // A GL error left by the check ends the loop, so the remaining formats are not tried.
  template <typename Check>
  void for_each_format(Check check) {
    for (const Format& format : kFormats) {
      SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << format.name);
      format_ = format;
      bind_new_framebuffer();
      check();
      ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    }
  }

  std::string prefix() const { return format_.kind == Kind::Float ? "" : format_.kind == Kind::Signed ? "i" : "u"; }
  // kFirst becomes (-20, -40, -80, 1) for signed and (20, 40, 80, 1) for unsigned formats, which
  // fits 8-bit channels and a 2-bit alpha. Rounding comes first because the later conversion to
  // GLint truncates.
  Floats scaled(Floats color) const {
    for (int i = 0; i < 3 && format_.kind != Kind::Float; ++i)
      color[i] = std::round(color[i] * (format_.kind == Kind::Signed ? -100 : 100));
    return color;
  }

  // Programs are cached by source text, so formats of the same kind share one. A new key starts at
  // 0, which means not built yet.
  void use(const std::string& source, Floats color) {
    GLuint& program = programs_[source];
    if (!program) program = use_fragment_shader("layout(location = 0) uniform vec4 value;\n" + source);
    glUseProgram(program);
    glUniform4fv(0, 1, color.data());
  }

  void clear(Floats color) {
    color = scaled(color);
    const GLint integers[] = {GLint(color[0]), GLint(color[1]), GLint(color[2]), GLint(color[3])};
    if (format_.kind == Kind::Float) glClearBufferfv(GL_COLOR, 0, color.data());
    if (format_.kind == Kind::Signed) glClearBufferiv(GL_COLOR, 0, integers);
    // Unsigned formats are never negated by scaled, so the values have the same bits as GLint and
    // GLuint.
    if (format_.kind == Kind::Unsigned) glClearBufferuiv(GL_COLOR, 0, reinterpret_cast<const GLuint*>(integers));
  }

  void paint(Floats color) {
    use("out " + prefix() + "vec4 color; void main() { color = " + prefix() + "vec4(value); }", scaled(color));
    cover();
  }

  // Of the bound texture, at x = y = `at`.
  void expect_texel(Floats color, int at, const std::string& shape = "2D", const std::string& more = "",
                    int level = 0) {
    GLint framebuffer;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    color = scaled(color);
    // Channels the format lacks are sampled as 0, and a lacking alpha as 1: kSecond in GL_RG8 is
    // expected as (0.6, 0.2, 0, 1).
    for (int i = format_.channels; i < 4; ++i) color[i] = i == 3;
    // Each channel of the output is 1 if it matches and 0 if not, so only a full match reads back
    // as white. The tolerance absorbs the rounding of narrow formats, while integers, which differ
    // by at least 1, have to match exactly.
    use("layout(location = 1) uniform ivec2 at; uniform highp " + prefix() + "sampler" + shape +
            " image; out vec4 color;\n" + "void main() { color = vec4(lessThan(abs(vec4(texelFetch(image, " +
            (more.empty() ? "at.xx" : "ivec3(at.xx, " + more + ")") + ", at.y)) - value), vec4(0.05))); }",
        color);
    // The shader takes at.x for both coordinates and at.y as the mip level.
    glUniform2i(1, at, level);
    within(0, 0, 1, 1, cover);
    uint32_t matches = 0;
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &matches);
    EXPECT_EQ(matches, kWhite) << "at " << at;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  }

  GLuint attach_texture() {
    const GLuint texture = make_texture(format_.name, kSize);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    return texture;
  }

  Format format_{};
  std::map<std::string, GLuint> programs_;
};

TEST_F(TargetFormatsTest, AreClearedLoadedAndMasked) {
  for_each_format([&] {
    attach_texture();
    clear(kFirst);
    expect_texel(kFirst, 0);
    within(1, 1, 1, 1, [&] { paint(kSecond); });
    within(2, 2, 1, 1, [&] { clear(kSecond); });
    // Only green and alpha are written from here on, so kSecond over kFirst leaves (0.2, 0.2, 0.8,
    // 0).
    glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
    within(3, 3, 1, 1, [&] { paint(kSecond); });
    within(4, 4, 1, 1, [&] { clear(kSecond); });
    // The mask would also apply to the drawing in expect_texel and keep its red and blue from
    // being written.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    constexpr Floats kMixed{kFirst[0], kSecond[1], kFirst[2], kSecond[3]};
    int at = 0;
    for (Floats color : {kFirst, kSecond, kSecond, kMixed, kMixed}) expect_texel(color, at++);
  });
}

TEST_F(TargetFormatsTest, AreBlendedUnlessTheyAreIntegers) {
  for_each_format([&] {
    // OpenGL ES does not require 32-bit float formats to be blendable. The return leaves only this
    // format's check.
    if (format_.name == GL_R32F || format_.name == GL_RG32F || format_.name == GL_RGBA32F) return;
    attach_texture();
    clear(kFirst);
    glEnable(GL_BLEND);
    // Red becomes 0.6 * 1 + 0.2 * 0.6 = 0.72, and alpha keeps the destination's 1. Formats without
    // alpha give the same result, as their destination alpha counts as 1.
    glBlendFuncSeparate(GL_DST_ALPHA, GL_SRC_COLOR, GL_ZERO, GL_ONE);
    within(0, 0, 1, 1, [&] { paint(kSecond); });
    // Destination alpha 1 and source alpha 0 give factors 0 and 1, so a blended texel stays
    // kFirst. Integer formats ignore blending and take kSecond.
    glBlendFunc(GL_ONE_MINUS_DST_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    within(1, 1, 1, 1, [&] { paint(kSecond); });
    glDisable(GL_BLEND);
    expect_texel(format_.kind == Kind::Float ? Floats{0.72f, 0.28f, 0.72f, 1} : kSecond, 0);
    expect_texel(format_.kind == Kind::Float ? kFirst : kSecond, 1);
  });
}

TEST_F(TargetFormatsTest, AreBlittedWithAndWithoutSamples) {
  for_each_format([&] {
    GLint most_samples = 0;
    // Sample counts are returned in descending order, so the first is the highest. If none is
    // returned, the 0 stays and the single-sampled case runs twice.
    glGetInternalformativ(GL_RENDERBUFFER, format_.name, GL_SAMPLES, 1, &most_samples);
    for (GLsizei samples : {0, most_samples}) {
      const GLuint source = bind_new_framebuffer();
      attach_renderbuffer(GL_COLOR_ATTACHMENT0, format_.name, kSize, samples);
      clear(kFirst);
      glFlush();
      within(1, 1, 1, 1, [&] { paint(kSecond); });
      bind_new_framebuffer();
      attach_texture();
      glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
      // Resolving a multisampled source needs equal rectangles and matching formats, which both
      // attachments have.
      glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      expect_texel(kFirst, 0);
      expect_texel(kSecond, 1);
    }
  });
}

TEST_F(TargetFormatsTest, AreRenderedInLevelsAndLayers) {
  for_each_format([&] {
    for (auto [target, shape] : {std::pair{GL_TEXTURE_3D, "3D"}, {GL_TEXTURE_2D_ARRAY, "2DArray"}}) {
      // Two levels and a depth of 4: level 1 of the 3D texture has only 2 slices left, so layers 0
      // and 1 exist for both targets.
      const GLuint texture = make_texture(format_.name, kSize + 6, 2, target, 4);
      // Attaches all layers of level 1 at once, so the clear reaches each of them; the paint below
      // goes to layer 1 alone.
      glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 1);
      clear(kFirst);
      glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 1, 1);
      within(17, 17, 1, 1, [&] { paint(kSecond); });
      expect_texel(kFirst, 17, shape, "0", 1);
      expect_texel(kFirst, 18, shape, "1", 1);
      expect_texel(kSecond, 17, shape, "1", 1);
    }
  });
}

TEST_F(TargetFormatsTest, AreLoadedAndStoredAsImages) {
  for_each_format([&] {
    if (!format_.image_layout) return;
    const GLuint source = attach_texture();
    clear(kFirst);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const GLuint destination = make_texture(format_.name, kSize, 1, GL_TEXTURE_2D_ARRAY, 3);
    glBindImageTexture(0, source, 0, GL_FALSE, 0, GL_READ_ONLY, format_.name);
    glBindImageTexture(1, destination, 0, GL_TRUE, 0, GL_WRITE_ONLY, format_.name);
    const std::string layout = std::string("layout(") + format_.image_layout;
    // Each fragment stores one texel up and right in layer 2. Texel 21 therefore gets kSecond from
    // the fragment at x = 20, and texel 20 gets what was loaded from texel 19 of the source.
    use(layout + ", binding = 0) readonly uniform highp " + prefix() + "image2D source;\n" + layout +
            ", binding = 1) writeonly uniform highp " + prefix() + "image2DArray destination;\n" +
            "void main() { ivec2 at = ivec2(gl_FragCoord); imageStore(destination, ivec3(at + 1, 2), at.x == 20 ? " +
            prefix() + "vec4(value) : imageLoad(source, at)); }",
        scaled(kSecond));
    cover();
    // Without this barrier the texelFetch in expect_texel might not see the image stores.
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
    expect_texel(kFirst, 20, "2DArray", "2");
    expect_texel(kSecond, 21, "2DArray", "2");
  });
}

}  // namespace
}  // namespace quor::test
