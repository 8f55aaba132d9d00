// The library in a process that forks and exits.
#include <sys/wait.h>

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

}  // namespace
}  // namespace quor::test
