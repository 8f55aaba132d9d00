// The driver's threads that send kernel requests of their own accord, by the names they give themselves: a test whose
// request countdown is meant for what its own calls ask of the kernel leaves these uncounted.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quor::test {

inline const std::vector<std::string> kBackgroundThreads = {
    "quor-hist-dump",  // The memory-usage report.
    "quor-mem-purge",  // The trimming of each context's cached memory.
};

// The names of the process's threads now, one each.
inline std::vector<std::string> names_of_threads() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.push_back(name);
  }
  return names;
}

}  // namespace quor::test
