// What a child forked from a process with threads may do under each checker, and a way to run a check in one.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace quor::test {

// The thread checker cannot follow a child forked from a process with threads: it stops the child at its first thread.
#if defined(__SANITIZE_THREAD__)
constexpr bool kChildrenCanStartThreads = false;
#else
constexpr bool kChildrenCanStartThreads = true;
#endif

// The address checker's allocator takes no lock around a fork, so a child forked while another thread allocates may
// find a lock of that allocator held by a thread that it does not have, and wait for it for ever.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kChildrenCanAllocateAmidOtherThreads = false;
#else
constexpr bool kChildrenCanAllocateAmidOtherThreads = true;
#endif

// How a forked child leaves once its check has run: at once, running none of its parent's exit handlers, or by exit,
// with whatever it has left running.
enum class ChildExit { Immediate, WithExitHandlers };

// Whether `body` returns true in a forked child. A child that hangs is stopped by its alarm.
template <typename Body>
testing::AssertionResult succeeds_in_forked_child(Body body, ChildExit leave = ChildExit::Immediate) {
  constexpr unsigned kPatienceSeconds = 5;
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    alarm(kPatienceSeconds);
    int status = body() ? EXIT_SUCCESS : EXIT_FAILURE;
    if (leave == ChildExit::Immediate) _exit(status);
    exit(status);
  }
  int status = -1;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS) return testing::AssertionSuccess();
  if (WIFSIGNALED(status)) return testing::AssertionFailure() << "stopped by signal " << WTERMSIG(status);
  return testing::AssertionFailure() << "status " << status;
}

}  // namespace quor::test
