// The rules of GLES 1.x for the objects that it shares with the later versions.

#include <functional>

#include "tests/gl_objects.h"

#include <GLES/gl.h>
#include <GLES/glext.h>

namespace quor::test {
namespace {

// Checks, in a GLES 1.x context, where the old API differs from the later ones on textures and
// framebuffers. Each test gets a new context from the fixture, and any GL error still pending when
// it ends fails it. A test that provokes errors on purpose must therefore read them back itself.
class Gles1ObjectsTest : public testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}); }

  Context egl_{4, 4, 0, 1};
};

TEST_F(Gles1ObjectsTest, HasItsOwnVersionAndExtensions) {
  EXPECT_THAT(reinterpret_cast<const char*>(glGetString(GL_VERSION)), testing::StartsWith("OpenGL ES-CM 1.1 "));
  // Counts separators, not names, so a trailing space would count too. Exposing one more extension
  // changes the number.
  EXPECT_EQ(std::ranges::count(std::string_view(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS))), ' '), 52);
}

TEST_F(Gles1ObjectsTest, MipmapsFollowTheFirstLevel) {
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  // Set before the upload, because level 1 is never specified here and exists only if changes to
  // level 0 generate it.
  glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
  fill_level(0, 2, kClear);
  // One white texel of four averages to 255 / 4 = 63.75 per channel, hence 0x40 with a tolerance
  // of 1. A level left from the first fill would read 0.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &kWhite);
  GLuint framebuffer;
  EXTENSION(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffersOES)(1, &framebuffer);
  EXTENSION(PFNGLBINDFRAMEBUFFERPROC, glBindFramebufferOES)(GL_FRAMEBUFFER, framebuffer);
  EXTENSION(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2DOES)
  (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 1);
  EXPECT_THAT(read_pixels(1, 1)[0], IsColorNear(0x40404040, 1));

  GLuint depth;
  EXTENSION(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffersOES)(1, &depth);
  EXTENSION(PFNGLBINDRENDERBUFFERPROC, glBindRenderbufferOES)(GL_RENDERBUFFER, depth);
  // 2x2 against the 1x1 colour level: attachments of unequal size make the framebuffer incomplete
  // here, while GLES 3 accepts them.
  EXTENSION(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorageOES)(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, 2, 2);
  EXTENSION(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbufferOES)
  (GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
  EXPECT_EQ(EXTENSION(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatusOES)(GL_FRAMEBUFFER),
            GLenum{GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS});
}

TEST_F(Gles1ObjectsTest, KeepsACropRectangleAndRefusesWhatCameLater) {
  std::array<GLfloat, 4> crop = {};
  // Set as integers and read back as floats; the negative height must keep its sign.
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_CROP_RECT_OES, std::array{1, 2, 3, -4}.data());
  glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_CROP_RECT_OES, crop.data());
  EXPECT_THAT(crop, testing::ElementsAre(1, 2, 3, -4));

  // Zero names and a default base level leave only the target or parameter name to refuse.
  const std::pair<GLenum, std::function<void()>> cases[] = {
      {GL_INVALID_ENUM, [] { glBindTexture(GL_TEXTURE_3D, 0); }},
      {GL_INVALID_ENUM, [] { glBindBuffer(GL_PIXEL_PACK_BUFFER, 0); }},
      {GL_INVALID_ENUM, [] { glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0); }},
      {GL_INVALID_VALUE, [] { glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 1, 1, 0, GL_RGBA, GL_FLOAT, nullptr); }},
  };
  for (const auto& test : cases) {
    test.second();
    // Reading the error also clears it, so the next case and TearDown start without one.
    EXPECT_EQ(glGetError(), test.first) << "case " << &test - cases;
  }
}

}  // namespace
}  // namespace quor::test
