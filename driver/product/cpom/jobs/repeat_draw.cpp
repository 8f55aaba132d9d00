// When a draw may take copies of the last draw's jobs. Its inputs are the params, what the block holds (its revision),
// the records that the block points to (the caller's generation), and the program's uniforms, which sharing contexts
// may change.

#include "cpom/jobs/builder.h"

namespace quor {
namespace {

using CountsOfStage = std::array<uint32_t, 3>;

CountsOfStage change_counts_of(const gles_program_state& program, ProgramStage stage) {
  const gles_program_instance& instance = *program.instances[stage];
  const gles_stage_storage& storage = instance.stages[stage];
  return {storage.key_change_count, storage.data_change_count, instance.binding_change_count};
}

// The fields that a draw reads; the others are those of dispatches and rectangles.
bool same_draw(const gles_draw_params& a, const gles_draw_params& b) {
  return a.kind == b.kind && a.rewritten == b.rewritten && a.capture == b.capture &&
         a.dependencies_by_caller == b.dependencies_by_caller && a.built_jobs == b.built_jobs && a.flags == b.flags &&
         a.mode == b.mode && a.vertices == b.vertices && a.index_count == b.index_count &&
         a.index_type == b.index_type && a.restart == b.restart && a.base_vertex == b.base_vertex &&
         a.instance_count == b.instance_count && a.instance_stride == b.instance_stride &&
         a.primitive_stride == b.primitive_stride && a.view_count == b.view_count && a.discard == b.discard &&
         a.tiler_role == b.tiler_role && a.keeps_tile_clean == b.keeps_tile_clean &&
         a.sparse_ranges.size() == b.sparse_ranges.size() && std::ranges::equal(a.sparse_ranges, b.sparse_ranges);
}

gpu::Address index_address_of(const gles_draw_state& state) {
  return state.vertex_attributes ? state.vertex_attributes->index_address : 0;
}

bool table_changed(const gles_vertex_descriptors* table) { return table && table->changed; }

}  // namespace

bool gles_draw_state_may_repeat(const gles_draw_state& state, const gles_draw_params& params) {
  // Jobs that other jobs rewrite, capture that moves on with each draw, and jobs of several vertex ranges are built
  // each time.
  return state.generation && params.kind == DrawKind::Draw && !params.rewritten && !params.capture &&
         !params.dependencies_by_caller && !params.built_jobs && params.sparse_ranges.size() <= 1 &&
         params.vertex_runs.runs.empty() && params.view_count == 1;
}

void gles_draw_state_record_draw_inputs(gles_draw_state& state, const gles_draw_params& params) {
  gles_repeat_draw& last = state.cache.last_draw;
  last.generation = state.generation;
  last.revision = state.revision;
  last.params = params;
  last.sparse_range = params.sparse_ranges.empty() ? gles_vertex_range() : params.sparse_ranges.front();
  last.params.sparse_ranges =
      params.sparse_ranges.empty() ? std::span<const gles_vertex_range>() : std::span(&last.sparse_range, 1);
  last.index_address = index_address_of(state);
  for (ProgramStage stage : state.program->stage_mask)
    last.change_counts[stage] = change_counts_of(*state.program, stage);
}

bool gles_draw_state_repeats_last_draw(const gles_draw_state& state, const gles_draw_params& params,
                                       const gles_job_list& list) {
  const gles_repeat_draw& last = state.cache.last_draw;
  // What is recorded passed gles_draw_state_may_repeat, and so do the same params.
  if (!last.valid || last.generation != state.generation || last.revision != state.revision) return false;
  if (list.job_count || list.blend_shader_count) return false;
  if (!same_draw(last.params, params) || last.index_address != index_address_of(state)) return false;
  if (table_changed(state.vertex_attributes) || table_changed(state.fragment_attributes)) return false;
  for (ProgramStage stage : state.program->stage_mask)
    if (last.change_counts[stage] != change_counts_of(*state.program, stage)) return false;
  return true;
}

}  // namespace quor
