// What a graphics pipeline settles once for every draw that binds it: the fragment stage's renderer state with its
// tests and blend descriptors, in one or two variants; the views that draws repeat for; whether vertices are shaded
// by a job of their own or together with tiling; and the command memory that each draw takes at least.
//
//   depth test LESS, writes depth, opaque target  =>  tests early, the draw may hide what lies behind it
//   the shader discards                            =>  tests after the shader, which may kill the fragment
#pragma once

#include <array>
#include <cstdint>

#include "gpu/descriptors/renderer_state.h"
#include "gpu/descriptors/shader_flags.h"
#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/resources/pipeline_blend.h"
#include "vulkan/src/resources/pipeline_capture.h"
#include "vulkan/src/resources/pipeline_layout.h"
#include "vulkan/src/resources/pipeline_stage_jobs.h"
#include "vulkan/src/resources/pipeline_state.h"
#include "vulkan/src/resources/program_record.h"
#include "vulkan/src/resources/scratch_allocator.h"

namespace quor::vulkan {

struct vertex_input_template;
struct job_state;

// What pipeline creation hands over: the captured fixed-function state, the subpass and the built program.
struct pipeline_draw_jobs_params {
  const program_record* program = nullptr;
  const captured_graphics_state* state = nullptr;
  const pipeline_blend* blend = nullptr;
  scratch_allocator* scratch = nullptr;  // With a GPU part, of the pipeline's lifetime.
  const layout_set_binding* layout = nullptr;
  const vertex_input_template* vertex_input = nullptr;
  uint8_t dynamic_mask = 0;  // Of dynamic_state.
  bool has_colour = false, has_depth = false, has_stencil = false;
  format_id depth_stencil_format = 0;
  bool depth_from_tile = false;  // The subpass reads the depth/stencil attachment from the tile.
  uint8_t view_mask = 0;
  const job_state* jobs = nullptr;  // The device's: its programs, for the jobs of tessellation and geometry.
};

// One of the renderer state's two variants: the descriptor, and where draws find it with its blend descriptors.
struct renderer_variant {
  gpu::RendererState descriptor;
  const stage_program* fragment = nullptr;
  uint64_t copy = 0;   // GPU copy of the descriptor, its blend descriptors behind it; 0 when draws copy it.
  uint64_t blend = 0;  // The blend descriptors.
  uint8_t blend_count = 0;
};

struct pipeline_renderer_state {
  // The dynamic depth-bias, stencil and blend-constant states, which draws write into their own copy.
  uint8_t dynamic_flags = 0;
  bool second_variant = false;
  bool single_sampled_lines = false;
  std::array<renderer_variant, 2> variants{};  // The second for the draws that lose early tests.
  bool unorm_depth = false;
};

// An entry of a view list: the view that a draw's jobs render.
struct alignas(16) view_entry {
  uint16_t view = 0;
  uint8_t unused[14] = {};
};
static_assert(sizeof(view_entry) == 16);

// The first varying link of the program, in GPU memory for the draws: the attribute tables of both sides, and the
// 32-bit kind of each buffer slot. The buffers' descriptors are copied by each draw, whose group's program fills them.
struct draw_varyings {
  uint64_t outputs = 0;  // The vertex side's attributes.
  uint64_t inputs = 0;   // The fragment side's.
  uint64_t kinds = 0;
  const gpu::AttributeBuffer* buffers = nullptr;  // Host memory: the template of each draw's copy.
  uint32_t slots = 0;
  // Attributes of one view on each side: view k's follow view 0's k times this many entries on.
  uint32_t output_count = 0, input_count = 0;
};

struct pipeline_draw_state {
  command_memory_request request;  // What every draw takes at least.
  const program_record* program = nullptr;
  // The stages of a draw share one uniform-buffer table, which holds the slots of this stage, the one that reads the
  // most; null for a program without stages.
  const stage_program* widest_stage = nullptr;
  bool primitive_restart = false;
  uint32_t patch_control_points = 0;
  uint8_t dynamic_bits = 0;  // Viewport and scissor.
  uint8_t topology = 0;      // The primitive class that draws rasterise.
  uint8_t view_mask = 0;
  bool dynamic_blend_constants = false;
  bool has_attachments = false;
  bool no_colour_output = false;
  uint32_t index_rewrite = 0;  // kIndexRewrite when indices pass through a program before they are drawn.
  uint32_t sample_count = 1;
  uint32_t sample_mask = ~0u;
  bool multisample = false, sample_shading = false, alpha_to_coverage = false;
  const layout_set_binding* layout = nullptr;
  uint32_t scratch_bytes = 0;
  float line_width = 1.0f;
  const view_entry* views = nullptr;
  uint32_t view_count = 0;
  const vertex_input_template* vertex_input = nullptr;
  draw_varyings varyings;
  // The last varying link, into the fragment stage, of a program with stages between the vertex stage and it.
  draw_varyings last_varyings;
  // Of a program with tessellation: the second link, from the control stage to the evaluation stage, and the link out
  // of the evaluation stage, which is the last unless a geometry stage follows.
  draw_varyings control_varyings;
  draw_varyings evaluation_varyings;
  pipeline_renderer_state renderer;
  bool front_culled = false, back_culled = false;
  bool counter_clockwise = false;  // Triangles that wind counter-clockwise in framebuffer coordinates face front.
  bool separate_vertex_job = true, indexed_vertex_job = false, secondary_shader = false;
  pipeline_stage_jobs stage_jobs;
  pipeline_capture capture;
};
inline constexpr uint32_t kIndexRewrite = 2;

// The draw state of a graphics pipeline whose program is built, from what its creation captured. The results of
// pipeline_draw_state_init.
Result init_draw_state(pipeline_draw_state& draw, const program_record& program, const captured_graphics_state& state,
                       const pipeline_blend& blend, const vertex_input_template& vertex_input,
                       const layout_set_binding* layout, const subpass_info& subpass, scratch_allocator& scratch,
                       const job_state* jobs);

// Fills the draw state, the jobs of tessellation and geometry stages too. OutOfMemory or Failure when the scratch
// allocator runs out, BadInput when the device lacks a program that those jobs run.
Result pipeline_draw_state_init(pipeline_draw_state& state, const pipeline_draw_jobs_params& params);
// The fragment stage's renderer state in both variants, and the copies that draws point at.
Result pipeline_renderer_state_build(pipeline_renderer_state& renderer, const pipeline_draw_jobs_params& params,
                                     pipeline_draw_state& state, bool triangles);
// Decides the variant's tests and the blend hints; whether the pipeline needs its second variant.
bool renderer_state_test_bits(pipeline_renderer_state& renderer, const pipeline_draw_jobs_params& params,
                              unsigned variant);
Result pipeline_view_list_build(pipeline_draw_state& state, const pipeline_draw_jobs_params& params);
// What a draw's copy of the link's buffer descriptors takes.
command_memory_request varying_linkage_request(const varying_link& link);
// The GPU copies of the program's first and last varying links, and what each draw's copies of their buffers take.
Result pipeline_varyings_build(pipeline_draw_state& state, const pipeline_draw_jobs_params& params);
void pipeline_vertex_job_choice(pipeline_draw_state& state);
// Whether the entry is shaded together with tiling, in an indexed-vertex job.
bool has_indexed_vertex_form(const stage_program* entry);

}  // namespace quor::vulkan
