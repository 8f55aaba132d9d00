// Graphics pipelines with tessellation, geometry and capturing stages, compiled from glslang's SPIR-V by the driver's
// compiler: what their program records and draw states hold of the stages for the draws.
#include <gtest/gtest.h>

#include <algorithm>

#include <span>
#include <vector>

#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/pipeline.h"
#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/src/resources/shader_module.h"
#include "vulkan/tests/open_device.h"
#include "vulkan/tests/shaders/captured_vert.h"
#include "vulkan/tests/shaders/corner_vert.h"
#include "vulkan/tests/shaders/lines_by_primitive_geom.h"
#include "vulkan/tests/shaders/quad_patch_tesc.h"
#include "vulkan/tests/shaders/quad_patch_tese.h"
#include "vulkan/tests/shaders/tint_frag.h"
#include "vulkan/tests/shaders/triangle_per_point_geom.h"

namespace quor::vulkan {
namespace {

class PrimitiveStagePipeline : public ::testing::Test {
 protected:
  PrimitiveStagePipeline() {
    EXPECT_EQ(pipeline_layout_create(callbacks, {}, false, layout), VK_SUCCESS);
    EXPECT_EQ(pipeline_cache::create(callbacks, {}, {}, cache), VK_SUCCESS);
    creation.object_callbacks = creation.command_callbacks = callbacks;
    creation.context = device->context;
    creation.device = &*device;
    creation.cache = cache;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    raster.lineWidth = 1;
    raster.cullMode = VK_CULL_MODE_BACK_BIT;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    blend.attachmentCount = 1;
    blend.pAttachments = &target;
    viewport_state.viewportCount = viewport_state.scissorCount = 1;
    viewport_state.pViewports = &viewport;
    viewport_state.pScissors = &scissor;
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blend;
    info.pViewportState = &viewport_state;
    info.layout = to_handle<VkPipelineLayout>(layout);
    subpass.info.has_colour = true;
    subpass.info.colour_count = 1;
    subpass.info.colour_slots = {0, kUnusedSlot};
    subpass.info.slot_count = 1;
    subpass.info.target_formats[0] = format_id_of(VK_FORMAT_R8G8B8A8_UNORM);
  }
  ~PrimitiveStagePipeline() override {
    pipeline_destroy(created);
    for (shader_module* module : modules) shader_module_destroy(module);
    pipeline_cache::destroy(cache);
    pipeline_layout_release(layout);
  }

  template <size_t N>
  void add_stage(VkShaderStageFlagBits bit, const uint32_t (&code)[N]) {
    VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    module_info.codeSize = sizeof(code);
    module_info.pCode = code;
    shader_module* module = nullptr;
    ASSERT_EQ(shader_module_create(callbacks, module_info, module), VK_SUCCESS);
    modules.push_back(module);
    VkPipelineShaderStageCreateInfo stage{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    stage.stage = bit;
    stage.module = to_handle<VkShaderModule>(module);
    stage.pName = "main";
    stages.push_back(stage);
  }

  VkResult create() {
    info.stageCount = uint32_t(stages.size());
    info.pStages = stages.data();
    return graphics_pipeline_create(creation, info, subpass, created);
  }

  // Gives the device a program at each number that the table lacks, as a build with every program would have.
  void fill_missing_programs() {
    internal_program_array& programs = device->job_state->internal_programs;
    const program_record* any = programs[to_underlying(internal_program::DRAWCALLS_JOB_DEFAULT)];
    ASSERT_NE(any, nullptr);
    for (const program_record*& program : programs) {
      if (program) continue;
      program = any;
      filled.push_back(&program);
    }
  }
  void clear_filled_programs() {
    for (const program_record** program : filled) *program = nullptr;
    filled.clear();
  }

  test::OpenDevice device;
  allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  pipeline_layout* layout = nullptr;
  pipeline_cache* cache = nullptr;
  pipeline_creation creation;
  std::vector<shader_module*> modules;
  std::vector<VkPipelineShaderStageCreateInfo> stages;
  VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  VkPipelineTessellationStateCreateInfo tessellation{VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO};
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  VkPipelineColorBlendAttachmentState target{.colorWriteMask = 0xf};
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  VkViewport viewport{0, 0, 32, 32, 0, 1};
  VkRect2D scissor{{0, 0}, {32, 32}};
  VkPipelineViewportStateCreateInfo viewport_state{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  pipeline_subpass subpass;
  pipeline* created = nullptr;
  std::vector<const program_record**> filled;
};

// A geometry stage that emits the same for every point: one geometry entry, its counts in the output table, and no
// job of the device's programs, so the device's table as it is suffices.
TEST_F(PrimitiveStagePipeline, AGeometryStageThatTheCompilerCountsNeedsNoProgramOfTheDevice) {
  add_stage(VK_SHADER_STAGE_VERTEX_BIT, k_corner_vert);
  add_stage(VK_SHADER_STAGE_GEOMETRY_BIT, k_triangle_per_point_geom);
  add_stage(VK_SHADER_STAGE_FRAGMENT_BIT, k_tint_frag);
  ASSERT_EQ(create(), VK_SUCCESS);
  const program_record& program = *created->program.first;
  ASSERT_NE(program.entry(program_kind::kGeometry), nullptr);
  EXPECT_EQ(program.entry(program_kind::kGeometry)->facts.slot, table_slot::geometry_second);
  EXPECT_EQ(program.entry(program_kind::kGeometryCount), nullptr);
  EXPECT_EQ(program.geometry.output, geometry_primitive::triangles);
  EXPECT_EQ(program.primitive, primitive_kind::triangles);
  EXPECT_EQ(program.geometry.vertices_per_group, 1u);
  EXPECT_EQ(program.geometry.vertices, 3u);
  EXPECT_EQ(program.geometry.primitives, 1u);
  // Three indices of the strip, and the one that ends it.
  ASSERT_EQ(program.geometry.layer_count, 1u);
  EXPECT_EQ(program.geometry.index_counts[0], 4u);

  const pipeline_stage_jobs& jobs = created->draw.stage_jobs;
  EXPECT_TRUE(jobs.flags & to_underlying(draw_job_flag::geometry));
  ASSERT_NE(jobs.geometry_outputs, nullptr);
  const auto* table = reinterpret_cast<const uint32_t*>(jobs.geometry_outputs);
  EXPECT_EQ(std::vector<uint32_t>(table, table + 5), (std::vector<uint32_t>{3, 1, 4, 1, 4}));
  EXPECT_EQ(jobs.reorder.program, nullptr);
  // The draws copy the buffers of both links: into the geometry stage, and out of it, where the positions are.
  const draw_varyings& last = created->draw.last_varyings;
  EXPECT_EQ(last.buffers, program.links[program.link_count - 1].buffers);
  ASSERT_NE(last.kinds, 0u);
  const auto* kinds = reinterpret_cast<const uint32_t*>(last.kinds);
  EXPECT_EQ(std::count(kinds, kinds + last.slots, to_underlying(varying_buffer_kind::position)), 1);
  EXPECT_NE(last.inputs, 0u);
  EXPECT_EQ(created->draw.varyings.buffers, program.links[0].buffers);
  // The stage reads its points' positions from the copies that the vertex stage writes beside the tiler's, and its
  // tints and index stream; the point sizes, which the vertex stage does not write, it reads as zeros.
  const std::span<const gpu::Attribute> inputs = program.links[0].input_table();
  EXPECT_EQ(std::ranges::count_if(inputs, [](const gpu::Attribute& input) { return !input.is_disabled(); }), 3);
  // Triangles leave the geometry stage, so the points that enter it are culled as triangles.
  EXPECT_TRUE(created->draw.back_culled);
}

// One whose output only its run finds has a counting entry of its own slot, whose jobs the device's programs run.
TEST_F(PrimitiveStagePipeline, AGeometryStageThatOnlyItsRunCountsExpandsThroughTheDevicesPrograms) {
  add_stage(VK_SHADER_STAGE_VERTEX_BIT, k_corner_vert);
  add_stage(VK_SHADER_STAGE_GEOMETRY_BIT, k_lines_by_primitive_geom);
  add_stage(VK_SHADER_STAGE_FRAGMENT_BIT, k_tint_frag);
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  fill_missing_programs();
  ASSERT_EQ(create(), VK_SUCCESS);
  const program_record& program = *created->program.first;
  ASSERT_NE(program.entry(program_kind::kGeometryCount), nullptr);
  EXPECT_EQ(program.entry(program_kind::kGeometryCount)->facts.slot, table_slot::geometry);
  EXPECT_EQ(program.geometry.output, geometry_primitive::lines);
  EXPECT_EQ(program.primitive, primitive_kind::lines);
  EXPECT_EQ(program.geometry.vertices_per_group, 2u);
  const pipeline_stage_jobs& jobs = created->draw.stage_jobs;
  EXPECT_EQ(jobs.geometry_outputs, nullptr);
  for (const program_job& job : jobs.geometry) EXPECT_NE(job.program, nullptr);
  EXPECT_NE(jobs.reorder.program, nullptr);  // A strip becomes a list of triangles first.
  EXPECT_FALSE(created->draw.back_culled);
  pipeline_destroy(std::exchange(created, nullptr));

  // Without one of those programs the pipeline is refused.
  clear_filled_programs();
  const program_record*& layer =
      device->job_state->internal_programs[to_underlying(internal_program::GEOM_LAYER_DEFAULT)];
  const program_record* kept = std::exchange(layer, nullptr);
  EXPECT_EQ(create(), VK_ERROR_INITIALIZATION_FAILED);
  EXPECT_EQ(created, nullptr);
  layer = kept;
}

TEST_F(PrimitiveStagePipeline, TessellationStagesGiveTheDomainItsSpacingAndWinding) {
  add_stage(VK_SHADER_STAGE_VERTEX_BIT, k_corner_vert);
  add_stage(VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, k_quad_patch_tesc);
  add_stage(VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, k_quad_patch_tese);
  add_stage(VK_SHADER_STAGE_FRAGMENT_BIT, k_tint_frag);
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
  tessellation.patchControlPoints = 4;
  info.pTessellationState = &tessellation;
  fill_missing_programs();
  ASSERT_EQ(create(), VK_SUCCESS);
  const program_record& program = *created->program.first;
  EXPECT_NE(program.entry(program_kind::kTessControl), nullptr);
  EXPECT_NE(program.entry(program_kind::kTessEvaluation), nullptr);
  EXPECT_EQ(program.tessellation.primitive, to_underlying(tessellation_primitive::quads));
  EXPECT_FALSE(program.tessellation.point_mode);
  EXPECT_EQ(program.tessellation.spacing, tessellation_spacing::fractional_odd);
  EXPECT_TRUE(program.tessellation.clockwise);
  EXPECT_EQ(program.tessellation.control_vertices, 4u);
  EXPECT_EQ(created->draw.topology, primitive_class::kTriangles);
  EXPECT_EQ(created->draw.patch_control_points, 4u);
  const pipeline_stage_jobs& jobs = created->draw.stage_jobs;
  EXPECT_TRUE(jobs.flags & to_underlying(draw_job_flag::tessellation));
  EXPECT_EQ(jobs.tessellation_programs[to_underlying(tessellation_job::pass1)], internal_program::TESS_PASS1_QUAD);
}

// The device's own table holds every program of a tessellation draw, with a geometry stage after it or without one.
// Behind tessellation the geometry stage reads the evaluation stage's outputs, the link before the last, through the
// stream of the tessellation's primitives.
TEST_F(PrimitiveStagePipeline, ATessellationPipelineTakesItsJobsFromTheDevicesOwnPrograms) {
  for (const bool geometry : {false, true}) {
    SCOPED_TRACE(geometry ? "with a geometry stage" : "without one");
    stages.clear();
    add_stage(VK_SHADER_STAGE_VERTEX_BIT, k_corner_vert);
    add_stage(VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, k_quad_patch_tesc);
    add_stage(VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, k_quad_patch_tese);
    if (geometry) add_stage(VK_SHADER_STAGE_GEOMETRY_BIT, k_lines_by_primitive_geom);
    add_stage(VK_SHADER_STAGE_FRAGMENT_BIT, k_tint_frag);
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
    tessellation.patchControlPoints = 4;
    info.pTessellationState = &tessellation;
    ASSERT_EQ(create(), VK_SUCCESS);
    const pipeline_stage_jobs& jobs = created->draw.stage_jobs;
    const internal_program_array& programs = device->job_state->internal_programs;
    for (unsigned job = 0; job < kTessellationJobs; ++job) {
      SCOPED_TRACE("job " + std::to_string(job));
      const internal_program id = jobs.tessellation_programs[job];
      ASSERT_NE(programs[to_underlying(id)], nullptr);
      EXPECT_EQ(jobs.tessellation[job].program, programs[to_underlying(id)]);
    }
    EXPECT_EQ(jobs.tessellation_programs[to_underlying(tessellation_job::allocator)],
              geometry ? internal_program::TESS_PASS2_ALLOCATOR_JOB_GEOMETRY
                       : internal_program::TESS_PASS2_ALLOCATOR_JOB_DEFAULT);
    const program_record& program = *created->program.first;
    ASSERT_EQ(program.link_count, geometry ? 4u : 3u);
    const draw_varyings& evaluation = created->draw.evaluation_varyings;
    EXPECT_EQ(evaluation.buffers, program.links[2].buffers);
    EXPECT_EQ(created->draw.last_varyings.buffers, program.links[program.link_count - 1].buffers);
    const auto* kinds = reinterpret_cast<const uint32_t*>(evaluation.kinds);
    EXPECT_EQ(std::count(kinds, kinds + evaluation.slots, to_underlying(varying_buffer_kind::index_stream)),
              geometry ? 1 : 0);
    pipeline_destroy(std::exchange(created, nullptr));
  }
}

// Where a captured output goes: its capture buffer, the byte offset there, its format of 32-bit components.
struct capture_row {
  unsigned buffer;
  int32_t offset;
  uint32_t format;
  bool operator==(const capture_row&) const = default;
};

capture_row row(unsigned buffer, int32_t offset, gpu::VectorType type, unsigned components) {
  return {buffer, offset, gpu::format_code(gpu::vector_format(type, components))};
}

std::vector<capture_row> capture_rows(const varying_link& link) {
  std::vector<capture_row> rows;
  for (uint32_t k = 0; k < link.captured; ++k) {
    const gpu::Attribute capture = (*link.captures)[k];
    rows.push_back({capture.get(gpu::Attribute::kBuffer), capture.get(gpu::Attribute::kOffset),
                    capture.get(gpu::Attribute::kFormat)});
  }
  std::ranges::sort(rows, {}, [](const capture_row& r) { return std::pair(r.buffer, r.offset); });
  return rows;
}

// The shader's capture decorations reach the last link's capture tables, with or without a stage after it: each
// captured component where its buffer's vertex takes it, each taking its value from where the link's buffers hold the
// output, and the strides that the shader gives.
TEST_F(PrimitiveStagePipeline, CapturedOutputsTakeTheBuffersAndOffsetsThatTheShaderGives) {
  add_stage(VK_SHADER_STAGE_VERTEX_BIT, k_captured_vert);
  add_stage(VK_SHADER_STAGE_FRAGMENT_BIT, k_tint_frag);
  using gpu::VectorType;
  const std::vector<capture_row> expected = {
      row(0, 0, VectorType::Float32, 4), row(0, 16, VectorType::Float32, 4), row(1, 4, VectorType::Float32, 3),
      row(1, 24, VectorType::Sint32, 2), row(1, 32, VectorType::Sint32, 2),
  };
  for (bool fragment : {true, false}) {
    SCOPED_TRACE(fragment ? "into a fragment stage" : "alone, rasterization discarded");
    if (!fragment) {
      pipeline_destroy(std::exchange(created, nullptr));
      stages.pop_back();
      raster.rasterizerDiscardEnable = VK_TRUE;
    }
    ASSERT_EQ(create(), VK_SUCCESS);
    const program_record& program = *created->program.first;
    ASSERT_EQ(program.link_count, 1u);
    const varying_link& link = program.links[0];
    EXPECT_EQ(capture_rows(link), expected);
    EXPECT_EQ(link.capture_strides, (std::array<uint32_t, kCaptureBuffers>{32, 40, 0, 0}));
    const std::span<const gpu::Attribute> outputs = link.output_table();
    for (uint32_t k = 0; k < link.captured; ++k) {
      const gpu::Attribute source = (*link.capture_sources)[k];
      EXPECT_EQ(source.get(gpu::Attribute::kFormat), (*link.captures)[k].get(gpu::Attribute::kFormat)) << k;
      EXPECT_NE(std::ranges::find(outputs, source), outputs.end()) << k;
    }
    for (uint32_t k = link.captured; k < kCaptureAttributes; ++k) EXPECT_TRUE((*link.captures)[k].is_disabled()) << k;
  }
}

}  // namespace
}  // namespace quor::vulkan
