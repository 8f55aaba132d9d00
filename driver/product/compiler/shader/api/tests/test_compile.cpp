#include "compiler/shader/api/tests/test_compile.h"

#include <gtest/gtest.h>

#include "compiler/shader/lir/printer.h"
#include "compiler/shader/lir/verifier.h"
#include "compiler/shader/passes/runner.h"

namespace quor::test {
namespace {

bool verify(const cmpbep_pass& pass, cmpbep_context& context) {
  const std::string fault = cmpbep_module_verify(context);
  EXPECT_EQ(fault, "") << "after " << pass.name;
  return fault.empty();
}

bool inspect(cmpbep_context& context, cmpbe_bitstream&) {
  static_cast<const Compile*>(context.codegen_user)->inspect(context);
  return true;
}

}  // namespace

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

Outcome run(const Compile& compile) {
  cmpbep_set_pass_observer(verify);
  cmpbe_options options;
  cmpbe_v2_init_options(&options, compile.gpu_id, nullptr);
  for (auto [id, value] : compile.options) cmpbe_v2_set_option_value(&options, id, value);
  const cmpbep_backend_target target{.codegen = compile.inspect ? inspect : nullptr};
  cmpbe_compiler_desc desc = compile.desc;
  desc.codegen_user = const_cast<Compile*>(&compile);

  std::vector<const void*> bytes;
  std::vector<uint64_t> lengths;
  std::vector<cmpbe_shader_kind> kinds;
  for (const Source& source : compile.sources) {
    bytes.push_back(source.bytes.data());
    lengths.push_back(source.bytes.size());
    kinds.push_back(source.kind);
  }
  const std::vector<cmpbe_shader_desc> shaders(kinds.size(), {.target = &target, .options = &options});
  cmpbe_compile_result* results;
  Outcome outcome{cmpbe_v2_compile_multiple_shaders(&desc, kinds.size(), bytes.data(), lengths.data(), shaders.data(),
                                                    kinds.data(), compile.stages, compile.variants.size(),
                                                    compile.variants.data(), &results)};
  for (size_t i = 0; results && i < kinds.size(); ++i) {
    outcome.log += results[i].log ? results[i].log : "";
    outcome.binaries.push_back(
        {kinds[i], std::string(std::string_view(static_cast<const char*>(results[i].binary), results[i].binary_size))});
    if (results[i].variant_info) {
      std::vector<cmpbep_entry_stats>& records = outcome.statistics.emplace_back();
      const size_t count = i < compile.statistics_records.size() ? compile.statistics_records[i] : 1;
      for (size_t record = 0; record < count; ++record) {
        records.push_back(*reinterpret_cast<const cmpbep_entry_stats*>(
            static_cast<const uint8_t*>(results[i].variant_info) + record * CMPBE_VARIANT_INFO_BYTES));
      }
    }
  }
  cmpbe_v2_free_compilation_result(results);
  return outcome;
}

std::string final_lir(Compile compile) {
  std::string text;
  compile.inspect = [&](cmpbep_context& context) { text += cmpbep_module_print(context); };
  const Outcome outcome = run(compile);
  EXPECT_EQ(outcome.result, CMPBE_OK) << outcome.log;
  return text;
}

}  // namespace quor::test
