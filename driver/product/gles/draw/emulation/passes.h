// The state that the passes of one emulated draw share.
#pragma once

#include "gles/draw/emulation/emulation.h"
#include "gles/draw/emulation/job_chain.h"

namespace quor {

// The driver's view of a gles_emu_stream.
struct gles_emu_primitives {
  gles_topology topology;
  gpu::IndexType index_type = gpu::IndexType::None;
  bool restart = false;
  bool is_heap_list = false;  // Whole primitives, without restarts or a bias.
  gpu::Address record = 0;
  gpu::Address indices = 0;
  // Of a geometry shader that writes several layers: how many, and where the indices of each end.
  uint32_t layer_count = 1;
  gpu::Address layer_ends = 0;
};

struct gles_emu_record {
  gles_emu_record(gles_context& ctx, const gles_emu_draw& draw, const gles_built_jobs& jobs);

  const gles_program_state& program() const { return *ctx.draw_state->program; }
  gpu::ComputeJob& job(JobRole role) {
    return *reinterpret_cast<gpu::ComputeJob*>(draw.record.jobs.entries[jobs[role]].descriptor);
  }

  // The slot of a stage's output buffer of that kind, or kEmuNone.
  uint32_t slot_of(ProgramStage producer, VaryingKind kind) const {
    return program().varyings[producer].buffers().find(kind).value_or(kEmuNone);
  }
  // One bit for each output buffer of one of these kinds.
  uint32_t slots_of(ProgramStage producer, std::initializer_list<VaryingKind> kinds) const;

  // Begins a pass that reads `primitives`.
  EmuJobChain& begin_pass(EmuProgram program);
  // The same for one that sizes the job of `stage`, and finds memory for its outputs.
  EmuJobChain& begin_stage_pass(EmuProgram program, ProgramStage stage, JobRole role);
  // Binds an empty stream of 32-bit indices in the heap as the result.
  gles_emu_primitives make_result(gles_topology topology);
  // Counts what reaches the rasteriser while a query asks for that.
  gpu::Address generated_counter() const;

  gles_context& ctx;
  const gles_emu_draw& draw;
  gles_built_jobs jobs;
  EmuJobChain chain;
  gpu::Address heap = 0;
  gpu::Address unread_counter = 0;

  // What leaves the last stage that has been appended.
  gles_emu_primitives primitives;
  ProgramStage producer = ProgramStage::Vertex;
  JobRole producer_role = JobRole::Vertex;
};

// The primitives as a list of that topology. `counter` counts them.
gles_emu_primitives gles_emu_assemble(gles_emu_record& emu, gles_topology list, gpu::Address counter);

// Each appends the jobs of its stages with their passes.
void gles_emu_tessellation(gles_emu_record& emu);
void gles_emu_geometry(gles_emu_record& emu);

void gles_emu_xfb_pass(gles_emu_record& emu, const gles_emu_primitives& list);

}  // namespace quor
