// The variants that a program's stages get: an application's use what pilots compute, the driver's own do not, and both
// have the position and attribute parts of the vertex stage.
#include <gmock/gmock.h>

#include <cstring>
#include <memory>

#include "cctx/tests/test_context.h"
#include "compiler/codegen/passes.h"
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
// The factor made from `tint` depends on uniforms alone, which gives this stage work for a pilot
// too. All three varyings are read, so the vertex stage has to keep producing them.
constexpr std::string_view kFragmentShader = R"(#version 300 es
  precision highp float;
  uniform vec4 tint;
  uniform float expected;
  in vec3 lit;
  in vec2 coordinate;
  in vec4 far;
  out vec4 color;
  void main() { color = vec4(lit, 1) * dot(tint, tint.wzyx) * sqrt(tint.w) + far * coordinate.x - expected; })";

// Builds one pair of shaders in two ways: step by step as an application does, through the helpers
// here, or in one call as the driver does for its own programs. The tests then compare the
// variants that come out.
class VariantsTest : public testing::Test {
 protected:
  // As glCompileShader makes them.
  gles_program_stages_ptr compile_application_stages() {
    gles_program_stages_ptr stages = gles_program_stages_create(*context_);
    for (auto [stage, source] : {std::pair(Vertex, kVertexShader), std::pair(Fragment, kFragmentShader)}) {
      RefPtr<gles_shader_object> shader = gles_shader_object_create(*context_, stage, true, true);
      const char* text = source.data();
      const int32_t length = source.size();
      // The length goes along with the pointer, so the text is not measured by a terminator.
      gles_shader_object_set_source(*shader, std::span(&text, 1), &length);
      // The result tells whether the call worked and the status whether the source compiled, so
      // both are checked.
      EXPECT_EQ(gles_shader_compile(*context_, *shader, nullptr), Result::Ok);
      EXPECT_TRUE(shader->compile_status) << shader->log;
      gles_program_stages_set(*stages, std::move(shader));
    }
    return stages;
  }

  // As glLinkProgram makes it.
  RefPtr<gles_linked_program> link_application_program() {
    gles_program_stages_ptr stages = compile_application_stages();
    RefPtr<gles_linked_program> program;
    // ASSERT cannot be used in a function that returns a value. After a failed link the caller may
    // get a null program, which is why each test asserts on it before use.
    EXPECT_EQ(gles_program_stages_link(*context_, *stages, program, nullptr), Result::Ok);
    return program;
  }

  // Of the variants that are not pilots themselves.
  static std::vector<Flags<ShaderVariant>> variants_of(const gles_linked_program& program, ProgramStage stage) {
    std::vector<Flags<ShaderVariant>> variants;
    for (const gles_variant_info& variant : program.stages[stage]->variants) {
      // Two flags are called Pilot. The one in the header's flags marks a pilot itself; the one
      // among the variant flags marks a shader that uses a pilot's results.
      if (!variant.flags.has(gpu::ShaderFlag::Pilot)) variants.push_back(variant.variant);
    }
    return variants;
  }

  static bool has(const std::vector<Flags<ShaderVariant>>& variants, Flags<ShaderVariant> wanted) {
    // Compares whole flag sets, so Pilot | PositionShader does not count as Pilot, and a variant
    // built twice fails as a missing one does.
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
  // The stage's pilot item; it is null where the stage has none.
  EXPECT_TRUE(program->stages[Vertex]->extended);
}

TEST_F(VariantsTest, TheDriversOwnProgramsGetThePositionAndAttributePartsWithoutPilots) {
  const RefPtr<gles_linked_program> program =
      gles_internal_program_build(*context_, {{Vertex, kVertexShader}, {Fragment, kFragmentShader}});
  ASSERT_TRUE(program);
  const auto vertex = variants_of(*program, Vertex);
  EXPECT_TRUE(has(vertex, ShaderVariant::Normal));
  EXPECT_TRUE(has(vertex, ShaderVariant::PositionShader));
  EXPECT_TRUE(has(vertex, ShaderVariant::AttributeShader));
  // `variants_of` leaves pilots out, so a pilot built for nothing would show only in `extended`.
  for (ProgramStage stage : {Vertex, Fragment}) {
    EXPECT_FALSE(program->stages[stage]->extended);
    for (Flags<ShaderVariant> variant : variants_of(*program, stage)) EXPECT_FALSE(variant.has(ShaderVariant::Pilot));
  }
}

// The code is generated when the program links, so a failure there fails the link, with the code generator's reason in
// the program's log. Here every run fails for a file that cannot be written.
TEST_F(VariantsTest, AProgramWhoseCodeCannotBeGeneratedFailsToLinkAndSaysWhy) {
  // Compiled before the option is set, so that the failure can only come from the link.
  gles_program_stages_ptr stages = compile_application_stages();
  ASSERT_TRUE(setCodeGenOption("b", "/nonexistent/folder/code"));
  RefPtr<gles_linked_program> program;
  const Result linked = gles_program_stages_link(*context_, *stages, program, nullptr);
  // The option is set by a call that takes no context, so it would outlast this test. It is
  // changed again straight after the link, before the outcome is checked.
  ASSERT_TRUE(setCodeGenOption("b", ""));
  EXPECT_NE(linked, Result::Ok);
  EXPECT_FALSE(program);
  // There is no program to ask, so the reason is read from the log of the stages that were to be
  // linked.
  EXPECT_THAT(gles_program_log_text(stages->log),
              testing::HasSubstr("Cannot write the raw binary to /nonexistent/folder/code"));
}

// The item of the variant with exactly these flags, which is not a pilot itself.
const gles_variant_item& item_with(const gles_stage_record& record, Flags<ShaderVariant> wanted) {
  auto found = std::ranges::find_if(record.items, [&](const gles_variant_item& item) {
    return item.info->variant == wanted && !item.info->flags.has(gpu::ShaderFlag::Pilot);
  });
  EXPECT_NE(found, record.items.end());
  // Refers into the record, so it must not be used after the program that owns the record is gone.
  return *found;
}

TEST_F(VariantsTest, ThePartsOfAVertexShaderRunInTwoShareOneDescriptorInGpuMemory) {
  const RefPtr<gles_linked_program> program =
      gles_internal_program_build(*context_, {{Vertex, kVertexShader}, {Fragment, kFragmentShader}});
  ASSERT_TRUE(program);
  const gles_stage_record& vertex = *program->stages[Vertex];
  const gles_variant_item& plain = item_with(vertex, ShaderVariant::Normal);
  const gles_variant_item& position = item_with(vertex, ShaderVariant::PositionShader);
  const gles_variant_item& attribute = item_with(vertex, ShaderVariant::AttributeShader);
  EXPECT_EQ(position.slot, attribute.slot);
  EXPECT_NE(plain.slot, position.slot);
  // Three variants in two slots: one for the plain variant, one for the position and attribute
  // pair. The driver's own program is used here because it has no pilot, whose descriptor would
  // need a slot as well.
  EXPECT_EQ(vertex.slots.size(), 2u);
  EXPECT_EQ(position.info->attribute_part, attribute.info);
  const gpu::RendererState& shared = position.slot->descriptor;
  // The pair's descriptor names both pieces of code, the position part as the main shader and the
  // attribute part as the secondary one. A variant that runs alone has 0 for the secondary
  // address.
  EXPECT_EQ(shared.get(gpu::RendererState::kShader), position.info->code.address);
  EXPECT_EQ(shared.get(gpu::RendererState::kSecondaryShader), attribute.info->code.address);
  EXPECT_EQ(plain.slot->descriptor.get(gpu::RendererState::kSecondaryShader), 0u);
  for (const gles_descriptor_slot& slot : vertex.slots) {
    EXPECT_TRUE(slot.memory);
    // The descriptor exists twice, in the host's record and in GPU memory. A field changed on the
    // host after the copy was made would show up as a difference here.
    EXPECT_EQ(std::memcmp(slot.memory.cpu(), &slot.descriptor, sizeof slot.descriptor), 0);
  }
  // The fragment descriptor is the template of each draw's.
  for (const gles_descriptor_slot& slot : program->stages[Fragment]->slots) EXPECT_FALSE(slot.memory);
  // An empty request requires and allows no variant flags, and gets the plain variant, which the
  // sort order puts at the front. The comparison is of addresses, so it must be the record's own
  // item and not an equal one.
  EXPECT_EQ(&vertex.items.front(), gles_stage_select_variant(vertex, {}));
}

TEST_F(VariantsTest, APilotHasADescriptorInGpuMemoryInEveryStageAndComesAfterThePlainVariant) {
  const RefPtr<gles_linked_program> program = link_application_program();
  ASSERT_TRUE(program);
  for (ProgramStage stage : {Vertex, Fragment}) {
    const gles_stage_record& record = *program->stages[stage];
    const gles_variant_item& uses_pilot = item_with(record, ShaderVariant::Pilot);
    // The next lines follow this pointer to the pilot's item, and from there to its info and slot,
    // so the test stops here if it is null.
    ASSERT_TRUE(uses_pilot.info->pilot);
    EXPECT_TRUE(uses_pilot.info->pilot->info->flags.has(gpu::ShaderFlag::Pilot));
    EXPECT_TRUE(uses_pilot.info->pilot->slot->memory);
    EXPECT_EQ(record.extended, uses_pilot.info->pilot);
    // The request is empty, yet the answer carries the Pilot variant flag: using a pilot does not
    // have to be asked for or allowed.
    EXPECT_EQ(gles_stage_select_variant(record, {}), &uses_pilot);
    EXPECT_TRUE(std::ranges::is_sorted(record.items, gles_variant_item_compare));
  }
}

TEST(VariantStageFlagsTest, EachStageHasItsOwnBitsForAVariant) {
  using enum VariantStageFlag;
  struct Case {
    Flags<ShaderVariant> variant;
    Flags<gpu::ShaderFlag> header;
    ProgramStage stage;
    Flags<VariantStageFlag> expected;
  };
  // The same Pilot flag gives a different bit in each of three stages, and PositionShader | Epta
  // in the vertex stage gives 0x100 | 0x20 = 0x120. A flag without a bit in the stage is dropped
  // silently, so NoLod on a vertex shader gives an empty word.
  const Case kCases[] = {
      {ShaderVariant::Pilot, {}, Compute, ComputePilot},
      {ShaderVariant::Pilot, {}, Vertex, VertexPilot},
      {ShaderVariant::Pilot, {}, Fragment, FragmentPilot},
      {ShaderVariant::PositionShader | ShaderVariant::Epta, {}, Vertex, VertexPosition | VertexEpta},
      {ShaderVariant::AttributeShader, {}, TessEvaluation, EvaluationAttribute},
      {ShaderVariant::PositionShader, {}, TessEvaluation, EvaluationPosition},
      {ShaderVariant::NoIndexBuffer, {}, TessControl, ControlNoIndexBuffer},
      {ShaderVariant::GeometryCount, {}, Geometry, GeometryCount},
      {ShaderVariant::NoLod | ShaderVariant::NoAtest, {}, Fragment, FragmentNoLod | FragmentNoAtest},
      {{}, gpu::ShaderFlag::BlendsItself, Fragment, FragmentBlendsItself},
      // Flags that a stage has no bit for.
      {ShaderVariant::NoLod | ShaderVariant::FastExternalSamplerTransform, {}, Vertex, {}},
      {ShaderVariant::Epta, gpu::ShaderFlag::BlendsItself, Geometry, {}},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(gles_variant_stage_flags(c.variant, c.header, c.stage), c.expected) << c.variant.bits();
}

TEST(VariantItemCompareTest, PlainFirstThenTheOneThatOnlyUsesAPilotThenByTargetsAndPlace) {
  auto info = [](Flags<VariantStageFlag> stage_flags, uint8_t rt_num, bool is_pilot = false) {
    // Held by pointer because the info cannot be copied, and because the items below keep its
    // address. Just the fields that the order depends on are filled in.
    auto made = std::make_unique<gles_variant_info>();
    made->stage_flags = stage_flags;
    made->rt_num = rt_num;
    made->flags.set(gpu::ShaderFlag::Pilot, is_pilot);
    return made;
  };
  const auto plain = info({}, 1), pilot_shader = info({}, 0, true),
             uses_pilot = info(VariantStageFlag::FragmentPilot, 1), no_lod = info(VariantStageFlag::FragmentNoLod, 1),
             fewer_targets = info(VariantStageFlag::FragmentNoLod, 0);
  // The last member is the place in the stage's list, and the items start out of order: the plain
  // variant comes last and a pilot first.
  std::vector<gles_variant_item> items = {
      {pilot_shader.get(), nullptr, 0},  {no_lod.get(), nullptr, 1}, {uses_pilot.get(), nullptr, 2},
      {fewer_targets.get(), nullptr, 3}, {plain.get(), nullptr, 4},
  };
  std::ranges::sort(items, gles_variant_item_compare);
  std::vector<uint32_t> order;
  for (const gles_variant_item& item : items) order.push_back(item.index);
  // Plain (4) and the pilot's user (2) lead. The rest go by target mask and then by place: 0 and 3
  // write no targets, 1 has mask 1. The pilot has no stage flags either, but its header flag keeps
  // it from passing for the plain variant.
  EXPECT_THAT(order, testing::ElementsAre(4, 2, 0, 3, 1));
}

}  // namespace
}  // namespace quor
