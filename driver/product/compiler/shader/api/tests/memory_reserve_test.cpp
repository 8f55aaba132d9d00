// The memory reserve of a compile in a child forked while a thread of its parent held one.
#include "compiler/shader/api/memory_reserve.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <thread>

namespace quor {
namespace {

// Whether the handler in place is the one that the test put there, and not a reserve's.
bool has_application_handler(std::new_handler application) { return std::get_new_handler() == application; }

// The child has none of its parent's compiles: the application's handler is back in place at once, and each compile
// of its own puts it back as it ends.
TEST(MemoryReserve, AForkedChildHoldsNoneOfItsParentsReserves) {
  static constexpr std::new_handler kApplicationHandler = [] { throw std::bad_alloc(); };
  const std::new_handler before = std::set_new_handler(kApplicationHandler);
  std::atomic<bool> holding = false, done = false;
  std::thread compile([&] {
    const cmpbep_memory_reserve reserve;
    holding = true;
    while (!done) std::this_thread::yield();
  });
  while (!holding) std::this_thread::yield();
  ASSERT_FALSE(has_application_handler(kApplicationHandler));

  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    bool clean = has_application_handler(kApplicationHandler);
    {
      const cmpbep_memory_reserve reserve;
      clean = clean && !has_application_handler(kApplicationHandler);
    }
    _exit(clean && has_application_handler(kApplicationHandler) ? EXIT_SUCCESS : EXIT_FAILURE);
  }
  int status = -1;
  waitpid(child, &status, 0);
  done = true;
  compile.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS) << "status " << status;
  EXPECT_TRUE(has_application_handler(kApplicationHandler));
  std::set_new_handler(before);
}

}  // namespace
}  // namespace quor
