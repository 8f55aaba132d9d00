// The fixture of the whole-stack tests: each has a new GLES 3.2 context, and must leave no GL error behind.
#pragma once

#include <gmock/gmock.h>

#include <cstring>

#include "examples/headless.h"

// After the core header, whose types it uses.
#include <EGL/eglext.h>

namespace quor::test {

using namespace headless;

inline constexpr uint32_t kClear = 0x00000000, kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000,
                          kWhite = 0xFFFFFFFF;
// One in the 16.16 fixed point of GLfixed values.
inline constexpr GLfixed kFixedOne = 0x10000;

// Three vertices without attributes cover the viewport. `place` runs from 0 to 1 across it.
inline const Shader kCoveringVertexShader = {GL_VERTEX_SHADER, R"(
  out vec2 place;
  void main() {
    place = vec2(gl_VertexID & 1, gl_VertexID >> 1) * 2.0;
    gl_Position = vec4(place * 2.0 - 1.0, 0.0, 1.0);
  })"};
inline const Shader kWhiteFragmentShader = {GL_FRAGMENT_SHADER, "out vec4 color; void main() { color = vec4(1.0); }"};

// The value of an integer state variable, or the first of several.
inline GLint limit(GLenum pname) {
  GLint value = 0;
  glGetIntegerv(pname, &value);
  return value;
}

// One integer that `get` (glGetShaderiv, glGetVertexAttribiv and the like) reports of an object; -1 if it reports none.
template <typename Get>
GLint parameter_of(Get get, GLuint object, GLenum pname) {
  GLint value = -1;
  get(object, pname, &value);
  return value;
}

// Of the buffer that is bound to `target`.
template <typename T>
std::vector<T> read_buffer(GLenum target, size_t count) {
  std::vector<T> values(count);
  if (const void* data = count ? glMapBufferRange(target, 0, count * sizeof(T), GL_MAP_READ_BIT) : nullptr) {
    std::memcpy(values.data(), data, count * sizeof(T));
    glUnmapBuffer(target);
  }
  return values;
}

// The result of a query around `work`.
template <typename Work>
GLuint query(GLenum target, Work work) {
  GLuint name, result = 0;
  glGenQueries(1, &name);
  glBeginQuery(target, name);
  work();
  glEndQuery(target);
  glGetQueryObjectuiv(name, GL_QUERY_RESULT, &result);
  glDeleteQueries(1, &name);
  return result;
}

inline unsigned vertices_per_primitive(GLenum base_mode) {
  return base_mode == GL_POINTS ? 1 : base_mode == GL_LINES ? 2 : 3;
}

// The vertices that transform feedback captures of `work`, in a buffer with room for `capacity`.
template <typename Vertex, typename Work>
std::vector<Vertex> capture(GLenum base_mode, size_t capacity, Work work) {
  const GLuint buffer = make_buffer(GL_TRANSFORM_FEEDBACK_BUFFER, std::vector<Vertex>(capacity));
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
  glBeginTransformFeedback(base_mode);
  const GLuint primitives = query(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, work);
  glEndTransformFeedback();
  std::vector<Vertex> vertices =
      read_buffer<Vertex>(GL_TRANSFORM_FEEDBACK_BUFFER, primitives * vertices_per_primitive(base_mode));
  glDeleteBuffers(1, &buffer);
  return vertices;
}

// A context with robust buffer access, current on the surface of `egl` while it lives; then `egl`'s context is current
// again.
class RobustContext {
 public:
  explicit RobustContext(const Context& egl) : egl_(egl) {
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT, EGL_TRUE,
                                 EGL_NONE};
    context_ = eglCreateContext(egl.display, egl.config, EGL_NO_CONTEXT, attributes);
    if (!context_ || !eglMakeCurrent(egl.display, egl.surface, egl.surface, context_))
      throw std::runtime_error("no robust context: EGL error " + std::to_string(eglGetError()));
  }
  RobustContext(const RobustContext&) = delete;
  RobustContext& operator=(const RobustContext&) = delete;
  ~RobustContext() {
    eglMakeCurrent(egl_.display, egl_.surface, egl_.surface, egl_.context);
    eglDestroyContext(egl_.display, context_);
  }

 private:
  const Context& egl_;
  EGLContext context_ = EGL_NO_CONTEXT;
};

class GlTest : public testing::Test {
 protected:
  static constexpr GLsizei kSize = 32;

  void TearDown() override { EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}); }

  static std::vector<uint32_t> pixels() { return read_pixels(kSize, kSize); }
  static uint32_t pixel(int x, int y) { return pixels()[y * kSize + x]; }

  // The pixels that `work` leaves on a cleared surface.
  template <typename Work>
  static std::vector<uint32_t> render(Work work) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    work();
    return pixels();
  }
  static void cover() { glDrawArrays(GL_TRIANGLES, 0, 3); }

  // Uses a fragment shader after kCoveringVertexShader that paints green where `condition` holds. `x` is the pixel's
  // column.
  static GLuint use_check(const std::string& declarations, const std::string& condition) {
    return use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, declarations + R"(
      in vec2 place;
      out vec4 color;
      void main() {
        int x = int(gl_FragCoord.x);
        color = )" + condition + " ? vec4(0, 1, 0, 1) : vec4(1, 0, 0, 1); }"}});
  }

  static GLuint bind_new_vertex_array() {
    GLuint vao;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    return vao;
  }

  // A framebuffer, bound, and a texture of `layers` RGBA8 layers of the test's size, not yet attached.
  static GLuint bind_new_framebuffer_with_layers(GLsizei layers) {
    GLuint texture, framebuffer;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, kSize, kSize, layers);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    return texture;
  }

  Context egl_{kSize, kSize};
};

}  // namespace quor::test
