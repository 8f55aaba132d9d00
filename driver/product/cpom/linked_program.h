// What the linker makes of a program's stages. It does not change after the link, and is shared by reference.
#pragma once

#include <deque>
#include <memory>

#include "cmem/heap.h"
#include "cpom/program_interface.h"
#include "cpom/variant.h"
#include "cutils/ref_ptr.h"
#include "qbs2/chunks.h"

namespace quor {

using ShadingLanguage = cmpbe_chunk_VELA_lang;

// One of a stage's uniform buffers: part of the default block, or a uniform block.
struct gles_uniform_buffer_layout {
  uint32_t size = 0;                  // A multiple of 16.
  uint32_t data_offset = 0;           // Where it lies in the stage's uniform storage,
  int32_t block_index = kNoLocation;  // unless it is a block.
};

struct gles_stage_record {
  ProgramStage stage;
  // As this stage declares them.
  gles_symbol_table inputs;
  gles_symbol_table outputs;

  std::vector<gles_uniform_buffer_layout> uniform_buffers;
  uint32_t uniform_data_size = 0;
  uint32_t sampler_count = 0;
  uint32_t image_count = 0;
  uint32_t input_extent = 0;  // One past the highest address.
  uint32_t output_extent = 0;
  uint32_t workgroup_bytes = 0;

  std::deque<gles_variant_info> variants;
  std::deque<gles_descriptor_slot> slots;  // One for each group of variants that run together.
  std::vector<gles_variant_item> items;    // One for each variant, in the order of gles_variant_item_compare.
  // The pilot that the stage's variants use; only the compute, vertex and fragment stages may have one.
  const gles_variant_item* extended = nullptr;
  Flags<gpu::ShaderFlag> flags;  // Of the plain variant.
};

// Empties the record, for `stage`.
void gles_stage_record_init(gles_stage_record& record, ProgramStage stage);
// Frees what the record holds: each variant with its code and descriptor, and the record's lists.
void gles_stage_record_release(gles_stage_record& record);

// Whether the code of a vertex stage reads gl_VertexID. The preloads of its variants do not tell: every shader that
// stores a position has the number preloaded.
bool gles_stage_reads_vertex_id(const gles_stage_record& record);

// Among the variants that the request permits, the one that assumes most; of several, the first item. Null when there
// is none.
const gles_variant_item* gles_stage_select_variant(const gles_stage_record& record, gles_variant_request request);

// What the compiler knows of the alpha that a fragment shader writes to a render target.
struct gles_alpha_source {
  cmpbe_chunk_ACHN_kind kind = cmpbe_chunk_ACHN_kind::Unknown;
  const gles_location_entry* sampler = nullptr;
  const gles_location_entry* uniform = nullptr;
  uint8_t sampler_component = 0;
  uint8_t uniform_component = 0;
};

struct gles_fragment_summary {
  // With four bits for each colour target from bit 0, eight for stencil from bit 16, and bit 24 for depth.
  uint32_t written_buffers = 0;
  uint32_t read_buffers = 0;  // Those that the shader fetches from the framebuffer.
  uint32_t render_target_count = 1;
  uint32_t blend_support = 0;  // One bit for each advanced blend equation, from multiply to luminosity.
  uint32_t local_storage_size = 0;
  bool per_sample = false;
  std::array<gles_alpha_source, gpu::kMaxRenderTargets> alpha_sources;
};

// The attributes that a vertex shader variant passes straight to the fragment stage, as attribute slot masks.
struct gles_forwarding_summary {
  uint32_t forwarded_attributes = 0;
  uint32_t forwarded_high_precision = 0;   // Those of them whose input is highp.
  uint32_t forwarding_high_precision = 0;  // Those of them that a highp varying carries.
  uint32_t link_count = 0;                 // Over the varyings that the code writes.
};

// What a geometry shader emits for one input primitive, when the compiler could tell.
struct gles_geometry_counts {
  uint32_t vertex_count = 0;
  uint32_t primitives_generated = 0;
  std::vector<uint32_t> index_counts;  // For each layer.
};

// The block of the program heap that holds the symbols built from the stages' tables, which it destroys with itself.
struct gles_symbol_block {
  gles_symbol_block() = default;
  gles_symbol_block(const gles_symbol_block&) = delete;
  gles_symbol_block& operator=(const gles_symbol_block&) = delete;
  ~gles_symbol_block();

  void* memory = nullptr;
  size_t count = 0;  // The symbols built in it so far, one after another from its start.
};

// The stages' records of one kind of location table.
enum class LinkRecordKind : uint8_t {
  Uniforms,
  UniformBlocks,
  StorageBlocks,
  Samplers,
  Images,
  Inputs,   // Of the first stage.
  Outputs,  // Of the last stage.
  Count,
};

// One stage's records of one kind: made at their full size before the tables are filled, then handed out in order, so
// that the location entries can point at them.
struct gles_link_records {
  std::vector<gles_stage_location> records;
  size_t used = 0;
};

// What each stage keeps of the program's location tables: where it has each location.
struct gles_link_tables {
  PerStage<std::array<gles_link_records, static_cast<size_t>(LinkRecordKind::Count)>> stages;

  gles_link_records& of(ProgramStage stage, LinkRecordKind kind) { return stages[stage][static_cast<size_t>(kind)]; }
};

struct gles_linked_program {
  RefCount references;
  ShadingLanguage language = ShadingLanguage::None;
  StageMask stage_mask;
  PerStage<cmem_ptr<gles_stage_record>> stages;  // From the program heap.
  gles_program_interface interface;
  gles_link_tables tables;          // Of the location entries of `interface`.
  gles_symbol_block symbol_block;   // The stages' symbols.
  std::deque<gles_symbol> symbols;  // The program's entries, made out of the stages' symbols.

  uint32_t attribute_mask = 0;       // The locations that the vertex stage reads.
  uint32_t half_attribute_mask = 0;  // Those of them that it takes as 16-bit floats.
  uint32_t view_count = 1;
  std::optional<std::array<uint32_t, 3>> local_size;
  uint32_t patch_output_vertices = 0;
  cmpbe_chunk_MTES tessellation = {};  // Of the evaluation stage.
  cmpbe_chunk_MGEO geometry = {};
  std::optional<gles_geometry_counts> geometry_counts;
  gles_fragment_summary fragment;
  gles_forwarding_summary forwarding;
};

// Null when memory ran out.
RefPtr<gles_linked_program> gles_linked_program_create(cctx_context& device, StageMask stages);
inline void ref_retain(gles_linked_program* program) { program->references.retain(); }
void ref_release(gles_linked_program* program);

}  // namespace quor
