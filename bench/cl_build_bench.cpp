// What building a small kernel costs an application: clBuildProgram and clCreateKernel, warm and as a process's first
// build, against the host compiler building the same source for x86-64 in its own process, in the same run. Then the
// peak memory of a process that builds once, and how much a process grows over a thousand builds and releases.

#define CL_TARGET_OPENCL_VERSION 210
#include <CL/cl.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/report.h"
#include "bench/spawn_usage.h"

namespace {

const char* kSource = R"(
kernel void add(global float* out, global const float* a, global const float* b) {
  size_t i = get_global_id(0);
  out[i] = a[i] + b[i];
})";
constexpr const char* kOptions = "-cl-std=CL2.0";
constexpr const char* kOneBuild = "--one-build";
constexpr int kBuildsAndReleases = 1000;
constexpr double kPeakTarget = 100.0 * 1024 * 1024;
constexpr double kGrowthTarget = 5.0 * 1024 * 1024;

struct Device {
  Device() {
    cl_platform_id platform = nullptr;
    clGetPlatformIDs(1, &platform, nullptr);
    clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr);
    context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
  }
  ~Device() { clReleaseContext(context); }

  // One program built and one kernel made of it, both released. False when either failed.
  bool build_once() {
    cl_program program = clCreateProgramWithSource(context, 1, &kSource, nullptr, &error);
    if (error) return false;
    error = clBuildProgram(program, 1, &device, kOptions, nullptr, nullptr);
    cl_kernel kernel = error ? nullptr : clCreateKernel(program, "add", &error);
    if (kernel) clReleaseKernel(kernel);
    clReleaseProgram(program);
    return error == CL_SUCCESS;
  }

  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_int error = CL_SUCCESS;
};

Device& device() {
  static Device shared;
  return shared;
}

void WarmBuild(benchmark::State& state) {
  device().build_once();
  for (auto _ : state)
    if (!device().build_once()) state.SkipWithError("the build failed");
}
BENCHMARK(WarmBuild)->Unit(benchmark::kMillisecond);

std::string source_file() {
  static const std::string path = [] {
    std::string file =
        (std::filesystem::temp_directory_path() / ("quor_build_bench_" + std::to_string(getpid()) + ".cl"));
    std::ofstream(file) << kSource;
    return file;
  }();
  return path;
}

std::optional<bench::Usage> host_compiler_build() {
  return bench::run_program({QUOR_CLANG, "-x", "cl", "-cl-std=CL2.0", "-O2", "-c", source_file(), "-o", "/dev/null"});
}

// The host compiler's CPU time, which the benchmark library cannot see in a child, as the iteration's time.
void HostCompilerBuild(benchmark::State& state) {
  for (auto _ : state) {
    std::optional<bench::Usage> usage = host_compiler_build();
    if (!usage) {
      state.SkipWithError("the host compiler failed");
      break;
    }
    state.SetIterationTime(usage->cpu_seconds);
  }
}
BENCHMARK(HostCompilerBuild)->UseManualTime()->Unit(benchmark::kMillisecond);

bench::Reading child_cpu(std::string what, const std::optional<bench::Usage>& usage) {
  if (!usage) return {std::move(what), std::nullopt, "failed"};
  return {std::move(what), bench::Quantity{usage->cpu_seconds, bench::Unit::Seconds}};
}

// The resident bytes of this process.
double resident_bytes() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE));
}

std::vector<bench::Line> judge(const bench::Results& results) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::optional<bench::Usage> first = bench::run_program({self, kOneBuild});
  const std::optional<bench::Usage> host = host_compiler_build();

  device().build_once();
  const double before = resident_bytes();
  bool built = true;
  for (int round = 0; round < kBuildsAndReleases && built; ++round) built = device().build_once();
  const bench::Reading growth{
      "growth over 1,000 builds and releases",
      built ? std::optional(bench::Quantity{resident_bytes() - before, bench::Unit::Bytes}) : std::nullopt,
      "a build failed"};
  const bench::Reading peak{
      "peak memory of a process that builds once",
      first ? std::optional(bench::Quantity{first->peak_bytes, bench::Unit::Bytes}) : std::nullopt, "failed"};
  std::filesystem::remove(source_file());
  return {
      {results.cpu_time("a warm build and its kernel", "WarmBuild"),
       results.real_time("the host compiler for x86-64", "HostCompilerBuild/manual_time"), bench::ratio_at_most(2)},
      {child_cpu("a process that builds once", first), child_cpu("a process of the host compiler", host),
       bench::ratio_at_most(4)},
      {peak, std::nullopt, bench::value_at_most(kPeakTarget)},
      {growth, std::nullopt, bench::value_at_most(kGrowthTarget)},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == kOneBuild) return device().build_once() ? EXIT_SUCCESS : EXIT_FAILURE;
  return bench::run(argc, argv, judge);
}
