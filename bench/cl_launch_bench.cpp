// What a kernel launch costs the application's thread: clEnqueueNDRangeKernel with unchanged arguments, behind a few
// and behind many launches that are still queued. The launches wait for a user event, which is set outside the
// measurement.
//
// Beside the timings the program judges the instructions and the heap allocations of one launch; see bench/calls.h.

#define CL_TARGET_OPENCL_VERSION 210
#include <CL/cl.h>
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "bench/calls.h"
#include "bench/report.h"

namespace {

constexpr int64_t kFewQueued = 10, kManyQueued = 10'000;
constexpr double kInstructionTarget = 20'000, kAllocationTarget = 0;

const char* kSource = "kernel void add_one(global int* data) { data[get_global_id(0)] += 1; }";

// A queue and a kernel whose arguments are set, ready for the same launch again and again.
struct LaunchSetup {
  LaunchSetup() {
    cl_platform_id platform = nullptr;
    clGetPlatformIDs(1, &platform, nullptr);
    clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr);
    context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
    queue = clCreateCommandQueueWithProperties(context, device, nullptr, &error);
    program = clCreateProgramWithSource(context, 1, &kSource, nullptr, &error);
    error = clBuildProgram(program, 0, nullptr, nullptr, nullptr, nullptr);
    kernel = clCreateKernel(program, "add_one", &error);
    data = clCreateBuffer(context, CL_MEM_READ_WRITE, kItems * sizeof(cl_int), nullptr, &error);
    if (!error) error = clSetKernelArg(kernel, 0, sizeof data, &data);
  }
  ~LaunchSetup() {
    clReleaseMemObject(data);
    clReleaseKernel(kernel);
    clReleaseProgram(program);
    clReleaseCommandQueue(queue);
    clReleaseContext(context);
  }

  // `launches` launches behind a gate; `begin` and `end` are called around the last `measured` of them.
  template <typename Begin, typename End>
  void launch(int64_t launches, int64_t measured, Begin begin, End end) {
    cl_event gate = clCreateUserEvent(context, &error);
    cl_event last = nullptr;
    const size_t global = kItems;
    for (int64_t at = 0; at < launches && !error; ++at) {
      if (at == launches - measured) begin();
      cl_event* event = at == 0 ? &last : nullptr;
      error = clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 1, &gate, event);
    }
    end();
    clSetUserEventStatus(gate, CL_COMPLETE);
    clFinish(queue);
    clReleaseEvent(gate);
    if (last) clReleaseEvent(last);
  }

  static constexpr size_t kItems = 64;
  cl_int error = CL_SUCCESS;
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  cl_program program = nullptr;
  cl_kernel kernel = nullptr;
  cl_mem data = nullptr;
};

// The argument is the number of launches queued behind the gate when the measured ones are enqueued.
void unchanged_arguments(benchmark::State& state) {
  LaunchSetup setup;
  constexpr int64_t kMeasured = 10;
  // Untimed: the first round grows the pools that the later rounds reuse.
  setup.launch(
      state.range() + kMeasured, kMeasured, [] {}, [] {});
  while (state.KeepRunningBatch(kMeasured)) {
    state.PauseTiming();
    setup.launch(
        state.range() + kMeasured, kMeasured, [&] { state.ResumeTiming(); }, [&] { state.PauseTiming(); });
    state.ResumeTiming();
  }
  if (setup.error) state.SkipWithError("a launch failed");
}

BENCHMARK(unchanged_arguments)->Arg(kFewQueued)->Arg(kManyQueued)->Iterations(100);

// How many launches each cost measurement averages over, behind the queued ones.
constexpr int64_t kMeasuredLaunches = 1'000;

double allocations_per_launch(int64_t queued) {
  LaunchSetup setup;
  setup.launch(
      queued + kMeasuredLaunches, kMeasuredLaunches, [] {}, [] {});
  uint64_t total = 0;
  setup.launch(queued + kMeasuredLaunches, kMeasuredLaunches, bench::calls::begin_counting,
               [&] { total = bench::calls::end_counting(); });
  return double(total) / double(kMeasuredLaunches);
}

void run_instrumented(int64_t queued) {
  LaunchSetup setup;
  setup.launch(
      queued + kMeasuredLaunches, kMeasuredLaunches, [] {}, [] {});
  setup.launch(queued + kMeasuredLaunches, kMeasuredLaunches, bench::calls::begin_instructions,
               bench::calls::end_instructions);
}

std::string queued_text(int64_t queued) { return ", " + std::to_string(queued) + " queued"; }

bench::Reading instructions(int64_t queued) {
  return bench::instructions_per_call("instructions of a launch" + queued_text(queued),
                                      bench::calls::instructions_of_measured_child(queued), kMeasuredLaunches);
}

bench::Reading mallocs(int64_t queued) {
  return bench::allocations_per_call("mallocs of a launch" + queued_text(queued), allocations_per_launch(queued));
}

bench::Reading launch_time(const bench::Results& results, int64_t queued) {
  return results.cpu_time("time of a launch" + queued_text(queued),
                          "unchanged_arguments/" + std::to_string(queued) + "/iterations:100");
}

std::vector<bench::Line> judge(const bench::Results& results) {
  const bench::Reading few = instructions(kFewQueued), many = instructions(kManyQueued);
  return {
      {few, std::nullopt, bench::value_at_most(kInstructionTarget)},
      {many, few, bench::kSameCount},
      {mallocs(kFewQueued), std::nullopt, bench::value_at_most(kAllocationTarget)},
      {mallocs(kManyQueued), std::nullopt, bench::value_at_most(kAllocationTarget)},
      {launch_time(results, kManyQueued), launch_time(results, kFewQueued), bench::kLinear},
  };
}

}  // namespace

int main(int argc, char** argv) {
  return bench::calls::run_or_measure(argc, argv, run_instrumented,
                                      [](int count, char** arguments) { return bench::run(count, arguments, judge); });
}
