// The GPU records that carry a draw's geometry and tessellation work between its jobs, and what the driver's own
// geometry and tessellation programs take in their slots. The draw builder fills the records; the draw-group program
// and the programs of the chains read and complete them.
//
//   draw record .geometry      =>  geometry_record { reorder, vertex stage, counting jobs, geometry stage, tiler, ... }
//   draw record .tessellation  =>  tessellation_record { control job, pass jobs, work area, last link, ... }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cutils/bits.h"
#include "gpu/descriptors/attribute.h"

namespace quor::vulkan {

// ---- Geometry

// One for each draw of a pipeline with a geometry stage, 64-byte aligned. Jobs are addresses of the draw's jobs, 0
// where the draw has none.
struct geometry_record {
  static constexpr uint32_t kAlignment = 64;

  uint64_t reorder_job = 0;
  uint64_t vertex_stage_job = 0;  // Of a program that expands its primitives: the stage that counts what it emits.
  uint64_t layer_job = 0;
  uint64_t block_job = 0;
  uint64_t sum_job = 0;
  uint64_t geometry_job = 0;
  uint64_t tiler_job = 0;     // The draw's tiler-side job.
  uint64_t layer_copies = 0;  // An array of the tiler job's copies for layers 1 on, 8 bytes each.
  uint64_t draw_parameters = 0;
  // Where the geometry stage's input stream is described, by its source: the tessellation's output, the bound index
  // buffer, or the reorder job's output. 0 for the sources that the draw does not have.
  uint64_t tessellation_input = 0;
  uint64_t index_buffer_input = 0;
  uint64_t reorder_output = 0;
  uint64_t output_table = 0;      // The pipeline's geometry_output_table, of a program that does not expand.
  uint64_t expansion_record = 0;  // Of a program that expands its primitives.
  uint64_t varying_kinds = 0;     // Of the last varying link: the 32-bit kind of each buffer slot.
  uint64_t varying_buffers = 0;   // The draw's copy of the last link's buffer descriptors.
  uint32_t varying_slots = 0;
  uint32_t output_primitive = 0;    // The program's geometry output-primitive code.
  uint32_t vertices_per_group = 0;  // Of the geometry-stage job's workgroups.
  uint32_t topology = 0;            // The pipeline's primitive class.
  // The indices, or vertices, of one instance that the geometry stage's input holds, and the element of the input at
  // which they start: the program that closes the draw's group writes them, for the reorder job.
  uint32_t input_count = 0;
  uint32_t layer_count = 0;  // Of a layered draw; 0 otherwise.
  uint32_t input_first = 0;
  // What the program that closes the group lists, `listed_count` 32-bit words from `listed`: the rows of the first
  // varying link that the stage reads, or behind a reorder job the restarts that the stage's list of emitted indices
  // starts with.
  uint32_t listed_count = 0;
  uint64_t listed = 0;
  uint64_t unused_0xa8 = 0;
};
static_assert(sizeof(geometry_record) == 176 && offsetof(geometry_record, geometry_job) == 40);
static_assert(offsetof(geometry_record, draw_parameters) == 64 && offsetof(geometry_record, reorder_output) == 88);
static_assert(offsetof(geometry_record, varying_slots) == 128 && offsetof(geometry_record, topology) == 140);
static_assert(offsetof(geometry_record, input_count) == 144 && offsetof(geometry_record, layer_count) == 148);
static_assert(offsetof(geometry_record, input_first) == 152 && offsetof(geometry_record, listed) == 160);

// What the pipeline knows of a program that does not expand: what each invocation emits. The entries follow the
// header, `count` 32-bit values whose sum is `total`.
struct geometry_output_table {
  uint32_t first = 0;  // The first value of the program's output list.
  uint32_t count = 0;
  uint32_t total = 0;
  uint32_t second = 0;
};
static_assert(sizeof(geometry_output_table) == 16);

// The draw-parameters record's words that a draw with a geometry stage sets: its geometry-stage workgroups in y and
// z, and its last layer. A tessellation draw sets the second word of the control stage's workgroups; the draw-group
// program writes the words through which the control stage finds its rows: what it adds to each row of its input,
// the rows of one instance, and the patches of one instance, which also number the patches of the draw.
//
// The draw-group program writes the others that the geometry stage reads: where its list of emitted indices lies,
// what it adds to each index of its input, how many rows of its input one instance takes, and its workgroups in x.
inline constexpr uint32_t kParametersGeometryCounts = 0;  // Of a stage that expands: its counters, summed in place.
inline constexpr uint32_t kParametersGeometryStarts = 8;
inline constexpr uint32_t kParametersGeometryIndices = 16;
inline constexpr uint32_t kParametersGeometryVertexBase = 44;
inline constexpr uint32_t kParametersGeometryInstanceStride = 60;
inline constexpr uint32_t kParametersGeometryGroupsX = 64;
inline constexpr uint32_t kParametersGeometryGroupsY = 68;
inline constexpr uint32_t kParametersGeometryGroupsZ = 72;
inline constexpr uint32_t kParametersLastLayer = 76;
inline constexpr uint32_t kParametersControlGroupsY = 56;
inline constexpr uint32_t kParametersControlRowBias = 24;
inline constexpr uint32_t kParametersControlInstanceStride = 28;
inline constexpr uint32_t kParametersPatchesPerInstance = 48;

// The inline record of the reorder program, which makes the geometry stage's input a list of whole primitives.
struct geometry_reorder_arguments {
  uint64_t geometry = 0;  // The draw's geometry_record.
  uint32_t topology = 0;
  uint32_t sequential = 0;     // 1 for a draw without indices and without tessellation.
  uint32_t restart_index = 0;  // The draw record's; kTessellatedRestart after tessellation.
  uint32_t unused = 0;
};
static_assert(sizeof(geometry_reorder_arguments) == 24 && offsetof(geometry_reorder_arguments, restart_index) == 16);
inline constexpr uint32_t kTessellatedRestart = 0xffffffff;

enum class geometry_reorder_binding : uint8_t {
  subpass = 0,    // Starts with varying_memory_record: the list is taken from its memory.
  indices = 1,    // The input, a storage image of indices: the index-buffer input, or the tessellation's output.
  arguments = 2,  // geometry_reorder_arguments, in the internal uniform slot of an internal program's inline record.
};

// The counting jobs of a program that expands its primitives (layer, block, sum) take the draw's geometry record
// alone, which names the expansion record.
enum class geometry_count_binding : uint8_t { geometry = 0 };

// How the counting jobs find the counters that the stage's counting entry writes, and hand their sums to the
// allocation job. The program that closes the draw's group fills it; `invocations` 0 says that the draw's jobs are
// empty. The counters are `arrays` arrays of `invocations` words (the vertices, then the indices of each layer),
// then for each array a word for each block of kExpansionBlock invocations, then each array's total.
struct geometry_expansion_record {
  static constexpr uint32_t kAlignment = 32;

  uint64_t counters = 0;
  uint32_t invocations = 0;
  uint32_t arrays = 0;
  uint32_t blocks = 0;  // Of each array.
  std::array<uint32_t, 11> unused{};
};
static_assert(sizeof(geometry_expansion_record) == 64 && offsetof(geometry_expansion_record, blocks) == 16);
inline constexpr uint32_t kExpansionBlock = 64;

enum class geometry_allocator_binding : uint8_t {
  geometry = 0,
  varying_kinds = 1,    // Of the last varying link.
  varying_buffers = 2,  // The draw's copy of the last link's descriptors, which the job points at its memory.
  geometry_job = 3,
  draw_parameters = 4,
  subpass = 5,  // Starts with varying_memory_record.
};

// ---- Tessellation

// One for each draw of a pipeline with tessellation, 64-byte aligned.
struct tessellation_record {
  static constexpr uint32_t kAlignment = 64;

  uint64_t output = 0;         // The draw's tessellation_output.
  uint64_t allocator_job = 0;  // The TESS_PASS2_ALLOCATOR_JOB_* job.
  uint64_t geometry = 0;       // The draw's geometry_record when the pipeline also has a geometry stage.
  uint64_t control_job = 0;
  uint64_t pass1_job = 0;
  uint64_t patch_job = 0;
  uint64_t block_job = 0;
  uint64_t sum_job = 0;
  uint64_t pass3_index_job = 0;
  uint64_t pass3_point_job = 0;
  uint64_t work_area = 0;      // The draw's tessellation_work_area.
  uint64_t varying_kinds = 0;  // Of the second varying link.
  uint64_t unused_0x60 = 0;
  uint64_t varying_buffers = 0;  // The draw's copy of the second link's buffer descriptors.
  uint32_t varying_slots = 0;
  uint32_t draw_state_value = 0;  // The pipeline's control points of each patch that the draw reads.
  uint32_t program_value = 0;     // The control points of each patch that the control stage writes.
  // What the program that closes the group lists, `listed_count` 32-bit words from `listed`: the rows of the first
  // varying link that the control stage reads, patch after patch.
  uint32_t listed_count = 0;
  uint64_t listed = 0;
};
static_assert(sizeof(tessellation_record) == 136 && offsetof(tessellation_record, control_job) == 24);
static_assert(offsetof(tessellation_record, work_area) == 80 && offsetof(tessellation_record, varying_buffers) == 104);
static_assert(offsetof(tessellation_record, varying_slots) == 112 &&
              offsetof(tessellation_record, program_value) == 120 && offsetof(tessellation_record, listed) == 128);

// The inline record of every tessellation job, which the draw makes from the pipeline's tessellation state and the
// viewport: what the patches become, and what a patch's bounding box is tested against.
struct tessellation_viewport_record {
  uint32_t output_primitive = 0;  // tess_patterns::OutputPrimitive.
  uint32_t partitioning = 0;      // tess_patterns::Partitioning.
  std::array<uint32_t, 2> framebuffer_size{};
  // The terms of the viewport transform, as the system values hold them: the scale (half the width and height),
  // the depth scale and the term of y into x, the offset, the depth offset and the term of x into y.
  std::array<float, 2> scale{};
  std::array<float, 2> depth_scale{};
  std::array<float, 2> offset{};
  std::array<float, 2> depth_offset{};
  float half_line_width = 0;
  uint32_t culls_by_box = 0;  // 1 when a patch whose bounding box misses the view is dropped.
};
static_assert(sizeof(tessellation_viewport_record) == 56 &&
              offsetof(tessellation_viewport_record, half_line_width) == 48);

// The attribute buffers of a tessellation draw's internal jobs: their attribute-buffer table.
struct tessellation_work_area {
  static constexpr uint32_t kAlignment = 32;

  std::array<gpu::AttributeBuffer, 18> buffers{};
};
static_assert(sizeof(tessellation_work_area) == 288);
// The buffers of the work area, and the attributes of the tessellation tables through which the programs read and
// write them: elements are patches, blocks of patches, groups of blocks, vertices or indices of the draw.
enum class tessellation_area : uint8_t {
  patterns = 0,  // The device's pattern memory.
  levels = 1,    // Of each patch, as the control stage wrote them: four outer levels, then two inner ones.
  box = 3,       // Of each patch: the bounding box's lowest and highest corner (stride 0: one for all).
  counts = 5,    // One tessellation_counts.
  patch_sums = 6,
  block_sums = 7,
  group_sums = 8,
  totals = 9,        // One tessellation_sums: of the draw.
  indices = 12,      // The tessellated draw's 32-bit indices.
  coordinates = 13,  // Of each vertex: its place in the domain, two 16-bit fractions of kCoordinateOne, v high.
  primitives = 14,   // Of each vertex: the number of its patch.
};
// The buffer of the pipeline's per-patch block, when the second varying link has a slot for it.
inline constexpr uint32_t kWorkAreaPatchBlock = to_underlying(tessellation_area::box);
inline constexpr uint32_t kPatchBlockBytes = 32;

// The attributes of the tables' descriptor block by their number, which the programs' images take.
enum class tessellation_attribute : uint8_t {
  pattern_bytes = 0,
  outer_levels = 1,
  inner_levels = 2,
  box_lowest = 3,
  box_highest = 4,
  counts = 5,
  patch_sums = 6,
  block_sums = 7,
  group_sums = 8,
  totals = 9,
  indices = 12,
  coordinates = 13,
  primitives = 14,
};

// Written for the chain before it runs, by the draw or the program that closes its group: the patches of every
// instance, and how many of them each instance has.
struct tessellation_counts {
  uint32_t patches = 0;
  uint32_t patches_per_instance = 0;
};
static_assert(sizeof(tessellation_counts) == 8);

// What a patch, a block of kPatchesPerBlock patches, a group of kBlocksPerGroup blocks or the draw makes: the first
// pass counts those of each patch; the sums turn the counts into where each begins within the next larger, and give
// the draw's totals. A sum that does not fit in 32 bits is all ones. Points have an index for each vertex.
struct tessellation_sums {
  uint32_t vertices = 0;
  uint32_t indices = 0;
  uint32_t unused[2] = {};
};
static_assert(sizeof(tessellation_sums) == 16);
inline constexpr uint32_t kPatchesPerBlock = 64;
inline constexpr uint32_t kBlocksPerGroup = 64;
// The invocations of a workgroup of each tessellation program, which share the patches or elements of the draw.
inline constexpr uint32_t kTessellationWorkgroupSize = 16;
// A coordinate of 1 in the domain.
inline constexpr uint32_t kCoordinateOne = 1 << 15;

// The bindings of the tessellation programs: their arguments, their inline record, and an image for each attribute.
enum class tessellation_binding : uint8_t {
  first_argument = 0,   // The count table, the pattern memory or the tessellation record, by the job's flags.
  second_argument = 1,  // Of the pass-3 index job: the record's output word.
  viewport = 2,         // tessellation_viewport_record, in the internal uniform slot of the inline record.
  pattern_bytes = 3,
  outer_levels,
  inner_levels,
  box_lowest,
  box_highest,
  counts,
  patch_sums,
  block_sums,
  group_sums,
  totals,
  indices,
  coordinates,
  primitives,
};

// The extra arguments that a tessellation job takes, by its flag bits.
enum class tessellation_job_argument : uint8_t {
  counts = 1 << 0,    // The count table of the device's tessellation tables.
  patterns = 1 << 1,  // Their pattern memory.
  record = 1 << 2,    // The draw's tessellation_record.
};

// What the allocator job of a tessellation draw reads and writes, in the draw's memory: the output word, which the
// pass-3 index job reads too, first; then what the draw records for the allocator. Addresses, 0 where the draw has
// none.
struct tessellation_output {
  static constexpr uint32_t kAlignment = 32;

  uint64_t indices = 0;  // The output word: the draw's index list, which the allocator takes.
  uint64_t memory = 0;   // The subpass's varying_memory_record, from which it takes it.
  uint64_t record = 0;   // The draw's tessellation_record.
  uint64_t evaluation_job = 0;
  uint64_t tiler_job = 0;  // The draw's tiler-side job: the evaluation job, when that is an indexed-vertex job.
  uint64_t pass4_index_job = 0;
  uint64_t pass4_point_job = 0;
  uint64_t varying_kinds = 0;    // Of the evaluation stage's outputs: the 32-bit kind of each buffer slot.
  uint64_t varying_buffers = 0;  // The draw's copy of their descriptors.
  uint32_t varying_slots = 0;
  // The types of the evaluation job and the tiler-side job as the commands wrote them (kept_job_types), which the
  // allocator keeps on its first run.
  uint32_t job_types = 0;
};
static_assert(sizeof(tessellation_output) == 80 && offsetof(tessellation_output, varying_slots) == 72);

enum class tessellation_allocator_binding : uint8_t {
  pass3_index_job = 0,
  pass3_point_job = 1,
  pass4_index_job = 2,
  pass4_point_job = 3,
  evaluation_job = 4,
  draw_parameters = 5,
  output = 6,  // The draw's tessellation_output, whose first word the pass-3 index job reads.
  // Images of the tables' attributes.
  counts = 7,
  totals = 8,
};

// ---- The index stream of the stages that read the bound index buffer

// The reorder job's input of an indexed draw, which reads the bound index buffer: an attribute buffer over the indices
// from the 64-byte block that holds the first, and the attribute that reads them as unsigned integers of the index
// size. The program adds the draw record's index_block_offset, the place of the first index within its block; the
// draw-group program moves the buffer's base to the block of the draw's first index.
struct index_buffer_input {
  static constexpr uint32_t kAlignment = 32;

  gpu::AttributeBuffer buffer;
  gpu::Attribute attribute;
};
static_assert(sizeof(index_buffer_input) == 24 && offsetof(index_buffer_input, attribute) == 16);

// The input over the indices from `bind_address` (the bound buffer's address at its offset) to the buffer's end,
// `remaining_bytes` on, of `index_size` bytes each (1, 2 or 4).
index_buffer_input index_buffer_input_make(uint64_t bind_address, uint32_t index_size, uint64_t remaining_bytes);
// A stream of 32-bit indices without memory yet: a program of the draw's chain points it at the indices it writes,
// such as the tessellation's output.
index_buffer_input index_stream_input();

}  // namespace quor::vulkan
