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

namespace quor::vulkan {

class scratch_allocator;
struct device_backend;
struct shader_code_entry;

// What the link does with an entry. User varyings are matched by name or location; most built-ins are matched with
// the other stage's built-in of the same kind; the kinds named here are kept or dropped by the stages that they join.
namespace interface_kind {
inline constexpr uint8_t kPlain = 0;  // Passed on as it is, unmatched.
inline constexpr uint8_t kUser = 1;
inline constexpr uint8_t kUserQualified = 2;  // A user varying whose qualifier word has kQualifiedUserBit.
inline constexpr uint8_t kPosition = 3;
inline constexpr uint8_t kFragmentBuiltIn = 4;          // Read by fragment stages; otherwise only when captured.
inline constexpr uint8_t kVertexToFragmentBuiltIn = 5;  // Kept from a vertex to a fragment stage, or when captured.
inline constexpr uint8_t kPointSize = 6;
inline constexpr uint8_t kPrimitiveStageBuiltIn = 13;  // Dropped from a vertex stage into tessellation or geometry.
inline constexpr uint8_t kFromGeometryBuiltIn = 14;    // kPrimitiveStageBuiltIn as a geometry stage wrote it.
inline constexpr uint8_t kOther = 19;
inline constexpr uint8_t kSkipped = 0xFF;  // Holds only members, which have entries of their own.
}  // namespace interface_kind

inline constexpr uint32_t kQualifiedUserBit = 0x40;

// The entry kind of a varying of the container's built-in code.
uint8_t interface_kind_of(uint32_t builtin_code, uint32_t qualifier_word);

struct interface_entry {
  int32_t output_slot = -1;  // After linking, also the entry's slot in the producer.
  int32_t input_slot = -1;   // Of an input; after linking, of the consumer's input that an output feeds.
  int32_t element = 0;
  int32_t declared_location = -1;
  const char* name = nullptr;
  const char* member_name = nullptr;
  int32_t flat_index = 0;
  int32_t capture_index = -1;
  uint32_t capture_offset = 0;
  uint16_t capture_stride = 0;
  uint8_t kind = interface_kind::kPlain;
  uint8_t base_type = 0;
  uint8_t precision_class = 0;
  uint8_t components = 0;
  uint8_t qualifier = 0;

  bool captured() const { return capture_index >= 0; }
};

struct linked_varyings {
  shader_stage producer = shader_stage::none;
  shader_stage consumer = shader_stage::none;
  uint32_t count = 0;
  interface_entry* entries = nullptr;
};

// One table for each pair of consecutive stages of a pipeline.
struct varying_link_list {
  static constexpr unsigned kMaxLinks = 4;

  std::array<linked_varyings, kMaxLinks> tables{};
  uint32_t count = 0;
};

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

struct stage_section {
  // The container's hardware identification (core, major, minor) and the stage block's first word: two stages link
  // only when they agree.
  std::array<uint32_t, 4> signature{};
  interface_record* records = nullptr;
  uint32_t record_count = 0;
  resource_maxima maxima;
  const cmpbe_chunk_QBS2* container = nullptr;
};

// What the program builder knows while it builds one pipeline's program. Lives in the build's scratch allocator.
struct stage_link_state {
  uint32_t stage_mask = 0;  // Bit s for each stage s collected.
  std::array<stage_section, kShaderStageCount> sections{};
  uint32_t fragment_variants = 1;
  std::array<uint32_t, 3> local_size{1, 1, 1};  // Of the compute stage.
  uint32_t local_bytes = 0;
  varying_link_list links;
};

// Drops every code reference that the link state still holds.
void stage_link_state_release(stage_link_state& state);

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
  // Builds the program entry of the container variant `binary` as `kind` into the record.
  Result add_variant(interface_record& record, shader_stage stage, const cmpbe_chunk_CMMN& common,
                     const cmpbe_chunk_EBIN& binary, uint8_t kind, const resource_maxima& maxima);
  // Finds or uploads the variant's code, with a reference in the record, and gives its address and flags.
  Result load_code(interface_record& record, const cmpbe_chunk_EBIN& binary, stage_facts& facts);
};

}  // namespace quor::vulkan
