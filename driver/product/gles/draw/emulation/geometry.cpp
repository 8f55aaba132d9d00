// A geometry shader runs as a compute job. Unless the compiler knows how much it emits, another job counts that first.

#include <numeric>

#include "gles/draw/emulation/passes.h"

namespace quor {
namespace {

// For one invocation, and behind them a word for the vertices of all. The last layer also gets what is meant for those
// that the framebuffer does not have.
std::vector<uint32_t> static_layer_ends(const gles_geometry_counts* counts, uint32_t layer_count) {
  std::vector<uint32_t> ends(layer_count + 1);
  for (size_t layer = 0; counts && layer < counts->index_counts.size(); ++layer)
    ends[std::min<size_t>(layer, layer_count - 1)] += counts->index_counts[layer];
  std::partial_sum(ends.begin(), ends.end() - 1, ends.begin());
  return ends;
}

constexpr ProgramStage kStage = ProgramStage::Geometry;

// Begins a pass that works on the job of `role`, with what all passes of the stage read.
EmuJobChain& gles_emu_geometry_bind(gles_emu_record& emu, EmuProgram pass, EmuSlot slot, uint32_t layer_count,
                                    gpu::Address layer_ends) {
  const gles_linked_program& program = emu.program.program(kStage);
  return emu.begin_stage_pass(pass, kStage, slot)
      .bind(EmuBinding::Layers, layer_ends)
      .set("invocations", std::max<uint32_t>(program.geometry.n_invocations, 1))
      .set("numLayers", layer_count);
}

EmuProgram feed_program(const gles_emu_record& emu) {
  if (!emu.static_counts) return EmuProgram::FeedGeometry;
  return emu.count_primitives ? EmuProgram::FeedGeometryStaticCountsCounted : EmuProgram::FeedGeometryStaticCounts;
}

// Makes the primitives a list of the stage's input type, and has the geometry jobs run once for each of them: the
// counting job first, unless the compiler knows what each invocation emits. In that case it also finds the memory for
// that. Gives what the geometry job emits.
gles_emu_primitives gles_emu_geometry_reorder(gles_emu_record& emu, gles_topology input, uint32_t layer_count,
                                              gpu::Address layer_ends) {
  const gles_geometry_counts* counts = emu.static_counts;
  emu.primitives = gles_emu_assemble(emu, input, emu.unread_counter);
  const gles_emu_primitives emitted = emu.make_result(emu.output);
  gles_emu_geometry_bind(emu, feed_program(emu), counts ? EmuSlot::Geometry : EmuSlot::GeometryCount, layer_count,
                         layer_ends)
      .bind(EmuTarget::Counter, emu.generated_counter())
      .set("staticVertices", counts ? counts->vertex_count : 0)
      .set("staticPrimitives", counts ? counts->primitives_generated : 0)
      .run();
  emu.chain.append((*emu.jobs)[EmuSlot::GeometryCount]);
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
    gles_emu_geometry_bind(emu, pass, EmuSlot::Geometry, layer_count, layer_ends).run(workgroups);
}

}  // namespace

void gles_emu_geometry(gles_emu_record& emu) {
  const uint32_t layer_count = emu.layered ? emu.ctx.draw_state->layer_count : 1;
  const std::vector<uint32_t> ends = static_layer_ends(emu.static_counts, layer_count);
  void* layer_ends = gles_emu_alloc_bound(emu.ctx, emu.draw, EmuMemory::Written, std::span(ends).size_bytes(),
                                          emu.state, EmuBinding::Layers);
  if (!layer_ends) return emu.chain.abandon();
  std::ranges::copy(ends, static_cast<uint32_t*>(layer_ends));
  gles_emu_primitives emitted =
      gles_emu_geometry_reorder(emu, emu.geometry_input_type, layer_count, gpu_address_of(layer_ends));
  if (!emu.static_counts) gles_emu_geometry_sum(emu, layer_count, gpu_address_of(layer_ends));
  emu.chain.append((*emu.jobs)[EmuSlot::Geometry]);

  if (emu.layered) {
    emitted.is_heap_list = false;
    emitted.layer_count = layer_count;
    emitted.layer_ends = gpu_address_of(layer_ends);
  }
  emu.primitives = emitted;
  emu.producer = kStage;
  emu.producer_slot = EmuSlot::Geometry;
}

}  // namespace quor
