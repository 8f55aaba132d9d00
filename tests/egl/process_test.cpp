// The library in a process that forks and exits.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/egl/egl_test.h"

// A forked child keeps its parent's objects, but not the threads and devices that could destroy them, so the leak
// check at its exit would only find those.
static bool is_forked_child = false;
extern "C" int __lsan_is_turned_off() { return is_forked_child; }

namespace quor::test {
namespace {

using ProcessTest = EglTest;

// Whether `body` returns true in a child, which then exits with whatever it has left running.
template <typename Body>
bool succeeds_in_child(Body body) {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    is_forked_child = true;
    exit(body() ? EXIT_SUCCESS : EXIT_FAILURE);
  }
  int status = -1;
  waitpid(child, &status, 0);
  return status == 0;
}

TEST_F(ProcessTest, AForkedChildRendersOnItsOwnAndMayExitWithWorkInFlight) {
  if (!kChildrenCanStartThreads) GTEST_SKIP() << "the thread checker stops a forked child";
  use(new_pbuffer());
  clear(kRed);
  glFinish();
  EXPECT_TRUE(succeeds_in_child([] { return true; }));
  EXPECT_TRUE(succeeds_in_child([&] {
    eglInitialize(display_, nullptr, nullptr);
    use(new_pbuffer());
    clear(kGreen);
    bool rendered = pixel(0, 0) == kGreen;
    clear(kBlue);
    glFlush();
    return rendered;
  }));
  EXPECT_EQ(pixel(0, 0), kRed);
}

// The parent's other threads are amid calls on the display, and one of them amid a frame, when it forks. Whatever
// locks they held, each child finds the display uninitialised, sets it up afresh and terminates it without waiting
// for their calls. A child that hangs is stopped by its alarm.
TEST_F(ProcessTest, AChildOfAProcessAmidCallsInitialisesAndTerminatesItsDisplay) {
  if (!kChildrenCanStartThreads) GTEST_SKIP() << "the thread checker stops a forked child";
  constexpr int kChildren = 10;
  constexpr unsigned kPatienceSeconds = 5;
  std::atomic<bool> calling = true;
  std::vector<std::thread> callers;
  callers.emplace_back([&] {
    while (calling) eglQueryString(display_, EGL_VENDOR);
  });
  callers.emplace_back([&] {
    EGLint count = 0;
    while (calling) {
      eglGetConfigs(display_, nullptr, 0, &count);
      eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
      eglGetDisplay(EGL_DEFAULT_DISPLAY);
    }
  });
  callers.emplace_back([&] {
    use(new_pbuffer());
    while (calling) {
      clear(kGreen);
      glFinish();
    }
    eglReleaseThread();
  });
  for (int child = 0; child < kChildren; ++child) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      is_forked_child = true;
      alarm(kPatienceSeconds);
      // The parent's display is not the child's until the child initialises it.
      bool lost = !eglQueryString(display_, EGL_VENDOR) && eglGetError() == EGL_NOT_INITIALIZED;
      bool clean = lost && eglInitialize(display_, nullptr, nullptr) && eglTerminate(display_);
      _exit(clean ? EXIT_SUCCESS : EXIT_FAILURE);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS)
        << "child " << child << (WIFSIGNALED(status) ? ", stopped by signal " : ", status ")
        << (WIFSIGNALED(status) ? WTERMSIG(status) : status);
  }
  calling = false;
  for (std::thread& caller : callers) caller.join();
}

// The GPU decodes a shader's clauses as it first meets them, so a child that exits at once leaves it decoding while the
// static destructors run. Several children, since the GPU is amid the shader at the exit of only some.
TEST_F(ProcessTest, AChildMayExitWhileTheGpuDecodesItsShaders) {
  if (!kChildrenCanStartThreads) GTEST_SKIP() << "the thread checker stops a forked child";
  constexpr int kChildren = 6;
  constexpr const char* kSources[] = {"#version 300 es\nin vec4 p; void main() { gl_Position = p; }",
                                      "#version 300 es\nprecision mediump float; out vec4 c;\n"
                                      "void main() { c = vec4(1, 0.5, 0, 1); }"};
  constexpr float kTriangle[] = {-1, -1, 1, -1, 0, 1};
  for (int child = 0; child < kChildren; ++child) {
    EXPECT_TRUE(succeeds_in_child([&] {
      eglInitialize(display_, nullptr, nullptr);
      use(new_pbuffer());
      GLuint program = glCreateProgram();
      for (GLenum stage : {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER}) {
        GLuint shader = glCreateShader(stage);
        glShaderSource(shader, 1, &kSources[stage == GL_FRAGMENT_SHADER], nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
      }
      glLinkProgram(program);
      glUseProgram(program);
      glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kTriangle);
      glEnableVertexAttribArray(0);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glFlush();
      return glGetError() == GL_NO_ERROR;
    })) << "child "
        << child;
  }
}

}  // namespace
}  // namespace quor::test
