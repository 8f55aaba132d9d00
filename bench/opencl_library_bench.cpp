// The cost of the OpenCL C built-in library to a build: the first build of a compiler context, which parses the
// library, and a warm one, each against the build of a kernel that calls no built-in. Before the timings it prints the
// library's size and what one link brings into a program.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>

#include "bench/report.h"
#include "compiler/opencl/builtin_library.h"
#include "compiler/opencl/clcc.h"
#include "compiler/opencl/job.h"

namespace quor {
namespace {

constexpr const char* kWithBuiltins = R"(
kernel void k(global float* out, global const float* in) {
  size_t i = get_global_id(0);
  out[i] = sin(in[i]) + fmod(in[i], 3.0f) + (float)atomic_inc((volatile global int*)out);
})";
constexpr const char* kWithout = "kernel void k(global float* out, global const float* in) { out[0] = in[0] * 2.0f; }";
constexpr const char* kOptions = "-cl-std=CL2.0";
constexpr clcc_device_desc kDevice{CLCC_DEVICE_KIND_GPU, 64, CLCC_DEFAULT_PRODUCT};

// One build in `context`, on a job of its own.
bool build(clcc_context* context, const char* source, size_t* functions = nullptr) {
  clcc_compiler* job = nullptr;
  if (clcc_compiler_create(&kDevice, context, &job) != CLCC_SUCCESS) return false;
  bool built = clcc_build(job, source, kOptions) == CLCC_SUCCESS;
  if (functions && built) *functions = job->module->size();
  clcc_compiler_destroy(job);
  return built;
}

void FirstBuild(benchmark::State& state) {
  const char* source = state.range() ? kWithBuiltins : kWithout;
  for (auto _ : state) {
    clcc_context* context = nullptr;
    clcc_context_create(&context);
    if (!build(context, source)) state.SkipWithError("the build failed");
    clcc_context_destroy(context);
  }
}
BENCHMARK(FirstBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void WarmBuild(benchmark::State& state) {
  const char* source = state.range() ? kWithBuiltins : kWithout;
  clcc_context* context = nullptr;
  clcc_context_create(&context);
  if (!build(context, source)) state.SkipWithError("the build failed");
  for (auto _ : state) {
    if (!build(context, source)) state.SkipWithError("the build failed");
  }
  clcc_context_destroy(context);
}
BENCHMARK(WarmBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The library's size, the memory that its parse takes, and how many functions a build gains.
void describe_library() {
  std::span<const uint8_t> bitcode = clcc_builtin_library_bitcode(kDeviceLibraryKey);
  std::printf("The built-in library: %zu bytes of bitcode\n", bitcode.size());
  clcc_context* context = nullptr;
  clcc_context_create(&context);
  size_t before = mallinfo2().uordblks;
  size_t plain = 0, linked = 0;
  build(context, kWithout, &plain);
  build(context, kWithBuiltins, &linked);
  size_t parsed = mallinfo2().uordblks - before;
  const llvm::Module* library = context->builtins.slots[1].get();
  std::printf(
      "Parsed with a program's build: %.1f MiB; %zu of its %zu functions reach a program that calls three "
      "built-ins (%zu functions beside a program that calls none)\n",
      parsed / 1048576.0, linked, library ? library->size() : 0, linked - plain);
  clcc_context_destroy(context);
}

std::vector<bench::Line> judge(const bench::Results& results) {
  describe_library();
  return {
      {results.cpu_time("a context's first build, which parses the library", "FirstBuild/1"),
       results.cpu_time("the same build without built-ins", "FirstBuild/0"), bench::ratio_at_most(4)},
      {results.cpu_time("a warm build, the library parsed", "WarmBuild/1"),
       results.cpu_time("the same build without built-ins", "WarmBuild/0"), bench::ratio_at_most(2)},
  };
}

}  // namespace
}  // namespace quor

int main(int argc, char** argv) { return bench::run(argc, argv, quor::judge); }
