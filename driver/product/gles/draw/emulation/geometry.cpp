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

constexpr ProgramStage kStage = ProgramStage::Geometry;

// Begins a pass that works on the job of `role`, with what both passes of the stage read.
EmuJobChain& gles_emu_geometry_bind(gles_emu_record& emu, EmuProgram pass, JobRole role, uint32_t layer_count) {
  const gles_linked_program& program = emu.program().program(kStage);
  return emu.begin_stage_pass(pass, kStage, role)
      .set("invocations", std::max<uint32_t>(program.geometry.n_invocations, 1))
      .set("numLayers", layer_count);
}

// Makes the primitives a list of the stage's input type, and has the geometry jobs run once for each of them: the
// counting job first, unless the compiler knows what each invocation emits.
void gles_emu_geometry_reorder(gles_emu_record& emu, gles_topology input, uint32_t layer_count) {
  const bool counts_first = !emu.program().program(kStage).geometry_counts;
  emu.primitives = gles_emu_assemble(emu, input, emu.unread_counter);
  gles_emu_geometry_bind(emu, EmuProgram::FeedGeometry, counts_first ? JobRole::GeometryCount : JobRole::Geometry,
                         layer_count)
      .set("jobCount", counts_first ? 2 : 1)
      .run();
  emu.chain.append(emu.jobs[JobRole::GeometryCount]);
}

}  // namespace

void gles_emu_geometry(gles_emu_record& emu) {
  const gles_linked_program& program = emu.program().program(kStage);
  const std::optional<gles_geometry_counts>& counts = program.geometry_counts;
  const uint32_t layer_count = program.geometry.layered_rendering ? emu.ctx.draw_state->layer_count : 1;
  gles_emu_geometry_reorder(emu, *gles_topology_of(gles_geometry_input_mode(program)), layer_count);

  gles_emu_primitives emitted = emu.make_result(emu.draw.output);
  const gpu::Address layer_ends = emu.chain.upload<uint32_t>(static_layer_ends(counts, layer_count));
  gles_emu_geometry_bind(emu, EmuProgram::GeometryAllocate, JobRole::Geometry, layer_count)
      .bind(EmuBinding::Layers, layer_ends)
      .bind(EmuTarget::Counter, emu.generated_counter())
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
