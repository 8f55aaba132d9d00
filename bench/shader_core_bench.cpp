// An arithmetic loop on the simulated shader core, on one host thread, against the same scalar loop on the host.

#include <benchmark/benchmark.h>

#include "bench/report.h"
#include "simulator/core/tests/test_machine.h"

namespace quor::sim {
namespace {

// Runs the same floating-point recurrence as an assembled compute job and as plain C++, then
// compares the CPU time of one invocation of each. Both sides take their counts from these
// constants, but the arithmetic is written out twice, so a change to one loop has to be made in
// the other.
constexpr uint32_t kInvocations = 1024;
constexpr uint32_t kIterations = 1000;

// x = x * 0.5 + y;  y = y * 0.5 + 0.25;  y = min(y, 2) - x * 0.125
constexpr const char* kLoop = R"(
  {
    U32_TO_F32 r0, r60
    MOV_I32 r1, 0.75
    *MOV_I32 r2, u1
    *MOV_I32 r4, 2.0
  }
  loop: {
    FMA_F32 r0, r0, 0.5, r1
    ISUB_I32 r2, r2, 1
    FMA_F32 r1, r1, 0.5, 0.25
    FMIN_F32 r1, r1, r4
    FMA_F32 r1, r0, -0.125, r1
    BRANCHZ_I32.ne r2, loop
  }
  { end
    LSHIFT_I32 r3, r60, 2
    *NOP
    STORE_I32 r1, u0, u0.w1, r3
  }
)";

void Simulated(benchmark::State& state) {
  TestMachine machine;
  machine.environment.thread_count = 1;
  gpu::isa::Assembled program = gpu::isa::assemble(kLoop);
  // A run skipped with an error is not recorded by the results, so its line reads "not run".
  if (!program.error.empty()) return state.SkipWithError(program.error.c_str());
  // The list fills the uniforms in order: u0 is the address that the program stores to, u1 its
  // loop count.
  uint64_t job = machine.make_job(
      program.code, {machine.address_of(machine.allocate<float>(kInvocations)), kIterations}, kInvocations, 1);
  for (auto _ : state) run_compute_job(machine.environment, job);
  state.SetItemsProcessed(state.iterations() * kInvocations);
}
BENCHMARK(Simulated);

void Host(benchmark::State& state) {
  for (auto _ : state) {
    for (uint32_t id = 0; id < kInvocations; ++id) {
      float x = id, y = 0.75f;
      for (uint32_t iteration = 0; iteration < kIterations; ++iteration) {
        // The new x feeds the next line, as r0 does in the assembly: from x = 0, y = 0.75 one pass
        // gives x = 0.75, y = 0.625 - 0.09375 = 0.53125.
        x = x * 0.5f + y;
        y = std::min(y * 0.5f + 0.25f, 2.0f) - x * 0.125f;
      }
      benchmark::DoNotOptimize(y);
    }
  }
  state.SetItemsProcessed(state.iterations() * kInvocations);
}
BENCHMARK(Host);

std::vector<bench::Line> judge(const bench::Results& results) {
  return {{bench::per_item(results.cpu_time("an invocation of the loop, simulated", "Simulated"), kInvocations),
           bench::per_item(results.cpu_time("the same on the host", "Host"), kInvocations), bench::ratio_at_most(15)}};
}

}  // namespace
}  // namespace quor::sim

int main(int argc, char** argv) { return bench::run(argc, argv, quor::sim::judge); }
