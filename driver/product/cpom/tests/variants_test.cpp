// The variants that a program's stages get: an application's use what pilots compute, the driver's own do not, and both
// have the position and attribute parts of the vertex stage.
#include <gmock/gmock.h>

#include "cctx/tests/test_context.h"
#include "cpom/device.h"
#include "cpom/linked_program.h"
#include "cpom/program_stages.h"
#include "cpom/shader_object.h"

namespace quor {
namespace {

using gpu::ShaderVariant;
using enum ProgramStage;

// Uniforms that only a pilot needs to combine, and enough varyings for the positions to be worth shading apart.
constexpr std::string_view kVertexShader = R"(#version 300 es
  uniform mat4 model, view;
  uniform vec4 light;
  in vec4 at;
  in vec3 normal;
  in vec2 uv;
  out vec3 lit;
  out vec2 coordinate;
  out vec4 far;
  void main() {
    mat4 both = view * model;
    gl_Position = both * at;
    lit = normal * dot(normalize(light.xyz), vec3(sqrt(light.w)));
    coordinate = uv * 2.0 + normal.xy;
    far = both * vec4(normal, 0) + at.wzyx;
  })";
constexpr std::string_view kFragmentShader = R"(#version 300 es
  precision highp float;
  uniform vec4 tint;
  uniform float expected;
  in vec3 lit;
  in vec2 coordinate;
  in vec4 far;
  out vec4 color;
  void main() { color = vec4(lit, 1) * dot(tint, tint.wzyx) * sqrt(tint.w) + far * coordinate.x - expected; })";

class VariantsTest : public testing::Test {
 protected:
  // As glCompileShader and glLinkProgram make it.
  RefPtr<gles_linked_program> link_application_program() {
    gles_program_stages_ptr stages = gles_program_stages_create(*context_);
    for (auto [stage, source] : {std::pair(Vertex, kVertexShader), std::pair(Fragment, kFragmentShader)}) {
      RefPtr<gles_shader_object> shader = gles_shader_object_create(*context_, stage, true, true);
      const char* text = source.data();
      const int32_t length = source.size();
      gles_shader_object_set_source(*shader, std::span(&text, 1), &length);
      EXPECT_EQ(gles_shader_compile(*shader, nullptr), Result::Ok);
      EXPECT_TRUE(shader->compile_status) << shader->log;
      gles_program_stages_set(*stages, std::move(shader));
    }
    RefPtr<gles_linked_program> program;
    EXPECT_EQ(gles_program_stages_link(*context_, *stages, program, nullptr), Result::Ok);
    return program;
  }

  // Of the variants that are not pilots themselves.
  static std::vector<Flags<ShaderVariant>> variants_of(const gles_linked_program& program, ProgramStage stage) {
    std::vector<Flags<ShaderVariant>> variants;
    for (const gles_variant_info& variant : program.stages[stage]->variants) {
      if (!variant.flags.has(gpu::ShaderFlag::Pilot)) variants.push_back(variant.variant);
    }
    return variants;
  }

  static bool has(const std::vector<Flags<ShaderVariant>>& variants, Flags<ShaderVariant> wanted) {
    return std::ranges::count(variants, wanted) == 1;
  }

  TestContext context_{{gles_program_device_init, gles_program_device_term}};
};

TEST_F(VariantsTest, ApplicationShadersAskForThePilotsResultsInEveryVariantOfTheirStage) {
  const RefPtr<gles_linked_program> program = link_application_program();
  ASSERT_TRUE(program);
  const auto vertex = variants_of(*program, Vertex);
  EXPECT_TRUE(has(vertex, ShaderVariant::Pilot));
  EXPECT_TRUE(has(vertex, ShaderVariant::Pilot | ShaderVariant::PositionShader));
  EXPECT_TRUE(has(vertex, ShaderVariant::Pilot | ShaderVariant::AttributeShader));
  EXPECT_TRUE(has(variants_of(*program, Fragment), ShaderVariant::Pilot));
  EXPECT_TRUE(program->stages[Vertex]->has_pilot);
}

TEST_F(VariantsTest, TheDriversOwnProgramsGetThePositionAndAttributePartsWithoutPilots) {
  const RefPtr<gles_linked_program> program =
      gles_internal_program_build(*context_, {{Vertex, kVertexShader}, {Fragment, kFragmentShader}});
  ASSERT_TRUE(program);
  const auto vertex = variants_of(*program, Vertex);
  EXPECT_TRUE(has(vertex, ShaderVariant::Normal));
  EXPECT_TRUE(has(vertex, ShaderVariant::PositionShader));
  EXPECT_TRUE(has(vertex, ShaderVariant::AttributeShader));
  for (ProgramStage stage : {Vertex, Fragment}) {
    EXPECT_FALSE(program->stages[stage]->has_pilot);
    for (Flags<ShaderVariant> variant : variants_of(*program, stage)) EXPECT_FALSE(variant.has(ShaderVariant::Pilot));
  }
}

}  // namespace
}  // namespace quor
