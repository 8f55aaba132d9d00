// What a warm pipeline cache saves: creating a compute pipeline whose stage the cache holds, against creating it with
// an empty cache, which compiles the stage. Both go through the driver's Vulkan entries, as the loader reaches them.
//
// Pipeline creation fails after its stages are compiled or found, as linking them into a program is not built yet;
// what is timed is all that comes before. A stage that the compiler refuses makes both measurements missing.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "bench/report.h"
#include "bench/shaders/pipeline_bench_comp.h"
#include "tests/vulkan/icd_compute_stage.h"

namespace {

void check(VkResult result, const char* what) {
  if (result != VK_SUCCESS) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(result));
}

struct Device : quor::test::IcdComputeStage<check> {
  static constexpr uint32_t kScaleBytes = 16;

  Device() : IcdComputeStage(k_pipeline_bench_comp, kScaleBytes) {}

  // Whether the pipeline was made, its stage compiled or found.
  bool create(VkPipelineCache cache) const { return create_pipeline(cache).result == VK_SUCCESS; }
};

const Device& device() {
  static const Device* device = new Device;
  return *device;
}

// Every creation compiles: the cache is new each time.
void ColdCreation(benchmark::State& state) {
  const Device& owner = device();
  for (auto _ : state) {
    state.PauseTiming();
    const VkPipelineCache cache = owner.create_cache();
    state.ResumeTiming();
    const bool compiled = owner.create(cache);
    state.PauseTiming();
    owner.destroy_cache(cache);
    state.ResumeTiming();
    if (!compiled) {
      state.SkipWithError("the compiler refused the stage");
      return;
    }
  }
}
BENCHMARK(ColdCreation)->Unit(benchmark::kMillisecond);

// The stage is in the cache from the first creation on.
void WarmCreation(benchmark::State& state) {
  const Device& owner = device();
  const VkPipelineCache cache = owner.create_cache();
  if (!owner.create(cache)) {
    owner.destroy_cache(cache);
    state.SkipWithError("the compiler refused the stage");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(owner.create(cache));
  owner.destroy_cache(cache);
}
BENCHMARK(WarmCreation)->Unit(benchmark::kMicrosecond);

std::vector<bench::Line> judge(const bench::Results& results) {
  return {{results.real_time("compute pipeline, warm cache", "WarmCreation"),
           results.real_time("compute pipeline, compiled", "ColdCreation"), bench::ratio_at_most(0.02)}};
}

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv, judge); }
