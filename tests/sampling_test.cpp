// Textures from their upload to the shader that samples them.
#include <numeric>

#include "tests/gl_objects.h"

namespace quor::test {
namespace {

using testing::Each;

// Colours are compared as 32-bit words with red in the lowest byte and alpha in the highest, so
// 0xFF000040 is opaque with a red of 0x40.
class SamplingTest : public GlTest {
 protected:
  // The colour of a lookup in `image`, at the bottom left pixel.
  static uint32_t look_up(const std::string& sampler, const std::string& expression) {
    // The sampler uniform is never set and keeps its default of 0, so the lookup reads what is
    // bound at texture unit 0. `place` runs from 0 to 1 across the surface; at the bottom left
    // pixel of 32 it is 1/64 in both directions.
    use_fragment_shader("uniform highp " + sampler +
                        " image; in vec2 place; out vec4 color; void main() { color = vec4(" + expression + "); }");
    // The draw covers the whole surface, so a caller can also ignore the returned pixel and
    // compare pixels() afterwards.
    return render(cover)[0];
  }
  // The level must already have storage, because glTexSubImage2D only replaces texels. The
  // temporary vector lives until the call returns.
  static void fill_level(GLenum target, GLint level, GLsizei size, uint32_t color) {
    glTexSubImage2D(target, level, 0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, std::vector(size * size, color).data());
  }
};

TEST_F(SamplingTest, EveryTexelArrivesInItsPlace) {
  // Consecutive values make the 1024 texels all different, so a texel that lands in the wrong
  // place, or bytes in the wrong order, change the result.
  std::vector<uint32_t> texels(kSize * kSize);
  std::iota(texels.begin(), texels.end(), 0x12345678);
  make_texture(GL_RGBA8, kSize);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  // The texture is as large as the surface, so each pixel centre falls on the centre of its own
  // texel. textureProj divides by the third component, 3, which gives `place` back.
  for (const char* lookup : {"texture(image, place)", "texelFetch(image, ivec2(gl_FragCoord), 0)",
                             "textureProj(image, vec3(place, 1) * 3.0)"}) {
    look_up("sampler2D", lookup);
    EXPECT_EQ(pixels(), texels) << lookup;
  }
}

TEST_F(SamplingTest, FormatsGiveTheirChannels) {
  const struct {
    GLenum internal, format, type;
    // Wide enough for the largest texel here, the six bytes of GL_RGB16F. The upload starts at the
    // lowest byte, so the first component of the byte and half-float formats stands in the
    // rightmost digits.
    uint64_t texel;
    // Narrow channels are expanded to eight bits: in 0x1234 as RGBA4, red is 1 and becomes 0x11.
    // The sRGB value 0xBC decodes to 0x80 while alpha stays linear, and the negative blue of the
    // SNORM row is clamped to 0 by the framebuffer. In the RGB9_E5 row the exponent 16 scales by
    // 1/256, so mantissas 256 and 64 give 1 and 0.25, or 0xFF and 0x40.
    uint32_t expected;
  } kCases[] = {
      {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 0x8040, 0x80404040},
      {GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, 0x80, 0x80000000},
      {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 0x8040, 0xFF008040},
      {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 0xF800, kRed},
      {GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 0x1234, 0x44332211},
      {GL_RGB5_A1, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 0x003F, kBlue},
      {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 0xBC0000BC, 0xBC000080},
      {GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, 0x7F80007F, kRed},
      {GL_RGB16F, GL_RGB, GL_HALF_FLOAT, 0x3C00'0000'3400, 0xFFFF0040},
      {GL_RGB9_E5, GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV, 0x80008100, 0xFF0040FF},
      {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 0x40404077, 0xFF000040},
  };
  // Without nearest filters the depth and stencil texture of the last row would be incomplete when
  // sampled without comparison. The parameters belong to the texture object and outlast each new
  // image below.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  for (const auto& test : kCases) {
    glTexImage2D(GL_TEXTURE_2D, 0, test.internal, 1, 1, 0, test.format, test.type, &test.texel);
    EXPECT_EQ(look_up("sampler2D", "texture(image, place)"), test.expected) << std::hex << test.internal;
  }
  // This relies on the last row having left its depth and stencil texture bound. An integer lookup
  // has alpha 1, and 1 / 255 gives the 0x01 at the top; the stencil value 0x77 comes back in red.
  glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_STENCIL_TEXTURE_MODE, GL_STENCIL_INDEX);
  EXPECT_EQ(look_up("usampler2D", "vec4(texture(image, place)) / 255.0"), 0x01000077u);
}

// Before EGL refuses to share a texture whose stencil lies in a plane of its own, the export has moved its images into
// storage that other clients may use: both planes keep their contents.
TEST_F(SamplingTest, ADepthAndStencilTextureKeepsBothPlanesThroughARefusedExport) {
  // The layout that GL_FLOAT_32_UNSIGNED_INT_24_8_REV expects: a float depth, then a word with the
  // stencil in its low eight bits.
  const struct {
    float depth;
    uint32_t stencil;
  } texel = {0.25f, 0x77};
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH32F_STENCIL8, 1, 1, 0, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV,
               &texel);
  EXPECT_EQ(EXTENSION(PFNEGLCREATEIMAGEKHRPROC, eglCreateImageKHR)(egl_.display, egl_.context, EGL_GL_TEXTURE_2D_KHR,
                                                                   reinterpret_cast<EGLClientBuffer>(texture), nullptr),
            EGL_NO_IMAGE_KHR);
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
  // Depth 0.25 times 255 is 63.75, which rounds to 0x40. The stencil plane is read next, through
  // the same texture in its other mode.
  EXPECT_EQ(look_up("sampler2D", "texture(image, place)"), 0xFF000040u);
  glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_STENCIL_TEXTURE_MODE, GL_STENCIL_INDEX);
  EXPECT_EQ(look_up("usampler2D", "vec4(texture(image, place)) / 255.0"), 0x01000077u);
}

TEST_F(SamplingTest, EveryWayToALevelOfDetailFindsTheLevel) {
  make_texture(GL_RGBA8, kSize, 3);
  const uint32_t colors[] = {kRed, kGreen, kBlue};
  for (int level = 0; level < 3; ++level) fill_level(GL_TEXTURE_2D, level, kSize >> level, colors[level]);
  // Level 0 has one texel per pixel, so coordinates scaled by 2 give a level of detail of 1, and
  // those scaled by 4 give 2, less the bias of 1. The gradient of 0.0625 spans 2 of 32 texels,
  // again level 1. Texel 15 is the last one of that level, 16 texels wide.
  for (const char* lookup :
       {"texture(image, place * 2.0)", "texture(image, place * 4.0, -1.0)", "textureLod(image, place, 1.0)",
        "textureGrad(image, place, vec2(0), vec2(0, 0.0625))", "texelFetch(image, ivec2(15), 1)"}) {
    EXPECT_EQ(look_up("sampler2D", lookup), kGreen) << lookup;
  }
  // Levels now count from the base. The doubled coordinates step one texel of the 16 in level 1,
  // so the level of detail is 0 and the base itself is read, while texelFetch at level 1 reaches
  // level 2 of the storage.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 1);
  EXPECT_EQ(look_up("sampler2D", "texture(image, place * 2.0)"), kGreen);
  EXPECT_EQ(look_up("sampler2D", "texelFetch(image, ivec2(0), 1)"), kBlue);
}

TEST_F(SamplingTest, LevelLimitsAndWrapModesChooseTheTexel) {
  make_texture(GL_RGBA8, 8, 4);
  // The low byte of the colour is the level plus 1, so an expected 0xFF000003 means that level 2
  // was read.
  for (int level = 0; level < 4; ++level) fill_level(GL_TEXTURE_2D, level, 8 >> level, 0xFF000001 + level);
  // Eight texels over 32 pixels, four times repeated: the level of detail is 0 before the bias.
  const struct {
    float bias, min_lod, max_lod;
    int base_level, max_level;
    uint32_t expected;
  } kLevels[] = {
      {0, -1000, 1000, 0, 1000, 0xFF000001},
      {1.4f, -1000, 1000, 0, 1000, 0xFF000002},
      {1.6f, -1000, 1000, 0, 1000, 0xFF000003},
      {2, 0, 1, 0, 1000, 0xFF000002},
      {0, 0.6f, 1000, 0, 1000, 0xFF000002},
      {0, -1000, 1000, 1, 1000, 0xFF000002},
      {3, -1000, 1000, 0, 1, 0xFF000002},
      {2, -1000, 1000, 1, 1000, 0xFF000003},
      // The storage has four levels: the base level is held below them, the maximum level at or above the base.
      {0, -1000, 1000, 7, 1000, 0xFF000004},
      {0, -1000, 1000, 2, 1, 0xFF000003},
  };
  for (const auto& test : kLevels) {
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_LOD, test.min_lod);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_LOD, test.max_lod);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, test.base_level);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, test.max_level);
    // std::to_string writes 2 as "2.000000", a float literal. GLSL ES has no implicit conversion
    // that would accept an integer as the bias.
    EXPECT_EQ(look_up("sampler2D", "texture(image, place * 4.0, " + std::to_string(test.bias) + ")"), test.expected)
        << &test - kLevels;
  }

  make_texture(GL_RGBA8, 4);
  // Only the bottom row is filled. The lookups use t = 0, which stays in that row.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                  std::array{0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004}.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  const struct {
    GLenum wrap;
    float s;
    uint32_t expected;
  } kWraps[] = {
      {GL_MIRRORED_REPEAT, 1.1f, 0xFF000004},  {GL_MIRRORED_REPEAT, 1.9f, 0xFF000001},
      {GL_MIRRORED_REPEAT, -0.1f, 0xFF000001}, {GL_MIRRORED_REPEAT, -0.3f, 0xFF000002},
      {GL_REPEAT, -0.1f, 0xFF000004},          {GL_REPEAT, 1, 0xFF000001},
      {GL_CLAMP_TO_EDGE, 1.5f, 0xFF000004},    {GL_CLAMP_TO_BORDER, 1.5f, 0},
  };
  for (const auto& test : kWraps) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, test.wrap);
    EXPECT_EQ(look_up("sampler2D", "texture(image, vec2(" + std::to_string(test.s) + ", 0))"), test.expected)
        << &test - kWraps;
  }
}

TEST_F(SamplingTest, GeneratedLevelsAreAverages) {
  std::vector<uint32_t> checkers(kSize * kSize * 2);
  // The first half is a checkerboard of red and green: adding the row number shifts the pattern by
  // one texel per row, as the width is even. The second half is blue and serves only as the second
  // slice of the 3D texture.
  for (size_t i = 0; i < checkers.size(); ++i)
    checkers[i] = i >= checkers.size() / 2 ? kBlue : (i + i / kSize) % 2 ? kRed : kGreen;
  make_texture(GL_RGBA8, kSize, 6);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, checkers.data());
  glGenerateMipmap(GL_TEXTURE_2D);
  // Level 5 is the single texel that 32 halves down to. Equal parts of red and green average to
  // 127.5 each, so the tolerance of 1 admits either rounding.
  EXPECT_THAT(look_up("sampler2D", "textureLod(image, place, 5.0)"), IsColorNear(0xFF008080, 1));

  make_texture(GL_RGBA8, kSize, 6, GL_TEXTURE_3D, 2);
  glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, kSize, kSize, 2, GL_RGBA, GL_UNSIGNED_BYTE, checkers.data());
  glGenerateMipmap(GL_TEXTURE_3D);
  // The two slices are averaged as well: half of the texels are blue and a quarter each red and
  // green, which gives 0x80, 0x40 and 0x40.
  EXPECT_THAT(look_up("sampler3D", "textureLod(image, vec3(0), 5.0)"), IsColorNear(0xFF804040, 1));
}

TEST_F(SamplingTest, FacesLayersAndSlicesAreToldApart) {
  make_texture(GL_RGBA8, 2, 1, GL_TEXTURE_CUBE_MAP);
  for (uint32_t face = 0; face < 6; ++face) fill_level(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 2, face);
  // The component of largest magnitude selects the face. Here it is the negative y, the fourth
  // face in the order of the targets, filled with 3.
  EXPECT_EQ(look_up("samplerCube", "texture(image, vec3(place.x, -3, 1))"), 3u);

  std::vector<uint32_t> slices(12);
  std::iota(slices.begin(), slices.end(), 0);
  // Three ways to reach slice 10 of 12. An array layer is rounded, 9.6 to 10. A 3D coordinate is
  // scaled and floored, 0.87 * 12 = 10.44. In the cube array the direction points to positive z,
  // face 4, and cube 1 starts at slice 6, so 6 + 4 = 10.
  const std::tuple<GLenum, const char*, const char*> kTargets[] = {
      {GL_TEXTURE_2D_ARRAY, "sampler2DArray", "texture(image, vec3(place, 9.6))"},
      {GL_TEXTURE_3D, "sampler3D", "texture(image, vec3(place, 0.87))"},
      {GL_TEXTURE_CUBE_MAP_ARRAY, "samplerCubeArray", "texture(image, vec4(place, 2, 1))"}};
  for (auto [target, sampler, lookup] : kTargets) {
    make_texture(GL_RGBA8, 1, 1, target, slices.size());
    glTexSubImage3D(target, 0, 0, 0, 0, 1, 1, slices.size(), GL_RGBA, GL_UNSIGNED_BYTE, slices.data());
    EXPECT_EQ(look_up(sampler, lookup), 10u) << sampler;
  }
}

// An incomplete texture reads as (0, 0, 0, 1), and a comparison with it gives 0 whatever its function.
TEST_F(SamplingTest, AnIncompleteTextureIsBlackAndFailsEveryComparison) {
  bind_new_texture(GL_TEXTURE_2D);
  EXPECT_EQ(look_up("sampler2D", "texture(image, place)"), 0xFF000000u);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  // GL_ALWAYS would pass for any texel, and GL_GEQUAL would pass against a depth of 0, so these
  // two show that no ordinary comparison takes place.
  for (GLenum function : {GL_ALWAYS, GL_LEQUAL, GL_GEQUAL}) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, function);
    EXPECT_EQ(look_up("sampler2DShadow", "texture(image, vec3(place, 0.5))"), 0u) << std::hex << function;
  }
}

TEST_F(SamplingTest, GathersComparisonsAndBorders) {
  make_texture(GL_DEPTH_COMPONENT32F, 2);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 2, GL_DEPTH_COMPONENT, GL_FLOAT, Floats{0.2f, 0.4f, 0.6f, 0.8f}.data());
  // A gather returns upper left, upper right, lower right and lower left in red, green, blue and
  // alpha: 0.6, 0.8, 0.4 and 0.2, or 0x99, 0xCC, 0x66 and 0x33.
  EXPECT_EQ(look_up("sampler2D", "textureGather(image, vec2(0.5))"), 0x3366CC99u);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
  glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, Floats{1, 1, 1, 0}.data());
  // The offset moves the lookup from the first texel to one left of the edge. A depth texture
  // takes only the red of the border colour and gives (1, 0, 0, 1), so the border's other
  // components do not show.
  EXPECT_EQ(look_up("sampler2D", "textureOffset(image, place, ivec2(-1, 0))"), kRed);

  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // The point lies midway between the four texels, so their comparison results weigh equally. By
  // the default function, 0.7 is less than or equal to 0.8 alone, which gives 0.25, or 0x40 in
  // each channel.
  EXPECT_EQ(look_up("sampler2DShadow", "texture(image, vec3(0.5, 0.5, 0.7))"), 0x40404040u);
}

TEST_F(SamplingTest, CompressedTexturesAreDecoded) {
  constexpr GLsizei kBlocksAcross = 5;
  // The last block of each is the only one that is not black.
  std::vector<uint64_t> etc(kBlocksAcross * kBlocksAcross), astc(2 * kBlocksAcross * kBlocksAcross);
  etc.back() = 0x0000'0000'00'00'ff'00;
  // An ASTC block takes 16 bytes, two words of the vector, so the last block is made of the last
  // two words. An ETC2 RGB block takes one word.
  astc.end()[-2] = 0xffff'ffff'ffff'fdfc;
  astc.back() = 0xffff'ffff'0000'0000;
  make_texture(GL_COMPRESSED_RGB8_ETC2, 4 * kBlocksAcross);
  glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4 * kBlocksAcross, 4 * kBlocksAcross, GL_COMPRESSED_RGB8_ETC2,
                            etc.size() * 8, etc.data());
  // With 20 texels across, 0.9 falls on texel 18, inside the last block, which starts at 16. For
  // the 30 texels of the ASTC texture it is texel 27, in the block that starts at 24.
  EXPECT_EQ(look_up("sampler2D", "texture(image, vec2(0.9))"), 0xFF02FF02);
  make_texture(GL_COMPRESSED_RGBA_ASTC_6x6, 6 * kBlocksAcross);
  glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 6 * kBlocksAcross, 6 * kBlocksAcross, GL_COMPRESSED_RGBA_ASTC_6x6,
                            astc.size() * 8, astc.data());
  EXPECT_EQ(look_up("sampler2D", "texture(image, vec2(0.9))"), kBlue);
}

TEST_F(SamplingTest, TheSamplesOfATextureAreFetchedOneByOne) {
  GLuint texture;
  // make_texture does not fit here: multisample textures have storage calls of their own and
  // reject filter parameters.
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, texture);
  glTexStorage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_RGBA8, kSize, kSize, GL_TRUE);
  bind_new_framebuffer();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, texture, 0);
  // Reading gl_SampleID makes the shader run once per sample, so sample n of each pixel stores n /
  // 255.
  use_fragment_shader("out vec4 color; void main() { color = vec4(float(gl_SampleID) / 255.0); }");
  cover();
  // The texture must stop being the render target before it is sampled, and the lookup then draws
  // to the window surface.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  look_up("sampler2DMS", "texelFetch(image, ivec2(gl_FragCoord), 3)");
  EXPECT_THAT(pixels(), Each(0x03030303));
}

// Under robust access a fetch of a texel that the texture lacks, by position, level or sample, reads as zero. (A
// negative level is taken as level 0.)
TEST_F(SamplingTest, UnderRobustAccessAFetchOfWhatTheTextureLacksReadsZero) {
  const RobustContext robust(egl_);
  make_texture(GL_RGBA8, 4, 2);
  fill_level(GL_TEXTURE_2D, 0, 4, kWhite);
  fill_level(GL_TEXTURE_2D, 1, 2, kWhite);
  // The three textures sit at units 0, 1 and 2, and what the fetches can reach in them is white,
  // so any other colour comes from a fetch outside.
  glActiveTexture(GL_TEXTURE1);
  const GLuint samples = bind_new_texture(GL_TEXTURE_2D_MULTISAMPLE);
  glTexStorage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_RGBA8, 4, 4, GL_TRUE);
  bind_new_framebuffer();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, samples, 0);
  clear_to(kWhite);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glActiveTexture(GL_TEXTURE2);
  bind_new_texture(GL_TEXTURE_BUFFER);
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA8, make_buffer(GL_TEXTURE_BUFFER, std::vector<uint32_t>(4, kWhite)));
  const struct {
    const char* lookup;
    uint32_t expected;
  } kFetches[] = {
      {"texelFetch(image, ivec2(3), 0)", kWhite},
      {"texelFetch(image, ivec2(4, 0), 0)", kClear},
      {"texelFetch(image, ivec2(0, -1), 0)", kClear},
      {"texelFetch(image, ivec2(1), 1)", kWhite},
      {"texelFetch(image, ivec2(2), 1)", kClear},
      {"texelFetch(image, ivec2(0), 2)", kClear},
      {"texelFetch(samples, ivec2(3), 3)", kWhite},
      {"texelFetch(samples, ivec2(0), 4)", kClear},
      {"texelFetch(samples, ivec2(0), 7)", kClear},
      {"texelFetch(samples, ivec2(0), -1)", kClear},
      {"texelFetch(samples, ivec2(0, 4), 0)", kClear},
      {"texelFetch(texels, 3)", kWhite},
      {"texelFetch(texels, 4)", kClear},
  };
  for (const auto& fetch : kFetches) {
    const GLuint program = use_fragment_shader(
        std::string("uniform highp sampler2D image; uniform highp sampler2DMS samples; uniform highp samplerBuffer "
                    "texels; out vec4 color; void main() { color = ") +
        fetch.lookup + "; }");
    // Samplers of different types may not share a unit in a draw, so these two move away from the
    // default 0. In a program where one is unused its location can be -1, which glUniform1i
    // ignores.
    glUniform1i(glGetUniformLocation(program, "samples"), 1);
    glUniform1i(glGetUniformLocation(program, "texels"), 2);
    EXPECT_EQ(render(cover)[0], fetch.expected) << fetch.lookup;
  }
}

// One buffer texture at two units is brought up to date with its buffer once for the draw, and again for the next
// draw, after its buffer has new storage.
TEST_F(SamplingTest, ABufferTextureAtTwoUnitsFollowsItsBufferFromDrawToDraw) {
  glActiveTexture(GL_TEXTURE1);
  const GLuint texture = bind_new_texture(GL_TEXTURE_BUFFER);
  const GLuint buffer = make_buffer(GL_TEXTURE_BUFFER, std::vector<uint32_t>(4, kWhite));
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA8, buffer);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_BUFFER, texture);
  // Red and green come through one unit, blue and alpha through the other, so stale contents at
  // either unit can show in the result.
  const GLuint program = use_fragment_shader(
      "uniform highp samplerBuffer first; uniform highp samplerBuffer second; out vec4 color; "
      "void main() { color = vec4(texelFetch(first, 3).rg, texelFetch(second, 3).ba); }");
  glUniform1i(glGetUniformLocation(program, "first"), 1);
  glUniform1i(glGetUniformLocation(program, "second"), 2);
  EXPECT_EQ(render(cover)[0], kWhite);

  const std::vector<uint32_t> respecified(8, kGreen);
  glBindBuffer(GL_TEXTURE_BUFFER, buffer);
  // The texture stays attached to the buffer object, not to its old storage, so glTexBuffer need
  // not be called again. Texel 3 exists in both the old and the new storage, and would still be
  // white if the old one were read.
  glBufferData(GL_TEXTURE_BUFFER, respecified.size() * sizeof(uint32_t), respecified.data(), GL_STATIC_DRAW);
  EXPECT_EQ(render(cover)[0], kGreen);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
}  // namespace
}  // namespace quor::test
