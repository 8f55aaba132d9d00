// The parts from which jobs are put together. Each gives Failure when GPU memory ran out.
#pragma once

#include "cpom/draw_state.h"

namespace quor {

// Looks the stage's variant up again. Null when the stage has none.
const gles_variant_info* gles_draw_state_select_variant(gles_draw_state& state, ProgramStage stage,
                                                        gles_variant_request request);

// The variant of a stage for this request. Null when the stage has none. Every job asks, and mostly as before.
inline const gles_variant_info* gles_draw_state_variant(gles_draw_state& state, ProgramStage stage,
                                                        gles_variant_request request) {
  const gles_stage_tables& tables = state.cache.stages[stage];
  if (tables.variant && tables.request == request) return tables.variant;
  return gles_draw_state_select_variant(state, stage, request);
}

// Points the descriptor at the stage's textures, samplers and uniforms, for the variant that was chosen last.
Result gles_draw_state_build_stage_resources(gles_draw_state& state, ProgramStage stage, gpu::DrawDescriptor& draw);

// Adds the job that computes some of the variant's uniforms, which the stage's variant has.
Result gles_draw_state_add_pilot_job(gles_draw_state& state, const gles_draw_params& params, ProgramStage stage,
                                     gles_job_list& list, gles_job_index& index);

// After that, adds the job that computes some of the variant's uniforms. `index` becomes kNoJob when it has no pilot.
inline Result gles_draw_state_add_pilot(gles_draw_state& state, const gles_draw_params& params, ProgramStage stage,
                                        gles_job_list& list, gles_job_index& index) {
  index = kNoJob;
  if (!state.cache.stages[stage].variant->pilot) return Result::Ok;
  return gles_draw_state_add_pilot_job(state, params, stage, list, index);
}

// `table` may be null. `count` is the number of attributes that the stage can address.
Result gles_draw_state_attach_attributes(gles_draw_state& state, gles_vertex_descriptors* table, uint32_t count,
                                         gles_attribute_tables& cached, gpu::DrawDescriptor& draw);

// Fills in a fragment side, but for its positions and varyings. The list learns what the shaders need.
Result gles_draw_state_build_fragment_side(gles_draw_state& state, const gles_draw_params& params,
                                           gpu::DrawDescriptor& draw, gles_job_list& list);

// The fragment stage's part in a draw.
struct gles_fragment_shader {
  const gles_linked_program* program = nullptr;  // Null without the stage.
  const gles_variant_info* variant = nullptr;

  Flags<gpu::ShaderFlag> flags() const { return variant ? variant->flags : Flags<gpu::ShaderFlag>(); }
};

SourceAlphaKind gles_draw_state_output_class(const gles_draw_state& state, const gles_fragment_shader& shader,
                                             unsigned target);

// When the depth and stencil steps happen, and whether hidden fragments may be dropped before they are shaded.
struct gles_fragment_mode {
  gpu::TestTiming kill, update;
  bool may_kill_earlier = false;
  bool may_be_killed = false;
  bool hidden_surface_removal = false;
};

// Decides it from the tests in `header`, the packed targets, the raster words of `draw` and the shader.
gles_fragment_mode gles_draw_state_choose_fragment_mode(const gpu::RendererState& header,
                                                        std::span<const gpu::BlendDescriptor> targets,
                                                        const gpu::DrawDescriptor& draw, Flags<gpu::ShaderFlag> shader);
void gles_draw_state_apply_fragment_mode(gpu::RendererState& header, const gles_fragment_mode& mode);

// With an `element_count` of 0 the buffers get their strides, but no memory: other jobs will find that.
Result gles_draw_state_build_varyings(gles_draw_state& state, const gles_draw_params& params,
                                      const gles_varying_layout& layout, uint64_t element_count,
                                      gles_varying_tables& tables);

// For a draw that repeats the one that built `tables`: new buffers with memory of their own, and the same attribute
// descriptors, which no job rewrites while nothing is captured.
Result gles_draw_state_repeat_varyings(gles_draw_state& state, const gles_varying_layout& layout,
                                       uint64_t element_count, gles_varying_tables& tables);

// A job with its header and the fields that all draw descriptors share.
gpu::ComputeJob* gles_draw_state_new_shader_job(gles_draw_state& state, gpu::JobType type);
// Gives a job its grid, and the size of its tasks.
Result gles_compute_job_set_grid(gpu::ComputeJob& job, gpu::Invocation::Size local_size, gpu::Invocation::Size groups,
                                 bool whole_groups);

gles_job_index gles_draw_state_add_job(const gles_draw_params& params, gles_job_list& list, JobRole role,
                                       gpu::JobHeader& header, gles_job_storage storage = {});
// Tiler jobs run in the order in which they are added.
gles_job_index gles_draw_state_add_tiler_job(const gles_draw_params& params, gles_job_list& list, JobRole role,
                                             gpu::TilerJob& job, gles_job_index source);

// The list's box becomes the scissor box of the block's viewport, when it has one.
void gles_job_list_set_bounding_box(const gles_draw_state& state, gles_job_list& list);

Result gles_draw_state_build_draw(gles_draw_state& state, const gles_draw_params& params, gles_job_list& list);

// ---- Repeating the last draw (see gles_repeat_draw)

// Whether a draw of these params may be repeated, by what they ask for and the caller's generation.
bool gles_draw_state_may_repeat(const gles_draw_state& state, const gles_draw_params& params);
// Notes what the draw that was just built came from, beside the jobs that the builder keeps.
void gles_draw_state_record_draw_inputs(gles_draw_state& state, const gles_draw_params& params);
// Whether a draw of these params into `list` would be built as the recorded one was.
bool gles_draw_state_repeats_last_draw(const gles_draw_state& state, const gles_draw_params& params,
                                       const gles_job_list& list);

}  // namespace quor
