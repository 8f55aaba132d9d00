// The GPU records and jobs of one draw: the draw's record in its draw group, the viewport record of the subpass, the
// vertex-input tables, and the vertex, tiler or indexed-vertex jobs with their primitive sections.
//
// The jobs' counts are not written here: the program that closes the draw's group completes them on the GPU from the
// draw record, for direct and indirect draws alike.
#pragma once

#include <array>
#include <cstdint>

#include "gpu/descriptors/draw.h"
#include "gpu/descriptors/job.h"
#include "vulkan/src/commands/backend.h"
#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/commands/frame_state.h"
#include "vulkan/src/commands/job_batch.h"
#include "vulkan/src/commands/recording_state.h"
#include "vulkan/src/commands/stage_resources.h"
#include "vulkan/src/resources/pipeline_draw_state.h"
#include "vulkan/src/resources/vertex_input_template.h"

namespace quor::vulkan {

struct job_state;

// What the entry points pack of a draw call.
using draw_params = draw_desc;

// A draw's slot in its draw group, which the program that closes the group reads.
struct draw_record {
  uint64_t index_data = 0;  // The bound index buffer at its offset; 0 for a draw without indices.
  uint64_t parameters = 0;  // A VkDrawIndirectCommand or VkDrawIndexedIndirectCommand.
  uint64_t tiler_job = 0;   // The tiler job, or the indexed-vertex job.
  uint64_t draw_parameters = 0;
  uint32_t index_size = 0;
  uint32_t index_count = 0;  // What the index buffer holds from its offset.
  uint64_t capture = 0;      // Transform feedback.
  // Kept by the program that closes the group (kept_job_types): the types of the vertex job and of the tiler-side
  // job, so that jobs that one run of the chain empties run again in the next.
  uint64_t job_types = 0;
  uint64_t vertex_job = 0;  // The separate vertex job, 0 without one.
  uint64_t attributes = 0;
  uint64_t attribute_buffers = 0;
  uint32_t location_count = 0;
  uint32_t attribute_buffer_count = 0;
  uint64_t varying_buffers = 0;
  uint64_t varying_kinds = 0;
  uint64_t count_record = 0;  // Of a draw of a count buffer's commands, its draw_count_record; 0 otherwise.
  uint64_t viewport = 0;      // 0 when the framebuffer's size is known and the scissor box is empty.
  int32_t index_mode = kNoIndexMode;
  uint32_t index_block_offset = 0;
  uint32_t varying_slots = 0;
  uint32_t restart_index = 0;
  std::array<uint32_t, 2> index_range{};  // Minimum and maximum.
  uint64_t tessellation = 0;
  uint64_t geometry = 0;

  static constexpr int32_t kNoIndexMode = -1;
};
static_assert(sizeof(draw_record) == 160);
static_assert(offsetof(draw_record, vertex_job) == 0x38 && offsetof(draw_record, viewport) == 0x70);
static_assert(offsetof(draw_record, index_mode) == 0x78 && offsetof(draw_record, index_range) == 0x88);
static_assert(offsetof(draw_record, count_record) == 0x68 && offsetof(draw_record, geometry) == 0x98);

// What a draw of a count buffer's commands reads of whether it is drawn: it is the command `command` of the buffer,
// and is drawn while the 32-bit count at `count` exceeds that number.
struct draw_count_record {
  uint64_t count = 0;
  uint32_t command = 0;
  uint32_t unused = 0;
};
static_assert(sizeof(draw_count_record) == 16 && offsetof(draw_count_record, command) == 8);

// What a draw by the bytes of a transform-feedback counter holds in place of a draw_count_record: its vertex count is
// the counter's 32-bit value less `counter_offset`, in vertices of `vertex_stride` bytes; its marker lies where a
// count record has its command, which no command numbers.
inline constexpr uint32_t kByteCountMarker = 0xFFFFFFFF;
struct draw_byte_count_record {
  uint64_t counter = 0;
  uint32_t marker = kByteCountMarker;
  uint32_t vertex_stride = 0;
  uint32_t counter_offset = 0;
  uint32_t unused[3] = {};
};
static_assert(sizeof(draw_byte_count_record) == 32 &&
              offsetof(draw_byte_count_record, marker) == offsetof(draw_count_record, command));

// The viewport record of a subpass: the hardware's viewport, and what the record needs when the framebuffer's size is
// known only at submission.
struct alignas(32) viewport_record {
  gpu::Viewport viewport;
  std::array<uint16_t, 4> scissor_copy{};
  uint64_t patch_link = 0;
};
static_assert(sizeof(viewport_record) == 64 && offsetof(viewport_record, scissor_copy) == 32);
inline constexpr uint32_t kViewportRecordBytes = 48;

// An inclusive box of pixels; empty when a maximum is below its minimum.
struct scissor_box {
  uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const scissor_box&) const = default;
};
inline constexpr scissor_box kRejectAll{1, 1, 0, 0};

// Unbounded in x and y, depths 0 to 1, and the scissor box.
void viewport_record_init(viewport_record& record, const scissor_box& box);
// The viewport's rectangle cut by the scissor and the framebuffer; kRejectAll when nothing is left.
scissor_box draw_scissor_box(const viewport_desc& viewport, const std::array<uint32_t, 4>& scissor, uint32_t width,
                             uint32_t height);
void draw_viewport_record(viewport_record& record, const viewport_desc& viewport, const scissor_box& box);

// How the hardware draws the pipeline's primitive class.
gpu::DrawMode draw_mode_of(uint8_t topology);

// What the job builders of one draw share.
struct draw_context {
  draw_record* record = nullptr;
  bool indexed = false;
  index_type_code index_type = index_type_code::none;
  bool last_vertex_provokes = false;  // The recording state's provoking-vertex flag.
  uint64_t frame_descriptor = 0;      // View 0's first.
  uint64_t tiler_context = 0;
  uint64_t viewport = 0;
  uint64_t renderer_state = 0;  // The draw's copy or the pipeline's.
  gpu::OcclusionMode occlusion = gpu::OcclusionMode::Off;
  uint64_t occlusion_result = 0;
  gpu::ComputeJob* vertex_job = nullptr;
  gpu::TilerJob* tiler_job = nullptr;
  gpu::IndexedVertexJob* indexed_vertex_job = nullptr;
  // Of a multiview pipeline: how many views, and for each its frame and its vertex-and-tiler batch. The jobs of view
  // k lie k times kViewVertexJobBytes, kViewTilerJobBytes or kViewIndexedVertexJobBytes behind view 0's.
  uint32_t views = 1;
  const frame_result* frames = nullptr;
  job_batch* const* batches = nullptr;
  const stage_resource_table* resources = nullptr;  // The tables of view 0's jobs.
  const job_state* jobs = nullptr;                  // The device's: where the stacks of a stage's job lie.
};

// The GPU bytes that the jobs of one draw of `views` views take, with the room that placing them may skip.
uint32_t draw_job_bytes(uint32_t views);

// The primitive section of a tiler or indexed-vertex job, and the draw record's restart index.
void draw_primitive_section(const pipeline_draw_state& state, draw_context& context, gpu::Primitive& primitive,
                            gpu::DrawDescriptor& fragment);
// The jobs, placed in the allocation; the draw context keeps them.
void draw_vertex_job(const pipeline_draw_state& state, draw_context& context, command_allocation& allocation);
void draw_tiler_job(const pipeline_draw_state& state, draw_context& context, command_allocation& allocation);
void draw_indexed_vertex_job(const pipeline_draw_state& state, draw_context& context, command_allocation& allocation,
                             bool separate_vertex_job, bool secondary_shader);

// Copies view 0's jobs into the slots of views 1 and on, points each copy at its view's frame, tiler context,
// per-view record and varyings, and appends the copies to their view's batch, a tiler-side job after the vertex job
// that it depends on. Nothing for a draw of one view. The allocation holds draw_view_request's bytes.
void draw_replicate_views(const pipeline_draw_state& state, draw_context& context, command_allocation& allocation);
// What draw_replicate_views takes of the allocation, for `views` views of the program's stages.
command_memory_request draw_view_request(const pipeline_draw_state& state, uint32_t views);

// Writes the attribute-buffer table and the attribute table of the bound vertex buffers into the allocation, and
// points the draw record at them.
void draw_vertex_input(const vertex_input_template& input, command_allocation& allocation, const draw_state& bound,
                       draw_record& record);

}  // namespace quor::vulkan
