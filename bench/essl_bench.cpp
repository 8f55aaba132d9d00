// The time that the GLSL ES front-end takes: on generated shaders of growing length, and on the shaders in the folder
// that QUOR_BENCH_SHADERS names. Timing `glslangValidator FOLDER/*` gives a figure to compare with.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "compiler/shader/essl/tests/checked_shader.h"

namespace quor::essl {
namespace {

void Statements(benchmark::State& state) {
  std::string source = "#version 300 es\nuniform mat4 m; in vec4 v0; void main() {\n";
  for (int64_t index = 0; index < state.range(); ++index) {
    std::string previous = "v" + std::to_string(index);
    source += "vec4 v" + std::to_string(index + 1) + " = m * " + previous + " + sin(" + previous + ".x * 0.5);\n";
  }
  source += "}\n";
  for (auto _ : state) {
    if (!CheckedShader(ShaderKind::Vertex, source).unit()) return state.SkipWithError("refused");
  }
  state.SetItemsProcessed(state.iterations() * state.range());
}
BENCHMARK(Statements)->RangeMultiplier(10)->Range(1'000, 100'000)->Unit(benchmark::kMillisecond);

void Folder(benchmark::State& state) {
  const char* folder = std::getenv("QUOR_BENCH_SHADERS");
  if (!folder) return state.SkipWithError("QUOR_BENCH_SHADERS is not set");
  const std::map<std::filesystem::path, ShaderKind> stages = {
      {".vert", ShaderKind::Vertex},   {".tesc", ShaderKind::TessControl}, {".tese", ShaderKind::TessEvaluation},
      {".geom", ShaderKind::Geometry}, {".frag", ShaderKind::Fragment},    {".comp", ShaderKind::Compute}};
  std::vector<std::pair<ShaderKind, std::string>> shaders;
  for (const std::filesystem::path path : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(path);
    if (auto stage = stages.find(path.extension()); stage != stages.end()) {
      shaders.emplace_back(stage->second, std::string(std::istreambuf_iterator<char>(file), {}));
    }
  }
  for (auto _ : state) {
    for (const auto& [stage, source] : shaders) benchmark::DoNotOptimize(CheckedShader(stage, source).unit());
  }
  state.SetItemsProcessed(state.iterations() * std::ssize(shaders));
}
BENCHMARK(Folder)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quor::essl
