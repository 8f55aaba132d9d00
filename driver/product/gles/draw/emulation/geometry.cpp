// A geometry shader runs as a compute job. Unless the compiler knows how much it emits, another job counts that first.

#include <numeric>

#include "gles/draw/emulation/passes.h"

namespace quor {
namespace {

// For one invocation, and behind them a word for the vertices of all. The last layer also gets what is meant for those
// that the framebuffer does not have.
std::vector<uint32_t> static_layer_ends(const std::optional<gles_geometry_counts>& counts, uint32_t layer_count) {
  std::vector<uint32_t> ends(layer_count + 1);
  for (size_t layer = 0; counts && layer < counts->index_counts.size(); ++layer)
    ends[std::min<size_t>(layer, layer_count - 1)] += counts->index_counts[layer];
  std::partial_sum(ends.begin(), ends.end() - 1, ends.begin());
  return ends;
}

constexpr ProgramStage kStage = ProgramStage::Geometry;

// Begins a pass that works on the job of `role`, with what all passes of the stage read.
EmuJobChain& gles_emu_geometry_bind(gles_emu_record& emu, EmuProgram pass, JobRole role, uint32_t layer_count,
                                    gpu::Address layer_ends) {
  const gles_linked_program& program = emu.program().program(kStage);
  return emu.begin_stage_pass(pass, kStage, role)
      .bind(EmuBinding::Layers, layer_ends)
      .set("invocations", std::max<uint32_t>(program.geometry.n_invocations, 1))
      .set("numLayers", layer_count);
}

EmuProgram feed_program(const gles_emu_record& emu) {
  if (!emu.program().program(kStage).geometry_counts) return EmuProgram::FeedGeometry;
  return emu.ctx.status.has(DrawStatus::PrimitivesGeneratedQuery) ? EmuProgram::FeedGeometryStaticCountsCounted
                                                                  : EmuProgram::FeedGeometryStaticCounts;
}

// Makes the primitives a list of the stage's input type, and has the geometry jobs run once for each of them: the
// counting job first, unless the compiler knows what each invocation emits. In that case it also finds the memory for
// that. Gives what the geometry job emits.
gles_emu_primitives gles_emu_geometry_reorder(gles_emu_record& emu, gles_topology input, uint32_t layer_count,
                                              gpu::Address layer_ends) {
  const std::optional<gles_geometry_counts>& counts = emu.program().program(kStage).geometry_counts;
  emu.primitives = gles_emu_assemble(emu, input, emu.unread_counter);
  const gles_emu_primitives emitted = emu.make_result(emu.draw.output);
  gles_emu_geometry_bind(emu, feed_program(emu), counts ? JobRole::Geometry : JobRole::GeometryCount, layer_count,
                         layer_ends)
      .bind(EmuTarget::Counter, emu.generated_counter())
      .set("staticVertices", counts ? counts->vertex_count : 0)
      .set("staticPrimitives", counts ? counts->primitives_generated : 0)
      .run();
  emu.chain.append(emu.jobs[JobRole::GeometryCount]);
  return emitted;
}

// Turns the counting job's counters into the positions at which each invocation writes, and finds the memory. No
// invocation walks more than a block of counters, but for the one that walks the groups.
void gles_emu_geometry_sum(gles_emu_record& emu, uint32_t layer_count, gpu::Address layer_ends) {
  constexpr std::pair<EmuProgram, uint32_t> kPasses[] = {{EmuProgram::GeometrySumBlocks, kEmuLoopWorkgroups},
                                                         {EmuProgram::GeometrySumGroups, kEmuLoopWorkgroups},
                                                         {EmuProgram::GeometrySum, 1},
                                                         {EmuProgram::GeometrySpread, kEmuLoopWorkgroups},
                                                         {EmuProgram::GeometryAllocate, 1}};
  for (auto [pass, workgroups] : kPasses)
    gles_emu_geometry_bind(emu, pass, JobRole::Geometry, layer_count, layer_ends).run(workgroups);
}

}  // namespace

void gles_emu_geometry(gles_emu_record& emu) {
  const gles_linked_program& program = emu.program().program(kStage);
  const uint32_t layer_count = program.geometry.layered_rendering ? emu.ctx.draw_state->layer_count : 1;
  const gpu::Address layer_ends = emu.chain.upload<uint32_t>(static_layer_ends(program.geometry_counts, layer_count));
  gles_emu_primitives emitted =
      gles_emu_geometry_reorder(emu, *gles_topology_of(gles_geometry_input_mode(program)), layer_count, layer_ends);
  if (!program.geometry_counts) gles_emu_geometry_sum(emu, layer_count, layer_ends);
  emu.chain.append(emu.jobs[JobRole::Geometry]);

  if (program.geometry.layered_rendering) {
    emitted.is_heap_list = false;
    emitted.layer_count = layer_count;
    emitted.layer_ends = layer_ends;
  }
  emu.primitives = emitted;
  emu.producer = kStage;
  emu.producer_role = JobRole::Geometry;
}

}  // namespace quor
