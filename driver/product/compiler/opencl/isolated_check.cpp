// Runs a check of an application's input in a child process, and takes the child's end, a crash included, as the
// check's answer.

#include "compiler/opencl/isolated_check.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace quor {
namespace {

constexpr int kExitStatus = 0;
constexpr int kFailed = 1;
// What a child writes into the pipe when its check passed, so that a check that exits by itself is no pass.
constexpr char kPassMark = 'P';
constexpr std::chrono::milliseconds kPollInterval{1};

// In the child a crash is an answer, not a fault: under the sanitizers it ends the child as a failed check, rather
// than as a finding of the caller's process.
void answer_crashes_as_failures() {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback([] { _exit(kFailed); });
#endif
}

// Whether the child ended by itself in time; one that runs past `limit` is killed.
bool wait_for(pid_t child, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return WIFEXITED(status);
    if (ended < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  kill(child, SIGKILL);
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return false;
}

}  // namespace

bool clcc_check_in_child(llvm::function_ref<bool()> check, std::chrono::milliseconds limit) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
  auto [reading, writing] = pipe_ends;
  pid_t child = fork();
  if (child == 0) {
    answer_crashes_as_failures();
    close(reading);
    if (check()) {
      [[maybe_unused]] ssize_t written = write(writing, &kPassMark, 1);
    }
    _exit(kExitStatus);
  }
  close(writing);
  bool passed = child > 0 && wait_for(child, limit);
  char mark = 0;
  passed = passed && read(reading, &mark, 1) == 1 && mark == kPassMark;
  close(reading);
  return passed;
}

}  // namespace quor
