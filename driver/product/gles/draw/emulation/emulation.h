// What the GPU's draw pipeline cannot do by itself is done by compute jobs that go between the draw's own jobs and
// rewrite them. The CPU waits for none of it. See docs/draw-emulation.md.
#pragma once

#include "gles/draw/draw_context.h"
#include "gles/draw/emulation/job_chain.h"
#include "gles/draw/topology.h"

namespace quor {

struct gles_geometry_counts;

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

// The primitives as a pass reads them: the GPU's indices, or none, and whether the all-ones index restarts a strip.
struct gles_emu_index_type {
  gpu::IndexType type = gpu::IndexType::None;
  bool restart = false;
};

// The draw's own jobs, at the places that the passes know them by. A draw shaded in runs has more vertex jobs than its
// slot names; the tiler slot names the last of the consecutive tiler jobs, one for each view or layer.
enum class EmuSlot : uint8_t {
  VertexPilot = 6,
  Vertex = 7,
  TessControl = 8,
  TessEvaluation = 18,
  GeometryCount = 20,
  Geometry = 25,
  IndexedTessEvaluation = 26,
  IndexedVertex = 27,
  FragmentPilot = 29,
  Tiler = 30,
  SecondChain = 31,
  Count = 32,
};

class gles_emu_slots {
 public:
  // From what the job builder reports; kNoJob where the draw has no job of the role.
  explicit gles_emu_slots(const gles_built_jobs& built);

  gles_job_index operator[](EmuSlot slot) const { return slots_[to_underlying(slot)]; }

 private:
  std::array<gles_job_index, to_underlying(EmuSlot::Count)> slots_;
};

// One draw that the passes carry through, from the dispatcher's description of it to the jobs that they have added.
// It lives for the draw call.
struct gles_emu_record {
  gles_emu_record(gles_context& ctx, gles_draw_record& draw, gles_draw_block* block);

  gpu::ComputeJob& job(EmuSlot slot) {
    return *reinterpret_cast<gpu::ComputeJob*>(draw.jobs.entries[(*jobs)[slot]].descriptor);
  }
  // The slot of a stage's output buffer of that kind, or kEmuNone.
  uint32_t slot_of(ProgramStage producer, VaryingKind kind) const {
    return program.varyings[producer].buffers().find(kind).value_or(kEmuNone);
  }
  // One bit for each output buffer of one of these kinds.
  uint32_t slots_of(ProgramStage producer, std::initializer_list<VaryingKind> kinds) const;

  // Begins a pass that reads `primitives`.
  EmuJobChain& begin_pass(EmuProgram program);
  // The same for one that sizes the job of `stage`, and finds memory for its outputs.
  EmuJobChain& begin_stage_pass(EmuProgram program, ProgramStage stage, EmuSlot slot);
  // Binds an empty stream of 32-bit indices in the heap as the result.
  gles_emu_primitives make_result(gles_topology topology);
  // Counts what reaches the rasteriser while a query asks for that.
  gles_buffer_range generated_counter() const;

  gles_context& ctx;
  gles_draw_record& draw;
  gles_draw_state& state;  // The context's second state block, on which the passes build their jobs.
  gles_draw_block* block;  // The built-in uniforms of the draw's stages; null when none reads them.
  const gles_program_state& program;
  std::optional<gles_emu_slots> jobs;  // Once the draw's own jobs are built.
  uint32_t instances = 1;
  bool count_primitives = false;  // A GL_PRIMITIVES_GENERATED query is active.
  bool emulate_xfb = false;       // Transform feedback is active, and the vertex job cannot write the buffers itself.
  bool indirect = false;
  bool tessellation = false;
  bool geometry = false;
  uint64_t indirect_offset = 0;  // Of the command, in the bound GL_DRAW_INDIRECT_BUFFER.
  uint32_t count = 0;            // Vertices or indices; a placeholder for an indirect draw.
  uint32_t range_vertices = 0;   // That are shaded for one instance.
  uint32_t range_bias = 0;  // The first shaded vertex less the base vertex: what an index loses to find its vertex.
  gpu::PaddedCount padded_code;      // The vertices of one instance, as the jobs step over them.
  bool eliminate_adjacency = false;  // An adjacency primitive drawn without a geometry shader.
  gles_emu_index_type index_type;
  gles_topology geometry_input_type = {};               // Of a geometry shader.
  uint32_t patches = 0;                                 // Of one instance; 1 for an indirect draw.
  bool layered = false;                                 // The geometry shader writes layers of the framebuffer.
  const gles_geometry_counts* static_counts = nullptr;  // What the compiler knows a geometry invocation emits.

  // How the call's vertices form primitives, and those of the last stage in front of the rasteriser.
  gles_topology input = {}, output = {};

  // What the passes hand on to one another.
  EmuJobChain chain;
  gpu::Address heap = 0;
  gles_buffer_range unread_counter;  // Counts what no query reads.
  // What leaves the last stage that has been appended.
  gles_emu_primitives primitives;
  ProgramStage producer = ProgramStage::Vertex;
  EmuSlot producer_slot = EmuSlot::Vertex;
};

// Builds the draw's own jobs with `params`, then the passes around them. False after raising an error.
bool gles_emu_build_draw(gles_emu_record& emu, gles_draw_params& params);

// The same for a dispatch whose workgroup counts are at `command`.
bool gles_emu_build_dispatch(gles_context& ctx, gles_draw_record& record, gles_draw_block* block, gpu::Address command);

}  // namespace quor
