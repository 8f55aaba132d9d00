// Calls that are wrong for the state they meet, or for the kind of object that they name, and EGL's calls on
// handles that are no objects of theirs: each gives the error that the standards give.

#include "tests/gl_objects.h"

namespace quor::test {
namespace {

constexpr GLuint kNoSuchName = 0x7FFFFF;

struct Case {
  const char* what;
  GLenum error;
  void (*call)();
};

void expect_errors(std::span<const Case> cases) {
  for (const Case& row : cases) {
    row.call();
    EXPECT_EQ(glGetError(), row.error) << row.what;
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << row.what;
  }
}

class WrongStateTest : public GlTest {};

TEST_F(WrongStateTest, AMappedBufferRefusesWhatWouldTouchItsStore) {
  const std::vector<float> corners = {0, 0, 1, 0, 0, 1};
  make_buffer(GL_ARRAY_BUFFER, corners);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  use_program({{GL_VERTEX_SHADER, "in vec4 position; void main() { gl_Position = position; }"}, kWhiteFragmentShader});
  glBindBuffer(GL_COPY_READ_BUFFER, make_buffer(GL_COPY_WRITE_BUFFER, corners));
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, make_buffer(GL_PIXEL_PACK_BUFFER, std::vector<uint32_t>(kSize * kSize)));
  ASSERT_TRUE(glMapBufferRange(GL_ARRAY_BUFFER, 0, sizeof(float), GL_MAP_WRITE_BIT));
  ASSERT_TRUE(glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, 4, GL_MAP_READ_BIT));
  bind_new_texture(GL_TEXTURE_2D);
  const Case cases[] = {
      {"a second map", GL_INVALID_OPERATION, [] { glMapBufferRange(GL_ARRAY_BUFFER, 0, 4, GL_MAP_READ_BIT); }},
      {"a sub-data update", GL_INVALID_OPERATION, [] { glBufferSubData(GL_ARRAY_BUFFER, 0, 0, nullptr); }},
      {"a draw that reads it", GL_INVALID_OPERATION, [] { glDrawArrays(GL_TRIANGLES, 0, 3); }},
      {"a copy from it", GL_INVALID_OPERATION,
       [] { glCopyBufferSubData(GL_ARRAY_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, 4); }},
      {"a copy into it", GL_INVALID_OPERATION,
       [] { glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_ARRAY_BUFFER, 0, 0, 4); }},
      {"a read into it", GL_INVALID_OPERATION, [] { glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); }},
      {"an image from it", GL_INVALID_OPERATION,
       [] { glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); }},
      {"an explicit flush of a map without the bit", GL_INVALID_OPERATION,
       [] { glFlushMappedBufferRange(GL_ARRAY_BUFFER, 0, 4); }},
  };
  expect_errors(cases);
  EXPECT_TRUE(glUnmapBuffer(GL_ARRAY_BUFFER));
  EXPECT_TRUE(glUnmapBuffer(GL_PIXEL_PACK_BUFFER));
  expect_errors(
      std::array{Case{"unmapping what is not mapped", GL_INVALID_OPERATION, [] { glUnmapBuffer(GL_ARRAY_BUFFER); }}});
}

TEST_F(WrongStateTest, ActiveTransformFeedbackRefusesChangesToWhatItCaptures) {
  const GLuint program = use_program(
      {{GL_VERTEX_SHADER, "out float value; void main() { value = 1.0; }"}, {GL_FRAGMENT_SHADER, "void main() {}"}},
      {"value"});
  static GLuint captured_program, other_program, feedback;
  captured_program = program;
  other_program = compile_program({kCoveringVertexShader, kWhiteFragmentShader});
  glLinkProgram(other_program);
  glGenTransformFeedbacks(1, &feedback);
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, feedback);
  const GLuint buffer = make_buffer(GL_TRANSFORM_FEEDBACK_BUFFER, std::vector<float>(16));
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
  glBeginTransformFeedback(GL_POINTS);
  ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  const Case cases[] = {
      {"beginning again", GL_INVALID_OPERATION, [] { glBeginTransformFeedback(GL_POINTS); }},
      {"resuming what is not paused", GL_INVALID_OPERATION, [] { glResumeTransformFeedback(); }},
      {"another program", GL_INVALID_OPERATION, [] { glUseProgram(other_program); }},
      {"linking the program", GL_INVALID_OPERATION, [] { glLinkProgram(captured_program); }},
      {"another buffer", GL_INVALID_OPERATION, [] { glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0); }},
      {"another object", GL_INVALID_OPERATION, [] { glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0); }},
      {"another primitive", GL_INVALID_OPERATION, [] { glDrawArrays(GL_TRIANGLES, 0, 3); }},
      {"deleting the object", GL_INVALID_OPERATION, [] { glDeleteTransformFeedbacks(1, &feedback); }},
  };
  expect_errors(cases);
  glPauseTransformFeedback();
  expect_errors(std::array{
      Case{"pausing twice", GL_INVALID_OPERATION, [] { glPauseTransformFeedback(); }},
      Case{"another primitive while paused", GL_NO_ERROR, [] { glDrawArrays(GL_TRIANGLES, 0, 3); }},
      Case{"linking the program while paused", GL_INVALID_OPERATION, [] { glLinkProgram(captured_program); }},
      Case{"deleting the object while paused", GL_INVALID_OPERATION, [] { glDeleteTransformFeedbacks(1, &feedback); }},
      Case{"another program while paused", GL_NO_ERROR, [] { glUseProgram(other_program); }}});
  glEndTransformFeedback();
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
  expect_errors(
      std::array{Case{"ending twice", GL_INVALID_OPERATION, [] { glEndTransformFeedback(); }},
                 Case{"pausing what is not active", GL_INVALID_OPERATION, [] { glPauseTransformFeedback(); }}});
  glDeleteTransformFeedbacks(1, &feedback);
  glDeleteProgram(other_program);
  glDeleteBuffers(1, &buffer);
}

TEST_F(WrongStateTest, ANameOfTheWrongKindOrOfNothing) {
  static GLuint program, shader, texture;
  program = glCreateProgram();
  shader = glCreateShader(GL_VERTEX_SHADER);
  texture = bind_new_texture(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
  GLuint framebuffer;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  const Case cases[] = {
      {"a program as a shader", GL_INVALID_OPERATION, [] { glAttachShader(program, program); }},
      {"a shader as a program", GL_INVALID_OPERATION, [] { glAttachShader(shader, shader); }},
      {"compiling a program", GL_INVALID_OPERATION, [] { glCompileShader(program); }},
      {"using a shader", GL_INVALID_OPERATION, [] { glUseProgram(shader); }},
      {"using nothing", GL_INVALID_VALUE, [] { glUseProgram(kNoSuchName); }},
      {"asking a shader for a link", GL_INVALID_OPERATION,
       [] {
         GLint linked;
         glGetProgramiv(shader, GL_LINK_STATUS, &linked);
       }},
      {"asking a program for a compile", GL_INVALID_OPERATION,
       [] {
         GLint compiled;
         glGetShaderiv(program, GL_COMPILE_STATUS, &compiled);
       }},
      {"asking nothing", GL_INVALID_VALUE,
       [] {
         GLint compiled;
         glGetShaderiv(kNoSuchName, GL_COMPILE_STATUS, &compiled);
       }},
      {"a 2D texture as a 3D one", GL_INVALID_OPERATION, [] { glBindTexture(GL_TEXTURE_3D, texture); }},
      {"attaching no texture", GL_INVALID_OPERATION,
       [] { glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, kNoSuchName, 0); }},
      {"attaching no renderbuffer", GL_INVALID_OPERATION,
       [] { glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, kNoSuchName); }},
      {"clearing an incomplete framebuffer", GL_INVALID_FRAMEBUFFER_OPERATION, [] { glClear(GL_COLOR_BUFFER_BIT); }},
      {"drawing into it", GL_INVALID_FRAMEBUFFER_OPERATION, [] { glDrawArrays(GL_POINTS, 0, 1); }},
      {"binding no sampler", GL_INVALID_OPERATION, [] { glBindSampler(0, kNoSuchName); }},
      {"binding no vertex array", GL_INVALID_OPERATION, [] { glBindVertexArray(kNoSuchName); }},
      {"binding no transform feedback", GL_INVALID_OPERATION,
       [] { glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, kNoSuchName); }},
      {"binding no pipeline", GL_INVALID_OPERATION, [] { glBindProgramPipeline(kNoSuchName); }},
      {"a query of no name", GL_INVALID_OPERATION, [] { glBeginQuery(GL_ANY_SAMPLES_PASSED, kNoSuchName); }},
      {"waiting on no sync", GL_INVALID_VALUE,
       [] { glWaitSync(reinterpret_cast<GLsync>(uintptr_t{kNoSuchName}), 0, GL_TIMEOUT_IGNORED); }},
      {"deleting no sync", GL_INVALID_VALUE, [] { glDeleteSync(reinterpret_cast<GLsync>(uintptr_t{kNoSuchName})); }},
  };
  expect_errors(cases);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
  glDeleteShader(shader);
  glDeleteProgram(program);
}

// Each row calls an EGL function with one handle or value that is wrong, and expects its failure and error.
struct EglCase {
  const char* what;
  EGLint error;
  bool (*call)(const Context& egl);
};

const auto kNoDisplay = reinterpret_cast<EGLDisplay>(uintptr_t{0x7FFF});
const auto kNoSurface = reinterpret_cast<EGLSurface>(uintptr_t{0x7FFF});
const auto kNoContext = reinterpret_cast<EGLContext>(uintptr_t{0x7FFF});
const auto kNoConfig = reinterpret_cast<EGLConfig>(uintptr_t{0x7FFF});
constexpr EGLint kNoSuchAttribute = 0x7FFF;

TEST(EglWrongHandles, EachGivesItsError) {
  Context egl(8, 8);
  const EglCase cases[] = {
      {"eglInitialize", EGL_BAD_DISPLAY, [](const Context&) { return !!eglInitialize(kNoDisplay, nullptr, nullptr); }},
      {"eglTerminate", EGL_BAD_DISPLAY, [](const Context&) { return !!eglTerminate(kNoDisplay); }},
      {"eglQueryString", EGL_BAD_DISPLAY, [](const Context&) { return !!eglQueryString(kNoDisplay, EGL_VENDOR); }},
      {"eglQueryString of no name", EGL_BAD_PARAMETER,
       [](const Context& egl) { return !!eglQueryString(egl.display, kNoSuchAttribute); }},
      {"eglGetConfigs", EGL_BAD_DISPLAY,
       [](const Context&) {
         EGLint count;
         return !!eglGetConfigs(kNoDisplay, nullptr, 0, &count);
       }},
      {"eglGetConfigs without a count", EGL_BAD_PARAMETER,
       [](const Context& egl) { return !!eglGetConfigs(egl.display, nullptr, 0, nullptr); }},
      {"eglChooseConfig without a count", EGL_BAD_PARAMETER,
       [](const Context& egl) { return !!eglChooseConfig(egl.display, nullptr, nullptr, 0, nullptr); }},
      {"eglChooseConfig of no attribute", EGL_BAD_ATTRIBUTE,
       [](const Context& egl) {
         const EGLint wanted[] = {kNoSuchAttribute, 0, EGL_NONE};
         EGLint count;
         return !!eglChooseConfig(egl.display, wanted, nullptr, 0, &count);
       }},
      {"eglGetConfigAttrib of no config", EGL_BAD_CONFIG,
       [](const Context& egl) {
         EGLint value;
         return !!eglGetConfigAttrib(egl.display, kNoConfig, EGL_RED_SIZE, &value);
       }},
      {"eglGetConfigAttrib of no attribute", EGL_BAD_ATTRIBUTE,
       [](const Context& egl) {
         EGLint value;
         return !!eglGetConfigAttrib(egl.display, egl.config, kNoSuchAttribute, &value);
       }},
      {"eglCreatePbufferSurface of no config", EGL_BAD_CONFIG,
       [](const Context& egl) { return !!eglCreatePbufferSurface(egl.display, kNoConfig, nullptr); }},
      {"eglCreatePbufferSurface of no attribute", EGL_BAD_ATTRIBUTE,
       [](const Context& egl) {
         const EGLint attributes[] = {kNoSuchAttribute, 0, EGL_NONE};
         return !!eglCreatePbufferSurface(egl.display, egl.config, attributes);
       }},
      {"eglCreatePbufferSurface of a negative width", EGL_BAD_PARAMETER,
       [](const Context& egl) {
         const EGLint attributes[] = {EGL_WIDTH, -1, EGL_NONE};
         return !!eglCreatePbufferSurface(egl.display, egl.config, attributes);
       }},
      {"eglDestroySurface", EGL_BAD_SURFACE,
       [](const Context& egl) { return !!eglDestroySurface(egl.display, kNoSurface); }},
      {"eglQuerySurface", EGL_BAD_SURFACE,
       [](const Context& egl) {
         EGLint value;
         return !!eglQuerySurface(egl.display, kNoSurface, EGL_WIDTH, &value);
       }},
      {"eglQuerySurface of no attribute", EGL_BAD_ATTRIBUTE,
       [](const Context& egl) {
         EGLint value;
         return !!eglQuerySurface(egl.display, egl.surface, kNoSuchAttribute, &value);
       }},
      {"eglSurfaceAttrib", EGL_BAD_SURFACE,
       [](const Context& egl) { return !!eglSurfaceAttrib(egl.display, kNoSurface, EGL_SWAP_BEHAVIOR, 0); }},
      {"eglSwapBuffers", EGL_BAD_SURFACE, [](const Context& egl) { return !!eglSwapBuffers(egl.display, kNoSurface); }},
      {"eglBindTexImage", EGL_BAD_SURFACE,
       [](const Context& egl) { return !!eglBindTexImage(egl.display, kNoSurface, EGL_BACK_BUFFER); }},
      {"eglReleaseTexImage", EGL_BAD_SURFACE,
       [](const Context& egl) { return !!eglReleaseTexImage(egl.display, kNoSurface, EGL_BACK_BUFFER); }},
      {"eglCreateContext of no config", EGL_BAD_CONFIG,
       [](const Context& egl) { return !!eglCreateContext(egl.display, kNoConfig, EGL_NO_CONTEXT, nullptr); }},
      {"eglCreateContext sharing no context", EGL_BAD_CONTEXT,
       [](const Context& egl) { return !!eglCreateContext(egl.display, egl.config, kNoContext, nullptr); }},
      {"eglCreateContext of no attribute", EGL_BAD_ATTRIBUTE,
       [](const Context& egl) {
         const EGLint attributes[] = {kNoSuchAttribute, 0, EGL_NONE};
         return !!eglCreateContext(egl.display, egl.config, EGL_NO_CONTEXT, attributes);
       }},
      {"eglDestroyContext", EGL_BAD_CONTEXT,
       [](const Context& egl) { return !!eglDestroyContext(egl.display, kNoContext); }},
      {"eglQueryContext", EGL_BAD_CONTEXT,
       [](const Context& egl) {
         EGLint value;
         return !!eglQueryContext(egl.display, kNoContext, EGL_CONFIG_ID, &value);
       }},
      {"eglQueryContext of no attribute", EGL_BAD_ATTRIBUTE,
       [](const Context& egl) {
         EGLint value;
         return !!eglQueryContext(egl.display, egl.context, kNoSuchAttribute, &value);
       }},
      {"eglMakeCurrent of no display", EGL_BAD_DISPLAY,
       [](const Context& egl) { return !!eglMakeCurrent(kNoDisplay, egl.surface, egl.surface, egl.context); }},
      {"eglMakeCurrent of no context", EGL_BAD_CONTEXT,
       [](const Context& egl) { return !!eglMakeCurrent(egl.display, egl.surface, egl.surface, kNoContext); }},
      {"eglMakeCurrent of no surface", EGL_BAD_SURFACE,
       [](const Context& egl) { return !!eglMakeCurrent(egl.display, kNoSurface, egl.surface, egl.context); }},
      {"eglMakeCurrent of a context without surfaces", EGL_BAD_MATCH,
       [](const Context& egl) { return !!eglMakeCurrent(egl.display, EGL_NO_SURFACE, egl.surface, egl.context); }},
      {"eglBindAPI of no API", EGL_BAD_PARAMETER, [](const Context&) { return !!eglBindAPI(kNoSuchAttribute); }},
      {"eglSwapInterval", EGL_BAD_DISPLAY, [](const Context&) { return !!eglSwapInterval(kNoDisplay, 1); }},
      {"eglCopyBuffers", EGL_BAD_SURFACE,
       [](const Context& egl) { return !!eglCopyBuffers(egl.display, kNoSurface, EGLNativePixmapType{}); }},
      {"eglCreateSyncKHR of no type", EGL_BAD_ATTRIBUTE,
       [](const Context& egl) {
         auto create = reinterpret_cast<PFNEGLCREATESYNCKHRPROC>(eglGetProcAddress("eglCreateSyncKHR"));
         return create(egl.display, kNoSuchAttribute, nullptr) != EGL_NO_SYNC_KHR;
       }},
      {"eglDestroySyncKHR", EGL_BAD_PARAMETER,
       [](const Context& egl) {
         auto destroy = reinterpret_cast<PFNEGLDESTROYSYNCKHRPROC>(eglGetProcAddress("eglDestroySyncKHR"));
         return !!destroy(egl.display, reinterpret_cast<EGLSyncKHR>(uintptr_t{0x7FFF}));
       }},
      {"eglDestroyImageKHR", EGL_BAD_PARAMETER,
       [](const Context& egl) {
         auto destroy = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(eglGetProcAddress("eglDestroyImageKHR"));
         return !!destroy(egl.display, reinterpret_cast<EGLImageKHR>(uintptr_t{0x7FFF}));
       }},
  };
  for (const EglCase& row : cases) {
    EXPECT_FALSE(row.call(egl)) << row.what;
    EXPECT_EQ(eglGetError(), row.error) << row.what;
  }
  EXPECT_EQ(eglGetCurrentContext(), egl.context);
}

}  // namespace
}  // namespace quor::test
