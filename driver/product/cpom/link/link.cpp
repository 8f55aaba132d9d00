// The order of the link steps.

#include "cpom/link/link.h"

#include <algorithm>

#include "cpom/device.h"
#include "cpom/program_instance.h"

namespace quor {
namespace {

// Takes a program from its stages' binaries to a filled gles_linked_program, and creates and frees
// such programs and their stage records. gles_program_link_binaries reads the containers, checks
// that they agree with each other, then runs the remaining steps in a fixed order. The steps share
// one gles_link_input, so each builds on what earlier ones left in the program, its stage records
// and the per-stage tables. The stage mask set at creation drives the walks over the stages, and a
// stage has a record only if it is in that mask.
constexpr cmpbe_chunk_VEHW kOwnHardware = {17, 1, 0};
constexpr uint32_t kMaxViews = 8;

bool operator==(const cmpbe_chunk_VEHW& a, const cmpbe_chunk_VEHW& b) {
  return a.core == b.core && a.major == b.major && a.minor == b.minor;
}

// Null when the binary has no shader for the stage, as when a vertex binary is given for the
// fragment stage. The list is indexed by ProgramStage, so its order must follow that enum.
const cmpbe_chunk_CMMN* common_part(const cmpbe_chunk_QBS2& root, ProgramStage stage) {
  auto of = [](const auto* shader) { return shader ? &shader->cmmn : nullptr; };
  const PerStage<const cmpbe_chunk_CMMN*> parts = {of(root.ccom), of(root.cver), of(root.ctsc),
                                                   of(root.ctse), of(root.cgeo), of(root.cfra)};
  return parts[stage];
}

Result gles_link_read_stage_binaries(gles_link_input& link) {
  for (ProgramStage stage : link.mask()) {
    gles_link_stage& read = link.stages[stage];
    if (failed(read.container.read(link.request.binaries[stage]))) return link.fail_malformed();
    read.common = common_part(read.root(), stage);
    // Later steps dereference the stage's own chunk of the root without a test, as
    // copy_stage_parameters does with root.ccom, and rely on this check for it.
    if (!read.common) return link.fail_malformed();
  }
  return Result::Ok;
}

// Shaders of version 1.00 link only with each other; the later versions of one program must agree too.
Result gles_link_check_stage_binaries(gles_link_input& link) {
  const gles_link_stage& first = link.stages[link.mask().first()];
  // Set before any comparison, because later steps choose their matching rules by the program's
  // language.
  link.program.language = first.common->vela.lang;
  for (ProgramStage stage : link.mask()) {
    const gles_link_stage& other = link.stages[stage];
    if (other.common->vela.lang != link.program.language)
      return link.fail(link_code::kMismatch, "Shader languages do not match.");
    if (other.root().vehw != first.root().vehw)
      return link.fail(link_code::kMismatch, "Shader binaries are not compatible");
  }
  // Comparing the first stage is enough: the loop has shown that the others have the same hardware
  // version.
  if (link.request.limits && first.root().vehw != kOwnHardware)
    return link.fail(link_code::kNone, "Shader is compiled for incompatible hardware version.");
  return Result::Ok;
}

// Modes other than these two are taken to be numbered by their vertex count. One whose number
// differs needs a case of its own.
uint32_t vertices_of(cmpbe_chunk_MGEO_input_primitive_mode mode) {
  using enum cmpbe_chunk_MGEO_input_primitive_mode;
  return mode == LinesAdjacency ? 4 : mode == Triangles ? 3 : to_underlying(mode);
}

void copy_geometry_parameters(gles_linked_program& program, const cmpbe_chunk_CGEO& shader) {
  program.geometry = shader.mgeo;
  // Without this chunk, geometry_counts stays as it was.
  if (const cmpbe_chunk_GSVC* counts = shader.gsvc) {
    program.geometry_counts = {counts->nof_vertices,
                               counts->primitives_generated,
                               {counts->index_counts, counts->index_counts + counts->nof_layers}};
  }
}

// Runs before the other steps because they read its results: the location tables size the outputs
// by view_count, and check_required_layouts tests the modes and sizes copied here.
Result copy_stage_parameters(gles_link_input& link) {
  gles_linked_program& program = link.program;
  for (ProgramStage stage : link.mask()) {
    const cmpbe_chunk_QBS2& root = link.stages[stage].root();
    if (stage == ProgramStage::Compute) {
      link.record(stage).workgroup_bytes = root.ccom->kern.workgroup_local_size;
      if (const cmpbe_chunk_KWGS* size = root.ccom->kern.workgroup_size)
        program.local_size = {size->x, size->y, size->z};
    } else if (stage == ProgramStage::Vertex && root.cver->vmvw) {
      // A count of 0 means one view. The output extent is computed with view_count - 1, which
      // would wrap around at 0.
      program.view_count = std::max<uint32_t>(root.cver->vmvw->num_views, 1);
    } else if (stage == ProgramStage::TessControl) {
      link.record(stage).workgroup_bytes = root.ctsc->workgroup_local_size;
      program.patch_output_vertices = root.ctsc->mtes.n_vertices;
    } else if (stage == ProgramStage::TessEvaluation) {
      program.tessellation = root.ctse->mtes;
    } else if (stage == ProgramStage::Geometry) {
      copy_geometry_parameters(program, *root.cgeo);
    }
  }
  constexpr uint32_t kMaxPatchVertices = 32;
  if (program.view_count > kMaxViews || program.patch_output_vertices > kMaxPatchVertices) return link.fail_malformed();
  // A program that starts with the geometry stage takes its input vertex count from the primitive,
  // so Triangles gives 3. With any other first stage the largest patch size, 32, stands in.
  program.interface.program_inputs.vertex_count = link.mask().first() == ProgramStage::Geometry
                                                      ? vertices_of(program.geometry.input_primitive_mode)
                                                      : kMaxPatchVertices;
  program.interface.program_outputs.vertex_count = program.patch_output_vertices;
  return Result::Ok;
}

Result check_required_layouts(const gles_link_input& link) {
  const gles_linked_program& program = link.program;
  // The size is empty when the binary has no KWGS chunk. A zero in any dimension also fails: {8,
  // 8, 0} has one zero, and the nonzero count makes the condition true.
  if (link.mask().has(ProgramStage::Compute) && (!program.local_size || std::ranges::count(*program.local_size, 0))) {
    return link.fail(
        link_code::kNone,
        "Program object contains compute shader without an input layout qualifier specifying  a fixed local size.");
  }
  if (link.mask().has(ProgramStage::TessEvaluation) &&
      program.tessellation.primitive_mode == cmpbe_chunk_MTES_primitive_mode::None)
    return link.fail(link_code::kNoPrimitiveMode, "No primitive mode specified in tessellation evaluation shader");
  if (link.mask().has(ProgramStage::TessControl) && !program.patch_output_vertices)
    return link.fail(link_code::kNoPrimitiveMode, "No output patch size specified in tessellation control shader");
  if (link.mask().has(ProgramStage::Geometry) &&
      (program.geometry.input_primitive_mode == cmpbe_chunk_MGEO_input_primitive_mode::None ||
       program.geometry.output_primitive_mode == cmpbe_chunk_MGEO_output_primitive_mode::None))
    return link.fail(link_code::kNoPrimitiveMode, "No primitive mode specified in geometry shader");
  return Result::Ok;
}

// Whether the stage has the uniform of that name, with room for `count` elements unless it is an array without a size.
bool has_internal_uniform(const gles_program_interface& interface, const char* name, ProgramStage stage,
                          uint64_t count = 1) {
  const gles_location_entry* entry = gles_program_find_symbol(interface.default_uniforms, name);
  // The stage test must come before in_stage is followed, since only a stage that placed the
  // uniform has a location there.
  if (!entry || !entry->stages.has(stage)) return false;
  const gles_symbol& symbol = *entry->in_stage[stage]->symbol;
  return !symbol.element || !symbol.array_size || count <= symbol.array_size;
}

// The code of a stage finds the addresses of its storage and counter buffers, and the results of its pilot, in uniforms
// that the driver fills by name. A binary from outside that lacks one of them, or makes it too small for its blocks,
// would have its code read addresses that nobody wrote.
Result check_internal_uniforms(const gles_link_input& link) {
  const gles_program_interface& interface = link.program.interface;
  for (ProgramStage stage : link.mask()) {
    // The compiler gives the blocks of a stage the slots from 0 up.
    uint64_t storage_slots = 0, storage_blocks = 0;
    for (const gles_location_entry& block : interface.storage_blocks.location_map) {
      if (!block.stages.has(stage)) continue;
      // The map has one entry for each block instance, so an array of three counts as three.
      // Addresses 0 and 1 give 2 slots for 2 blocks and pass; addresses 0 and 2 give 3 slots for 2
      // blocks and fail, because slot 1 has no block.
      storage_slots = std::max<uint64_t>(storage_slots, block.in_stage[stage]->address + 1);
      ++storage_blocks;
    }
    if (storage_slots > storage_blocks) return link.fail_malformed();
    // Counters are looked up among the table's entries, as gles_link_build_location_tables makes
    // no location map for them.
    bool has_counters = std::ranges::any_of(interface.atomic_counters.entries, [stage](const gles_symbol* counter) {
      return (counter->active_stages | counter->used_stages).has(stage);
    });
    if ((storage_slots && !has_internal_uniform(interface, gles_storage_addresses_name(stage), stage, storage_slots)) ||
        (has_counters && !has_internal_uniform(interface, kAtomicCounterAddressesName, stage)) ||
        (link.record(stage).extended && !has_internal_uniform(interface, gles_pilot_output_name(stage), stage)))
      return link.fail_malformed();
  }
  return Result::Ok;
}

// The order matters. Symbols must be gathered before they can be merged, and merged before
// gles_link_build_location_tables can give the entries their locations. Null limits in the request
// skip the steps guarded by `validates`, while the others run for every program.
Result gles_program_link_stages(gles_link_input& link) {
  const bool validates = link.request.limits != nullptr;
  TRY(copy_stage_parameters(link));
  TRY(gles_link_gather_symbols(link));
  gles_link_attach_varying_variants(link);
  if (validates) TRY(gles_link_validate_stages(link));
  gles_link_merge_lists(link);
  TRY(gles_link_link_forwarded_attributes(link));
  TRY(gles_link_build_location_tables(link));
  TRY(gles_link_assign_gl_locations(link));
  gles_link_forwarding_summary(link);
  if (validates && link.mask().has(ProgramStage::Vertex)) TRY(gles_link_check_vertex_attributes(link));
  if (validates) TRY(gles_link_check_limits(link));
  gles_program_interface_build(link.program.interface);
  TRY(gles_link_transform_feedback(link));
  TRY(check_required_layouts(link));
  TRY(gles_link_build_stage_descriptors(link));
  // Has to follow gles_link_build_location_tables, which records the block addresses and uniform
  // locations that this check reads through in_stage.
  if (validates) TRY(check_internal_uniforms(link));
  if (link.mask().has(ProgramStage::Fragment)) gles_link_fragment_output_summary(link);
  return Result::Ok;
}

}  // namespace

// The link input, with its containers and per-stage tables, lives only for this call; what must
// outlast it belongs in the program. A failure can leave the program partly filled, for example
// with its language already set.
Result gles_program_link_binaries(cctx_context& device, gles_program_stages& request, gles_linked_program& program) {
  gles_link_input link{device, request, program};
  TRY(gles_link_read_stage_binaries(link));
  TRY(gles_link_check_stage_binaries(link));
  return gles_program_link_stages(link);
}

// Null when the heap cannot provide the program or one of its records. The RefPtr then drops the
// half-built program through ref_release, which is why the interface is initialised before the
// first record is allocated.
RefPtr<gles_linked_program> gles_linked_program_create(cctx_context& device, StageMask stages) {
  auto program = RefPtr<gles_linked_program>::adopt(cmem_new<gles_linked_program>(device.cpom->heap));
  if (!program) return nullptr;
  gles_program_interface_init(program->interface);
  program->stage_mask = stages;
  for (ProgramStage stage : stages) {
    cmem_ptr<gles_stage_record>& record = program->stages[stage];
    record.reset(cmem_new<gles_stage_record>(device.cpom->heap));
    if (!record) return nullptr;
    gles_stage_record_init(*record, stage);
  }
  return program;
}

void ref_release(gles_linked_program* program) {
  // Only the release of the last reference goes on to tear the program down.
  if (!program->references.release()) return;
  // The interface names the symbols of the stages, so it goes first.
  gles_program_interface_destroy(program->interface);
  for (cmem_ptr<gles_stage_record>& record : program->stages) {
    // Stages outside the mask have no record, nor do those that a failed creation never reached.
    if (record) gles_stage_record_release(*record);
  }
  cmem_delete(program);
}

// Works on a new record and on one that has been filled: the lists are emptied first, then the
// plain fields reset. The zeros matter, because the link adds to uniform_data_size and only ever
// raises the sampler and image counts.
void gles_stage_record_init(gles_stage_record& record, ProgramStage stage) {
  gles_stage_record_release(record);
  record.stage = stage;
  record.uniform_data_size = record.sampler_count = record.image_count = 0;
  record.input_extent = record.output_extent = record.workgroup_bytes = 0;
  record.extended = nullptr;
  record.flags = {};
}

// Empties the lists but leaves sizes, counts, flags and `extended` alone, so a record to be used
// again needs gles_stage_record_init.
void gles_stage_record_release(gles_stage_record& record) {
  record.items.clear();
  record.slots.clear();
  record.variants.clear();
  record.uniform_buffers = {};
  record.inputs = {};
  record.outputs = {};
}

// An input that is declared but active in no stage does not count.
bool gles_stage_reads_vertex_id(const gles_stage_record& record) {
  return std::ranges::any_of(record.inputs, [](const gles_symbol* input) {
    return input->builtin_id == BuiltinVariable::VertexId && input->active_stages;
  });
}

}  // namespace quor
