// What crosses between EGL, GLES and other processes: images, pixmaps, pbuffer textures and fences.
#include <GLES/gl.h>
#include <poll.h>
#include <sys/wait.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <thread>

#include "egl/src/fourcc.h"
#include "egl/src/winsys/pixmap.h"
#include "examples/headless.h"
#include "simulator/kernel/control.h"
#include "tests/egl/egl_test.h"

namespace quor::test {
namespace {

// A row of 16 four-byte pixels fills 64 of its 256 bytes, so every row ends in 48 words of padding
// that must stay untouched. Pixel (x, y) is word y * 64 + x of the mapping. Sixteen rows take 4096
// bytes, well inside the 16 KiB that each plane is given.
constexpr EGLint kSide = 16, kPitch = 256, kPitchInWords = kPitch / 4, kPlaneSize = 16 * 1024;

// Whether `body` returns true in a child process.
template <typename Body>
bool succeeds_in_child(Body body) {
  // Output still buffered at the fork would be copied into the child, and a flush there would
  // print it a second time.
  fflush(nullptr);
  pid_t child = fork();
  // The child leaves through _exit, so neither exit handlers nor static destructors run over the
  // state it inherited from its parent.
  if (child == 0) _exit(body() ? EXIT_SUCCESS : EXIT_FAILURE);
  // Starts out as a failure, so a wait that reports nothing counts as one. A status of 0 means a
  // normal exit with code 0; a child killed by a signal gives another value and so fails as well.
  int status = -1;
  waitpid(child, &status, 0);
  return status == 0;
}

// Each test starts with a pbuffer current, so GL calls work at once. The helpers chain through
// GL's binding points: bind_new_texture binds, target_texture gives the bound texture an image,
// and render_to leaves a framebuffer bound that later clears and reads act on. The tests that
// import buffers see the same bytes twice, through GL and through `memory_`.
class SharingTest : public EglTest {
 protected:
  void SetUp() override {
    EglTest::SetUp();
    use(new_pbuffer());
  }

  // Describes `memory_` as a 16 by 16 image. All planes lie in the one descriptor, 16 KiB apart,
  // so a three-plane image has its planes at 0, 16384 and 32768. The list is returned by value,
  // and tests append modifiers or hints to it before the import.
  List dma_buf(Fourcc code, EGLint planes = 1) {
    List attributes{EGL_WIDTH, kSide, EGL_HEIGHT, kSide, EGL_LINUX_DRM_FOURCC_EXT, EGLint(code)};
    for (EGLint plane = 0; plane < planes; ++plane) {
      // The descriptor, offset and pitch names of a plane are consecutive, which makes the
      // distance from one plane to the next 3: plane 2 has its names 6 above those of plane 0.
      // This holds for the first three planes only, as the names of the fourth lie elsewhere.
      EGLint step = plane * (EGL_DMA_BUF_PLANE1_FD_EXT - EGL_DMA_BUF_PLANE0_FD_EXT);
      attributes.add(EGL_DMA_BUF_PLANE0_FD_EXT + step, memory_.fd)
          .add(EGL_DMA_BUF_PLANE0_OFFSET_EXT + step, plane * kPlaneSize)
          .add(EGL_DMA_BUF_PLANE0_PITCH_EXT + step, kPitch);
    }
    return attributes;
  }
  // A dma-buf import takes everything from its attributes, so the context must be EGL_NO_CONTEXT
  // and the client buffer null. A refused import gives EGL_NO_IMAGE_KHR and leaves its reason in
  // eglGetError.
  EGLImageKHR import(const List& attributes) {
    return eglCreateImageKHR(display_, EGL_NO_CONTEXT, EGL_LINUX_DMA_BUF_EXT, nullptr, attributes);
  }

  // The texture stays bound to `target`; target_texture and the parameter calls that follow in the
  // tests depend on that.
  static GLuint bind_new_texture(GLenum target = GL_TEXTURE_2D) {
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(target, texture);
    return texture;
  }
  // The new framebuffer stays bound on return, so the clears and reads after it reach the texture
  // and no longer the pbuffer. A test that wants its surface back has to bind framebuffer 0.
  static void render_to(GLuint texture) {
    GLuint framebuffer;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  }
  // Replaces the storage of whichever texture is bound to `target`, not of one named by the
  // caller. The function belongs to an extension, so it is looked up by name.
  static void target_texture(GLenum target, EGLImageKHR image) {
    reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(eglGetProcAddress("glEGLImageTargetTexture2DOES"))(target,
                                                                                                             image);
  }
  // Reads and clears after this call act on the image's own pixels. The texture keeps the storage
  // alive by itself, so the image may be destroyed straight afterwards.
  static void render_to_image(EGLImageKHR image) {
    GLuint texture = bind_new_texture();
    target_texture(GL_TEXTURE_2D, image);
    render_to(texture);
  }

  // Room for the three planes that dma_buf can describe, 48 KiB in all. Tests resize the file
  // behind it with ftruncate, either to hold larger layouts or to make an import run past its end.
  SharedMemory memory_{3 * kPlaneSize};
};

// The queries and the importer must agree: whatever format and modifier the display reports has to
// import. The fixed count makes a format that is added or dropped show up here, and the code in
// the trace is printed as its four letters.
TEST_F(SharingTest, EveryReportedFormatImportsWithEveryModifier) {
  EGLint codes[64], count = 0;
  eglQueryDmaBufFormatsEXT(display_, std::size(codes), codes, &count);
  EXPECT_EQ(count, 37);
  // Grows the file from 48 to 256 KiB, since a layout other than the linear one may need more
  // bytes than the rows alone. An import that runs past the end of its buffer is refused, as the
  // next test shows.
  ASSERT_EQ(ftruncate(memory_.fd, 16 * kPlaneSize), 0);
  for (Fourcc code : std::span(codes, count)) {
    SCOPED_TRACE(std::string(reinterpret_cast<char*>(&code), sizeof(code)));
    EGLuint64KHR modifiers[16];
    EGLint modifier_count = 0;
    ASSERT_TRUE(eglQueryDmaBufModifiersEXT(display_, code, std::size(modifiers), modifiers, nullptr, &modifier_count));
    bool has_two_planes =
        is_one_of(code, fourcc("NV12"), fourcc("NV21"), fourcc("NV16"), fourcc("P010"), fourcc("P210"));
    for (EGLuint64KHR modifier : std::span(modifiers, modifier_count)) {
      // The number of planes has to fit the format exactly. YV12 keeps Y, Cr and Cb apart and
      // needs three, the formats listed above need two (1 + true), and the rest are given one.
      List attributes = dma_buf(code, code == fourcc("YV12") ? 3 : 1 + has_two_planes);
      // A 64-bit modifier travels as two 32-bit attributes, its low half and its high half.
      // Modifier 0 is the linear layout, for which both are left out, so this also covers an
      // import that names no modifier.
      if (modifier)
        attributes.add(EGL_DMA_BUF_PLANE0_MODIFIER_LO_EXT, modifier)
            .add(EGL_DMA_BUF_PLANE0_MODIFIER_HI_EXT, modifier >> 32);

      // Destroying EGL_NO_IMAGE_KHR fails, so this one check catches a refused import as well as a
      // failed destruction.
      EXPECT_TRUE(eglDestroyImageKHR(display_, import(attributes))) << std::hex << modifier;
    }
  }
}

// Each import has a single fault and so a single error to expect: NV12 without its second plane, a
// plane too many for AB24, a format that is not supported, and the low half of a modifier without
// its high half. The short file comes last, because the shrunken memory would spoil the imports
// before it.
TEST_F(SharingTest, FaultyImportsAreRefused) {
  EXPECT_EGL_ERROR(import(dma_buf(fourcc("NV12"))), EGL_BAD_PARAMETER);
  EXPECT_EGL_ERROR(import(dma_buf(fourcc("AB24"), 2)), EGL_BAD_ATTRIBUTE);
  EXPECT_EGL_ERROR(import(dma_buf(fourcc("NV61"), 2)), EGL_BAD_MATCH);
  EXPECT_EGL_ERROR(import(dma_buf(fourcc("AB24")).add(EGL_DMA_BUF_PLANE0_MODIFIER_LO_EXT, 0)), EGL_BAD_PARAMETER);
  // Leaves 256 * 15 = 3840 bytes. The sixteenth row would begin exactly there, so the buffer is
  // short by that row alone.
  ASSERT_EQ(ftruncate(memory_.fd, kPitch * (kSide - 1)), 0);
  EXPECT_EGL_ERROR(import(dma_buf(fourcc("AB24"))), EGL_BAD_ALLOC);
}

// The CPU writes a word that GL reads, then GL clears and the CPU reads. Word 2 * 64 + 1 = 129 is
// pixel (1, 2), which shows that the pitch is honoured and that rows are not flipped.
TEST_F(SharingTest, AnImportedImageSharesItsBytesBothWays) {
  memory_.words[2 * kPitchInWords + 1] = kBlue;
  EGLImageKHR image = import(dma_buf(fourcc("AB24")));
  render_to_image(image);
  // The texture that render_to_image made still refers to the storage, so drawing and reading go
  // on without the image.
  eglDestroyImageKHR(display_, image);
  EXPECT_EQ(pixel(1, 2), kBlue);
  clear(kGreen);
  // The mapping is read without any GL call that would wait for the GPU, so the clear has to be
  // complete first.
  glFinish();
  EXPECT_EQ(memory_.words[(kSide - 1) * kPitchInWords + kSide - 1], kGreen);
  // Word 16 is the first word of padding after row 0. A clear that took the pitch for the width
  // would overwrite it.
  EXPECT_EQ(memory_.words[kSide], 0u);
}

// Full red in limited-range BT.601, in two planes.
void write_red_nv12(const SharedMemory& memory) {
  // In little-endian order the chroma word holds the bytes 5A F0 5A F0, which are two pairs of Cb
  // followed by Cr as NV12 stores them. Swapping the two would give the colour of an NV21 image.
  constexpr uint32_t kLuma = 0x51515151, kChromaPairs = 0xF05AF05A;
  const std::vector<uint32_t> luma(kPlaneSize / 4, kLuma), chroma(kPlaneSize / 4, kChromaPairs);
  ASSERT_EQ(pwrite(memory.fd, luma.data(), kPlaneSize, 0), kPlaneSize);
  ASSERT_EQ(pwrite(memory.fd, chroma.data(), kPlaneSize, kPlaneSize), kPlaneSize);
}

// Whenever the image at the unit changes its kind, the next draw converts as the new one asks.
TEST_F(SharingTest, AnExternalTextureConvertsYuv) {
  write_red_nv12(memory_);
  // Three images over the same bytes: NV12 in its default range, the luma plane taken for RGBA,
  // and NV12 with a full-range hint. Only the way of converting differs, so a wrong colour below
  // points at the conversion and not at the data.
  const EGLImageKHR yuv = import(dma_buf(fourcc("NV12"), 2)), rgb = import(dma_buf(fourcc("AB24"))),
                    full_range =
                        import(dma_buf(fourcc("NV12"), 2).add(EGL_SAMPLE_RANGE_HINT_EXT, EGL_YUV_FULL_RANGE_EXT));
  // One oversized point covers the pixel that is read and needs no vertex data; gl_PointCoord
  // serves as the texture coordinate.
  headless::use_program(
      {{GL_VERTEX_SHADER, "#version 100\nvoid main() { gl_Position = vec4(0, 0, 0, 1); gl_PointSize = 1024.0; }"},
       {GL_FRAGMENT_SHADER,
        "#version 100\n#extension GL_OES_EGL_image_external : require\n"
        "uniform samplerExternalOES image; void main() { gl_FragColor = texture2D(image, gl_PointCoord); }"}});
  // Gives the same bound texture another image before each draw while the program stays in use.
  // The conversion therefore has to follow the image, as nothing else changes that could bring it
  // up to date.
  const auto draw_with = [](EGLImageKHR image) {
    target_texture(GL_TEXTURE_EXTERNAL_OES, image);
    glDrawArrays(GL_POINTS, 0, 1);
    std::array<uint8_t, 4> color = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, color.data());
    return color;
  };
  // Limited-range conversion rounds, so the colour channels may miss full red by two steps. Alpha
  // is not converted and must be exact.
  const auto red = testing::ElementsAre(testing::Ge(253), testing::Le(2), testing::Le(2), 255);
  EXPECT_THAT(draw_with(yuv), red);
  // The same bytes in full range: R = Y + 1.402 (Cr - 128), G = Y - 0.344 (Cb - 128) - 0.714 (Cr - 128),
  // B = Y + 1.772 (Cb - 128).
  auto near = [](int value) { return testing::AllOf(testing::Ge(value - 3), testing::Le(value + 3)); };
  // With Y = 81, Cb = 90 and Cr = 240 the formulas give R = 81 + 157 = 238, G = 81 + 13 - 80 = 14
  // and B = 81 - 67 = 14. A range hint that was ignored would give full red instead.
  EXPECT_THAT(draw_with(full_range), testing::ElementsAre(near(238), near(14), near(14), 255));
  EXPECT_THAT(draw_with(yuv), red);
  // The luma plane read as RGBA bytes.
  EXPECT_THAT(draw_with(rgb), testing::ElementsAre(0x51, 0x51, 0x51, 0x51));
  EXPECT_THAT(draw_with(yuv), red);
  // Alpha to coverage keeps the conversion out of the fragment stage's own transform, which takes its coefficients in
  // another form.
  glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
  EXPECT_THAT(draw_with(yuv), red);
  glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
  EXPECT_THAT(draw_with(yuv), red);
}

// The fixed-function stages convert it too, whatever the environment does with the texel.
TEST_F(SharingTest, AGles1ExternalTextureConvertsYuv) {
  write_red_nv12(memory_);
  EGLSurface surface = eglGetCurrentSurface(EGL_DRAW);
  // The pbuffer that SetUp made current is used again; only the context is exchanged for one of
  // version 1.
  EGLContext gles1 = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, List{EGL_CONTEXT_CLIENT_VERSION, 1});
  ASSERT_TRUE(eglMakeCurrent(display_, surface, surface, gles1));
  bind_new_texture(GL_TEXTURE_EXTERNAL_OES);
  target_texture(GL_TEXTURE_EXTERNAL_OES, import(dma_buf(fourcc("NV12"), 2)));
  // The fixed-function pipeline samples a target only while it is enabled. No texture coordinates
  // are set, which does no harm as the image has one colour throughout.
  glEnable(GL_TEXTURE_EXTERNAL_OES);
  constexpr GLfloat kCorners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, kCorners);
  // The current colour is white by default, so modulating multiplies the texel by one and must
  // give the same red as replacing. The conversion thus has to come before the environment is
  // applied.
  for (GLint mode : {GL_REPLACE, GL_MODULATE}) {
    SCOPED_TRACE(mode);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, mode);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    uint8_t color[4] = {};
    glReadPixels(3, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, color);
    EXPECT_THAT(color, testing::ElementsAre(testing::Ge(253), testing::Le(2), testing::Le(2), 255));
  }
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// A shader that only writes out what it samples from a YUV texture has a variant that converts with two rows of
// coefficients from the fast-access uniforms. Alpha to coverage keeps the general conversion in use; both draw the same
// pixels, with code of their own. A shader that does more with its sample runs one piece of code either way.
TEST_F(SharingTest, TheFastColourTransformDrawsWhatTheGeneralOneDraws) {
  // `colour` is the expression that the fragment shader writes out; `has_variant` says whether the
  // two draws must run different code.
  struct Case {
    const char* colour;
    bool has_variant;
  };
  // The second shader replaces the alpha of its sample, which is enough for it to count as doing
  // more than writing the sample out.
  constexpr Case kCases[] = {{"texture2D(image, gl_PointCoord)", true},
                             {"vec4(texture2D(image, gl_PointCoord).rgb, 0.5)", false}};
  // Gradients instead of one flat colour, so the two conversions are compared over many inputs.
  // Luma runs from 16 to 16 + 195 + 15 = 226. Even chroma bytes are Cb and odd ones Cr. Two luma
  // rows share a chroma row, and the later one overwrites the earlier; the largest value, 20 + 98
  // + 135 = 253, still fits a byte.
  std::vector<uint8_t> luma(kPlaneSize), chroma(kPlaneSize);
  for (EGLint y = 0; y < kSide; ++y) {
    for (EGLint x = 0; x < kSide; ++x) {
      luma[y * kPitch + x] = static_cast<uint8_t>(16 + 13 * x + y);
      chroma[y / 2 * kPitch + x] = static_cast<uint8_t>(x % 2 ? 240 - 11 * x : 20 + 7 * x + 9 * y);
    }
  }
  ASSERT_EQ(pwrite(memory_.fd, luma.data(), kPlaneSize, 0), kPlaneSize);
  ASSERT_EQ(pwrite(memory_.fd, chroma.data(), kPlaneSize, kPlaneSize), kPlaneSize);
  target_texture(GL_TEXTURE_EXTERNAL_OES, import(dma_buf(fourcc("NV12"), 2)));
  // Draws into whatever framebuffer is bound, fills `pixels` and returns the address of the
  // fragment code that ran. That code is looked up after glFinish, when the draw has been
  // executed, and before glReadPixels, so that no work done for the read can take its place.
  const auto draw = [](std::vector<uint8_t>& pixels) {
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_POINTS, 0, 1);
    glFinish();
    const uint64_t code = sim::control::statistics().last_fragment_shader;
    pixels.resize(4 * kSide * kSide);
    glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return code;
  };
  for (const Case& shader : kCases) {
    SCOPED_TRACE(shader.colour);
    headless::use_program(
        {{GL_VERTEX_SHADER, "#version 100\nvoid main() { gl_Position = vec4(0, 0, 0, 1); gl_PointSize = 1024.0; }"},
         {GL_FRAGMENT_SHADER, std::string("#version 100\n#extension GL_OES_EGL_image_external : require\n"
                                          "precision mediump float;\nuniform samplerExternalOES image;\n"
                                          "void main() { gl_FragColor = ") +
                                  shader.colour + "; }"}});
    std::vector<uint8_t> general, fast;
    glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    const uint64_t general_code = draw(general);
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    const uint64_t fast_code = draw(fast);
    // Works in both directions: a plain shader must switch code along with the coverage setting,
    // and any other shader must not.
    EXPECT_EQ(general_code != fast_code, shader.has_variant);
    ASSERT_EQ(general.size(), fast.size());
    // Half precision in another order: a step of the eight-bit channel at most.
    for (size_t i = 0; i < general.size(); ++i) ASSERT_NEAR(general[i], fast[i], 1) << "byte " << i;
    // Two blank or saturated pictures would agree as well. At least one byte strictly between 0
    // and 255 shows that the gradients were really drawn.
    EXPECT_GT(std::ranges::count_if(general, [](uint8_t byte) { return byte != 0 && byte != 255; }), 0);
    if (!shader.has_variant) continue;
    // Into a target of a format that the fast conversion is not meant for, the general one draws.
    GLuint framebuffer, renderbuffer;
    // Alpha to coverage is off at this point, so the target's format is the only thing left that
    // can select the general code.
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGB8, kSide, kSide);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_COMPLETE});
    std::vector<uint8_t> other;
    EXPECT_EQ(draw(other), general_code);
    // The next case draws into the pbuffer again, so the default framebuffer has to be bound
    // before these objects go.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
  }
}

// A YUV target is cleared with Y, Cb and Cr in place of red, green and blue, and read back as RGB. Full red in
// limited-range BT.601 is Y 0x51, Cb 0x5A, Cr 0xF0.
TEST_F(SharingTest, AYuvImageIsRenderedToInItsOwnColourSpace) {
  // The names follow the YUV components: blue difference is Cb and red difference is Cr.
  constexpr uint8_t kLuma = 0x51, kBlueDifference = 0x5A, kRedDifference = 0xF0;
  const GLuint texture = bind_new_texture(GL_TEXTURE_EXTERNAL_OES);
  target_texture(GL_TEXTURE_EXTERNAL_OES, import(dma_buf(fourcc("NV12"), 2)));
  GLuint framebuffer;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_EXTERNAL_OES, texture, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_COMPLETE});
  // Packed as R, G, B and A from the lowest byte up, this is 0xFFF05A51: Y goes in as red, Cb as
  // green and Cr as blue.
  clear(kLuma | kBlueDifference << 8 | kRedDifference << 16 | 0xFF000000);
  glFinish();
  const auto* bytes = reinterpret_cast<const uint8_t*>(memory_.words);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) ASSERT_NEAR(bytes[y * kPitch + x], kLuma, 1) << x << "," << y;
  }
  // Chroma has half the rows of luma, and each pair of bytes in a row serves two pixels. The loop
  // therefore covers 8 rows and steps by two, with Cb at the even byte and Cr at the odd one.
  for (int y = 0; y < kSide / 2; ++y) {
    for (int x = 0; x < kSide; x += 2) {
      ASSERT_NEAR(bytes[kPlaneSize + y * kPitch + x], kBlueDifference, 1) << x << "," << y;
      ASSERT_NEAR(bytes[kPlaneSize + y * kPitch + x + 1], kRedDifference, 1) << x << "," << y;
    }
  }
  // The read converts back to RGB: the components that were cleared as (0x51, 0x5A, 0xF0) come out
  // as full red.
  uint8_t color[4] = {};
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, color);
  EXPECT_THAT(color, testing::ElementsAre(testing::Ge(253), testing::Le(2), testing::Le(2), 255));
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});

  // Reading a YUV target as floats is refused; `wide` is never looked at, only the error.
  float wide[4];
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, wide);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
  headless::use_program(
      {{GL_VERTEX_SHADER, "#version 100\nvoid main() { gl_Position = vec4(0, 0, 0, 1); gl_PointSize = 1.0; }"},
       {GL_FRAGMENT_SHADER, "#version 100\nvoid main() { gl_FragColor = vec4(1); }"}});
  // The mask itself is legal. The error comes with the draw, which would have to write Y and Cr
  // but leave Cb alone.
  glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE);
  glDrawArrays(GL_POINTS, 0, 1);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION}) << "a YUV target is written whole or not at all";
}

// The crop rectangle of an image is all that an external texture shows of it. Settings are read when the device
// starts, so this runs in a child, which starts its own.
TEST_F(SharingTest, ACroppedImageShowsOnlyItsRectangle) {
  if (!kChildrenCanStartThreads) GTEST_SKIP() << "the thread checker stops a forked child";
  constexpr int kLeft = 8, kBottom = 4, kWidth = 4, kHeight = 8;
  // Each texel names its own place: red is x * 16 and green is y * 16, at most 240. Texel (8, 4)
  // is 0xFF004080, so a wrong offset or size of the rectangle shows up as a wrong colour.
  auto texel = [](int x, int y) { return 0xFF000000 | uint32_t(y * 16) << 8 | uint32_t(x * 16); };
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) memory_.words[y * kPitchInWords + x] = texel(x, y);
  auto shows_the_rectangle = [&] {
    // Has to come before eglInitialize, which starts the child's device. The string repeats kLeft,
    // kBottom, kWidth and kHeight, and must be changed along with them.
    setenv("QUOR_CROP_RECTANGLE", "8,4,4,8", true);
    eglInitialize(display_, nullptr, nullptr);
    use(new_pbuffer());
    EGLImageKHR image = import(dma_buf(fourcc("AB24")));
    bind_new_texture();
    target_texture(GL_TEXTURE_2D, image);
    // An ordinary 2D texture cannot take a cropped image, so the error is what is wanted here.
    // Reading it also clears it before the rest of the test.
    if (glGetError() != GL_INVALID_OPERATION) return false;

    bind_new_texture(GL_TEXTURE_EXTERNAL_OES);
    target_texture(GL_TEXTURE_EXTERNAL_OES, image);
    eglDestroyImageKHR(display_, image);
    // With nearest filtering each fragment returns one texel unchanged; a blend of neighbours
    // would not compare equal.
    glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    headless::use_program({{GL_VERTEX_SHADER, R"(#version 300 es
      in vec2 position; out highp vec2 place;
      void main() { place = position * 0.5 + 0.5; gl_Position = vec4(position, 0, 1); })"},
                           {GL_FRAGMENT_SHADER, R"(#version 300 es
      #extension GL_OES_EGL_image_external_essl3 : require
      precision highp float;
      uniform samplerExternalOES image; in vec2 place; out vec4 color;
      void main() { color = texture(image, place); })"}});
    constexpr float kCoveringTriangle[] = {-1, -1, 3, -1, -1, 3};
    headless::make_buffer(GL_ARRAY_BUFFER, kCoveringTriangle);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    // A viewport of the rectangle's own size gives one fragment for each texel of the crop. Pixel
    // (0, 0) must show texel (8, 4), and pixel (3, 7) texel (11, 11).
    glViewport(0, 0, kWidth, kHeight);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    std::vector<uint32_t> pixels = headless::read_pixels(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        if (pixels[y * kWidth + x] != texel(kLeft + x, kBottom + y)) return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(succeeds_in_child(shows_the_rectangle));
}

// glCopyImageSubData moves bits, whatever they mean, also where the CPU cannot address one of the images: here a
// compressed framebuffer layout on one side and unsigned integer words of the same size on the other.
TEST_F(SharingTest, CopiesBetweenACompressedImageAndIntegerWordsKeepTheBits) {
  EGLuint64KHR modifiers[16];
  EGLint modifier_count = 0;
  ASSERT_TRUE(
      eglQueryDmaBufModifiersEXT(display_, fourcc("AB24"), std::size(modifiers), modifiers, nullptr, &modifier_count));
  // Takes the first modifier other than 0, the linear layout, so the test does not depend on the
  // order in which modifiers are reported.
  const EGLuint64KHR* compressed =
      std::find_if(modifiers, modifiers + modifier_count, [](EGLuint64KHR m) { return m != 0; });
  ASSERT_NE(compressed, modifiers + modifier_count);
  EGLImageKHR image = import(dma_buf(fourcc("AB24"))
                                 .add(EGL_DMA_BUF_PLANE0_MODIFIER_LO_EXT, EGLint(*compressed))
                                 .add(EGL_DMA_BUF_PLANE0_MODIFIER_HI_EXT, EGLint(*compressed >> 32)));
  ASSERT_NE(image, EGL_NO_IMAGE_KHR);
  GLuint framed = bind_new_texture();
  target_texture(GL_TEXTURE_2D, image);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  render_to(framed);
  constexpr uint32_t kColour = 0xFF996633;
  clear(kColour);

  GLuint words = bind_new_texture();
  // Both formats have four bytes per texel, which glCopyImageSubData needs in order to accept the
  // pair.
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8UI, kSide, kSide);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glCopyImageSubData(framed, GL_TEXTURE_2D, 0, 0, 0, 0, words, GL_TEXTURE_2D, 0, 0, 0, 0, kSide, kSide, 1);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  render_to(words);
  // An integer read gives four 32-bit values for one pixel, one per channel. The colour 0xFF996633
  // is therefore expected as 0x33, 0x66, 0x99 and 0xFF, with red in the lowest byte.
  std::array<uint32_t, 4> read = {};
  glReadPixels(3, 5, 1, 1, GL_RGBA_INTEGER, GL_UNSIGNED_INT, read.data());
  EXPECT_THAT(read, testing::ElementsAre(0x33, 0x66, 0x99, 0xFF));

  // And back, into the other half of the image.
  constexpr uint32_t kWords[] = {0x04030201};
  glBindTexture(GL_TEXTURE_2D, words);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, kWords);
  // Moves the single texel (0, 0) to (7, 9). Its neighbour at (8, 9) must keep the colour of the
  // clear, so a copy that rewrites more of the compressed image than it was asked to is noticed.
  glCopyImageSubData(words, GL_TEXTURE_2D, 0, 0, 0, 0, framed, GL_TEXTURE_2D, 0, 7, 9, 0, 1, 1, 1);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  render_to(framed);
  EXPECT_EQ(pixel(7, 9), kWords[0]);
  EXPECT_EQ(pixel(8, 9), kColour);
  eglDestroyImageKHR(display_, image);
}

// The bits of a YUV image's texels are those of its first plane, which the size of a texel is counted from.
TEST_F(SharingTest, ACopyOutOfAYuvImageTakesTheBitsOfItsLumaPlane) {
  write_red_nv12(memory_);
  GLuint external = bind_new_texture(GL_TEXTURE_EXTERNAL_OES);
  target_texture(GL_TEXTURE_EXTERNAL_OES, import(dma_buf(fourcc("NV12"), 2)));
  GLuint luma = bind_new_texture();
  // One byte per texel, as in the luma plane. A texel size counted over both planes would make the
  // copy fail for mismatched sizes.
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_R8, kSide, kSide);
  glCopyImageSubData(external, GL_TEXTURE_EXTERNAL_OES, 0, 0, 0, 0, luma, GL_TEXTURE_2D, 0, 0, 0, 0, kSide, kSide, 1);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  render_to(luma);
  // A format with red alone reads back with green and blue 0 and alpha 1, so the luma byte 0x51
  // becomes 0xFF000051.
  EXPECT_EQ(pixel(3, 5), 0xFF000051);
}

// Nothing reaches the stored bits of a YUV image in a compressed layout, which the GPU reads and writes only as the
// values that it converts them to: a copy out of such an image or into it is refused. A block of four pixels of this
// one holds 48 bits, as a pixel of the other does.
TEST_F(SharingTest, ACopyOutOfOrIntoACompressedYuvImageIsRefused) {
  EGLuint64KHR modifiers[16];
  EGLint modifier_count = 0;
  ASSERT_TRUE(
      eglQueryDmaBufModifiersEXT(display_, fourcc("YU08"), std::size(modifiers), modifiers, nullptr, &modifier_count));
  ASSERT_GT(modifier_count, 0);
  ASSERT_EQ(ftruncate(memory_.fd, 16 * kPlaneSize), 0);
  EGLImageKHR image = import(dma_buf(fourcc("YU08"))
                                 .add(EGL_DMA_BUF_PLANE0_MODIFIER_LO_EXT, EGLint(modifiers[0]))
                                 .add(EGL_DMA_BUF_PLANE0_MODIFIER_HI_EXT, EGLint(modifiers[0] >> 32)));
  ASSERT_NE(image, EGL_NO_IMAGE_KHR);
  GLuint external = bind_new_texture(GL_TEXTURE_EXTERNAL_OES);
  target_texture(GL_TEXTURE_EXTERNAL_OES, image);
  GLuint words = bind_new_texture();
  // Three half floats are 48 bits, the size of one block of two by two pixels. 8 by 8 texels thus
  // match the 16 by 16 pixels of the image, and the refusal cannot come from a mismatch in size.
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGB16F, kSide / 2, kSide / 2);

  glCopyImageSubData(external, GL_TEXTURE_EXTERNAL_OES, 0, 0, 0, 0, words, GL_TEXTURE_2D, 0, 0, 0, 0, kSide, kSide, 1);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
  // The extent is counted in texels of the source. It is 16 by 16 when the image is the source,
  // and 8 by 8 here for the same amount of data.
  glCopyImageSubData(words, GL_TEXTURE_2D, 0, 0, 0, 0, external, GL_TEXTURE_EXTERNAL_OES, 0, 0, 0, 0, kSide / 2,
                     kSide / 2, 1);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
  eglDestroyImageKHR(display_, image);
}

// A texture's name means something only within its context, so making an image from it needs that
// context, and EGL_NO_CONTEXT is refused. The image then carries the pixels on without the name.
TEST_F(SharingTest, ATexturesImageReachesAnotherContext) {
  GLuint texture = bind_new_texture();
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 1, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &kRed);
  auto create = [&](EGLContext context) {
    return eglCreateImageKHR(display_, context, EGL_GL_TEXTURE_2D_KHR,
                             reinterpret_cast<EGLClientBuffer>(uintptr_t{texture}), nullptr);
  };
  EXPECT_EGL_ERROR(create(EGL_NO_CONTEXT), EGL_BAD_CONTEXT);
  EGLImageKHR image = create(eglGetCurrentContext());
  // Completes the upload before another context looks at the pixels.
  glFinish();
  use(EGL_NO_SURFACE);
  render_to_image(image);
  EXPECT_EQ(pixel(0, 0), kRed);
}

// The source and the target of an image, in two contexts that share nothing, see each other's drawing and uploads
// until either is given new storage; each then keeps what it had.
TEST_F(SharingTest, ImageSiblingsShareTheirPixelsUntilOneIsRedefined) {
  const EGLSurface own_surface = eglGetCurrentSurface(EGL_DRAW);
  const EGLSurface other_surface = new_pbuffer();
  const EGLContext own = eglGetCurrentContext(), other = new_context();
  // Returns the step itself, a function that waits for its texture, so that the table below can
  // choose the texture by context.
  auto draw_into = [](uint32_t color) {
    return [color](GLuint texture) {
      render_to(texture);
      clear(color);
    };
  };
  // Goes through the sampler instead of attaching the texture, so stale texture state in a context
  // would show. Framebuffer 0 is bound first, as a step may have left the texture attached to the
  // current one. The filter is set because the default one needs mipmaps that the texture does not
  // have.
  auto sampled = [](GLuint texture) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glDrawArrays(GL_POINTS, 0, 1);
    return pixel(3, 3);
  };
  // This is the distinction that the test is about: glTexImage2D gives the texture new storage and
  // parts it from its sibling, while glTexSubImage2D writes into the storage that both share.
  auto upload = [](GLuint texture, uint32_t color, bool redefines) {
    glBindTexture(GL_TEXTURE_2D, texture);
    const std::vector<uint32_t> texels(4, color);
    if (redefines) {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    } else {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    }
  };
  auto use_program = [] {
    headless::use_program(
        {{GL_VERTEX_SHADER, "#version 100\nvoid main() { gl_Position = vec4(0, 0, 0, 1); gl_PointSize = 64.0; }"},
         {GL_FRAGMENT_SHADER,
          "#version 100\nprecision mediump float; uniform sampler2D image;\n"
          "void main() { gl_FragColor = texture2D(image, vec2(0.5)); }"}});
  };
  use_program();
  const GLuint source = bind_new_texture();
  upload(source, kRed, true);
  EGLImageKHR image = eglCreateImageKHR(display_, own, EGL_GL_TEXTURE_2D_KHR,
                                        reinterpret_cast<EGLClientBuffer>(uintptr_t{source}), nullptr);
  ASSERT_TRUE(image);
  glFinish();
  ASSERT_TRUE(eglMakeCurrent(display_, other_surface, other_surface, other));
  use_program();
  const GLuint target = bind_new_texture();
  // The image replaces every level that the target had.
  for (GLint level : {0, 1}) {
    glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA, 8 >> level, 8 >> level, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  target_texture(GL_TEXTURE_2D, image);
  ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  // The target had levels of 8 and 4 pixels. The image brings a single level 2 pixels wide, so
  // level 1 must be gone and report a width of 0.
  for (auto [level, width] : {std::pair{0, 2}, {1, 0}}) {
    GLint found = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &found);
    EXPECT_EQ(found, width) << level;
  }
  EXPECT_EQ(sampled(target), kRed);
  // From here on only the two textures hold the storage, and sharing has to go on without the
  // image.
  EXPECT_TRUE(eglDestroyImageKHR(display_, image));

  // Each step runs in one context and is seen by sampling in the other.
  const struct {
    const char* name;
    bool from_source;
    std::function<void(GLuint)> step;
    uint32_t source_shows, target_shows;
  } steps[] = {
      {"the source is drawn into", true, draw_into(kGreen), kGreen, kGreen},
      {"the target is drawn into", false, draw_into(kBlue), kBlue, kBlue},
      {"the source is uploaded to", true, [&](GLuint texture) { upload(texture, kRed, false); }, kRed, kRed},
      {"the target is uploaded to", false, [&](GLuint texture) { upload(texture, kGreen, false); }, kGreen, kGreen},
      {"the target is redefined", false, [&](GLuint texture) { upload(texture, kBlue, true); }, kGreen, kBlue},
      {"the source is drawn into once the target has let go", true, draw_into(kRed), kRed, kBlue},
  };
  // The steps build on each other and cannot be reordered: the expected colours are those left by
  // every step so far. Once the target is redefined it stays blue, while the source goes on
  // changing by itself.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const EGLSurface surface = step.from_source ? own_surface : other_surface;
    ASSERT_TRUE(eglMakeCurrent(display_, surface, surface, step.from_source ? own : other));
    step.step(step.from_source ? source : target);
    // The contexts belong to different share groups and use no fence between them, so each one
    // finishes its work before the other becomes current.
    glFinish();
    ASSERT_TRUE(eglMakeCurrent(display_, own_surface, own_surface, own));
    EXPECT_EQ(sampled(source), step.source_shows);
    glFinish();
    ASSERT_TRUE(eglMakeCurrent(display_, other_surface, other_surface, other));
    EXPECT_EQ(sampled(target), step.target_shows);
    glFinish();
  }
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  // GL errors are kept per context, so the check is made once in each.
  ASSERT_TRUE(eglMakeCurrent(display_, own_surface, own_surface, own));
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  EXPECT_TRUE(eglDestroyContext(display_, other));
}

// Each face of a cube and a renderbuffer give images of their own, which textures and renderbuffers take.
TEST_F(SharingTest, CubeFacesAndRenderbuffersGiveImagesOfTheirOwn) {
  const EGLContext context = eglGetCurrentContext();
  auto image_of = [&](EGLenum target, GLuint name) {
    return eglCreateImageKHR(display_, context, target, reinterpret_cast<EGLClientBuffer>(uintptr_t{name}), nullptr);
  };
  // A shade of red for each face, from 0x20 for face 0 to 0xC0 for face 5, so an image of the
  // wrong face is recognised.
  auto face_color = [](int face) { return 0xFF000000u | uint32_t(face + 1) * 0x20; };
  const GLuint cube = bind_new_texture(GL_TEXTURE_CUBE_MAP);
  glTexStorage2D(GL_TEXTURE_CUBE_MAP, 1, GL_RGBA8, 2, 2);
  for (int face = 0; face < 6; ++face) {
    const std::vector<uint32_t> texels(4, face_color(face));
    glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  }
  for (int face = 0; face < 6; ++face) {
    SCOPED_TRACE(face);
    EGLImageKHR image = image_of(EGL_GL_TEXTURE_CUBE_MAP_POSITIVE_X_KHR + face, cube);
    ASSERT_TRUE(image);
    // A face that already has an image cannot be exported again. The other faces are not affected,
    // as the following rounds show.
    EXPECT_EGL_ERROR(image_of(EGL_GL_TEXTURE_CUBE_MAP_POSITIVE_X_KHR + face, cube), EGL_BAD_ACCESS);
    render_to_image(image);
    EXPECT_EQ(pixel(1, 1), face_color(face));
    EXPECT_TRUE(eglDestroyImageKHR(display_, image));
  }

  auto target_renderbuffer = [](EGLImageKHR image) {
    reinterpret_cast<PFNGLEGLIMAGETARGETRENDERBUFFERSTORAGEOESPROC>(
        eglGetProcAddress("glEGLImageTargetRenderbufferStorageOES"))(GL_RENDERBUFFER, image);
  };
  auto render_to_renderbuffer = [](GLuint renderbuffer) {
    GLuint framebuffer;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
  };
  GLuint renderbuffers[2];
  glGenRenderbuffers(2, renderbuffers);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
  render_to_renderbuffer(renderbuffers[0]);
  clear(kGreen);
  EGLImageKHR image = image_of(EGL_GL_RENDERBUFFER_KHR, renderbuffers[0]);
  ASSERT_TRUE(image);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
  // The second renderbuffer, bound just before, takes over the storage. Its size and format now
  // come from the image, though it never had storage of its own.
  target_renderbuffer(image);
  GLint width = 0, format = 0;
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
  EXPECT_EQ(width, 4);
  EXPECT_EQ(format, GL_RGBA8);
  render_to_renderbuffer(renderbuffers[1]);
  EXPECT_EQ(pixel(3, 3), kGreen);
  render_to_image(image);
  EXPECT_EQ(pixel(3, 3), kGreen);
  // render_to_image left its framebuffer bound, so this clears through the texture. Reading
  // through the second renderbuffer then shows that all siblings have one storage.
  clear(kRed);
  render_to_renderbuffer(renderbuffers[1]);
  EXPECT_EQ(pixel(3, 3), kRed);
  // New storage leaves the image and its other siblings as they were.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
  // The second renderbuffer is still attached to the bound framebuffer, so blue goes into its new
  // storage and the first one must still show red.
  clear(kBlue);
  render_to_renderbuffer(renderbuffers[0]);
  EXPECT_EQ(pixel(3, 3), kRed);
  EXPECT_TRUE(eglDestroyImageKHR(display_, image));
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// Another thread may make images of a texture while the context that names it draws with it. That thread's context
// gives the texture a new image each time, so that the drawing context's copy of the texture is often behind.
TEST_F(SharingTest, ATextureIsExportedWhileItsContextDrawsWithIt) {
  constexpr int kExports = 40;
  const EGLContext drawing = eglGetCurrentContext();
  const EGLContext changing = new_context(drawing);
  GLuint texture = bind_new_texture();
  const auto define_red = [] { glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &kRed); };
  define_red();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  headless::use_program(
      {{GL_VERTEX_SHADER, "#version 100\nvoid main() { gl_Position = vec4(0, 0, 0, 1); gl_PointSize = 1024.0; }"},
       {GL_FRAGMENT_SHADER,
        "#version 100\nuniform sampler2D image; void main() { gl_FragColor = texture2D(image, gl_PointCoord); }"}});
  // Texture and program are complete before the other thread starts to change the texture.
  glFinish();

  std::atomic<int> exported = 0;
  // The checks in this thread do not return early. If they did, `exported` would stay below
  // kExports and the drawing loop would never end.
  std::jthread exporter([&] {
    EXPECT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, changing));
    for (int round = 0; round < kExports; ++round) {
      // An image is exported once, so each round gives the texture a new one.
      glBindTexture(GL_TEXTURE_2D, texture);
      define_red();
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, round % 2 ? GL_REPEAT : GL_MIRRORED_REPEAT);
      // The image is asked for in the name of `drawing`, which is current on the other thread,
      // while this thread has `changing` current. Both share the texture, so its name is the same
      // in either.
      EGLImageKHR image = eglCreateImageKHR(display_, drawing, EGL_GL_TEXTURE_2D_KHR,
                                            reinterpret_cast<EGLClientBuffer>(uintptr_t{texture}), nullptr);
      EXPECT_NE(image, EGL_NO_IMAGE_KHR) << std::hex << eglGetError();
      EXPECT_TRUE(eglDestroyImageKHR(display_, image));
      // Stored at the end of a round, so the main thread goes on drawing until the last image has
      // been made and destroyed.
      exported = round + 1;
    }
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    // Releases `changing` from this thread, so that destroying it at the end of the test does not
    // have to wait for it to stop being current.
    eglReleaseThread();
  });
  for (int draw = 0; exported < kExports; ++draw) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, draw % 2 ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glDrawArrays(GL_POINTS, 0, 1);
    if (draw % 8 == 0) glFlush();
  }
  exporter.join();
  glDrawArrays(GL_POINTS, 0, 1);
  EXPECT_EQ(pixel(0, 0), kRed);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  EXPECT_TRUE(eglDestroyContext(display_, changing));
}

// The context that names a renderbuffer and another thread make images of it at the same moment: one of the two
// succeeds and the other finds the storage shared already. The renderbuffer gets new storage each round, since
// storage is exported once, and is cleared, so that the context's own export waits for the GPU before it marks the
// storage shared.
TEST_F(SharingTest, TwoThreadsExportOneRenderbufferAtOnce) {
  constexpr int kRounds = 40;
  const EGLContext owning = eglGetCurrentContext();
  const EGLContext other = new_context(owning);
  GLuint renderbuffer, framebuffer;
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  auto create = [&] {
    return eglCreateImageKHR(display_, owning, EGL_GL_RENDERBUFFER_KHR,
                             reinterpret_cast<EGLClientBuffer>(uintptr_t{renderbuffer}), nullptr);
  };
  // Both threads meet twice in a round. The first meeting lets the two exports start together; the
  // second makes sure that `theirs` has been written before the main thread reads it, and that no
  // new export begins while it does.
  std::barrier meet(2);
  EGLImageKHR theirs = EGL_NO_IMAGE_KHR;
  std::jthread exporter([&] {
    EXPECT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, other));
    for (int round = 0; round < kRounds; ++round) {
      meet.arrive_and_wait();
      theirs = create();
      meet.arrive_and_wait();
    }
    eglReleaseThread();
  });
  for (int round = 0; round < kRounds; ++round) {
    // The width alternates between 64 and 65, so no round asks for the same storage as the one
    // before.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 64 + round % 2, 64);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    glClear(GL_COLOR_BUFFER_BIT);
    meet.arrive_and_wait();
    EGLImageKHR ours = create();
    // The error belongs to this thread and is replaced by its next EGL call, so it is fetched
    // immediately.
    EGLint our_error = eglGetError();
    meet.arrive_and_wait();
    // Compares two truth values, so it holds only if exactly one export failed. Two successes and
    // two failures are both errors.
    EXPECT_NE(ours == EGL_NO_IMAGE_KHR, theirs == EGL_NO_IMAGE_KHR) << "round " << round;
    if (ours == EGL_NO_IMAGE_KHR) {
      EXPECT_EQ(our_error, EGL_BAD_ACCESS) << "round " << round;
    }
    for (EGLImageKHR image : {ours, theirs}) {
      if (image != EGL_NO_IMAGE_KHR) {
        EXPECT_TRUE(eglDestroyImageKHR(display_, image));
      }
    }
  }
  exporter.join();
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  EXPECT_TRUE(eglDestroyContext(display_, other));
}

// Covers both ways into a pixmap: a copy from the pbuffer and a surface that renders into it. The
// last pixel, word 17 * 64 + 19 = 1107, is right only if the stride of 256 bytes is used and not
// the 80 that 20 pixels fill.
TEST_F(SharingTest, PixmapsAreRenderedAndCopiedToWithTheirOwnStride) {
  egl_pixmap_descriptor pixmap{
      .width = 20, .height = 18, .planes = {{.line_stride = kPitch}}, .fds = {memory_.fd}, .fourcc = fourcc("AR24")};
  int id = egl_create_pixmap_ID_mapping(&pixmap);
  const uint32_t& last_pixel = memory_.words[17 * kPitchInWords + 19];
  clear(kRed);
  ASSERT_TRUE(eglCopyBuffers(display_, eglGetCurrentSurface(EGL_DRAW), id));
  // AR24 keeps blue in the lowest byte, so red is stored as 0xFFFF0000 although reads through GL
  // return it as kRed.
  EXPECT_EQ(last_pixel, 0xFFFF0000);

  constexpr EGLint kRgb565Config = 5;
  EXPECT_EGL_ERROR(eglCreatePixmapSurface(display_, config(kRgb565Config), id, nullptr), EGL_BAD_MATCH);
  use(eglCreatePixmapSurface(display_, config(kDepthStencilConfig), id, nullptr));
  // Creating the surface leaves the contents alone: the red that was copied before is still there.
  EXPECT_EQ(pixel(19, 17), kRed);
  clear(kBlue);
  // The word is read straight from memory, so the rendering has to be complete first.
  eglWaitClient();
  EXPECT_EQ(last_pixel, 0xFF0000FF);
  stop();
  EXPECT_TRUE(egl_destroy_pixmap_ID_mapping(id));
  // The mapping can be removed once; a second attempt finds nothing under this number.
  EXPECT_FALSE(egl_destroy_pixmap_ID_mapping(id));
}

// A pixmap is one buffer, rendered to directly; a swap leaves it alone.
TEST_F(SharingTest, PixmapsAreRefusedForWhatTheyCannotDo) {
  egl_pixmap_descriptor pixmap{
      .width = 20, .height = 18, .planes = {{.line_stride = kPitch}}, .fds = {memory_.fd}, .fourcc = fourcc("AB24")};
  egl_pixmap_descriptor narrower = pixmap;
  narrower.width = 19;
  egl_pixmap_descriptor rgb565 = pixmap;
  rgb565.fourcc = fourcc("RG16");
  const EGLNativePixmapType id = egl_create_pixmap_ID_mapping(&pixmap),
                            narrower_id = egl_create_pixmap_ID_mapping(&narrower),
                            rgb565_id = egl_create_pixmap_ID_mapping(&rgb565);
  constexpr EGLNativePixmapType kUnknown = 999;

  // Numbers that were never registered, a pixmap whose format does not fit the config, and two
  // attributes that a pixmap surface does not accept. EGL_WIDTH is refused even with the pixmap's
  // real width.
  const struct {
    EGLNativePixmapType pixmap;
    List attributes;
    EGLint error;
  } refused[] = {
      {kUnknown, {}, EGL_BAD_NATIVE_PIXMAP},    {0, {}, EGL_BAD_NATIVE_PIXMAP},
      {rgb565_id, {}, EGL_BAD_MATCH},           {id, {EGL_RENDER_BUFFER, EGL_BACK_BUFFER}, EGL_BAD_ATTRIBUTE},
      {id, {EGL_WIDTH, 20}, EGL_BAD_ATTRIBUTE},
  };
  for (const auto& [native, attributes, error] : refused) {
    SCOPED_TRACE(native);
    EXPECT_EGL_ERROR(eglCreatePixmapSurface(display_, config(kPlainConfig), native, attributes), error);
  }

  EGLSurface surface =
      use(eglCreatePixmapSurface(display_, config(kPlainConfig), id, List{EGL_RENDER_BUFFER, EGL_SINGLE_BUFFER}));
  // A pixmap has at most one surface at a time.
  EXPECT_EGL_ERROR(eglCreatePixmapSurface(display_, config(kPlainConfig), id, nullptr), EGL_BAD_ALLOC);
  EXPECT_EQ(query(surface, EGL_RENDER_BUFFER), EGL_SINGLE_BUFFER);
  EGLint render_buffer = 0;
  EXPECT_TRUE(eglQueryContext(display_, eglGetCurrentContext(), EGL_RENDER_BUFFER, &render_buffer));
  EXPECT_EQ(render_buffer, EGL_SINGLE_BUFFER);
  clear(kGreen);
  // The swap reports success without an error, and the picture must still be there afterwards, as
  // there is no second buffer to change to.
  EXPECT_TRUE(eglSwapBuffers(display_, surface));
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);
  EXPECT_EQ(pixel(19, 17), kGreen);

  // The first number is unknown; the others are registered but differ from the surface in width or
  // in format.
  const std::pair<EGLNativePixmapType, EGLint> copies[] = {
      {kUnknown, EGL_BAD_NATIVE_PIXMAP},
      {narrower_id, EGL_BAD_MATCH},
      {rgb565_id, EGL_BAD_MATCH},
  };
  for (const auto& [target, error] : copies) EXPECT_EGL_ERROR(eglCopyBuffers(display_, surface, target), error);
  stop();
  for (EGLNativePixmapType registered : {id, narrower_id, rgb565_id})
    EXPECT_TRUE(egl_destroy_pixmap_ID_mapping(registered));
}

// The pbuffer is either a drawing surface or a texture, never both at once. It is drawn into,
// given up as a surface, bound as a texture and read through it. While the texture holds it, it
// cannot be made current.
TEST_F(SharingTest, APbufferIsATextureUntilThatLetsGo) {
  EGLContext context = eglGetCurrentContext();
  EGLSurface source =
      new_pbuffer(kPlainConfig, {EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGBA, EGL_TEXTURE_TARGET, EGL_TEXTURE_2D});
  eglMakeCurrent(display_, source, source, context);
  clear(kGreen);
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
  GLuint texture = bind_new_texture();
  ASSERT_TRUE(eglBindTexImage(display_, source, EGL_BACK_BUFFER));
  EXPECT_EGL_ERROR(eglMakeCurrent(display_, source, source, context), EGL_BAD_ACCESS);
  render_to(texture);
  EXPECT_EQ(pixel(19, 17), kGreen);
  // Deleting the texture also detaches it from the framebuffer that render_to left bound, so
  // nothing holds the pbuffer any more and it may become current again.
  glDeleteTextures(1, &texture);
  EXPECT_TRUE(eglMakeCurrent(display_, source, source, context));
}

// Jobs are held back, so the clear cannot complete and each kind of fence can be seen unsignalled:
// one internal to EGL, one with a descriptor, and one imported from that descriptor. Once the jobs
// are released, all three must be satisfied.
TEST_F(SharingTest, FencesAreSignalledOnlyAfterTheirWork) {
  control::hold_jobs();
  clear(kRed);
  EGLSyncKHR plain = eglCreateSyncKHR(display_, EGL_SYNC_FENCE_KHR, nullptr);
  EGLSyncKHR native = eglCreateSyncKHR(display_, EGL_SYNC_NATIVE_FENCE_ANDROID, nullptr);
  pollfd request{eglDupNativeFenceFDANDROID(display_, native), POLLIN, 0};
  ASSERT_GE(request.fd, 0);
  // A timeout of 0 only asks for the present state; a result of 0 means that the descriptor is not
  // yet readable, hence not signalled.
  EXPECT_EQ(poll(&request, 1, 0), 0);
  // The import takes over the descriptor, so the test does not close it.
  EGLSyncKHR imported =
      eglCreateSyncKHR(display_, EGL_SYNC_NATIVE_FENCE_ANDROID, List{EGL_SYNC_NATIVE_FENCE_FD_ANDROID, request.fd});
  // Only the GPU waits here. The call returns although the jobs are held, and the flags must be 0.
  EXPECT_TRUE(eglWaitSyncKHR(display_, imported, 0));
  EXPECT_EGL_ERROR(eglWaitSyncKHR(display_, imported, 1), EGL_BAD_PARAMETER);
  for (EGLSyncKHR sync : {plain, native, imported})
    EXPECT_EQ(eglClientWaitSyncKHR(display_, sync, 0, 0), EGL_TIMEOUT_EXPIRED_KHR);

  control::release_jobs();
  for (EGLSyncKHR sync : {plain, native, imported}) {
    EXPECT_EQ(eglClientWaitSyncKHR(display_, sync, EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, EGL_FOREVER_KHR),
              EGL_CONDITION_SATISFIED_KHR);
  }
  // This clear is queued behind the wait on the imported fence, so a blue pixel shows that the
  // wait has come to an end.
  clear(kBlue);
  EXPECT_EQ(pixel(0, 0), kBlue);
}

// The last context of a share group goes while EGL still holds fences that it made: they stay usable.
TEST_F(SharingTest, FencesOutliveTheirShareGroup) {
  EGLSurface surface = new_pbuffer();
  EGLContext context = new_context();
  ASSERT_TRUE(eglMakeCurrent(display_, surface, surface, context));
  std::vector<EGLSyncKHR> fences;
  for (int i = 0; i < 3; ++i) {
    // Gives each fence work of its own to stand for.
    clear(kRed);
    fences.push_back(eglCreateSyncKHR(display_, EGL_SYNC_FENCE_KHR, nullptr));
    ASSERT_NE(fences.back(), EGL_NO_SYNC_KHR);
  }
  // A context that is still current would only be marked for destruction, so it is released first
  // and the group really ends before the waits.
  ASSERT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
  ASSERT_TRUE(eglDestroyContext(display_, context));
  for (EGLSyncKHR fence : fences) {
    EXPECT_EQ(eglClientWaitSyncKHR(display_, fence, 0, EGL_FOREVER_KHR), EGL_CONDITION_SATISFIED_KHR);
    EXPECT_TRUE(eglDestroySyncKHR(display_, fence));
  }
  eglDestroySurface(display_, surface);
}

// Both contexts of a group go while the fences they made are still named: the names go with the group, and the fence
// that EGL keeps stays usable.
TEST_F(SharingTest, AShareGroupEndsWithItsFencesUndeleted) {
  EGLSurface surface = new_pbuffer();
  EGLContext first = new_context();
  EGLContext second = new_context(first);
  EGLSyncKHR kept = EGL_NO_SYNC_KHR;
  for (EGLContext context : {first, second}) {
    ASSERT_TRUE(eglMakeCurrent(display_, surface, surface, context));
    for (uint32_t i = 0; i < 4; ++i) {
      clear(i % 2 ? kRed : kBlue);
      // The returned name is dropped on purpose: the group must clean up after fences that nobody
      // deletes.
      ASSERT_NE(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0), nullptr);
    }
    // Only one EGL fence is made, by the first context. That context is also the last to be
    // destroyed, so the group ends with the fence's maker.
    if (context == first) kept = eglCreateSyncKHR(display_, EGL_SYNC_FENCE_KHR, nullptr);
    ASSERT_NE(kept, EGL_NO_SYNC_KHR);
  }
  ASSERT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
  ASSERT_TRUE(eglDestroyContext(display_, second));
  ASSERT_TRUE(eglDestroyContext(display_, first));
  EXPECT_EQ(eglClientWaitSyncKHR(display_, kept, 0, EGL_FOREVER_KHR), EGL_CONDITION_SATISFIED_KHR);
  EXPECT_TRUE(eglDestroySyncKHR(display_, kept));
  eglDestroySurface(display_, surface);
}

}  // namespace
}  // namespace quor::test
