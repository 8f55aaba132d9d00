// Framebuffer objects and flat colours, for the tests of rendering.
#pragma once

#include "tests/gl_test.h"

namespace quor::test {

using Floats = std::array<float, 4>;

// The new texture stays bound, with nearest filters.
inline GLuint make_texture(GLenum format, GLsizei size, GLsizei levels = 1, GLenum target = GL_TEXTURE_2D,
                           GLsizei depth = 0) {
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(target, texture);
  // A nonzero depth selects 3D storage, for layers or slices. Cube maps keep depth 0, since the 2D
  // call gives storage to their six faces at once.
  if (depth)
    glTexStorage3D(target, levels, format, size, size, depth);
  else
    glTexStorage2D(target, levels, format, size, size);
  // The default filters would blend levels or neighbouring texels; these return one stored texel
  // unchanged.
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, levels > 1 ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return texture;
}

inline GLuint bind_new_framebuffer() {
  GLuint framebuffer;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  return framebuffer;
}

// A framebuffer object must already be bound. With 0 samples the storage is single-sampled.
inline GLuint attach_renderbuffer(GLenum attachment, GLenum format, GLsizei size, GLsizei samples = 0) {
  GLuint renderbuffer;
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, size, size);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, renderbuffer);
  return renderbuffer;
}

// The pixels of the bound framebuffer, which may be multisampled, resolved through a framebuffer of one sample. The
// framebuffer stays bound.
inline std::vector<uint32_t> resolve_and_read(GLsizei side) {
  GLint source = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &source);
  const GLuint resolved = bind_new_framebuffer();
  const GLuint storage = attach_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8, side);
  // bind_new_framebuffer has taken over both the read and the draw binding. Moving just the read
  // side back makes the blit run from `source` to `resolved`.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
  glBlitFramebuffer(0, 0, side, side, 0, 0, side, side, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // glReadPixels fails on a multisampled framebuffer, so the pixels come from the resolved copy.
  glBindFramebuffer(GL_FRAMEBUFFER, resolved);
  std::vector<uint32_t> pixels = read_pixels(side, side);
  glBindFramebuffer(GL_FRAMEBUFFER, source);
  glDeleteFramebuffers(1, &resolved);
  glDeleteRenderbuffers(1, &storage);
  return pixels;
}

inline GLuint use_fragment_shader(const std::string& source) {
  return use_program({kCoveringVertexShader, {GL_FRAGMENT_SHADER, source}});
}

// Covers the viewport with one colour at one depth.
class Painter {
 public:
  void operator()(Floats color, float depth = 0.5f) const {
    glUseProgram(program_);
    glUniform4fv(glGetUniformLocation(program_, "paint"), 1, color.data());
    glUniform1f(glGetUniformLocation(program_, "depth"), depth);
    glDrawArrays(GL_TRIANGLES, 0, 3);
  }

 private:
  // Vertex IDs 0, 1 and 2 give (-1, -1), (3, -1) and (-1, 3), one triangle around the whole
  // viewport, without any attributes. A depth of 0.25 becomes z = -0.5, which the default depth
  // range turns back into 0.25. A context must be current when a Painter is constructed.
  GLuint program_ =
      use_program({{GL_VERTEX_SHADER,
                    "uniform float depth; void main() { gl_Position = vec4(vec2(gl_VertexID & 1, gl_VertexID >> 1) * "
                    "4.0 - 1.0, depth * 2.0 - 1.0, 1.0); }"},
                   {GL_FRAGMENT_SHADER, "uniform vec4 paint; out vec4 color; void main() { color = paint; }"}});
};

// Does `work` with the scissor around a rectangle.
template <typename Work>
void within(GLint x, GLint y, GLsizei width, GLsizei height, Work work) {
  glEnable(GL_SCISSOR_TEST);
  glScissor(x, y, width, height);
  work();
  // The scissor test ends up off even if it was on before, so calls do not nest.
  glDisable(GL_SCISSOR_TEST);
}

// Compares the four bytes separately as signed ints: 0x7F against 0x80 differs by 1, and a
// difference equal to the tolerance still passes.
MATCHER_P2(IsColorNear, expected, tolerance, "") {
  for (int shift = 0; shift < 32; shift += 8) {
    if (std::abs(int(arg >> shift & 0xff) - int(uint32_t(expected) >> shift & 0xff)) > tolerance) return false;
  }
  return true;
}

}  // namespace quor::test
