// The time that the SPIR-V front-end takes to bring a shader to LIR, against the GLSL ES front-end on the same shader:
// the shaders of the GLSL ES benchmark, each turned into SPIR-V by glslangValidator before anything is timed.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "bench/made_shaders.h"
#include "bench/report.h"
#include "compiler/shader/api/compiler.h"

namespace quor::spirv {
namespace {

constexpr cmpbe_variant_request kPlainVariant{};

const std::map<ShaderKind, cmpbe_shader_kind> kKinds = {
    {ShaderKind::Vertex, CMPBE_SHADER_VERTEX},     {ShaderKind::TessControl, CMPBE_SHADER_TESS_CONTROL},
    {ShaderKind::Geometry, CMPBE_SHADER_GEOMETRY}, {ShaderKind::TessEvaluation, CMPBE_SHADER_TESS_EVALUATION},
    {ShaderKind::Fragment, CMPBE_SHADER_FRAGMENT}, {ShaderKind::Compute, CMPBE_SHADER_COMPUTE}};

// One shader both ways: its GLSL ES, and glslang's SPIR-V of it.
struct Twin {
  ShaderKind stage;
  std::string source;
  std::string words;
};

// The shader's source at GLSL ES 3.10 at least, which glslang asks of SPIR-V for Vulkan.
std::string raised(std::string source) {
  constexpr std::string_view kOld = "#version 300 es", kNew = "#version 310 es";
  if (source.starts_with(kOld)) source.replace(0, kOld.size(), kNew);
  return source;
}

// glslang's SPIR-V of each shader of the folder, made in `folder` on two threads; a shader that glslang refuses has no
// words.
std::vector<Twin> make_twins(const std::filesystem::path& folder) {
  std::vector<Twin> twins;
  std::vector<std::filesystem::path> modules;
  for (const std::filesystem::path& path : bench::shader_files()) {
    std::ifstream file(path);
    twins.push_back({bench::kStages.at(path.extension()), std::string(std::istreambuf_iterator<char>(file), {}), {}});
    const std::filesystem::path glsl = folder / (std::to_string(twins.size()) + path.extension().string());
    std::ofstream(glsl) << raised(twins.back().source);
    modules.push_back(glsl);
  }
  constexpr unsigned kThreads = 2;
  std::vector<std::thread> threads;
  for (unsigned first = 0; first < kThreads; ++first) {
    threads.emplace_back([&, first] {
      for (size_t i = first; i < modules.size(); i += kThreads) {
        const std::string glsl = modules[i].string(), spirv = glsl + ".spv";
        const std::string command = "glslangValidator -V -R --aml --amb -o '" + spirv + "' '" + glsl + "' > /dev/null";
        if (std::system(command.c_str()) != 0) continue;
        std::ifstream file(spirv, std::ios::binary);
        twins[i].words = std::string(std::istreambuf_iterator<char>(file), {});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return twins;
}

const std::vector<Twin>& twins() {
  struct Made {
    Made() {
      char folder_template[] = "/tmp/spirv_bench.XXXXXX";
      if (!mkdtemp(folder_template)) return;
      folder = folder_template;
      all = make_twins(folder);
    }
    ~Made() {
      if (!folder.empty()) std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
    std::vector<Twin> all;
  };
  static const Made made;
  return made.all;
}

// Brings one shader to LIR: the front-end's stage alone.
bool to_lir(bool spirv, ShaderKind stage, const std::string& input) {
  cmpbe_compiler_desc compiler{.alloc = contextPoolMalloc, .free = contextPoolFree, .single_threaded = true};
  compiler.spirv_input = spirv;
  cmpbe_compile_result* result = nullptr;
  const bool compiled =
      CMPBE_OK == cmpbe_v2_compile_single_shader(&compiler, input.data(), input.size(), nullptr, kKinds.at(stage),
                                                 CMPBE_STAGE_FRONT_END, 1, &kPlainVariant, &result);
  cmpbe_v2_free_compilation_result(result);
  return compiled;
}

// Both ways take the shaders that glslang turned into SPIR-V, and only those.
void measure(benchmark::State& state, bool spirv) {
  const std::vector<Twin>& shaders = twins();
  int64_t taken = 0;
  for (auto _ : state) {
    state.counters["refused"] = 0;
    taken = 0;
    for (const Twin& twin : shaders) {
      if (twin.words.empty()) continue;
      ++taken;
      state.counters["refused"] += !to_lir(spirv, twin.stage, spirv ? twin.words : twin.source);
    }
  }
  state.counters["shaders"] = double(taken);
  state.SetItemsProcessed(state.iterations() * taken);
}

void SpirvToLir(benchmark::State& state) { measure(state, true); }
BENCHMARK(SpirvToLir)->Unit(benchmark::kMillisecond);

void EsslToLir(benchmark::State& state) { measure(state, false); }
BENCHMARK(EsslToLir)->Unit(benchmark::kMillisecond);

std::vector<bench::Line> judge(const bench::Results& results) {
  return {{results.cpu_time("SPIR-V to LIR", "SpirvToLir"), results.cpu_time("GLSL ES to LIR", "EsslToLir"),
           bench::ratio_at_most(1.0)}};
}

}  // namespace
}  // namespace quor::spirv

int main(int argc, char** argv) { return bench::run(argc, argv, quor::spirv::judge); }
