// This program is not linked against the library, so that dlclose really unloads it.
#include <EGL/egl.h>
#include <GLES3/gl31.h>
#include <dlfcn.h>
#include <gnu/lib-names.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "osu/osu.h"
#include "tests/process_footprint.h"

#define CALL(name, ...) reinterpret_cast<decltype(name)*>(dlsym(library, #name))(__VA_ARGS__)

#if defined(__SANITIZE_ADDRESS__)
// Under the sanitizer every exit handler that a library registers is followed by one that the sanitizer's runtime
// registers for the whole process. glibc reuses the records that a dlclose frees only from the top of its list, so each
// load would keep two records a handler until the process ends. This program hands every registration to glibc itself,
// so that what a load leaves behind is only what it leaked.
extern "C" int __cxa_atexit(void (*handler)(void*), void* argument, void* library) noexcept {
  using Register = int (*)(void (*)(void*), void*, void*);
  static const auto glibc_register =
      reinterpret_cast<Register>(dlsym(dlopen(LIBC_SO, RTLD_LAZY | RTLD_NOLOAD), "__cxa_atexit"));
  return glibc_register(handler, argument, library);
}
#endif

namespace {

using quor::test::entries_of;
using quor::test::heap_in_use;
using quor::test::kHeapIsExact;

// Leaves a context current, with a linked program and a clear in flight.
void start_rendering(void* library) {
  const EGLint wanted[] = {EGL_CONFIG_ID, 1, EGL_NONE}, version[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
  EGLDisplay display = CALL(eglGetDisplay, EGL_DEFAULT_DISPLAY);
  EGLConfig config;
  EGLint count;
  ASSERT_TRUE(CALL(eglInitialize, display, nullptr, nullptr) &&
              CALL(eglChooseConfig, display, wanted, &config, 1, &count));
  EGLSurface surface = CALL(eglCreatePbufferSurface, display, config, nullptr);
  ASSERT_TRUE(CALL(eglMakeCurrent, display, surface, surface,
                   CALL(eglCreateContext, display, config, EGL_NO_CONTEXT, version)));

  const char* source = "#version 310 es\nlayout(local_size_x = 1) in; buffer B { int n; }; void main() { ++n; }";
  GLuint shader = CALL(glCreateShader, GL_COMPUTE_SHADER), program = CALL(glCreateProgram, );
  CALL(glShaderSource, shader, 1, &source, nullptr);
  CALL(glCompileShader, shader);
  CALL(glAttachShader, program, shader);
  CALL(glLinkProgram, program);
  GLint linked = GL_FALSE;
  CALL(glGetProgramiv, program, GL_LINK_STATUS, &linked);
  EXPECT_TRUE(linked);
  CALL(glClear, GL_COLOR_BUFFER_BIT);
  CALL(glFlush, );
}

TEST(Loading, UnloadingRunsTheHooksInReverseAndTheLibraryCanBeLoadedAgain) {
  static std::string order;
  auto note = [](void* letter) { order += static_cast<const char*>(letter); };
  char first[] = "a", second[] = "b";
  size_t descriptors = 0;
  for (int round = 0; round < 3; ++round) {
    void* library = dlopen(QUOR_LIBRARY, RTLD_NOW);
    ASSERT_TRUE(library) << dlerror();
    CALL(osup_register_unload_callback, note, first);
    CALL(osup_register_unload_callback, note, second);
    start_rendering(library);
    dlclose(library);
    EXPECT_EQ(std::exchange(order, ""), "ba");
    // The simulated display stays, as a real one would.
    if (round == 0) descriptors = entries_of("/proc/self/fd");
    EXPECT_EQ(entries_of("/proc/self/fd"), descriptors);
  }
}

// A thread that drew and never released its EGL state, a display left initialised or terminated while its context is
// still current, and messages printed: unloading gives all of it back. Under LeakSanitizer what stays is reported.
TEST(Loading, UnloadingGivesBackWhatTheLibraryMade) {
  constexpr int kRounds = 6;
  size_t settled = 0;
  for (int round = 0; round < kRounds; ++round) {
    void* library = dlopen(QUOR_LIBRARY, RTLD_NOW);
    ASSERT_TRUE(library) << dlerror();
    start_rendering(library);
    if (round % 2) CALL(eglTerminate, CALL(eglGetDisplay, EGL_DEFAULT_DISPLAY));
    CALL(glBindBuffer, GL_TEXTURE_2D, 0);  // An error, which the debug output composes.
    dlclose(library);
    // The first rounds start what stays with the process: the loader's caches and LLVM's registries. After a round
    // that unloads with the display still initialised the loader holds a few blocks more, until the next load, so the
    // figure settles over one round of each kind.
    if (round == 1 || round == 2) settled = std::max(settled, heap_in_use());
    if (kHeapIsExact && round > 2) {
      EXPECT_LE(heap_in_use(), settled) << "round " << round;
    }
  }
}

}  // namespace
