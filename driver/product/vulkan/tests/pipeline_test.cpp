/*
 * Checks pipeline creation and state capture with a fake compiler. The program build refuses the
 * fake's binaries, so a creation that gets through its compile still fails and yields no pipeline;
 * what was compiled is read from the fake's static record, which SetUp resets, and from the
 * cache's entry count. The state capture needs no compiler: it turns a Vulkan create info into the
 * driver's encodings, which its test reads field by field. The fixture's objects come from an
 * allocator that counts what is live, and TearDown expects that count to end at zero.
 */
#include "vulkan/src/resources/pipeline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qbs2/qbs2.h"
#include "vulkan/src/resources/shader_module.h"
#include "vulkan/src/result.h"
#include "vulkan/tests/failing_allocator.h"
#include "vulkan/tests/fake_compiler.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

using test::FakeCompiler;

// The header of a SPIR-V module with no instructions after it: magic number, version 1.0,
// generator 0, an id bound of 8 and the reserved 0. These 20 bytes are what the compute test finds
// again in the fake compiler's record.
constexpr uint32_t kCode[] = {0x07230203, 0x00010000, 0, 8, 0};

class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeCompiler::reset();
    callbacks = callbacks_or(memory.callbacks(), VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, {});
    ASSERT_EQ(pipeline_layout_create(callbacks, {}, false, layout), VK_SUCCESS);
    VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    module_info.codeSize = sizeof(kCode);
    module_info.pCode = kCode;
    ASSERT_EQ(shader_module_create(callbacks, module_info, module), VK_SUCCESS);
    ASSERT_EQ(pipeline_cache::create(callbacks, {}, {}, cache), VK_SUCCESS);
    creation.object_callbacks = creation.command_callbacks = callbacks;
    creation.context = device->context;
    creation.device = &*device;
    creation.compile = FakeCompiler::compile;
  }
  void TearDown() override {
    pipeline_cache::destroy(cache);
    shader_module_destroy(module);
    pipeline_layout_release(layout);
    // Read after SetUp's own objects are released, so that whatever is still live was left behind
    // by a creation in the test body.
    EXPECT_EQ(memory.live(), 0u);
  }

  VkPipelineShaderStageCreateInfo stage(VkShaderStageFlagBits bit) const {
    VkPipelineShaderStageCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    info.stage = bit;
    info.module = to_handle<VkShaderModule>(module);
    info.pName = "main";
    return info;
  }

  test::OpenDevice device;
  test::FailingAllocator memory;
  allocation_callbacks callbacks;
  pipeline_layout* layout = nullptr;
  shader_module* module = nullptr;
  pipeline_cache* cache = nullptr;
  pipeline_creation creation;
};

// The fake compiler's binaries hold no stage block, which the program build refuses.
constexpr VkResult kNoStageBlock = VK_ERROR_INITIALIZATION_FAILED;

// Creation compiles and caches the stage. A blob that the cache serves but that builds no program is a miss: the stage
// is compiled again into the same entry. What the compile is asked for is part of the key.
TEST_F(Pipeline, AComputePipelineCompilesItsStageThroughItsCache) {
  VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  info.stage = stage(VK_SHADER_STAGE_COMPUTE_BIT);
  info.layout = to_handle<VkPipelineLayout>(layout);
  creation.cache = cache;
  // A pointer that is not null, so that the check below shows a failed creation writing null and
  // not just leaving the variable alone.
  pipeline* created = reinterpret_cast<pipeline*>(1);
  EXPECT_EQ(compute_pipeline_create(creation, info, created), kNoStageBlock);
  EXPECT_EQ(created, nullptr);
  // One compile although the program build failed: a blob fresh from the compiler is not compiled
  // a second time.
  EXPECT_EQ(FakeCompiler::calls, 1);
  EXPECT_EQ(FakeCompiler::kinds, std::vector{CMPBE_SHADER_COMPUTE});
  EXPECT_EQ(FakeCompiler::sources[0], std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(kCode),
                                                           reinterpret_cast<const uint8_t*>(kCode) + sizeof(kCode)));
  EXPECT_EQ(cache->entry_count(), 1u);
  // The same key finds the entry of the first creation, whose blob builds no program, so the
  // compiler runs again: two calls, still one entry.
  EXPECT_EQ(compute_pipeline_create(creation, info, created), kNoStageBlock);
  EXPECT_EQ(FakeCompiler::calls, 2);
  EXPECT_EQ(cache->entry_count(), 1u);

  // Dispatch base changes the compile, so it has an entry of its own.
  info.flags = VK_PIPELINE_CREATE_DISPATCH_BASE_BIT;
  EXPECT_EQ(compute_pipeline_create(creation, info, created), kNoStageBlock);
  EXPECT_EQ(FakeCompiler::calls, 3);
  EXPECT_EQ(cache->entry_count(), 2u);
}

// A graphics create info whose pointers lead to members of the same object. A test changes a
// member in place and `info` sees it, but a copy of the struct would still point into the
// original. No dynamic state is given, so the viewport, the scissor and the other states are taken
// from the structures here.
struct Graphics {
  Graphics() {
    info.stageCount = 1;
    info.pStages = &vertex;
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.pViewportState = &viewport_state;
    vertex_input.vertexAttributeDescriptionCount = 2;
    vertex_input.pVertexAttributeDescriptions = attributes;
    vertex_input.vertexBindingDescriptionCount = 2;
    vertex_input.pVertexBindingDescriptions = bindings;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    raster.lineWidth = 4;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
    multisample.sampleShadingEnable = VK_TRUE;
    depth.depthTestEnable = VK_TRUE;
    depth.depthCompareOp = VK_COMPARE_OP_LESS;
    depth.front.passOp = VK_STENCIL_OP_INCREMENT_AND_CLAMP;
    blend.attachmentCount = 2;
    blend.pAttachments = targets;
    // The write mask has more bits than a colour has components; the capture keeps the low four,
    // so 0xFF becomes 0xF.
    targets[0] = {VK_TRUE,
                  VK_BLEND_FACTOR_SRC_ALPHA,
                  VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                  VK_BLEND_OP_ADD,
                  VK_BLEND_FACTOR_SRC1_ALPHA,
                  VK_BLEND_FACTOR_ZERO,
                  VK_BLEND_OP_MAX,
                  0xFF};
    targets[1] = targets[0];
    viewport_state.viewportCount = viewport_state.scissorCount = 1;
    viewport_state.pViewports = &viewport;
    viewport_state.pScissors = &scissor;
    subpass.info.has_depth_stencil = subpass.info.has_colour = true;
    subpass.info.colour_count = 2;
    // Colour attachment 0 goes to slot 1 and attachment 1 to none, so the captured blending is at
    // targets[1], and targets[0] stays disabled although both attachments enable blending.
    subpass.info.colour_slots = {1, kUnusedSlot};
    subpass.info.slot_count = 2;
    subpass.info.target_formats[1] = format_id_of(VK_FORMAT_R8G8B8A8_UNORM);
  }

  // pStages points here, so a test that creates a pipeline assigns this first.
  VkPipelineShaderStageCreateInfo vertex;
  // Listed as location 3, then location 1. The capture orders them by location, so this first one
  // ends up at index 1.
  VkVertexInputAttributeDescription attributes[2] = {{3, 1, VK_FORMAT_R32G32_SFLOAT, 8},
                                                     {1, 0, VK_FORMAT_R8G8B8A8_UNORM, 0}};
  VkVertexInputBindingDescription bindings[2] = {{0, 16, VK_VERTEX_INPUT_RATE_VERTEX},
                                                 {1, 8, VK_VERTEX_INPUT_RATE_INSTANCE}};
  VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  VkPipelineColorBlendAttachmentState targets[2];
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  VkViewport viewport{1, 2, 3, 4, 0, 1};
  VkRect2D scissor{{5, 6}, {7, 8}};
  VkPipelineViewportStateCreateInfo viewport_state{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  pipeline_subpass subpass;
};

TEST_F(Pipeline, GraphicsStateIsCapturedInTheDriversEncodings) {
  Graphics graphics;
  captured_graphics_state state = capture_graphics_state(graphics.info, graphics.subpass.info);
  // The driver numbers topologies its own way: a triangle list is 3 in Vulkan and 4 here. The
  // stencil operation below likewise goes from 3 to 6, while the depth comparison keeps Vulkan's
  // value.
  EXPECT_EQ(state.topology, 4);
  EXPECT_EQ(state.front.pass, 6);
  EXPECT_EQ(state.depth_compare, VK_COMPARE_OP_LESS);
  ASSERT_EQ(state.vertex_input.attribute_count, 2u);
  EXPECT_EQ(state.vertex_input.attributes[0].location, 1u);
  EXPECT_EQ(state.vertex_input.attributes[1].location, 3u);
  EXPECT_EQ(state.vertex_input.attributes[1].format, format_id_of(VK_FORMAT_R32G32_SFLOAT));
  EXPECT_EQ(state.vertex_input.bindings[1].input_rate, 1);
  EXPECT_TRUE(state.multisample);
  EXPECT_TRUE(state.sample_shading);
  EXPECT_EQ(state.viewport.width, 3.0f);
  EXPECT_EQ(state.scissor.offset.y, 6);
  // The first attachment writes render target 1; the second writes none.
  EXPECT_TRUE(state.targets[1].blend_enable);
  // Vulkan's 17 for this factor becomes 15 in the driver's numbering.
  EXPECT_EQ(state.targets[1].source_alpha, 15);  // A dual-source factor.
  EXPECT_EQ(state.targets[1].write_mask, 0xF);
  EXPECT_FALSE(state.targets[0].blend_enable);

  // Bresenham lines turn multisampling off; the line width is never read.
  VkPipelineRasterizationLineStateCreateInfoEXT line{
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT};
  line.lineRasterizationMode = VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT;
  // The chain holds only the address of `line`, which must therefore outlive both captures that
  // follow.
  graphics.raster.pNext = &line;
  graphics.assembly.topology = VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
  state = capture_graphics_state(graphics.info, graphics.subpass.info);
  EXPECT_EQ(state.lines, line_mode::bresenham);
  EXPECT_FALSE(state.multisample);

  // Without rasterisation, depth, multisample, viewport and blending keep their defaults.
  graphics.raster.rasterizerDiscardEnable = VK_TRUE;
  state = capture_graphics_state(graphics.info, graphics.subpass.info);
  EXPECT_FALSE(state.depth_test);
  EXPECT_EQ(state.depth_compare, VK_COMPARE_OP_ALWAYS);
  // The create info leaves the front compare mask at zero, so 0xFF can only be the default.
  EXPECT_EQ(state.front.compare_mask, 0xFFu);
  EXPECT_EQ(state.sample_mask, ~0u);
  EXPECT_EQ(state.viewport.maxDepth, 1.0f);
  // The create info's viewport is 3 wide, so 0 shows that it was not taken.
  EXPECT_EQ(state.viewport.width, 0.0f);
  EXPECT_FALSE(state.targets[1].blend_enable);
}

// A pipeline with only a vertex stage runs an empty fragment shader, which writes no colour.
TEST_F(Pipeline, WithoutAFragmentStageTheEmptyOneIsCompiled) {
  Graphics graphics;
  graphics.vertex = stage(VK_SHADER_STAGE_VERTEX_BIT);
  graphics.info.layout = to_handle<VkPipelineLayout>(layout);
  pipeline* created = nullptr;
  // The fake compiler's binaries hold no stage blocks: the program build refuses them.
  EXPECT_EQ(graphics_pipeline_create(creation, graphics.info, graphics.subpass, created), kNoStageBlock);
  EXPECT_EQ(FakeCompiler::kinds, (std::vector{CMPBE_SHADER_VERTEX, CMPBE_SHADER_FRAGMENT}));
  EXPECT_EQ(FakeCompiler::entry_points[1], "main");
  // The second source is the driver's own empty fragment shader: 180 bytes, or 45 words of SPIR-V.
  EXPECT_EQ(FakeCompiler::sources[1].size(), 180u);
  const stage_source& empty = empty_fragment_stage();
  cutils_sha1 sha1;
  cutils_sha1_init(sha1);
  cutils_sha1_update(sha1, empty.code, empty.code_size);
  // The empty stage carries a stored digest beside its code. Whoever changes the code must store
  // its new SHA-1 too, or this fails.
  EXPECT_EQ(cutils_sha1_final(sha1), *empty.digest);
}

// Every failed allocation of a creation is reported, the vertex-input template's too, and leaves nothing behind.
TEST_F(Pipeline, EveryFailedAllocationIsReported) {
  Graphics graphics;
  graphics.vertex = stage(VK_SHADER_STAGE_VERTEX_BIT);
  graphics.info.layout = to_handle<VkPipelineLayout>(layout);
  // Round n makes the n-th allocation fail. If a creation makes five, rounds 1 to 5 must report
  // VK_ERROR_OUT_OF_HOST_MEMORY, and round 6 reaches the program build and ends the loop. The loop
  // has no upper bound of its own; a result other than these two stops it through the ASSERT.
  for (int fail_at = 1;; ++fail_at) {
    SCOPED_TRACE(fail_at);
    test::FailingAllocator failing(fail_at);
    pipeline_creation limited = creation;
    // Only object allocations are made to fail; the command callbacks stay with the fixture's
    // allocator, which TearDown checks.
    limited.object_callbacks = callbacks_or(failing.callbacks(), VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, {});
    pipeline* created = nullptr;
    const VkResult result = graphics_pipeline_create(limited, graphics.info, graphics.subpass, created);
    EXPECT_EQ(created, nullptr);
    EXPECT_EQ(failing.live(), 0u);
    if (result == kNoStageBlock) {
      // Only a creation that met no failed allocation gets as far as the program build.
      EXPECT_LT(failing.allocations(), fail_at);
      break;
    }
    ASSERT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY);
  }
}

TEST(PipelineStages, StageBitsNumberTheStages) {
  EXPECT_EQ(shader_stage_of(VK_SHADER_STAGE_VERTEX_BIT), shader_stage::vertex);
  EXPECT_EQ(shader_stage_of(VK_SHADER_STAGE_GEOMETRY_BIT), shader_stage::geometry);
  EXPECT_EQ(shader_stage_of(VK_SHADER_STAGE_COMPUTE_BIT), shader_stage::compute);
  // VK_SHADER_STAGE_ALL_GRAPHICS is 0x1F, several bits at once, and so names no single stage. The
  // 0x40 below is one bit, but the next above compute's 0x20, and gives none as well.
  EXPECT_EQ(shader_stage_of(VK_SHADER_STAGE_ALL_GRAPHICS), shader_stage::none);
  EXPECT_EQ(shader_stage_of(static_cast<VkShaderStageFlagBits>(0x40)), shader_stage::none);
}

}  // namespace
}  // namespace quor::vulkan
