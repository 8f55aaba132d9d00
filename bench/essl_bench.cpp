// The time that the GLSL ES front-end takes: on generated shaders of growing length, and on a set of shaders; and the
// time of a whole compile of those. The set is the folder that QUOR_BENCH_SHADERS names, or else 2,000 shaders made
// here. Both are judged against glslangValidator's check of the same files in one process, where it is installed.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "bench/made_shaders.h"
#include "bench/report.h"
#include "bench/spawn_usage.h"
#include "compiler/shader/api/compiler.h"
#include "compiler/shader/essl/tests/checked_shader.h"

namespace quor::essl {
namespace {

using bench::read_folder;
using bench::shader_files;

// glibc keeps the memory that a small compile frees for the next one, but gives that of a large one back to the kernel,
// which must then fault and clear every page again. Keeping it at every size measures the front-end alone; what fresh
// pages cost is the same for each page, and shows when a process compiles a shader once.
void keep_freed_memory() {
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  mallopt(M_MMAP_MAX, 0);  // Large blocks too come from the heap, which is never trimmed now.
}

void Statements(benchmark::State& state) {
  keep_freed_memory();
  std::string source = "#version 300 es\nuniform mat4 m; in vec4 v0; void main() {\n";
  for (int64_t index = 0; index < state.range(); ++index) {
    std::string previous = "v" + std::to_string(index);
    source += "vec4 v" + std::to_string(index + 1) + " = m * " + previous + " + sin(" + previous + ".x * 0.5);\n";
  }
  source += "}\n";
  // Untimed: it takes the memory from the kernel that the timed compiles reuse.
  if (!CheckedShader(ShaderKind::Vertex, source).unit()) return state.SkipWithError("refused");
  for (auto _ : state) benchmark::DoNotOptimize(CheckedShader(ShaderKind::Vertex, source).unit());
  state.SetItemsProcessed(state.iterations() * state.range());
}
BENCHMARK(Statements)->RangeMultiplier(10)->Range(1'000, 100'000)->Unit(benchmark::kMillisecond);

void Folder(benchmark::State& state) {
  const auto shaders = read_folder();
  for (auto _ : state) {
    state.counters["refused"] = 0;
    for (const auto& [stage, source] : shaders) state.counters["refused"] += !CheckedShader(stage, source).unit();
  }
  state.SetItemsProcessed(state.iterations() * std::ssize(shaders));
}
BENCHMARK(Folder)->Unit(benchmark::kMillisecond);

void FolderToMachineCode(benchmark::State& state) {
  constexpr cmpbe_compiler_desc kCompiler{.alloc = contextPoolMalloc, .free = contextPoolFree, .single_threaded = true};
  constexpr cmpbe_variant_request kPlainVariant{};
  const std::map<ShaderKind, cmpbe_shader_kind> kinds = {
      {ShaderKind::Vertex, CMPBE_SHADER_VERTEX},     {ShaderKind::TessControl, CMPBE_SHADER_TESS_CONTROL},
      {ShaderKind::Geometry, CMPBE_SHADER_GEOMETRY}, {ShaderKind::TessEvaluation, CMPBE_SHADER_TESS_EVALUATION},
      {ShaderKind::Fragment, CMPBE_SHADER_FRAGMENT}, {ShaderKind::Compute, CMPBE_SHADER_COMPUTE}};
  const auto shaders = read_folder();
  for (auto _ : state) {
    state.counters["compiled"] = 0;
    for (const auto& [stage, source] : shaders) {
      cmpbe_compile_result* result;
      state.counters["compiled"] +=
          CMPBE_OK == cmpbe_v2_compile_single_shader(&kCompiler, source.data(), source.size(), nullptr, kinds.at(stage),
                                                     CMPBE_STAGES_ALL, 1, &kPlainVariant, &result);
      cmpbe_v2_free_compilation_result(result);
    }
  }
  state.SetItemsProcessed(state.iterations() * std::ssize(shaders));
}
BENCHMARK(FolderToMachineCode)->Unit(benchmark::kMillisecond);

// The CPU time of `glslangValidator` checking every shader of the folder in one process, or why there is none.
bench::Reading glslang_check() {
  bench::Reading reading{"glslangValidator, the same shaders", std::nullopt, "absent or failed"};
  std::vector<std::string> arguments = {"glslangValidator"};
  for (const std::filesystem::path& path : shader_files()) arguments.push_back(path.string());
  if (const std::optional<bench::Usage> usage = bench::run_program(arguments))
    reading.quantity = bench::Quantity{usage->cpu_seconds, bench::Unit::Seconds};
  return reading;
}

std::vector<bench::Line> judge(const bench::Results& results) {
  const bench::Reading glslang = glslang_check();
  const auto per_statement = [&](const char* what, int statements) {
    return bench::per_item(results.cpu_time(what, "Statements/" + std::to_string(statements)), statements);
  };
  return {
      {results.cpu_time("checking the shaders", "Folder"), glslang, bench::ratio_at_most(0.5)},
      {results.cpu_time("compiling them to machine code", "FolderToMachineCode"), glslang, bench::ratio_at_most(10)},
      {per_statement("a statement of 100,000", 100'000), per_statement("a statement of 1,000", 1'000), bench::kLinear},
  };
}

}  // namespace
}  // namespace quor::essl

int main(int argc, char** argv) { return bench::run(argc, argv, quor::essl::judge); }
