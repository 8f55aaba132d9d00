// Making and binding the objects that the tests of textures and framebuffers need.
#pragma once

#include "tests/render_target.h"

#include <EGL/eglext.h>
#include <GLES2/gl2ext.h>

// An entry point of an extension, by its name and its pointer type.
#define EXTENSION(type, name) reinterpret_cast<type>(eglGetProcAddress(#name))

namespace quor::test {

// It is sampled without filtering or mipmaps.
inline GLuint bind_new_texture(GLenum target) {
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(target, texture);
  if (target == GL_TEXTURE_BUFFER || target == GL_TEXTURE_2D_MULTISAMPLE || target == GL_TEXTURE_2D_MULTISAMPLE_ARRAY)
    return texture;
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return texture;
}

// A level of the bound texture, in one colour.
inline void fill_level(GLint level, GLsizei side, uint32_t color, GLenum target = GL_TEXTURE_2D) {
  glTexImage2D(target, level, GL_RGBA8, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               std::vector(side * side, color).data());
}

inline GLuint bind_solid_texture(uint32_t color, GLsizei side = 4) {
  const GLuint texture = bind_new_texture(GL_TEXTURE_2D);
  fill_level(0, side, color);
  return texture;
}

// Through a framebuffer of its own. The default framebuffer is bound afterwards.
inline std::vector<uint32_t> read_texture(GLuint texture, GLsizei width, GLsizei height, GLint level = 0) {
  const GLuint framebuffer = bind_new_framebuffer();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, level);
  std::vector<uint32_t> pixels = read_pixels(width, height);
  glDeleteFramebuffers(1, &framebuffer);
  return pixels;
}

inline void clear_to(uint32_t color) {
  auto channel = [&](int index) { return (color >> 8 * index & 0xFF) / 255.0f; };
  glClearColor(channel(0), channel(1), channel(2), channel(3));
  glClear(GL_COLOR_BUFFER_BIT);
}

// A program that covers the viewport with `expression`, which may use `place` and the sampler `image`.
inline GLuint use_sampling_program(const std::string& sampler, const std::string& expression) {
  return use_fragment_shader("uniform highp " + sampler +
                             " image; in vec2 place; out vec4 color; void main() { color = " + expression + "; }");
}

}  // namespace quor::test
