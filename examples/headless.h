// What a program needs to draw without a window, through the public API alone.
#pragma once

#include <EGL/egl.h>
#include <GLES3/gl32.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace headless {

// A current context on a pbuffer with 8-bit colour, depth and stencil.
class Context {
 public:
  Context(EGLint width, EGLint height, EGLint samples = 0, EGLint api_version = 3) {
    constexpr EGLint kChannelBits = 8, kDepthBits = 24;
    const EGLint wanted[] = {EGL_SURFACE_TYPE,
                             EGL_PBUFFER_BIT,
                             EGL_RENDERABLE_TYPE,
                             api_version == 1 ? EGL_OPENGL_ES_BIT : EGL_OPENGL_ES3_BIT,
                             EGL_RED_SIZE,
                             kChannelBits,
                             EGL_ALPHA_SIZE,
                             kChannelBits,
                             EGL_DEPTH_SIZE,
                             kDepthBits,
                             EGL_STENCIL_SIZE,
                             kChannelBits,
                             EGL_SAMPLES,
                             samples,
                             EGL_NONE};
    const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, api_version, EGL_NONE};
    EGLint found = 0;
    if (!eglInitialize(display, nullptr, nullptr) || !eglChooseConfig(display, wanted, &config, 1, &found) || !found)
      fail();
    surface = eglCreatePbufferSurface(display, config, size);
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, version);
    if (!surface || !context || !eglMakeCurrent(display, surface, surface, context)) fail();
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  ~Context() {
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    eglDestroySurface(display, surface);
  }

  const EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  EGLConfig config = nullptr;
  EGLSurface surface = EGL_NO_SURFACE;
  EGLContext context = EGL_NO_CONTEXT;

 private:
  [[noreturn]] static void fail() { throw std::runtime_error("EGL error " + std::to_string(eglGetError())); }
};

struct Shader {
  GLenum type;
  std::string source;  // Without a #version line it is taken as GLSL ES 3.20 with high precision.
};

inline std::string info_log(GLuint object, decltype(glGetShaderInfoLog)* get) {
  constexpr GLsizei kCapacity = 4096;
  std::string log(kCapacity, '\0');
  get(object, kCapacity, nullptr, log.data());
  return log.c_str();
}

// A program that is still to be linked. Throws the log of a shader that does not compile.
inline GLuint compile_program(const std::vector<Shader>& shaders) {
  const GLuint program = glCreateProgram();
  for (const auto& [type, source] : shaders) {
    const char* texts[] = {
        source.starts_with("#version") ? "" : "#version 320 es\nprecision highp float;\nprecision highp int;\n",
        source.c_str()};
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, std::size(texts), texts, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled) throw std::runtime_error(info_log(shader, glGetShaderInfoLog));
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  return program;
}

inline bool is_linked(GLuint program) {
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  return linked;
}

// Compiles, links and uses a program. Throws the log when that fails.
inline GLuint use_program(const std::vector<Shader>& shaders, const std::vector<const char*>& captured = {},
                          GLenum capture_mode = GL_INTERLEAVED_ATTRIBS) {
  const GLuint program = compile_program(shaders);
  if (!captured.empty()) glTransformFeedbackVaryings(program, captured.size(), captured.data(), capture_mode);
  glLinkProgram(program);
  if (!is_linked(program)) throw std::runtime_error(info_log(program, glGetProgramInfoLog));
  glUseProgram(program);
  return program;
}

// The new buffer stays bound.
template <typename Values>
GLuint make_buffer(GLenum target, const Values& values, GLenum usage = GL_STATIC_DRAW) {
  GLuint buffer;
  glGenBuffers(1, &buffer);
  glBindBuffer(target, buffer);
  glBufferData(target, std::span(values).size_bytes(), std::data(values), usage);
  return buffer;
}

inline const void* buffer_offset(size_t bytes) { return reinterpret_cast<const void*>(bytes); }

// Red is the low byte, and the bottom row comes first.
inline std::vector<uint32_t> read_pixels(GLsizei width, GLsizei height) {
  std::vector<uint32_t> pixels(size_t{1} * width * height);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

}  // namespace headless
