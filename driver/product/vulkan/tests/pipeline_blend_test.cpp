#include "vulkan/src/resources/pipeline_blend.h"

#include <gtest/gtest.h>

#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

using gpu::BlendDescriptor;

// Colour blended by the source's alpha, alpha by the larger of the two and not written: only a shader blends it.
constexpr colour_target_state kAlphaByItsMaximum = {true,
                                                    VK_BLEND_FACTOR_SRC_ALPHA,
                                                    VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                                    VK_BLEND_OP_ADD,
                                                    VK_BLEND_FACTOR_ONE,
                                                    VK_BLEND_FACTOR_ZERO,
                                                    VK_BLEND_OP_MAX,
                                                    0x7};

class PipelineBlend : public ::testing::Test {
 protected:
  PipelineBlend() { pipeline_blend_init(blend, *device->context); }
  ~PipelineBlend() override { pipeline_blend_release(blend); }

  pipeline_blend_build_params params(uint8_t colour_count) {
    pipeline_blend_build_params out;
    out.colour_count = colour_count;
    for (unsigned t = 0; t < colour_count; ++t) out.target_formats[t] = format_id_of(VK_FORMAT_R8G8B8A8_UNORM);
    out.state = &state;
    return out;
  }

  test::OpenDevice device;
  pipeline_blend blend;
  captured_graphics_state state;
};

// Each colour target's state follows its attachment; one that does not blend writes the source as it is.
TEST_F(PipelineBlend, TargetsFollowTheirAttachments) {
  state.targets[0] = kAlphaByItsMaximum;
  ASSERT_EQ(pipeline_blend_build(blend, params(2)), Result::Ok);
  const cblend_state& first = blend.states[0];
  EXPECT_TRUE(first.blend_enabled);
  EXPECT_EQ(first.rgb.source, BlendFactor::SrcAlpha);
  EXPECT_EQ(first.rgb.destination, BlendFactor::OneMinusSrcAlpha);
  EXPECT_EQ(first.alpha.equation, BlendEquation::Max);
  EXPECT_EQ(first.write_mask, 0x7);
  // This one blends with a shader, which the block holds.
  EXPECT_EQ(blend.shader_targets, 0b1);
  EXPECT_TRUE(first.shader);

  const cblend_state& second = blend.states[1];
  EXPECT_FALSE(second.blend_enabled);
  EXPECT_EQ(second.rgb.source, BlendFactor::One);
  EXPECT_EQ(second.rgb.destination, BlendFactor::Zero);

  // Alpha added and every channel written blend by fixed function.
  state.targets[0].alpha_op = VK_BLEND_OP_ADD;
  state.targets[0].write_mask = 0xF;
  ASSERT_EQ(pipeline_blend_build(blend, params(2)), Result::Ok);
  EXPECT_EQ(blend.shader_targets, 0);
  EXPECT_EQ(blend.descriptors[0].get(BlendDescriptor::kWriteMask), 0xF);
  EXPECT_NE(blend.descriptors[0].get(BlendDescriptor::kMode), gpu::BlendMode::Off);

  std::array<BlendDescriptor, kMaxColourSlots> copied{};
  EXPECT_EQ(pipeline_blend_copy(blend, copied.data()), 2 * sizeof(BlendDescriptor));
  EXPECT_EQ(copied[1], blend.descriptors[1]);
}

// Connecting the fragment program builds a blend shader again for the registers in which the program leaves its
// colour, and gives the target's entry the shader, which the patch writes with the place to return to.
TEST_F(PipelineBlend, ConnectingAProgramGivesItsTargetsTheirBlendShaders) {
  state.targets[0] = kAlphaByItsMaximum;
  ASSERT_EQ(pipeline_blend_build(blend, params(2)), Result::Ok);
  ASSERT_TRUE(blend.states[0].shader);
  const uint64_t full = blend.states[0].shader->code.address;
  std::array<fragment_target_entry, kMaxColourSlots> targets{};
  targets[0].continuation = 0x2000'0048;
  ASSERT_EQ(pipeline_blend_connect(blend, targets.data()), Result::Ok);
  EXPECT_EQ(targets[0].blend_shader_address, full);
  EXPECT_EQ(targets[1].blend_shader_address, 0u);  // It blends by fixed function.

  targets[0].target_code = uint32_t(gpu::RegisterFormat::F16);
  ASSERT_EQ(pipeline_blend_connect(blend, targets.data()), Result::Ok);
  EXPECT_EQ(blend.states[0].output_type, gpu::RegisterFormat::F16);
  EXPECT_NE(targets[0].blend_shader_address, full);
  EXPECT_EQ(targets[0].blend_shader_address, blend.states[0].shader->code.address);
  patch_blend_descriptors(blend, targets.data());
  EXPECT_EQ(blend.descriptors[0].shader_address(), uint32_t(targets[0].blend_shader_address));
  EXPECT_EQ(blend.descriptors[0].return_address(), 0x2000'0048u);
}

// Constants that draws set are not baked in: the block records which targets read them.
TEST_F(PipelineBlend, DynamicConstantsAreLeftToDraws) {
  state.blend_constants = {0.5f, 0.5f, 0.5f, 0.5f};
  state.targets[1] = {true,
                      VK_BLEND_FACTOR_CONSTANT_COLOR,
                      VK_BLEND_FACTOR_ZERO,
                      VK_BLEND_OP_ADD,
                      VK_BLEND_FACTOR_ONE,
                      VK_BLEND_FACTOR_ZERO,
                      VK_BLEND_OP_ADD,
                      0xF};
  pipeline_blend_build_params dynamic = params(2);
  dynamic.dynamic_blend_constants = true;
  ASSERT_EQ(pipeline_blend_build(blend, dynamic), Result::Ok);
  EXPECT_EQ(blend.constant_targets, 0b10);
  EXPECT_EQ(blend.states[1].constant, (std::array<float, 4>{}));

  ASSERT_EQ(pipeline_blend_build(blend, params(2)), Result::Ok);
  EXPECT_EQ(blend.constant_targets, 0);
  EXPECT_EQ(blend.states[1].constant, state.blend_constants);
}

// A subpass without colour still has one target, and the render pass's other targets are copied behind it.
TEST_F(PipelineBlend, WithoutColourOneTargetRemains) {
  pipeline_blend_build_params none = params(0);
  none.extra_count = 2;
  ASSERT_EQ(pipeline_blend_build(blend, none), Result::Ok);
  std::array<BlendDescriptor, kMaxColourSlots> copied{};
  EXPECT_EQ(pipeline_blend_copy(blend, copied.data()), 3 * sizeof(BlendDescriptor));
}

// Shader descriptors take the blend shader's address and the continuation; the others the register format, unless
// raw; descriptors behind the targets that draws read stay as they are.
TEST(PatchBlendDescriptors, WritesTheFragmentProgramsValues) {
  using gpu::BlendDescriptor;
  using gpu::TileConversion;
  pipeline_blend blend;
  blend.colour_count = 3;
  blend.descriptors[0] = BlendDescriptor().set(BlendDescriptor::kMode, gpu::BlendMode::Shader);
  blend.descriptors[1] = BlendDescriptor::replace().set(BlendDescriptor::kConversion,
                                                        TileConversion::make(0x1234, gpu::RegisterFormat::F32).bits);
  blend.descriptors[2] = BlendDescriptor::replace().set(BlendDescriptor::kConversion, TileConversion::raw128().bits);
  blend.descriptors[3] = BlendDescriptor().set(BlendDescriptor::kMode, gpu::BlendMode::Shader);
  std::array<fragment_target_entry, kMaxColourSlots> targets{};
  targets[0] = {0x1'0000'1230, 0x47, 0};
  targets[1] = {0, 0, 0xA};
  targets[2] = {0, 0, 0x1};
  targets[3] = {0x40, 0x80, 0};
  const BlendDescriptor raw = blend.descriptors[2];
  const BlendDescriptor untouched = blend.descriptors[3];

  patch_blend_descriptors(blend, targets.data());
  EXPECT_EQ(blend.descriptors[0].shader_address(), 0x1230u);  // Address bits from 32 up are dropped.
  EXPECT_EQ(blend.descriptors[0].return_address(), 0x40u);
  EXPECT_EQ(blend.descriptors[1].conversion().get(TileConversion::kRegisterFormat), gpu::RegisterFormat(0xA & 7));
  EXPECT_EQ(blend.descriptors[1].conversion().get(TileConversion::kFormat), 0x1234u);
  EXPECT_EQ(blend.descriptors[2], raw);
  EXPECT_EQ(blend.descriptors[3], untouched);

  // Without colour targets the first descriptor is still patched; without a fragment program none is.
  pipeline_blend empty;
  empty.descriptors[0] = BlendDescriptor().set(BlendDescriptor::kMode, gpu::BlendMode::Shader);
  patch_blend_descriptors(empty, nullptr);
  EXPECT_EQ(empty.descriptors[0].shader_address(), 0u);
  patch_blend_descriptors(empty, targets.data());
  EXPECT_EQ(empty.descriptors[0].shader_address(), 0x1230u);
}

// An internal program's renderer state takes the blend hints, and a half register allocation only when the blend
// shaders fit it.
TEST_F(PipelineBlend, InternalProgramsTakeTheBlendHints) {
  using gpu::RendererState;
  ASSERT_EQ(pipeline_blend_build(blend, params(1)), Result::Ok);
  RendererState renderer;
  renderer.set(RendererState::kRegisterAllocation, gpu::RegisterAllocation::Half32);
  renderer.set(RendererState::kAlphaToCoverage, true);
  program_state_apply_blend(blend, renderer);
  EXPECT_EQ(renderer.get(RendererState::kOpaqueWhenAlphaIsOne), blend.analysis.targets.one_alpha_writes);
  EXPECT_EQ(renderer.get(RendererState::kNoEffectWhenAlphaIsZero), blend.analysis.targets.zero_alpha_keeps);
  EXPECT_TRUE(renderer.get(RendererState::kAlphaToCoverage));
  EXPECT_EQ(renderer.get(RendererState::kRegisterAllocation), gpu::RegisterAllocation::Half32);

  blend.register_demand = 48;
  program_state_apply_blend(blend, renderer);
  EXPECT_EQ(renderer.get(RendererState::kRegisterAllocation), gpu::RegisterAllocation::All64);

  pipeline_blend unused;
  RendererState untouched;
  untouched.set(RendererState::kRegisterAllocation, gpu::RegisterAllocation::Half32);
  const RendererState before = untouched;
  unused.register_demand = 48;
  program_state_apply_blend(unused, untouched);
  EXPECT_EQ(untouched, before);
}

TEST(PipelineBlendCodes, ApiValuesMapToTheLibrarys) {
  EXPECT_EQ(blend_factor_of(VK_BLEND_FACTOR_SRC_ALPHA_SATURATE), BlendFactor::SrcAlphaSaturate);
  EXPECT_EQ(blend_factor_of(VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA), BlendFactor::OneMinusConstantAlpha);
  EXPECT_EQ(blend_factor_of(VK_BLEND_FACTOR_SRC1_COLOR), BlendFactor::Zero);
  EXPECT_EQ(blend_equation_of(VK_BLEND_OP_REVERSE_SUBTRACT), BlendEquation::ReverseSubtract);
  EXPECT_EQ(blend_equation_of(20), BlendEquation::Add);
  EXPECT_EQ(logic_op_of(VK_LOGIC_OP_NAND), LogicOp::Nand);
  EXPECT_EQ(logic_op_of(16), LogicOp::Copy);
}

}  // namespace
}  // namespace quor::vulkan
