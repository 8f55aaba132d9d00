/*
 * Builds shader sources and SPIR-V modules for the tests, and drives the compiler's interface with
 * them. run() turns a Compile into the parallel arrays that the interface takes, then copies logs,
 * binaries and statistics into an Outcome before it frees the results. A test looks at the context
 * through a callback: the descriptor carries the Compile as its user pointer, and inspect() casts
 * it back. The pass observer verifies the module, so a pass that breaks the LIR fails whatever
 * test is running.
 */
#include "compiler/shader/api/tests/test_compile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

#include "compiler/shader/lir/printer.h"
#include "compiler/shader/lir/verifier.h"
#include "compiler/shader/passes/runner.h"
#include "compiler/shader/passes/simplify.h"

namespace quor::test {
namespace {

bool verify(const cmpbep_pass& pass, cmpbep_context& context) {
  const std::string fault = cmpbep_module_verify(context);
  EXPECT_EQ(fault, "") << "after " << pass.name;
  return fault.empty();
}

// Leaves the bitstream untouched. run() installs this only when the callback is set, as calling an
// empty std::function would throw.
bool inspect(cmpbep_context& context, cmpbe_bitstream&) {
  static_cast<const Compile*>(context.codegen_user)->inspect(context);
  return true;
}

}  // namespace

// `statement` brings its own semicolon, and vec4(x) must accept `type`: float and vec4 work, vec2
// does not. For a count of 2, the statement stands twice between the declaration of x and the
// output.
std::string repeated(int count, const std::string& type, const std::string& statement) {
  std::string source = "#version 310 es\nprecision highp float;\nuniform " + type +
                       " u;\nout vec4 o;\nvoid main() {\n  " + type + " x = u;\n";
  for (int index = 0; index < count; ++index) source += "  " + statement + "\n";
  return source + "  o = vec4(x);\n}\n";
}

// Values that are all held until the end: each is made from the one before, and they are summed from the last.
std::string held_values(int count) {
  std::string source =
      "#version 310 es\nprecision highp float;\nuniform float u;\nout vec4 o;\nvoid main() {\n  float x = u;\n";
  for (int index = 0; index < count; ++index) {
    const std::string name = "y" + std::to_string(index);
    source += "  float " + name + " = x * " + std::to_string(index) + ".5 + u;\n  x = x * 0.9 + " + name + " * 0.1;\n";
  }
  source += "  float t = 0.0;\n";
  // Going from last to first keeps y0 live longest: for a count of 3 the order is y2, y1, y0, so
  // all three are live when the sum starts.
  for (int index = count - 1; index >= 0; --index) source += "  t = t * 0.5 + y" + std::to_string(index) + ";\n";
  return source + "  o = vec4(t, x, 0.0, 1.0);\n}\n";
}

const Source kSampleVertex{CMPBE_SHADER_VERTEX, R"(#version 310 es
  struct Light { vec3 direction; mediump float power[2]; };
  uniform Scene { mat4 transform; Light light; };
  in vec4 position;
  out vec2 coordinate;
  const vec2 corners[3] = vec2[](vec2(0, 1), vec2(2, 3), vec2(4, 5));
  void main() {
    gl_Position = transform * position;
    coordinate = corners[gl_VertexID % 3] * light.power[1];
  })"};

const Source kSampleFragment{CMPBE_SHADER_FRAGMENT, R"(#version 310 es
  precision mediump float;
  uniform sampler2D image;
  uniform int taps;
  in highp vec2 coordinate;
  out vec4 color;
  vec4 tap(int i) { return texture(image, coordinate + dFdx(coordinate) * float(i)); }
  void main() {
    color = vec4(0);
    for (int i = 0; i < taps; ++i) color += tap(i);
    if (color.a < 0.5) discard;
  })"};

namespace {

// The bound must exceed every id in use; the highest is %12, in kCallingMain.
constexpr uint32_t kHeader[] = {0x07230203, 0x00010000, 0, 16, 0};  // Magic, version 1.0, generator, bound, schema.
// The first word of an instruction holds its length in words above its opcode: 0x0003000E is three
// words of opcode 14.
constexpr uint32_t kShader[] = {0x00020011, 1, 0x0003000E, 0, 1};   // OpCapability Shader; OpMemoryModel GLSL450.
// OpEntryPoint of %1 "main" with the execution model to come.
constexpr uint32_t kEntryPoint = 0x0005000F, kMain[] = {1, 0x6E69616D, 0};
constexpr uint32_t kGlCompute = 5, kFragment = 4, kVertex = 0;
// %2 = OpTypeVoid; %3 = OpTypeFunction %2.
constexpr uint32_t kVoidFunctionType[] = {0x00020013, 2, 0x00030021, 3, 2};
// %1 = OpFunction %2 None %3; %4 = OpLabel; OpReturn; OpFunctionEnd.
constexpr uint32_t kEmptyMain[] = {0x00050036, 2, 1, 0, 3, 0x000200F8, 4, 0x000100FD, 0x00010038};
constexpr uint32_t kLocalSize[] = {0x00060010, 1, 17, 4, 1, 1};  // OpExecutionMode %1 LocalSize 4 1 1
constexpr uint32_t kOriginUpperLeft[] = {0x00030010, 1, 7};      // OpExecutionMode %1 OriginUpperLeft
// %9 = OpTypeInt 32 1; %10 = OpTypeFunction %9 %9; %11 = OpConstant %9 7; main calls %5 with %11, and %5 returns
// its parameter.
constexpr uint32_t kCallingMain[] = {
    0x00040015, 9, 32, 1, 0x00040021, 10,         9,          9,  0x0004002B, 9, 11,         7,          0x00050036,
    2,          1, 0,  3, 0x000200F8, 4,          0x00050039, 9,  7,          5, 11,         0x000100FD, 0x00010038,
    0x00050036, 9, 5,  0, 10,         0x00030037, 9,          12, 0x000200F8, 6, 0x000200FE, 12,         0x00010038};

// Joins the parts in the order that SPIR-V demands: capability, memory model, entry point,
// execution modes, types, functions. `body` may begin with more types and constants, as
// kCallingMain does, since it directly follows the function type.
Source module(cmpbe_shader_kind kind, uint32_t model, std::span<const uint32_t> modes, std::span<const uint32_t> body) {
  std::vector<uint32_t> words(std::begin(kHeader), std::end(kHeader));
  words.insert(words.end(), std::begin(kShader), std::end(kShader));
  words.push_back(kEntryPoint);
  words.push_back(model);
  words.insert(words.end(), std::begin(kMain), std::end(kMain));
  words.insert(words.end(), modes.begin(), modes.end());
  words.insert(words.end(), std::begin(kVoidFunctionType), std::end(kVoidFunctionType));
  words.insert(words.end(), body.begin(), body.end());
  std::string bytes(words.size() * sizeof(uint32_t), '\0');
  // The words keep the host's byte order, which a reader can tell from the magic number.
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return {kind, bytes};
}

}  // namespace

// The order matters to the tests, which take the first module for its local size and for its final
// OpFunctionEnd.
const std::vector<Source> kSpirvModules = {
    module(CMPBE_SHADER_COMPUTE, kGlCompute, kLocalSize, kEmptyMain),
    module(CMPBE_SHADER_FRAGMENT, kFragment, kOriginUpperLeft, kEmptyMain),
    module(CMPBE_SHADER_VERTEX, kVertex, {}, kEmptyMain),
    module(CMPBE_SHADER_COMPUTE, kGlCompute, kLocalSize, kCallingMain),
};

std::vector<std::pair<std::string, Source>> spirv_shader_modules() {
  constexpr std::pair<std::string_view, cmpbe_shader_kind> kStages[] = {
      {".vert.spv", CMPBE_SHADER_VERTEX},          {".tesc.spv", CMPBE_SHADER_TESS_CONTROL},
      {".tese.spv", CMPBE_SHADER_TESS_EVALUATION}, {".geom.spv", CMPBE_SHADER_GEOMETRY},
      {".frag.spv", CMPBE_SHADER_FRAGMENT},        {".comp.spv", CMPBE_SHADER_COMPUTE}};
  std::vector<std::pair<std::string, Source>> modules;
  for (const auto& file : std::filesystem::directory_iterator(QUOR_SPIRV_MODULE_DIR)) {
    const std::string name = file.path().filename().string();
    const auto stage = std::ranges::find_if(kStages, [&](const auto& row) { return name.ends_with(row.first); });
    if (stage == std::end(kStages)) continue;
    std::ifstream in(file.path(), std::ios::binary);
    modules.push_back({name, {stage->second, std::string(std::istreambuf_iterator<char>(in), {})}});
  }
  // Directory iteration has no set order; sorting by name makes runs repeatable.
  std::ranges::sort(modules, {}, &std::pair<std::string, Source>::first);
  return modules;
}

Outcome run(const Compile& compile) {
  cmpbep_set_pass_observer(verify);
  cmpbep_simplify_nodes_walk_unchanged_functions(true);
  cmpbe_options options;
  cmpbe_v2_init_options(&options, compile.gpu_id, nullptr);
  for (auto [id, value] : compile.options) cmpbe_v2_set_option_value(&options, id, value);
  const cmpbep_backend_target target{.codegen = compile.inspect ? inspect : nullptr};
  cmpbe_compiler_desc desc = compile.desc;
  desc.codegen_user = const_cast<Compile*>(&compile);

  std::vector<const void*> bytes;
  std::vector<uint64_t> lengths;
  std::vector<cmpbe_shader_kind> kinds;
  // These are pointers into compile.sources, not copies, so the sources must outlive the call
  // below.
  for (const Source& source : compile.sources) {
    bytes.push_back(source.bytes.data());
    lengths.push_back(source.bytes.size());
    kinds.push_back(source.kind);
  }
  // Each shader points to the same target and options, which live on this stack until the call
  // returns.
  const std::vector<cmpbe_shader_desc> shaders(kinds.size(), {.target = &target, .options = &options});
  cmpbe_compile_result* results;
  Outcome outcome{cmpbe_v2_compile_multiple_shaders(&desc, kinds.size(), bytes.data(), lengths.data(), shaders.data(),
                                                    kinds.data(), compile.stages, compile.variants.size(),
                                                    compile.variants.data(), &results)};
  for (size_t i = 0; results && i < kinds.size(); ++i) {
    outcome.log += results[i].log ? results[i].log : "";
    // Added for each result, even one with no bytes, so that binaries[i] belongs to sources[i].
    // Statistics skip results without variant info, so their indices can differ.
    outcome.binaries.push_back(
        {kinds[i], std::string(std::string_view(static_cast<const char*>(results[i].binary), results[i].binary_size))});
    if (results[i].variant_info) {
      std::vector<cmpbep_entry_stats>& records = outcome.statistics.emplace_back();
      const size_t count = i < compile.statistics_records.size() ? compile.statistics_records[i] : 1;
      for (size_t record = 0; record < count; ++record) {
        // Records lie CMPBE_VARIANT_INFO_BYTES apart, whatever the size of the struct: record 2
        // starts at twice that many bytes.
        records.push_back(*reinterpret_cast<const cmpbep_entry_stats*>(
            static_cast<const uint8_t*>(results[i].variant_info) + record * CMPBE_VARIANT_INFO_BYTES));
      }
    }
  }
  // This comes last because the loop still reads the logs, binaries and records through the
  // results.
  cmpbe_v2_free_compilation_result(results);
  return outcome;
}

// Taken by value, since the callback replaces any that the caller set. The text is appended, so
// several shaders would print one after another.
std::string final_lir(Compile compile) {
  std::string text;
  compile.inspect = [&](cmpbep_context& context) { text += cmpbep_module_print(context); };
  const Outcome outcome = run(compile);
  EXPECT_EQ(outcome.result, CMPBE_OK) << outcome.log;
  return text;
}

}  // namespace quor::test
