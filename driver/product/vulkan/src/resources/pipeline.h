// Graphics and compute pipelines. Creation captures the fixed-function state in the driver's encodings, compiles the
// stages, through the pipeline cache when one is given, and builds from them the program that draws and dispatches
// bind. Programs of tessellation and geometry stages are not built: their creation fails after the compile.
#pragma once

#include <span>

#include "vulkan/src/allocation.h"
#include "vulkan/src/commands/program_jobs.h"
#include "vulkan/src/object.h"
#include "vulkan/src/resources/pipeline_blend.h"
#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/src/resources/pipeline_draw_state.h"
#include "vulkan/src/resources/pipeline_program.h"
#include "vulkan/src/resources/pipeline_state.h"
#include "vulkan/src/resources/vertex_input_template.h"

namespace quor::vulkan {

struct shader_module;

struct pipeline {
  object_header header{object_type::pipeline};
  VkPipelineBindPoint bind_point = VK_PIPELINE_BIND_POINT_GRAPHICS;
  pipeline_cache* cache = nullptr;
  pipeline_layout* layout = nullptr;  // One reference.
  allocation_callbacks object_callbacks;
  allocation_callbacks command_callbacks;
  scratch_allocator scratch;  // What the pipeline keeps, its program's GPU descriptors too.
  compiled_stages stages{};
  pipeline_program program;
  captured_graphics_state graphics;    // Graphics pipelines only.
  vertex_input_template vertex_input;  // Graphics pipelines only, in `scratch`.
  pipeline_blend blend;                // Graphics pipelines only.
  pipeline_draw_state draw;            // Graphics pipelines only: what each draw takes of the pipeline.
  compute_pipeline_jobs dispatch;      // Compute pipelines only: what each dispatch takes of command memory.

  pipeline(const allocation_callbacks& object, const allocation_callbacks& command)
      : object_callbacks(object), command_callbacks(command) {}
  ~pipeline() {
    pipeline_program_release(program);
    pipeline_blend_release(blend);
    pipeline_layout_release(layout);
  }
};

// What every pipeline of one create call shares.
struct pipeline_creation {
  cctx_context* context = nullptr;  // The device's.
  device_backend* device = nullptr;
  allocation_callbacks object_callbacks;
  allocation_callbacks command_callbacks;
  bool robust_buffer_access = false;
  pipeline_cache* cache = nullptr;
  compile_shaders_function compile = cmpbe_v2_compile_multiple_shaders;
};

struct render_pass;

// The subpass, as the render pass describes it to a pipeline.
struct pipeline_subpass {
  subpass_info info;
  subpass_compile_state compile;
  // The input attachments that the hardware pass keeps in its tile, by input attachment index.
  std::array<input_attachment_record, subpass_compile_state::kAttachments> input_attachments{};
};

// What a subpass of the render pass is to a pipeline: its colour attachments' render-target slots and the formats
// of the hardware pass's targets, its samples and the inputs that it reads from the tile. An index beyond the render
// pass describes a subpass without attachments.
pipeline_subpass pipeline_subpass_of(const render_pass& pass, uint32_t subpass);

// What the blend block of a graphics pipeline is built from: a target for each render-target slot of the hardware
// pass, with the blend state of the subpass's attachment that writes it.
pipeline_blend_build_params graphics_blend_params(const captured_graphics_state& state,
                                                  const VkGraphicsPipelineCreateInfo& info,
                                                  const subpass_info& subpass);
// Builds the blend block of a graphics pipeline from those parameters; the results of pipeline_blend_build.
Result build_blend(pipeline_blend& blend, const captured_graphics_state& state,
                   const VkGraphicsPipelineCreateInfo& info, const subpass_info& subpass);

// The stage number of a VkShaderStageFlagBits, shader_stage::none for anything but one of the six.
shader_stage shader_stage_of(VkShaderStageFlagBits stage);

// The source of a stage of a shader module.
stage_source shader_stage_desc_init(const VkPipelineShaderStageCreateInfo& info);
// The stage that a graphics pipeline without a fragment shader runs: a fragment shader that does nothing.
const stage_source& empty_fragment_stage();

// On failure `created` is null and nothing is left behind.
VkResult compute_pipeline_create(const pipeline_creation& creation, const VkComputePipelineCreateInfo& info,
                                 pipeline*& created);
VkResult graphics_pipeline_create(const pipeline_creation& creation, const VkGraphicsPipelineCreateInfo& info,
                                  const pipeline_subpass& subpass, pipeline*& created);
// Null is ignored.
void pipeline_destroy(pipeline* object);

}  // namespace quor::vulkan
