// Program records: what recording reads of a pipeline's compiled stages at every draw and dispatch.
//
// Each variant of a compiled stage becomes a stage program: its shader descriptor (the RendererState that a job points
// at), the template of the push values that its code preloads, and the sizes of the tables that it reads. The stage
// programs of one fragment variant of a pipeline are gathered by kind into a program record:
//
//   compute stage, variant 0   =>  stage program { descriptor, push template, 16 uniform slots }
//                                  program record { entries[compute] = that program, local size 8 x 2 x 1 }
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "cutils/result.h"
#include "gpu/descriptors/attribute.h"
#include "gpu/descriptors/renderer_state.h"
#include "vulkan/src/limits.h"
#include "vulkan/src/resources/capture_program_records.h"
#include "vulkan/src/resources/stage_interface_entry.h"

namespace quor::vulkan {

class scratch_allocator;

// The slots of a stage's push-value table and stage descriptor in a draw's or dispatch's resources.
enum class table_slot : uint8_t {
  vertex = 1,
  tess_control = 3,
  tess_evaluation = 5,
  geometry = 7,
  geometry_second = 8,
  fragment = 10,
  compute = 12,  // Also the driver's own programs.
};
inline constexpr unsigned kStageSlots = 13;

// Where a program entry goes in a program record: two kinds for each stage, the first for a variant that another one
// pairs with (a pilot's partner, a position part), and the geometry stage's three.
namespace program_kind {
inline constexpr uint8_t kVertexPartner = 0;
inline constexpr uint8_t kVertex = 1;
inline constexpr uint8_t kTessControlPartner = 2;
inline constexpr uint8_t kTessControl = 3;
inline constexpr uint8_t kTessEvaluationPartner = 4;
inline constexpr uint8_t kTessEvaluation = 5;
inline constexpr uint8_t kGeometryPartner = 6;
inline constexpr uint8_t kGeometryCount = 7;
inline constexpr uint8_t kGeometry = 8;
inline constexpr uint8_t kFragmentPartner = 9;
inline constexpr uint8_t kFragment = 10;
inline constexpr uint8_t kComputePartner = 11;
inline constexpr uint8_t kCompute = 12;
inline constexpr uint8_t kNone = 13;
}  // namespace program_kind
inline constexpr unsigned kProgramKinds = 13;

// What a program's code does and needs, from the flags of its shader header.
enum class program_flag : uint32_t {
  writes_memory = 1 << 0,
  reads_depth = 1 << 1,
  reads_stencil = 1 << 2,
  reads_colour = 1 << 3,
  writes_depth = 1 << 4,
  writes_stencil = 1 << 5,
  early_fragment_tests = 1 << 6,
  needs_whole_group = 1 << 7,
  reads_tile_buffer = 1 << 8,
  modifies_coverage = 1 << 9,
  uses_textures = 1 << 10,
  position_part = 1 << 11,
  attribute_part = 1 << 12,
  per_sample_shading = 1 << 13,
  yuv_output = 1 << 14,
  preloads_first_stage = 1 << 15,  // The stage block's first word is 1.
  has_registers = 1 << 16,
  no_register_record = 1 << 17,
  multiple_render_targets = 1 << 18,
  writes_local_storage = 1 << 19,
  reads_base_vertex = 1 << 20,
};

// One entry of a push-value template: `size` bytes that a job's push-value table gets at `destination`, copied from
// offset `source_offset` of the uniform-buffer slot `source`, or, for the two immediate sources, `source_offset`
// itself.
struct push_value_entry {
  uint32_t source = 0;
  uint32_t source_offset = 0;  // Or the immediate.
  uint32_t destination = 0;
  uint32_t size = 0;
};
static_assert(sizeof(push_value_entry) == 16);
inline constexpr uint32_t kPushImmediate16 = 0xfffffffe;
inline constexpr uint32_t kPushImmediate32 = 0xffffffff;
inline constexpr uint32_t kPushSlotBytes = 8;

// What a fragment program says of one render target that it writes: where a blend shader of the target goes back to in
// its code, and in which registers the program leaves the target's colour.
struct fragment_target_entry {
  uint64_t blend_shader_address = 0;  // The pipeline's blend shader of the target, once connected; 0 for none.
  uint32_t continuation = 0;          // Low half of the address; 0 when the thread ends with the target's blend.
  uint32_t target_code = uint32_t(gpu::RegisterFormat::F32);  // A gpu::RegisterFormat.
};

// What the interface collector knows of one compiled variant when its stage program is built.
struct stage_facts {
  table_slot slot = table_slot::compute;
  uint8_t kind = program_kind::kCompute;
  uint16_t variant = 0;  // The variant word of its shader header.
  uint32_t flags = 0;    // program_flag bits.
  uint64_t code_address = 0;
  uint32_t code_size = 0;
  uint32_t registers = 0;
  uint16_t preload = 0;  // Registers that the GPU fills before the code starts.
  uint32_t push_slots = 0;
  uint32_t uniform_slots = 0;  // Of the uniform-buffer table that the code reads.
  uint32_t scratch_bytes = 0;  // Of each thread.
  uint32_t sampler_count = 0;
  uint32_t texture_count = 0;
  uint32_t storage_image_count = 0;
  uint32_t input_count = 0;            // Slots of the stage's inputs: vertex attributes, or varyings.
  uint32_t output_count = 0;           // Slots of its varying outputs.
  std::array<uint16_t, 2> messages{};  // What the GPU sends before a fragment shader starts.
  uint8_t message_waits = 0;
  std::span<const push_value_entry> push_template;
  std::array<fragment_target_entry, kMaxColourSlots> targets{};  // Of a fragment variant, by render target.
};

struct stage_program {
  stage_facts facts;
  // The shader descriptor: in GPU memory, or for the fragment stage in host memory, as the template that each draw
  // copies.
  gpu::RendererState* descriptor = nullptr;
  // A template of immediates alone, baked at creation: `baked_size` bytes that go to `baked_offset` of the table.
  const uint8_t* baked = nullptr;
  uint32_t baked_offset = 0;
  uint32_t baked_size = 0;

  bool has(program_flag flag) const { return facts.flags & static_cast<uint32_t>(flag); }
};

// What the varying buffers of a link hold, each in slots of its own: the kind that took a slot.
enum class varying_buffer_kind : uint8_t {
  none = 0,
  position = 1,                 // What the tiler reads: four 32-bit floats.
  point_size = 2,               // One 16-bit float, when points are drawn.
  packed = 3,                   // User varyings, packed in order.
  tessellation_coordinate = 7,  // One 32-bit word of each evaluated vertex.
  primitive_id = 8,             // The primitive of each vertex that tessellation makes.
  packed_per_patch = 9,         // User varyings with the per-patch qualifier.
  tessellation_levels = 10,     // Of each patch: four outer, then two inner.
  bounding_box = 11,            // Of each patch: two corners of four floats.
  index_stream = 12,            // 32-bit indices through which the consumer finds its primitive's vertices.
};
inline constexpr unsigned kVaryingBufferKinds = 15;

// How one stage's outputs reach the next stage's inputs: for each side a table of attribute descriptors, by slot, and
// the attribute buffers that they name, a buffer for each kind in the order of first use. The buffers' addresses are
// the draw's; their types and strides are filled here. With several views, each view has its copy of the tables,
// whose descriptors name that view's buffers.
struct varying_link {
  uint32_t output_count = 0;  // Slots of the producer's outputs.
  uint32_t input_count = 0;   // Slots of the consumer's inputs.
  uint32_t views = 1;
  uint32_t slots_used = 0;
  uint32_t slot_capacity = 0;
  gpu::Attribute* outputs = nullptr;  // output_count x views.
  gpu::Attribute* inputs = nullptr;   // input_count x views.
  gpu::AttributeBuffer* buffers = nullptr;
  varying_buffer_kind* buffer_kinds = nullptr;
  std::array<int32_t, kVaryingBufferKinds> slot_of_kind{};
  // The producer's captured outputs, the k-th in entry k of both tables: where its capture buffer takes it (the
  // attribute's buffer is the capture buffer's number), and where view 0's output holds it in the link's buffers.
  uint32_t captured = 0;
  capture_attribute_table* captures = nullptr;
  capture_attribute_table* capture_sources = nullptr;
  // Of each capture buffer: the stride the shader gives it, else the end of its last captured output; 0 for a buffer
  // that takes nothing.
  std::array<uint32_t, kCaptureBuffers> capture_strides{};

  std::span<const gpu::Attribute> output_table() const { return {outputs, output_count * views}; }
  std::span<const gpu::Attribute> input_table() const { return {inputs, input_count * views}; }
};
inline constexpr unsigned kMaxVaryingLinks = 4;

enum class tessellation_primitive : uint8_t { isolines = 0, triangles = 1, quads = 2 };
enum class tessellation_spacing : uint8_t { equal = 1, fractional_even = 2, fractional_odd = 3 };

// What the tessellation stages fix for every draw.
struct tessellation_facts {
  uint8_t primitive = 0;  // tessellation_primitive.
  bool point_mode = false;
  tessellation_spacing spacing = tessellation_spacing::equal;
  bool clockwise = false;            // The winding of the triangles that the domain is cut into.
  uint32_t control_vertices = 0;     // That the control stage writes for each patch.
  uint32_t control_local_bytes = 0;  // The workgroup memory of one of the control stage's workgroups.
};

// The primitives that leave a geometry stage, as rasterisation counts them.
enum class geometry_primitive : uint8_t { points = 0, lines = 1, triangles = 2 };

// What a geometry stage emits. A program that does not expand its primitives knows, for each invocation, how many
// vertices it emits, how many primitives that makes, and how many indices go to each layer.
struct geometry_facts {
  geometry_primitive output = geometry_primitive::triangles;
  uint32_t vertices_per_group = 1;  // Of the geometry-stage job's workgroups.
  uint32_t vertices = 0;
  uint32_t primitives = 0;
  uint16_t layer_count = 0;
  const uint32_t* index_counts = nullptr;  // layer_count of them.
};

// What rasterisation receives: points, lines, triangles, or anything else.
enum class primitive_kind : uint8_t { points = 0, lines = 1, triangles = 2, other = 3, unset = 0xff };

// What a pipeline's program builder gathers for one fragment variant, from every present stage.
struct program_gathering {
  std::array<const stage_program*, kProgramKinds> entries{};
  std::span<const linked_varyings> links;  // Of consecutive stages.
  bool draws_points = false;               // Point sizes then reach the tiler.
  primitive_kind primitive = primitive_kind::unset;
  uint32_t sample_mask = 1;  // The samples that a draw of the program covers.
  uint32_t view_mask = 0;
  std::array<uint32_t, 3> local_size{1, 1, 1};  // Of a compute stage.
  uint32_t local_bytes = 0;                     // Workgroup memory of one workgroup.
  tessellation_facts tessellation;
  geometry_facts geometry;
};

struct program_record {
  static constexpr uint32_t kLastEntryFlag = 0x1000;

  uint32_t entry_flags = 0;  // Bit k when the entry of kind k is present.
  uint16_t mode = 0;         // The variant words of the entries, joined.
  uint32_t view_mask = 0;
  uint32_t sample_mask = 1;    // The samples that a draw of the program covers.
  uint32_t scratch_bytes = 0;  // The largest of the entries'.
  uint32_t local_bytes = 0;
  std::array<uint32_t, 3> local_size{1, 1, 1};
  std::array<const stage_program*, kProgramKinds> entries{};
  uint64_t varying_bytes = 0;  // Of each vertex, in the packed buffers of every link.
  uint32_t link_count = 0;
  std::array<varying_link, kMaxVaryingLinks> links{};
  // The fragment entry's render targets, which pipeline creation connects to the pipeline's blend shaders.
  std::array<fragment_target_entry, kMaxColourSlots> fragment_targets{};
  tessellation_facts tessellation;                   // Of a program with a tessellation-control entry.
  geometry_facts geometry;                           // Of a program with a geometry entry.
  primitive_kind primitive = primitive_kind::unset;  // What reaches rasterisation, after every stage.

  const stage_program* entry(uint8_t kind) const { return kind < kProgramKinds ? entries[kind] : nullptr; }
  // Null without a fragment entry.
  fragment_target_entry* fragment_target_entries() {
    return entry_flags & (1u << program_kind::kFragment) ? fragment_targets.data() : nullptr;
  }
  const fragment_target_entry* fragment_target_entries() const {
    return entry_flags & (1u << program_kind::kFragment) ? fragment_targets.data() : nullptr;
  }
};

// Builds the variant's record from what was gathered, its varying layout too. OutOfMemory; BadInput for a varying of
// a kind that no buffer of this build carries.
Result program_record_build(program_record& record, const program_gathering& gathering, scratch_allocator& allocator);

// The varying layout of every link of the record, from its table of linked entries.
Result varying_layout(program_record& record, const program_gathering& gathering, scratch_allocator& allocator);
// Raises the link's table sizes to hold the entry.
void varying_link_count_entry(varying_link& link, const interface_entry& entry);
// The tables of the counted sizes, every descriptor unused and every buffer without a kind.
Result varying_link_alloc(varying_link& link, scratch_allocator& allocator);
// The slot of the buffer of `kind`, taken on its first use.
uint32_t varying_link_take_slot(varying_link& link, varying_buffer_kind kind);
// Writes the entry's descriptors, on the sides where it has slots.
void varying_link_set_entry(varying_link& link, const interface_entry& entry, uint32_t format, uint32_t slot,
                            uint32_t offset);
// Adds a captured output that the link's buffers hold as the next entry of its capture tables, and raises its
// capture buffer's stride to reach it.
void varying_link_set_capture(varying_link& link, const interface_entry& entry);
// Copies view 0's tables for every further view, each naming its own buffers.
void varying_link_replicate(varying_link& link);

// Builds a stage program, its shader descriptor and its baked push values, in `allocator` (GPU memory for every
// descriptor but the fragment stage's). Failure when GPU memory ran out, OutOfMemory for host memory.
Result stage_program_build(stage_program& program, const stage_facts& facts, scratch_allocator& allocator);
// The 64-byte shader descriptor of the program.
Result stage_descriptor_build(stage_program& program, const stage_facts& facts, scratch_allocator& allocator);
// Bakes a template of immediates alone into a block of constant bytes; leaves any other template as it is.
Result push_values_bake(stage_program& program, const stage_facts& facts, scratch_allocator& allocator);

}  // namespace quor::vulkan
