// The control shader runs as a compute job and the evaluation shader as a vertex job; the passes between them do the
// tessellator's work.

#include "gles/context/draw_services.h"
#include "gles/context/state/state.h"
#include "gles/draw/emulation/passes.h"
#include "gpu/programs/tess_patterns.h"

namespace quor {

// A device's copy of the pattern tables.
struct gles_tess_tables {
  RefPtr<cobj_buffer_instance> counts;  // A tess_patterns::CountTable,
  RefPtr<cobj_buffer_instance> strips;  // and a StripTable.
};

namespace {

using enum ProgramStage;

// A buffer of `size` bytes, mapped for the CPU to fill. Null when memory ran out.
RefPtr<cobj_buffer_instance> create_table(cctx_context& device, size_t size, cmem_mapping& mapping) {
  RefPtr<cobj_surface> surface = cobj_surface_create_buffer(device, MemFlag::ReadWrite, size, kDescriptorAlignmentLog2);
  if (!surface) return nullptr;
  RefPtr<cobj_buffer_instance> memory = cobj_surface_get_buffer(*surface);
  if (failed(cmem_gpu_map(memory->memory, mapping))) return nullptr;
  return memory;
}

// Both tables or neither.
bool build_tables(cctx_context& device, gles_tess_tables& tables) {
  using namespace tess_patterns;
  cmem_mapping counts, strips;
  RefPtr<cobj_buffer_instance> count_memory = create_table(device, sizeof(CountTable), counts);
  RefPtr<cobj_buffer_instance> strip_memory = count_memory ? create_table(device, sizeof(StripTable), strips) : nullptr;
  if (!strip_memory) return false;
  build({*reinterpret_cast<StripTable*>(strips.data), *reinterpret_cast<CountTable*>(counts.data)});
  cmem_mapping_sync_to_gpu(counts);
  cmem_mapping_sync_to_gpu(strips);
  tables = {std::move(count_memory), std::move(strip_memory)};
  return true;
}

// They live as long as the device. Null when memory ran out.
const gles_tess_tables* gles_tess_tables_get(cctx_context& device) {
  gles_device& shared = *device.gles;
  std::scoped_lock lock(shared.mutex);
  if (!shared.tess_tables) shared.tess_tables = std::make_shared<gles_tess_tables>();
  gles_tess_tables& tables = *shared.tess_tables;
  return tables.strips || build_tables(device, tables) ? &tables : nullptr;
}

// A layout without a spacing or an order has those of GL.
EmuPartitioning partitioning_of(cmpbe_chunk_MTES_vertex_spacing spacing) {
  using enum cmpbe_chunk_MTES_vertex_spacing;
  return spacing == FractionalEven  ? EmuPartitioning::FractionalEven
         : spacing == FractionalOdd ? EmuPartitioning::FractionalOdd
                                    : EmuPartitioning::Equal;
}

EmuOutputPrimitive output_primitive_of(const cmpbe_chunk_MTES& layout) {
  if (layout.point_mode) return EmuOutputPrimitive::Points;
  if (layout.primitive_mode == cmpbe_chunk_MTES_primitive_mode::Isolines) return EmuOutputPrimitive::Lines;
  return layout.ordering == cmpbe_chunk_MTES_ordering::Clockwise ? EmuOutputPrimitive::Clockwise
                                                                 : EmuOutputPrimitive::CounterClockwise;
}

// Patches may be dropped by their bounding box only where nothing else sees their primitives first, and only when
// those have no size of their own that the box leaves out.
bool culls_by_box(const gles_emu_record& emu) {
  return !emu.program.program(TessEvaluation).tessellation.point_mode && !emu.emulate_xfb && emu.draw.view_count == 1 &&
         !emu.geometry && !emu.count_primitives;
}

// The box of each patch, which the control shader may write, else the one that the context holds.
void set_bounding_box(gles_emu_record& emu) {
  const std::array<float, 8>& box = gles_get_primitive_bounding_box(emu.ctx);
  const gles_rect& viewport = emu.ctx.state->view.viewport;
  const std::array<float, 2> viewport_size = {static_cast<float>(viewport.width()),
                                              static_cast<float>(viewport.height())};
  const float half_line_width = emu.ctx.state->line_width * 0.5f;
  emu.chain.set("cullsByBox", culls_by_box(emu))
      .set("boundingBoxSlot", emu.slot_of(TessControl, VaryingKind::BoundingBox))
      .set_words("primitiveBoundingBox[0]", &box[0])
      .set_words("primitiveBoundingBox[1]", &box[4])
      .set_words("viewportSize", viewport_size.data())
      .set_words("halfLineWidth", &half_line_width);
}

EmuJobChain& begin_tessellator(gles_emu_record& emu, EmuProgram pass) {
  const cmpbe_chunk_MTES& layout = emu.program.program(TessEvaluation).tessellation;
  emu.begin_stage_pass(pass, TessEvaluation, EmuSlot::TessEvaluation)
      .set("partitioning", to_underlying(partitioning_of(layout.vertex_spacing)))
      .set("outputPrimitive", to_underlying(output_primitive_of(layout)))
      .set("levelSlot", emu.slot_of(TessControl, VaryingKind::TessLevels))
      .set("coordinateSlot", emu.slot_of(TessControl, VaryingKind::TessCoord))
      .set("patchSlot", emu.slot_of(TessControl, VaryingKind::PrimitiveId))
      .set("passedPatchSlot", emu.slot_of(TessEvaluation, VaryingKind::PrimitiveId))
      .set("feedsGeometry", emu.geometry);
  set_bounding_box(emu);
  return emu.chain;
}

void run_tessellator(gles_emu_record& emu, EmuProgram pass, uint32_t workgroups) {
  begin_tessellator(emu, pass).run(workgroups);
}

// The passes that tessellate, for the evaluation stage's domain.
struct DomainPasses {
  EmuProgram count, generate;
};

DomainPasses domain_passes(const gles_emu_record& emu) {
  using enum EmuProgram;
  switch (emu.program.program(TessEvaluation).tessellation.primitive_mode) {
    case cmpbe_chunk_MTES_primitive_mode::Isolines: return {TessCountIsolines, TessGenerateIsolines};
    case cmpbe_chunk_MTES_primitive_mode::Quads: return {TessCountQuads, TessGenerateQuads};
    default: return {TessCountTriangles, TessGenerateTriangles};
  }
}

// Counts what each patch becomes, from its levels and the pattern tables.
void gles_emu_tess_pass1(gles_emu_record& emu) { run_tessellator(emu, domain_passes(emu).count, kEmuLoopWorkgroups); }

// Turns the counts into where each patch begins, and into the totals. No invocation walks more than a block of patches
// or of blocks, but for the last, which walks the groups; with one block, which a direct draw may know it has, that
// last pass alone sums the patches. `frame_patches` is the patch count of a direct draw, else kEmuNone.
void gles_emu_tess_pass2(gles_emu_record& emu, uint32_t frame_patches) {
  const bool single_block = frame_patches <= gles_emu_tess_counts::kPatchesPerBlock;
  if (!single_block) {
    run_tessellator(emu, EmuProgram::TessSumBlocks, kEmuLoopWorkgroups);
    run_tessellator(emu, EmuProgram::TessSumGroups, kEmuLoopWorkgroups);
  }
  begin_tessellator(emu, EmuProgram::TessSum).set("singleBlock", single_block).run();
}

// A direct draw keeps the two words of each patch in frame memory, since the CPU knows how many patches there are at
// most; an indirect one finds them in the heap. Gives the room in patches, or kEmuNone for the heap.
uint32_t bind_patch_starts(gles_emu_record& emu) {
  if (emu.indirect) {
    emu.chain.bind(EmuBinding::PatchStarts, emu.heap);
    return kEmuNone;
  }
  const uint64_t patches = uint64_t{emu.patches} * emu.instances;
  if (patches >= kEmuNone) {
    emu.chain.fail(Result::Failure);
    return 0;
  }
  const uint64_t blocks = div_round_up<uint64_t>(patches, gles_emu_tess_counts::kPatchesPerBlock);
  const uint64_t groups = div_round_up<uint64_t>(patches, gles_emu_tess_counts::kPatchesPerGroup);
  const uint64_t words = std::max<uint64_t>(patches + blocks + groups, 1) * 2 * sizeof(uint32_t);
  if (!gles_emu_alloc_bound(emu.ctx, emu.draw, EmuMemory::Written, words, emu.state, EmuBinding::PatchStarts))
    emu.chain.abandon();
  return patches;
}

}  // namespace

void gles_emu_tessellation(gles_emu_record& emu) {
  if (const gles_tess_tables* tables = gles_tess_tables_get(emu.ctx.device)) {
    emu.chain.bind(EmuBinding::PatternStrips, tables->strips->memory.address)
        .bind(EmuBinding::PatternCounts,
              tables->counts->memory.address + offsetof(tess_patterns::CountTable, triangle_counts));
  } else {
    emu.chain.fail(Result::Failure);
  }

  void* counts = gles_emu_alloc_bound(emu.ctx, emu.draw, EmuMemory::Zeroed, sizeof(gles_emu_tess_counts), emu.state,
                                      EmuBinding::TessCounts);
  if (!counts) return emu.chain.abandon();
  static_cast<gles_emu_tess_counts*>(counts)->patch_vertices = emu.input.vertices;
  emu.primitives = gles_emu_assemble(emu, emu.input, emu.unread_counter);
  const gles_emu_primitives generated = emu.make_result(gles_tess_output_topology(emu.program.program(TessEvaluation)));
  const uint32_t frame_patches = bind_patch_starts(emu);
  emu.begin_stage_pass(EmuProgram::FeedControl, TessControl, EmuSlot::TessControl)
      .set("framePatches", frame_patches)
      .set("outputVertices", emu.program.program(TessControl).patch_output_vertices)
      .set("perPatchOutputs",
           emu.slots_of(TessControl, {VaryingKind::PerPatch, VaryingKind::TessLevels, VaryingKind::BoundingBox}))
      .run();
  emu.chain.append((*emu.jobs)[EmuSlot::TessControl]);

  gles_emu_tess_pass1(emu);
  gles_emu_tess_pass2(emu, frame_patches);

  run_tessellator(emu, EmuProgram::TessAllocate, 1);
  run_tessellator(emu, domain_passes(emu).generate, kEmuLoopWorkgroups);
  emu.chain.append((*emu.jobs)[EmuSlot::TessEvaluation]);
  emu.primitives = generated;
  emu.producer = TessEvaluation;
  emu.producer_slot = EmuSlot::TessEvaluation;
}

}  // namespace quor
