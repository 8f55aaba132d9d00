// What a benchmark program counts of the calls that it measures: heap allocations of the measuring thread, by a hook
// on the C heap, and instructions, by running the program again under callgrind, which counts only between the client
// requests around the calls. Include this in one file of a program: it defines the program's malloc.

#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

extern "C" {
void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* block, size_t bytes);
}

namespace bench::calls {

// Allocations of this thread while `counting` is set. The driver's own threads are not the application's cost.
inline thread_local bool counting = false;
inline thread_local uint64_t allocations = 0;

inline void note_allocation() {
  if (counting) ++allocations;
}

inline void begin_counting() {
  allocations = 0;
  counting = true;
}
inline uint64_t end_counting() {
  counting = false;
  return allocations;
}

// The child's side: callgrind counts what runs between these two.
inline void begin_instructions() {
  CALLGRIND_START_INSTRUMENTATION;
  CALLGRIND_TOGGLE_COLLECT;
}
inline void end_instructions() {
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_STOP_INSTRUMENTATION;
}

// The events of callgrind's "totals:" line, or nothing if the file holds none.
inline std::optional<uint64_t> read_callgrind_totals(const std::filesystem::path& file) {
  constexpr std::string_view kTotals = "totals:";
  std::ifstream input(file);
  for (std::string line; std::getline(input, line);) {
    if (!line.starts_with(kTotals)) continue;
    const char* first = line.data() + kTotals.size();
    while (*first == ' ') ++first;
    uint64_t value = 0;
    if (std::from_chars(first, line.data() + line.size(), value).ec != std::errc{}) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// Runs this program with `option` under callgrind: the instructions that its main thread ran between the requests
// above. Nothing if callgrind is not there or fails.
inline std::optional<uint64_t> instructions_of_child(const std::string& option) {
  char directory_template[] = "/tmp/bench.XXXXXX";
  if (!mkdtemp(directory_template)) return std::nullopt;
  const std::filesystem::path directory = directory_template, output = directory / "callgrind.out";
  const std::string output_option = "--callgrind-out-file=" + output.string();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const char* arguments[] = {"valgrind",
                             "--tool=callgrind",
                             "--collect-atstart=no",
                             "--instr-atstart=no",
                             "--separate-threads=yes",
                             output_option.c_str(),
                             "--quiet",
                             self.c_str(),
                             option.c_str(),
                             nullptr};
  pid_t child = 0;
  std::optional<uint64_t> result;
  if (posix_spawnp(&child, "valgrind", nullptr, nullptr, const_cast<char**>(arguments), environ) == 0) {
    int status = 0;
    // The main thread's file ends in "-01".
    if (waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      result = read_callgrind_totals(output.string() + "-01");
  }
  std::filesystem::remove_all(directory);
  return result;
}

// The option with which a program runs itself under callgrind, followed by the count of the calls to measure.
inline constexpr std::string_view kMeasureOption = "--measure-instructions=";

// The instructions that the child run with the measure option and `count` counted. Nothing as for
// instructions_of_child.
inline std::optional<uint64_t> instructions_of_measured_child(int64_t count) {
  return instructions_of_child(std::string(kMeasureOption) + std::to_string(count));
}

// The child's side when the command line is the measure option: `measured` runs with its count, which must be
// positive. Otherwise `run` runs with the command line.
template <typename Measured, typename Run>
int run_or_measure(int argc, char** argv, Measured measured, Run run) {
  if (argc != 2 || !std::string_view(argv[1]).starts_with(kMeasureOption)) return run(argc, argv);
  const std::string_view text = std::string_view(argv[1]).substr(kMeasureOption.size());
  int64_t count = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), count).ec != std::errc{} || count <= 0)
    return EXIT_FAILURE;
  measured(count);
  return EXIT_SUCCESS;
}

}  // namespace bench::calls

extern "C" void* malloc(size_t bytes) {
  bench::calls::note_allocation();
  return __libc_malloc(bytes);
}

extern "C" void* calloc(size_t count, size_t bytes) {
  bench::calls::note_allocation();
  return __libc_calloc(count, bytes);
}

extern "C" void* realloc(void* block, size_t bytes) {
  bench::calls::note_allocation();
  return __libc_realloc(block, bytes);
}
