// What a child process costs: the CPU time and the peak memory of a program run to its end.

#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Usage {
  double cpu_seconds;
  double peak_bytes;
};

namespace detail {

inline std::optional<Usage> wait_for(pid_t child, bool must_succeed) {
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)) return std::nullopt;
  if (must_succeed && WEXITSTATUS(status) != 0) return std::nullopt;
  const auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) * 1e-6; };
  constexpr double kBytesPerKilobyte = 1024;
  return Usage{seconds(usage.ru_utime) + seconds(usage.ru_stime), double(usage.ru_maxrss) * kBytesPerKilobyte};
}

}  // namespace detail

// Runs `arguments`, the first being the program, found on the path, with its output thrown away. Nothing when it
// cannot be started, when it ends by a signal, or when it must succeed and does not.
inline std::optional<Usage> run_program(std::vector<std::string> arguments, bool must_succeed = true) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t child = 0;
  const bool spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) return std::nullopt;
  return detail::wait_for(child, must_succeed);
}

}  // namespace bench
