// A geometry shader runs as a compute job. Unless the compiler knows how much it emits, another job counts that first.

#include <numeric>

#include "gles/draw/emulation/passes.h"

namespace quor {
namespace {

// For one invocation. The last layer also gets what is meant for those that the framebuffer does not have.
std::vector<uint32_t> static_layer_ends(const std::optional<gles_geometry_counts>& counts, uint32_t layer_count) {
  std::vector<uint32_t> ends(layer_count);
  for (size_t layer = 0; counts && layer < counts->index_counts.size(); ++layer)
    ends[std::min<size_t>(layer, layer_count - 1)] += counts->index_counts[layer];
  std::partial_sum(ends.begin(), ends.end(), ends.begin());
  return ends;
}

}  // namespace

void gles_emu_geometry(gles_emu_record& emu) {
  constexpr ProgramStage kStage = ProgramStage::Geometry;
  const gles_linked_program& program = emu.program().program(kStage);
  const std::optional<gles_geometry_counts>& counts = program.geometry_counts;
  const uint32_t invocations = std::max<uint32_t>(program.geometry.n_invocations, 1);
  const uint32_t layer_count = program.geometry.layered_rendering ? emu.ctx.draw_state->layer_count : 1;

  emu.primitives = gles_emu_assemble(emu, *gles_topology_of(gles_geometry_input_mode(program)), emu.unread_counter);
  emu.begin_stage_pass(EmuProgram::FeedGeometry, kStage, counts ? JobRole::Geometry : JobRole::GeometryCount)
      .set("jobCount", counts ? 1 : 2)
      .set("invocations", invocations)
      .set("numLayers", layer_count)
      .run();
  emu.chain.append(emu.jobs[JobRole::GeometryCount]);

  gles_emu_primitives emitted = emu.make_result(emu.draw.output);
  const gpu::Address layer_ends = emu.chain.upload<uint32_t>(static_layer_ends(counts, layer_count));
  emu.begin_stage_pass(EmuProgram::GeometryAllocate, kStage, JobRole::Geometry)
      .bind(EmuBinding::Layers, layer_ends)
      .bind(EmuTarget::Counter, emu.generated_counter())
      .set("invocations", invocations)
      .set("numLayers", layer_count)
      .set("hasStaticCounts", counts.has_value())
      .set("staticVertices", counts ? counts->vertex_count : 0)
      .set("staticPrimitives", counts ? counts->primitives_generated : 0)
      .run();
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
