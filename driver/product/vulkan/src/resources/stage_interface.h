// The varying interfaces of a pipeline's stages: each stage's inputs and outputs as flat entries, one per scalar or
// vector slot once arrays and blocks are flattened, and the link that matches the outputs of a stage with the inputs
// of the next one.
//
//   producer outputs: colour (vec4, slot 2), gl_PointSize (not captured)
//   consumer inputs:  colour (vec3, slot 0)
//   =>  merged:       colour (slot 2, read at the consumer's slot 0); the point size is gone
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "cutils/result.h"
#include "qbs2/chunks.h"
#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/src/resources/pipeline_layout.h"
#include "vulkan/src/resources/program_record.h"
#include "vulkan/src/resources/stage_interface_entry.h"

namespace quor::vulkan {

class scratch_allocator;
struct device_backend;
struct shader_code_entry;

// Merges the producer's outputs with the consumer's inputs into the next table of `links`, in `scratch`. BadInput when
// a matched pair disagrees in base type or the consumer reads more components than the producer writes; OutOfMemory.
Result link_varyings(varying_link_list& links, shader_stage consumer, shader_stage producer,
                     std::span<const interface_entry> inputs, std::span<const interface_entry> outputs,
                     scratch_allocator& scratch);

// The locations that a value of the type takes; a structure counts as one location when `blocks_as_one`.
uint32_t type_location_span(const cmpbe_chunk_TYPE& type, bool blocks_as_one);

// ---- Collecting the interfaces of compiled stages

// The variants of one requested variant of a stage: the chosen container variant and the program entries built from
// it, with the shader code that they hold one reference to each.
struct interface_record {
  static constexpr unsigned kMaxEntries = 3;
  static constexpr unsigned kMaxCode = 6;

  uint32_t variant = 0;  // Of the chosen container variant.
  uint8_t flags = 0;     // Bit 0: requested without level of detail; bit 1: per fragment.
  std::array<stage_program*, kMaxEntries> entries{};
  uint32_t entry_count = 0;
  std::array<shader_code_entry*, kMaxCode> code{};
  uint32_t code_count = 0;
};

// A compiled stage's largest indices of each kind of resource, -1 for none.
struct resource_maxima {
  int32_t uniform = -1;
  int32_t sampler = -1;
  int32_t texture = -1;
  int32_t storage_image = -1;
  int32_t registers = -1;
};

// The container's hardware identification (core, major, minor) and the language of the stage block: two stages link
// only when they agree.
using stage_signature = std::array<uint32_t, 4>;
stage_signature stage_signature_of(const cmpbe_chunk_QBS2& container, const cmpbe_chunk_CMMN& block);

struct stage_section {
  stage_signature signature{};
  interface_record* records = nullptr;
  uint32_t record_count = 0;
  resource_maxima maxima;
  const cmpbe_chunk_QBS2* container = nullptr;
  std::span<interface_entry> inputs;   // Every stage but the vertex stage.
  std::span<interface_entry> outputs;  // Every stage but the fragment and compute stages.
};

// What the program builder knows while it builds one pipeline's program. Lives in the build's scratch allocator.
struct stage_link_state {
  uint32_t stage_mask = 0;  // Bit s for each stage s collected.
  std::array<stage_section, kShaderStageCount> sections{};
  uint32_t fragment_variants = 1;
  std::array<uint32_t, 3> local_size{1, 1, 1};  // Of the compute stage.
  uint32_t local_bytes = 0;
  varying_link_list links;
  primitive_kind primitive = primitive_kind::unset;  // What reaches rasterisation.
  uint32_t view_mask = 0;                            // Of the subpass of a multiview pipeline.
  tessellation_facts tessellation;
  bool tessellation_declared = false;  // By either stage.
  geometry_facts geometry;
};

// What a stage tells the link state of itself, beside its section.
struct stage_specifics {
  std::array<uint32_t, 3> local_size{1, 1, 1};  // Compute.
  uint32_t local_bytes = 0;                     // Compute.
  uint32_t variants = 1;                        // Fragment: the records of its variants.
  tessellation_facts tessellation;              // Either tessellation stage.
  bool tessellation_declared = false;           // The stage declares the domain.
  geometry_facts geometry;                      // Geometry.
};

// Merges a collected stage's facts into the link state and marks the stage present.
void stage_link_state_merge(stage_link_state& state, shader_stage stage, const stage_specifics& specifics);
// Drops every code reference that the link state still holds.
void stage_link_state_release(stage_link_state& state);

// The variants that a stage asks of its container, one interface record each: the plain one first; then one for each
// kind of variant that the container has, per fragment (with or without levels of detail) or without levels of detail;
// and the plain one again for each variant split into a position part that follows a plain variant, which stages
// before tessellation or geometry run. A SPIR-V fragment stage asks for the plain one alone. The count, at most 4.
inline constexpr unsigned kMaxVariantRequests = 4;
uint32_t stage_variant_requests(shader_stage stage, const cmpbe_chunk_CMMN& block,
                                std::array<uint32_t, kMaxVariantRequests>& requests);

// The container variant that a stage's request runs: the first variant of the stage's preference, a variant that
// uses a pilot before one that does not; only the first request of a vertex or tessellation-evaluation stage prefers
// a variant split into a position part. A pilot shader itself is never chosen. Null when the container has none of
// them.
const cmpbe_chunk_EBIN* stage_variant_choice(shader_stage stage, std::span<const cmpbe_chunk_EBIN> binaries,
                                             bool first_request, uint32_t request);

// Collects the interfaces of a pipeline's compiled stages into a link state.
struct stage_interface {
  device_backend* device = nullptr;
  scratch_allocator* scratch = nullptr;        // The build's: parsed containers, the link state's arrays.
  scratch_allocator* keep = nullptr;           // The program's: stage programs, their descriptors and templates.
  const layout_set_binding* layout = nullptr;  // Null for the driver's own programs.
  stage_link_state* state = nullptr;

  // Collects one stage: its facts, its variants and their code. BadInput for a container that is not sound or lacks
  // the stage; Failure for a variant that is too large or GPU memory that ran out; OutOfMemory.
  Result collect(shader_stage stage, const compiled_stage& compiled);
  // Flattens the symbols of `list` that have a varying slot into entries, in the build's scratch allocator: a block
  // member by member at the block's slot plus the member's offset, an array element by element at consecutive slots.
  // Outputs that the capture layout lists take their capture buffer, offset and stride from it.
  Result collect_varyings(const cmpbe_chunk_SSYM& list, bool is_input, std::span<interface_entry>& out,
                          const cmpbe_chunk_CXFB* capture_layout = nullptr);
  // Builds the program entry of the container variant `binary` as `kind` into the record.
  Result add_variant(interface_record& record, shader_stage stage, const stage_section& section,
                     const cmpbe_chunk_CMMN& common, const cmpbe_chunk_EBIN& binary, uint8_t kind);
  // Finds or uploads the variant's code, with a reference in the record, and gives its address and flags.
  Result load_code(interface_record& record, const cmpbe_chunk_EBIN& binary, stage_facts& facts);
  // The domain of a tessellation stage, and the vertices that a control stage writes for each patch.
  Result tessellation_facts_of(const cmpbe_chunk_QBS2& container, stage_specifics& specifics);
  // What a geometry stage emits: its primitives, its invocations and, where the compiler knows them, its counts, which
  // are kept in the program's allocator.
  Result geometry_facts_of(const cmpbe_chunk_CGEO& block, stage_specifics& specifics);
};

}  // namespace quor::vulkan
