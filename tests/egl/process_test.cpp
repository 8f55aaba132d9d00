// The library in a process that forks, exits, or unloads it.
#include <dlfcn.h>
#include <sys/wait.h>

#include <filesystem>

#include "osu/osu.h"
#include "tests/egl/egl_test.h"

namespace quor::test {
namespace {

using ProcessTest = EglTest;

// Whether `body` returns true in a child, which then exits with whatever it has left running.
template <typename Body>
bool succeeds_in_child(Body body) {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) exit(body() ? EXIT_SUCCESS : EXIT_FAILURE);
  int status = -1;
  waitpid(child, &status, 0);
  return status == 0;
}

TEST_F(ProcessTest, AForkedChildRendersOnItsOwnAndMayExitWithWorkInFlight) {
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

// A second copy of the library, so that this program's own stays loaded.
TEST_F(ProcessTest, UnloadingRunsTheHooksInReverseAndEndsItsThreads) {
  namespace fs = std::filesystem;
  Dl_info library;
  ASSERT_TRUE(dladdr(dlsym(RTLD_DEFAULT, "egl_env_set"), &library));
  fs::path copy = fs::temp_directory_path() / ("libquor-" + std::to_string(getpid()) + ".so");
  fs::copy_file(library.dli_fname, copy);
  void* handle = dlopen(copy.c_str(), RTLD_NOW);
  fs::remove(copy);
  ASSERT_TRUE(handle) << dlerror();

#define CALL(name, ...) reinterpret_cast<decltype(name)*>(dlsym(handle, #name))(__VA_ARGS__)
  static std::string order;
  auto note = [](void* letter) { order += static_cast<const char*>(letter); };
  char first[] = "a", second[] = "b";
  CALL(osup_register_unload_callback, note, first);
  CALL(osup_register_unload_callback, note, second);
  EGLDisplay display = CALL(eglGetDisplay, EGL_DEFAULT_DISPLAY);
  ASSERT_TRUE(CALL(eglInitialize, display, nullptr, nullptr));
  EGLContext context = CALL(eglCreateContext, display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, List{EGL_CONTEXT_CLIENT_VERSION, 3});
  ASSERT_TRUE(CALL(eglMakeCurrent, display, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
#undef CALL

  size_t threads = std::distance(fs::directory_iterator("/proc/self/task"), {});
  dlclose(handle);
  EXPECT_EQ(order, "ba");
  EXPECT_LT(size_t(std::distance(fs::directory_iterator("/proc/self/task"), {})), threads);
}

}  // namespace
}  // namespace quor::test
