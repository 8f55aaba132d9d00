// The library in a process that forks and exits.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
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
testing::AssertionResult succeeds_in_child(Body body) {
  return succeeds_in_forked_child(
      [&] {
        is_forked_child = true;
        return body();
      },
      ChildExit::WithExitHandlers);
}

// The same for each of `count` children, forked one after another, up to the first that fails.
template <typename Body>
testing::AssertionResult succeeds_in_children(int count, Body body) {
  for (int child = 0; child < count; ++child) {
    if (testing::AssertionResult result = succeeds_in_child(body); !result) return result << " in child " << child;
  }
  return testing::AssertionSuccess();
}

// Compiles a program afresh, and draws an orange triangle with it.
void draw_triangle() {
  constexpr const char* kSources[] = {"#version 300 es\nin vec4 p; void main() { gl_Position = p; }",
                                      "#version 300 es\nprecision mediump float; out vec4 c;\n"
                                      "void main() { c = vec4(1, 0.5, 0, 1); }"};
  constexpr float kTriangle[] = {-1, -1, 1, -1, 0, 1};
  GLuint program = glCreateProgram();
  for (GLenum stage : {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER}) {
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &kSources[stage == GL_FRAGMENT_SHADER], nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  glUseProgram(program);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kTriangle);
  glEnableVertexAttribArray(0);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glDeleteProgram(program);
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
  if (!kChildrenCanAllocateAmidOtherThreads)
    GTEST_SKIP() << "the address checker's allocator may stay locked in the child";
  constexpr int kChildren = 10;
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
  EXPECT_TRUE(succeeds_in_children(kChildren, [&] {
    // The parent's display is not the child's until the child initialises it.
    bool lost = !eglQueryString(display_, EGL_VENDOR) && eglGetError() == EGL_NOT_INITIALIZED;
    return lost && eglInitialize(display_, nullptr, nullptr) && eglTerminate(display_);
  }));
  calling = false;
  for (std::thread& caller : callers) caller.join();
}

// The parent's threads compile and draw as it forks, and the children do the same on their own.
TEST_F(ProcessTest, AChildCompilesAndDrawsWhileItsParentsThreadsDo) {
  if (!kChildrenCanStartThreads) GTEST_SKIP() << "the thread checker stops a forked child";
  if (!kChildrenCanAllocateAmidOtherThreads)
    GTEST_SKIP() << "the address checker's allocator may stay locked in the child";
  constexpr int kCallers = 2, kChildren = 10;
  std::atomic<bool> calling = true;
  std::vector<std::thread> callers;
  for (int caller = 0; caller < kCallers; ++caller) {
    callers.emplace_back([&] {
      use(new_pbuffer());
      while (calling) {
        draw_triangle();
        glFinish();
      }
      eglReleaseThread();
    });
  }
  EXPECT_TRUE(succeeds_in_children(kChildren, [&] {
    eglInitialize(display_, nullptr, nullptr);
    use(new_pbuffer());
    clear(kBlue);
    draw_triangle();
    return glGetError() == GL_NO_ERROR && pixel(10, 4) == 0xFF0080FF;
  }));
  calling = false;
  for (std::thread& caller : callers) caller.join();
}

// The parent's threads present, draw, map buffers and set the screen's mode as it forks, so that the simulated kernel,
// GPU and display are amid their own work. Each child sets up its display afresh, draws, reads back and presents.
TEST_F(ProcessTest, AChildOfAProcessAmidDeviceWorkDrawsAndPresents) {
  if (!kChildrenCanStartThreads) GTEST_SKIP() << "the thread checker stops a forked child";
  if (!kChildrenCanAllocateAmidOtherThreads)
    GTEST_SKIP() << "the address checker's allocator may stay locked in the child";
  constexpr int kChildren = 20;
  constexpr GLsizeiptr kBufferBytes = 4096;
  std::atomic<bool> calling = true;
  std::vector<std::thread> callers;
  callers.emplace_back([&] {
    use(eglCreateWindowSurface(display_, config(kPlainConfig), 0, nullptr));
    while (calling) {
      clear(kGreen);
      eglSwapBuffers(display_, eglGetCurrentSurface(EGL_DRAW));
    }
    eglReleaseThread();
  });
  callers.emplace_back([&] {
    use(new_pbuffer());
    GLuint buffer;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    while (calling) {
      glBufferData(GL_ARRAY_BUFFER, kBufferBytes, nullptr, GL_DYNAMIC_DRAW);
      if (void* bytes = glMapBufferRange(GL_ARRAY_BUFFER, 0, kBufferBytes, GL_MAP_WRITE_BIT)) {
        std::memset(bytes, 0, kBufferBytes);
        glUnmapBuffer(GL_ARRAY_BUFFER);
      }
      clear(kRed);
      glFinish();
    }
    glDeleteBuffers(1, &buffer);
    eglReleaseThread();
  });
  callers.emplace_back([&] {
    while (calling) control::set_display_mode({});
  });
  EXPECT_TRUE(succeeds_in_children(kChildren, [&] {
    eglInitialize(display_, nullptr, nullptr);
    use(new_pbuffer());
    clear(kBlue);
    bool drawn = pixel(0, 0) == kBlue;
    // The screen is the parent's too, so what it shows is not the child's alone.
    EGLSurface window = eglCreateWindowSurface(display_, config(kPlainConfig), 0, nullptr);
    bool presented =
        eglMakeCurrent(display_, window, window, eglGetCurrentContext()) && eglSwapBuffers(display_, window);
    return drawn && presented && eglTerminate(display_);
  }));
  calling = false;
  for (std::thread& caller : callers) caller.join();
}

// The GPU decodes a shader's clauses as it first meets them, so a child that exits at once leaves it decoding while the
// static destructors run. Several children, since the GPU is amid the shader at the exit of only some.
TEST_F(ProcessTest, AChildMayExitWhileTheGpuDecodesItsShaders) {
  if (!kChildrenCanStartThreads) GTEST_SKIP() << "the thread checker stops a forked child";
  constexpr int kChildren = 6;
  EXPECT_TRUE(succeeds_in_children(kChildren, [&] {
    eglInitialize(display_, nullptr, nullptr);
    use(new_pbuffer());
    draw_triangle();
    glFlush();
    return glGetError() == GL_NO_ERROR;
  }));
}

}  // namespace
}  // namespace quor::test
