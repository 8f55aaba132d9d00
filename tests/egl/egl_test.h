// Each test initialises the display with a screen of its choice, and must leave nothing behind when it is terminated.
#pragma once

#include <GLES3/gl32.h>
// The extensions need the types above.
#include <GLES2/gl2ext.h>
#include <gmock/gmock.h>
#include <sys/mman.h>

#include <chrono>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "egl/src/support.h"
#include "simulator/display/control.h"
#include "simulator/kernel/control.h"
#include "tests/forked_child.h"

namespace quor::test {

namespace control = sim::control;

inline constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000;
inline constexpr EGLint kPlainConfig = 1, kDepthStencilConfig = 3;

#define EXPECT_EGL_ERROR(call, error) \
  do {                                \
    EXPECT_FALSE(call);               \
    EXPECT_EQ(eglGetError(), error);  \
  } while (false)

// An attribute list that lives until the end of the statement.
struct List : std::vector<EGLint> {
  List(std::initializer_list<EGLint> pairs = {}) : vector(pairs) { push_back(EGL_NONE); }
  List& add(EGLint name, EGLint value) {
    insert(end() - 1, {name, value});
    return *this;
  }
  operator const EGLint*() const { return data(); }
};

// How long a test waits for what must come true. A run that passes stops waiting once it has, so this is sized for a
// machine busy with other work, under the checkers: only a fault waits it out.
constexpr std::chrono::seconds kPatience(60);

// Whether `holds` comes true within `patience`, asked again every millisecond: for what the driver's own threads or
// the kernel do a moment after the call that sets it going.
inline bool comes_true_within(std::chrono::milliseconds patience, const std::function<bool()>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What the simulated kernel takes for a dma-buf.
struct SharedMemory {
  explicit SharedMemory(size_t size) : size(size) {
    EXPECT_EQ(ftruncate(fd, size), 0);
    words = static_cast<uint32_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  }
  ~SharedMemory() {
    munmap(words, size);
    close(fd);
  }

  const int fd = memfd_create("test buffer", 0);
  const size_t size;
  uint32_t* words;
};

inline void clear(uint32_t rgba) {
  auto channel = [&](int index) { return (rgba >> 8 * index & 0xFF) / 255.0f; };
  glClearColor(channel(0), channel(1), channel(2), channel(3));
  glClear(GL_COLOR_BUFFER_BIT);
}

inline void clear_box(uint32_t rgba, int x, int y, int width, int height) {
  glEnable(GL_SCISSOR_TEST);
  glScissor(x, y, width, height);
  clear(rgba);
  glDisable(GL_SCISSOR_TEST);
}

inline uint32_t pixel(int x, int y) {
  uint32_t value = 0;
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &value);
  return value;
}

class EglTest : public testing::Test {
 protected:
  void SetUp() override { restart({}); }
  void TearDown() override {
    control::reset();
    stop();
  }

  void stop() {
    eglReleaseThread();
    eglTerminate(display_);
    EXPECT_EQ(eglp_find_unterminated_state(display_), 0u);
  }
  void restart(const control::DisplayMode& mode) {
    stop();
    control::set_display_mode(mode);
    ASSERT_TRUE(eglInitialize(display_, nullptr, nullptr));
  }

  EGLConfig config(EGLint id) {
    EGLConfig found = nullptr;
    EGLint count;
    eglChooseConfig(display_, List{EGL_CONFIG_ID, id}, &found, 1, &count);
    return found;
  }
  EGLint config_value(EGLConfig config, EGLint name) {
    EGLint value = -1;
    eglGetConfigAttrib(display_, config, name, &value);
    return value;
  }
  EGLint query(EGLSurface surface, EGLint name) {
    EGLint value = -1;
    EXPECT_TRUE(eglQuerySurface(display_, surface, name, &value));
    return value;
  }

  EGLContext new_context(EGLContext share = EGL_NO_CONTEXT) {
    return eglCreateContext(display_, EGL_NO_CONFIG_KHR, share, List{EGL_CONTEXT_CLIENT_VERSION, 3});
  }
  EGLSurface new_pbuffer(EGLint config_id = kPlainConfig, List attributes = {}) {
    return eglCreatePbufferSurface(display_, config(config_id), attributes.add(EGL_WIDTH, 20).add(EGL_HEIGHT, 18));
  }
  // With a new context.
  EGLSurface use(EGLSurface surface) {
    EXPECT_TRUE(eglMakeCurrent(display_, surface, surface, new_context())) << std::hex << eglGetError();
    return surface;
  }

  const EGLDisplay display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
};

}  // namespace quor::test
