// What a draw state binds: the stages of one program, or of a pipeline's programs, and the varyings between them.
#pragma once

#include "cpom/program_instance.h"
#include "cpom/varying_layout.h"

namespace quor {

struct gles_program_state {
  explicit gles_program_state(cmem_heap& heap) : heap(&heap) {}

  RefCount references;
  cmem_heap* heap;  // Of the state and its varying tables.
  StageMask stage_mask;
  PerStage<RefPtr<gles_program_instance>> instances;
  PerStage<gles_varying_layout> varyings;  // From each stage to the next.

  // These want a stage of `stage_mask`.
  const gles_linked_program& program(ProgramStage stage) const { return *instances[stage]->program; }
  const gles_stage_record& record(ProgramStage stage) const { return *program(stage).stages[stage]; }
  gles_stage_storage& storage(ProgramStage stage) const { return instances[stage]->stages[stage]; }
};

// Null when memory ran out.
RefPtr<gles_program_state> gles_program_state_create(cctx_context& device);
// Runs when the last reference goes: lets go of each stage's instance and varying tables, then of the state.
void gles_program_state_destroy(gles_program_state* state);
inline void ref_retain(gles_program_state* state) { state->references.retain(); }
inline void ref_release(gles_program_state* state) {
  if (state->references.release()) gles_program_state_destroy(state);
}

// Takes those of `stages` that the instance's program has.
void gles_program_state_set_stage(gles_program_state& state, gles_program_instance& instance,
                                  StageMask stages = StageMask::all());
// Lays out the varyings, once all stages are set. OutOfMemory when the heap is exhausted.
Result gles_program_state_link(gles_program_state& state);

// A linked state with a new instance of the program. Null when the program is, or when memory ran out.
RefPtr<gles_program_state> gles_program_state_for(cctx_context& device, RefPtr<gles_linked_program> program);

}  // namespace quor
