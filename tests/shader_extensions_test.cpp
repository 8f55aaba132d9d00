// Extensions that the compiler builds from several of the GPU's operations.

#include "tests/gl_test.h"

#include <functional>

#include <GLES2/gl2ext.h>

namespace quor::test {
namespace {

using testing::Each;

class ShaderExtensionsTest : public GlTest {
 protected:
  // GLSL ES wants #version on the first line and #extension before other code, so `source` must
  // carry neither. `require` turns a missing extension into a compile error, and fragment shaders
  // have no default precision for float.
  static std::string with_extension(const std::string& name, const std::string& source) {
    return "#version 320 es\n#extension " + name + " : require\nprecision highp float;\n" + source;
  }

  static GLuint bind_new_framebuffer() {
    GLuint framebuffer;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    return framebuffer;
  }

  static GLuint bind_new_texture(GLenum target) {
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(target, texture);
    return texture;
  }
};

// Vertices 0 to 2 land at (-1, -1), (3, -1) and (-1, 3), which covers all of view 0. View 1 adds 1
// to x, so its triangle starts at x = 0 and covers the right half. For instance 0, view 0 writes
// (1, 0, 0, 1) and view 1 writes (0, 1, 0, 1).
TEST_F(ShaderExtensionsTest, EachViewGetsItsOwnPositionAndOutputs) {
  const GLuint layers = bind_new_texture(GL_TEXTURE_2D_ARRAY);
  glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, kSize, kSize, 2);
  bind_new_framebuffer();
  auto attach_views =
      reinterpret_cast<PFNGLFRAMEBUFFERTEXTUREMULTIVIEWOVRPROC>(eglGetProcAddress("glFramebufferTextureMultiviewOVR"));
  // Level 0, first layer 0, two views. The number of views has to equal num_views in the vertex
  // shader, or the draw is an error.
  attach_views(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, layers, 0, 0, 2);
  // The second view leaves its left half empty.
  use_program({{GL_VERTEX_SHADER, with_extension("GL_OVR_multiview2", R"(
                 layout(num_views = 2) in;
                 out float green, alpha;
                 void main() {
                   green = 0.0;
                   if (gl_ViewID_OVR == 1u) green = 1.0;
                   alpha = float(gl_InstanceID + 1);
                   gl_Position = vec4(vec2(gl_VertexID & 1, gl_VertexID >> 1) * 4.0 - 1.0 + vec2(gl_ViewID_OVR, 0), 0, 1);
                 })")},
               {GL_FRAGMENT_SHADER, with_extension("GL_OVR_multiview2", R"(
                 in float green, alpha;
                 out vec4 color;
                 void main() { color = vec4(1u - gl_ViewID_OVR, green, 0, alpha); })")}});
  glClear(GL_COLOR_BUFFER_BIT);
  cover();

  // A framebuffer with more than one view cannot be read back, so each layer is attached alone to
  // an ordinary one.
  bind_new_framebuffer();
  glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, layers, 0, 0);
  EXPECT_THAT(pixels(), Each(kRed));
  glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, layers, 0, 1);
  EXPECT_EQ(pixel(1, 1), kClear);
  EXPECT_EQ(pixel(kSize - 1, 1), kGreen);
}

// Also when the pass is cut between the draws: what the tile buffer held comes back bit for bit, and so do the colours.
TEST_F(ShaderExtensionsTest, PixelLocalStorageLastsFromDrawToDraw) {
  // The three programs declare the same members in the same order and differ in the qualifier: out
  // to write, plain to update, in to read. The contents carry over from one to the next because
  // the layouts agree.
  auto draw = [](const std::string& qualifier, const std::string& rest) {
    use_program({kCoveringVertexShader,
                 {GL_FRAGMENT_SHADER, with_extension("GL_EXT_shader_pixel_local_storage", qualifier + R"( Storage {
      layout(rgba8) mediump vec4 bytes;
      layout(r32ui) highp uint word;
    } pixel;)" + rest)}});
    cover();
  };
  const struct {
    const char* name;
    bool own_framebuffer;  // One colour texture and nothing else, in place of the surface with depth and stencil.
    void (*between)();
  } kCases[] = {
      {"in one pass", false, [] {}},
      {"flushed between the draws", false, [] { glFlush(); }},
      {"flushed twice in a row", false, [] { glFlush(), glFlush(); }},
      {"finished between the draws", false, [] { glFinish(); }},
      {"flushed, with a colour target alone", true, [] { glFlush(), glFlush(); }},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    // This framebuffer stays bound when the case ends, so cases that use the surface must come
    // before it in the table.
    if (test.own_framebuffer) {
      const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
      glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kSize, kSize);
      bind_new_framebuffer();
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    }
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SHADER_PIXEL_LOCAL_STORAGE_EXT);
    // The first draw stores red and 0x89abcdef. The second swaps red with green and adds one,
    // giving green and 0x89abcdf0. A word that went through a float would lose its low bits; the
    // last draw would then multiply the colour by 0 and the green checks would fail.
    draw("__pixel_local_outEXT", "void main() { pixel.bytes = vec4(1, 0, 0, 1); pixel.word = 0x89abcdefu; }");
    test.between();
    draw("__pixel_localEXT", "void main() { pixel.bytes = pixel.bytes.grba; pixel.word += 1u; }");
    test.between();
    // The reading draw alone is clipped to the left half. The two before it write no colour, so
    // the right half still has to show the blue of the clear after the pass was cut.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, kSize / 2, kSize);
    draw("__pixel_local_inEXT",
         "out vec4 color; void main() { color = pixel.bytes * float(pixel.word == 0x89abcdf0u); }");
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_SHADER_PIXEL_LOCAL_STORAGE_EXT);
    EXPECT_EQ(pixel(0, 0), kGreen);
    EXPECT_EQ(pixel(kSize / 2 - 1, kSize - 1), kGreen);
    EXPECT_EQ(pixel(kSize / 2, 0), kBlue);
  }
}

// Each layer of a layered framebuffer keeps its own storage across a flush.
TEST_F(ShaderExtensionsTest, PixelLocalStorageOfEachLayerLastsFromDrawToDraw) {
  constexpr GLint kLayers = 2;
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D_ARRAY);
  glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, kSize, kSize, kLayers);
  const GLuint framebuffer = bind_new_framebuffer();
  // Attaches the whole array, so that gl_Layer picks the layer. Each of the geometry shader's two
  // invocations sends the triangle to one layer, and their number must match kLayers.
  glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0);
  const Shader to_each_layer = {GL_GEOMETRY_SHADER, R"(#version 320 es
    layout(triangles, invocations = 2) in;
    layout(triangle_strip, max_vertices = 3) out;
    void main() {
      for (int i = 0; i < 3; ++i) {
        gl_Layer = gl_InvocationID;
        gl_Position = gl_in[i].gl_Position;
        EmitVertex();
      }
    })"};
  auto draw = [&](const std::string& qualifier, const std::string& rest) {
    use_program({kCoveringVertexShader,
                 to_each_layer,
                 {GL_FRAGMENT_SHADER,
                  with_extension("GL_EXT_shader_pixel_local_storage",
                                 qualifier + " Storage { layout(r32ui) highp uint word; } pixel;" + rest)}});
    cover();
  };
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SHADER_PIXEL_LOCAL_STORAGE_EXT);
  // Layer 0 starts at 100 and layer 1 at 101; after the update they hold 101 and 102, which the
  // last draw expects. With one storage for both, a layer would find the other's number and come
  // out black.
  draw("__pixel_local_outEXT", "void main() { pixel.word = 100u + uint(gl_Layer); }");
  glFlush();
  draw("__pixel_localEXT", "void main() { pixel.word += 1u; }");
  glFlush();
  draw("__pixel_local_inEXT",
       "out vec4 color; void main() { color = vec4(0, float(pixel.word == 101u + uint(gl_Layer)), 0, 1); }");
  glDisable(GL_SHADER_PIXEL_LOCAL_STORAGE_EXT);
  for (GLint layer = 0; layer < kLayers; ++layer) {
    SCOPED_TRACE(layer);
    // Puts a single layer in place of the layered attachment for reading back. This has to wait
    // until the storage is disabled, as attachments cannot change while it is enabled.
    glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, layer);
    EXPECT_THAT(pixels(), Each(kGreen));
  }
  glDeleteFramebuffers(1, &framebuffer);
}

// The storage is kept across passes in a colour target of its own, which needs one sample and a free target: enabling
// it is refused where those are missing, and so are changes to the framebuffer while it is enabled.
TEST_F(ShaderExtensionsTest, PixelLocalStorageIsRefusedWhereItCouldNotBeKept) {
  auto attach_texture = [](GLenum point) {
    const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kSize, kSize);
    glFramebufferTexture2D(GL_FRAMEBUFFER, point, GL_TEXTURE_2D, texture, 0);
    return texture;
  };
  const struct {
    const char* name;
    std::function<void()> make;
  } kCases[] = {
      {"two colour attachments",
       [&] {
         attach_texture(GL_COLOR_ATTACHMENT0);
         attach_texture(GL_COLOR_ATTACHMENT1);
       }},
      {"a second draw buffer",
       [&] {
         attach_texture(GL_COLOR_ATTACHMENT0);
         const GLenum buffers[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
         // Attachment 1 stays empty and the framebuffer is still complete: the list of draw
         // buffers alone takes the second target.
         glDrawBuffers(2, buffers);
       }},
      {"a multisampled renderbuffer",
       [] {
         GLuint renderbuffer;
         glGenRenderbuffers(1, &renderbuffer);
         glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
         glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, kSize, kSize);
         glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
       }},
      {"a texture with implicit samples",
       [] {
         const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
         glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kSize, kSize);
         // The texture itself has one sample and the 4 belongs to the attachment, so a check of
         // the texture's own sample count would not notice this case.
         reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DMULTISAMPLEEXTPROC>(
             eglGetProcAddress("glFramebufferTexture2DMultisampleEXT"))(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                                        GL_TEXTURE_2D, texture, 0, 4);
       }},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    bind_new_framebuffer();
    test.make();
    // Asserted first, so that the refusal comes from the case and not from an incomplete
    // framebuffer. Reading the error below also clears it for the next case.
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_COMPLETE});
    glEnable(GL_SHADER_PIXEL_LOCAL_STORAGE_EXT);
    EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
    EXPECT_FALSE(glIsEnabled(GL_SHADER_PIXEL_LOCAL_STORAGE_EXT));
  }

  bind_new_framebuffer();
  attach_texture(GL_COLOR_ATTACHMENT0);
  glEnable(GL_SHADER_PIXEL_LOCAL_STORAGE_EXT);
  ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  attach_texture(GL_COLOR_ATTACHMENT1);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
  glDisable(GL_SHADER_PIXEL_LOCAL_STORAGE_EXT);
}

// The surface's own samples are refused as well.
TEST(PixelLocalStorageTest, IsRefusedOnAMultisampledSurface) {
  Context egl(16, 16, 4);
  glEnable(GL_SHADER_PIXEL_LOCAL_STORAGE_EXT);
  EXPECT_EQ(glGetError(), GLenum{GL_INVALID_OPERATION});
  EXPECT_FALSE(glIsEnabled(GL_SHADER_PIXEL_LOCAL_STORAGE_EXT));
}

TEST_F(ShaderExtensionsTest, AtomicsOutsideAnImageDoNothing) {
  const GLuint image = bind_new_texture(GL_TEXTURE_2D);
  const GLint texel = 5;
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_R32I, 1, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_INT, &texel);
  glBindImageTexture(0, image, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32I);
  // The buffer holds the columns and then receives the results. In a 1 x 1 image -1, 1 and 65536
  // lie outside, and 65536 would become 0 if cut to 16 bits. The valid column comes last: had an
  // earlier add reached the texel, it would return 6 or more instead of 5.
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0,
                   make_buffer(GL_SHADER_STORAGE_BUFFER, std::vector<GLint>{-1, 1, 65536, 0}));
  use_program({{GL_COMPUTE_SHADER, R"(
    layout(local_size_x = 1) in;
    layout(r32i) coherent uniform highp iimage2D image;
    layout(std430) buffer Columns { int x[4]; };
    void main() { for (int i = 0; i < 4; ++i) x[i] = imageAtomicAdd(image, ivec2(x[i], 0), 1); })"}});
  glDispatchCompute(1, 1, 1);
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  EXPECT_THAT(read_buffer<GLint>(GL_SHADER_STORAGE_BUFFER, 4), testing::ElementsAre(0, 0, 0, texel));
}

}  // namespace
}  // namespace quor::test
