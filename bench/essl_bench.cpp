// The time that the GLSL ES front-end takes: on generated shaders of growing length, and on the shaders in the folder
// that QUOR_BENCH_SHADERS names; and the time of a whole compile of those. Timing `glslangValidator FOLDER/*` gives a
// figure to compare with.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <map>

#include "compiler/shader/api/compiler.h"
#include "compiler/shader/essl/tests/checked_shader.h"

namespace quor::essl {
namespace {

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

// Reports an error and gives nothing when the folder is not named.
std::vector<std::pair<ShaderKind, std::string>> read_folder(benchmark::State& state) {
  const char* folder = std::getenv("QUOR_BENCH_SHADERS");
  if (!folder) {
    state.SkipWithError("QUOR_BENCH_SHADERS is not set");
    return {};
  }
  const std::map<std::filesystem::path, ShaderKind> stages = {
      {".vert", ShaderKind::Vertex},   {".tesc", ShaderKind::TessControl}, {".tese", ShaderKind::TessEvaluation},
      {".geom", ShaderKind::Geometry}, {".frag", ShaderKind::Fragment},    {".comp", ShaderKind::Compute}};
  std::vector<std::pair<ShaderKind, std::string>> shaders;
  for (const std::filesystem::path& path : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(path);
    if (auto stage = stages.find(path.extension()); stage != stages.end()) {
      shaders.emplace_back(stage->second, std::string(std::istreambuf_iterator<char>(file), {}));
    }
  }
  return shaders;
}

void Folder(benchmark::State& state) {
  const auto shaders = read_folder(state);
  for (auto _ : state) {
    for (const auto& [stage, source] : shaders) benchmark::DoNotOptimize(CheckedShader(stage, source).unit());
  }
  state.SetItemsProcessed(state.iterations() * std::ssize(shaders));
}
BENCHMARK(Folder)->Unit(benchmark::kMillisecond);

void FolderToMachineCode(benchmark::State& state) {
  constexpr cmpbe_compiler_desc kCompiler{.alloc = essl_heap_alloc, .free = essl_heap_free, .single_threaded = true};
  constexpr cmpbe_variant_request kPlainVariant{};
  const std::map<ShaderKind, cmpbe_shader_kind> kinds = {
      {ShaderKind::Vertex, CMPBE_SHADER_VERTEX},     {ShaderKind::TessControl, CMPBE_SHADER_TESS_CONTROL},
      {ShaderKind::Geometry, CMPBE_SHADER_GEOMETRY}, {ShaderKind::TessEvaluation, CMPBE_SHADER_TESS_EVALUATION},
      {ShaderKind::Fragment, CMPBE_SHADER_FRAGMENT}, {ShaderKind::Compute, CMPBE_SHADER_COMPUTE}};
  const auto shaders = read_folder(state);
  for (auto _ : state) {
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

}  // namespace
}  // namespace quor::essl
