/*
 * Turns the pipeline state and bindings of a draw into records and jobs in GPU-visible memory,
 * where a host pointer stored as an integer serves as the GPU address. The job builders fill view
 * 0's jobs and leave pointers to them in the draw context and, if there is one, in the draw
 * record. Replication for multiview reads those pointers, so it must run after the builders, when
 * view 0's jobs are complete. The two size functions say how much room the jobs and the per-view
 * tables take, and must stay in step with the code that places them.
 */
#include "vulkan/src/commands/draw_jobs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "vulkan/src/commands/job_batch.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/src/resources/pipeline_compile.h"

namespace quor::vulkan {
namespace {

using gpu::AttributeBuffer;
using gpu::DrawDescriptor;
using gpu::DrawMode;
using gpu::JobHeader;
using gpu::Primitive;

constexpr uint64_t kTableAlignment = 32;
// The address bits below the alignment of an attribute buffer; draw_vertex_input moves them into
// the attribute offsets.
constexpr uint64_t kLowAddressMask = AttributeBuffer::kAlignment - 1;

// Primitive classes 0 to 10: points, lines, line strip, (line loop), triangles, triangle strip, triangle fan, lines
// with adjacency twice, triangles with adjacency twice.
constexpr DrawMode kDrawModes[] = {DrawMode::Points,      DrawMode::Lines,     DrawMode::LineStrip,
                                   DrawMode::LineLoop,    DrawMode::Triangles, DrawMode::TriangleStrip,
                                   DrawMode::TriangleFan, DrawMode::Lines,     DrawMode::Lines,
                                   DrawMode::Triangles,   DrawMode::Triangles};

bool is_line_mode(DrawMode mode) {
  return mode == DrawMode::Lines || mode == DrawMode::LineStrip || mode == DrawMode::LineLoop;
}

// The cast keeps the number, so both enumerations must give the same value to the same index size.
gpu::IndexType index_type_of(index_type_code code) { return static_cast<gpu::IndexType>(to_underlying(code)); }

// The fragment side of a tiler or indexed-vertex job.
void fragment_stage(const pipeline_draw_state& state, const draw_context& context, DrawDescriptor& fragment) {
  fragment.set(DrawDescriptor::kFourComponentPositions, true)
      .set(DrawDescriptor::kWideAddresses, true)
      .set(DrawDescriptor::kOcclusionMode, context.occlusion)
      .set(DrawDescriptor::kFrontFaceNegative, state.counter_clockwise)
      .set(DrawDescriptor::kCullFront, state.front_culled)
      .set(DrawDescriptor::kCullBack, state.back_culled)
      .set(DrawDescriptor::kState, context.renderer_state)
      .set(DrawDescriptor::kViewport, context.viewport)
      .set(DrawDescriptor::kThreadStorage, context.frame_descriptor);
  // The result address is set only when occlusion is counted; otherwise the field stays as the
  // cleared job has it.
  if (context.occlusion != gpu::OcclusionMode::Off) fragment.set(DrawDescriptor::kOcclusion, context.occlusion_result);
}

// The vertex side of a vertex or indexed-vertex job.
void vertex_stage(const pipeline_draw_state& state, const draw_context& context, DrawDescriptor& vertex) {
  // Dereferences state.program without a check, so a job with a vertex side needs a state that has
  // a program.
  vertex.set(DrawDescriptor::kFourComponentPositions, true).set(DrawDescriptor::kWideAddresses, true);
  // Without a vertex program, or before it has a descriptor, the state field stays cleared.
  if (const stage_program* program = state.program->entry(program_kind::kVertex); program && program->descriptor)
    vertex.set(DrawDescriptor::kState, reinterpret_cast<uint64_t>(program->descriptor));
  vertex.set(DrawDescriptor::kThreadStorage, context.frame_descriptor);
}

// A job's slots of every view lie `stride` apart.
template <typename Job>
uint32_t view_stride() {
  // The stride is wider than the job itself, as it also leaves room for the prefix of the next
  // view's job.
  if constexpr (std::is_same_v<Job, gpu::ComputeJob>) return kViewVertexJobBytes;
  if constexpr (std::is_same_v<Job, gpu::TilerJob>) return kViewTilerJobBytes;
  return kViewIndexedVertexJobBytes;
}
// Each slot must hold a job and a prefix, or the copy for one view would overwrite its neighbour.
// The strides are also multiples of the job alignment, so an aligned job of view 0 makes the jobs
// of all views aligned.
static_assert(kViewVertexJobBytes >= sizeof(gpu::ComputeJob) + kJobPrefixBytes &&
              kViewTilerJobBytes >= sizeof(gpu::TilerJob) + kJobPrefixBytes &&
              kViewIndexedVertexJobBytes >= sizeof(gpu::IndexedVertexJob) + kJobPrefixBytes &&
              kViewVertexJobBytes % gpu::kJobAlignment == 0 && kViewTilerJobBytes % gpu::kJobAlignment == 0 &&
              kViewIndexedVertexJobBytes % gpu::kJobAlignment == 0);

// A cleared job of the type, whose counts the program that closes its draw group writes, with the slots of the
// context's further views behind it. The draw's reservation is zero-filled, so the job starts cleared.
template <typename Job>
Job& place(command_allocation& allocation, gpu::JobType type, uint32_t views) {
  // The last view needs only the job and not a whole stride: three views take two strides and one
  // job. `views` must be at least 1, since 0 would wrap around in the subtraction.
  const uint64_t bytes = uint64_t{view_stride<Job>()} * (views - 1) + sizeof(Job);
  auto& job = *reinterpret_cast<Job*>(job_place(allocation, bytes, type));
  // An indexed-vertex job begins as a tiler job does.
  auto& head =
      *reinterpret_cast<std::conditional_t<std::is_same_v<Job, gpu::IndexedVertexJob>, gpu::TilerJob, Job>*>(&job);
  // The builders only add fields to the job after this, so the header and the invocation split
  // hold for the copies of further views too.
  head.header = JobHeader::make(type);
  head.invocation.set(gpu::Invocation::kThreadGroupSplit, gpu::Invocation::kMinThreadGroupSplit);
  return job;
}

}  // namespace

void viewport_record_init(viewport_record& record, const scissor_box& box) {
  // Clears the whole record, including the scissor copy and the patch link, so anything else must
  // be written after this call.
  record = {};
  record.viewport.scissor_min_x = box.x0;
  record.viewport.scissor_min_y = box.y0;
  record.viewport.scissor_max_x = box.x1;
  record.viewport.scissor_max_y = box.y1;
}

// Works in 64-bit integers and with exclusive upper edges until the final subtraction. Example in
// x: a viewport from 0 to 100.5, a scissor at 10 of width 50 and a framebuffer of width 80 give x0
// = max(0, 10, 0) = 10 and x1 = min(101, 60, 80) - 1 = 59.
scissor_box draw_scissor_box(const viewport_desc& viewport, const std::array<uint32_t, 4>& scissor, uint32_t width,
                             uint32_t height) {
  // A viewport may have a negative extent, which Vulkan uses to flip y: y = 600 with height -600
  // covers 0 to 600, so the edges are sorted first.
  const double left = std::min(viewport.x, viewport.x + viewport.width);
  const double top = std::min(viewport.y, viewport.y + viewport.height);
  const double right = std::max(viewport.x, viewport.x + viewport.width);
  const double bottom = std::max(viewport.y, viewport.y + viewport.height);
  const int64_t x0 = std::max<int64_t>({int64_t(std::floor(left)), scissor[0], 0});
  const int64_t y0 = std::max<int64_t>({int64_t(std::floor(top)), scissor[1], 0});
  // The offset is widened before the extent is added, so a scissor with a very large extent does
  // not wrap around 32 bits. Rounding is outwards, floor below and ceil here, so partly covered
  // pixels stay in the box.
  const int64_t x1 =
      std::min<int64_t>({int64_t(std::ceil(right)), int64_t(scissor[0]) + scissor[2], int64_t(width)}) - 1;
  const int64_t y1 =
      std::min<int64_t>({int64_t(std::ceil(bottom)), int64_t(scissor[1]) + scissor[3], int64_t(height)}) - 1;
  // An empty range ends one below its start, and x1 can even be -1 for a framebuffer of width 0.
  // The unsigned fields cannot hold that, so every empty result becomes the one fixed box.
  if (x1 < x0 || y1 < y0) return kRejectAll;
  return {scissor_field(x0), scissor_field(y0), scissor_field(x1), scissor_field(y1)};
}

void draw_viewport_record(viewport_record& record, const viewport_desc& viewport, const scissor_box& box) {
  // This must come first, as it resets the depths that are written next.
  viewport_record_init(record, box);
  // Vulkan allows a minimum depth above the maximum: a reversed range of 1 to 0 is stored as 0 to
  // 1, so that the bounds are in order.
  record.viewport.min_depth = std::min(viewport.min_depth, viewport.max_depth);
  record.viewport.max_depth = std::max(viewport.min_depth, viewport.max_depth);
}

DrawMode draw_mode_of(uint8_t topology) {
  // A class beyond the table, from 11 up, is drawn as triangles.
  return topology < std::size(kDrawModes) ? kDrawModes[topology] : DrawMode::Triangles;
}

// A geometry stage emits strips of its output primitive, each ended by a restart index.
constexpr DrawMode kGeometryDrawModes[] = {DrawMode::Points, DrawMode::LineStrip, DrawMode::TriangleStrip};

// Needs a cleared section, and must run before a caller changes single fields of it, because it
// sets the task split that suits a plain tiler job.
void draw_primitive_section(const pipeline_draw_state& state, draw_context& context, Primitive& primitive,
                            DrawDescriptor& fragment) {
  // With a geometry stage the mode comes from that stage's output and the pipeline's topology no
  // longer decides it. The output's number indexes a table of three, so it must be 0, 1 or 2.
  const bool staged = state.program && state.program->entry(program_kind::kGeometry);
  const DrawMode mode =
      staged ? kGeometryDrawModes[to_underlying(state.program->geometry.output)] : draw_mode_of(state.topology);
  // The range check relies on the adjacency classes being numbered consecutively. Strips with
  // adjacency map to plain lists in kDrawModes, and their indices are taken as 32-bit whatever the
  // application bound.
  const bool adjacency = state.topology >= primitive_class::kLinesWithAdjacency &&
                         state.topology <= primitive_class::kTriangleStripWithAdjacency;
  // The indices that a program writes are of 32 bits.
  const bool tessellated = state.program && state.program->entry(program_kind::kTessEvaluation);
  // Program-written indices win over the bound index buffer, so even a draw without indices
  // becomes an indexed one here when a geometry stage, adjacency or tessellation is involved.
  const gpu::IndexType indices = staged || adjacency || tessellated ? gpu::IndexType::U32
                                 : context.indexed                  ? index_type_of(context.index_type)
                                                                    : gpu::IndexType::None;
  // Restart is on for a geometry stage even if the pipeline does not ask for it, since otherwise
  // its separate strips would join into one.
  primitive.set(Primitive::kMode, mode)
      .set(Primitive::kIndexType, indices)
      .set(Primitive::kFirstVertexProvokes, !context.last_vertex_provokes)
      .set(Primitive::kClipMinDepth, true)
      .set(Primitive::kClipMaxDepth, true)
      .set(Primitive::kRestart, staged || state.primitive_restart ? gpu::RestartMode::AllOnes : gpu::RestartMode::None)
      .set(Primitive::kTaskSplit, Primitive::kTilerTaskSplit);
  // Follows the mode that is really drawn, so a geometry stage that emits line strips sets it for
  // any input topology.
  fragment.set(DrawDescriptor::kFlatFromLastVertex, is_line_mode(mode));
  uint32_t restart = 0;
  // The record gets the restart value in the width of the bound indices, such as 0xffff for 16
  // bits, and not in that of the indices a program writes. It is 0 when the draw has no indices or
  // restart is off.
  if (state.primitive_restart && context.indexed) {
    switch (context.index_type) {
      case index_type_code::uint8: restart = 0xff; break;
      case index_type_code::uint16: restart = 0xffff; break;
      case index_type_code::uint32: restart = 0xffffffff; break;
      case index_type_code::none: break;
    }
  }
  if (context.record) context.record->restart_index = restart;
}

void draw_vertex_job(const pipeline_draw_state& state, draw_context& context, command_allocation& allocation) {
  auto& job = place<gpu::ComputeJob>(allocation, gpu::JobType::Vertex, context.views);
  job.parameters.set(gpu::ComputeParameters::kTaskSplit, gpu::ComputeParameters::kVertexTaskSplit);
  vertex_stage(state, context, job.draw);
  // draw_replicate_views takes a set pointer here to mean that the tiler-side job depends on a
  // separate vertex job.
  context.vertex_job = &job;
  if (context.record) context.record->vertex_job = reinterpret_cast<uint64_t>(&job);
}

void draw_tiler_job(const pipeline_draw_state& state, draw_context& context, command_allocation& allocation) {
  auto& job = place<gpu::TilerJob>(allocation, gpu::JobType::Tiler, context.views);
  // The draw descriptor gets its fields from two places: the flat-shading choice here and the rest
  // from fragment_stage.
  draw_primitive_section(state, context, job.primitive, job.draw);
  job.primitive_size.set(gpu::PrimitiveSize::kConstant, state.line_width);
  job.tiler_context = context.tiler_context;
  fragment_stage(state, context, job.draw);
  context.tiler_job = &job;
  if (context.record) context.record->tiler_job = reinterpret_cast<uint64_t>(&job);
}

// One job that carries both a tiler side and a vertex side. It is used alone, or behind a separate
// vertex job, in which case its own vertex side is given no state.
void draw_indexed_vertex_job(const pipeline_draw_state& state, draw_context& context, command_allocation& allocation,
                             bool separate_vertex_job, bool secondary_shader) {
  auto& job = place<gpu::IndexedVertexJob>(allocation, gpu::JobType::IndexedVertex, context.views);
  gpu::TilerJob& tiler = job.tiler;
  draw_primitive_section(state, context, tiler.primitive, tiler.draw);
  // Must follow draw_primitive_section, whose tiler task split is replaced here.
  tiler.primitive.set(Primitive::kSecondaryShader, secondary_shader)
      .set(Primitive::kTaskSplit, Primitive::kIndexedVertexTaskSplit);
  tiler.primitive_size.set(gpu::PrimitiveSize::kConstant, state.line_width);
  tiler.tiler_context = context.tiler_context;
  fragment_stage(state, context, tiler.draw);
  vertex_stage(state, context, job.vertex_draw);
  // Must follow vertex_stage, which has just written the state. The rest of the vertex side stays
  // filled.
  if (separate_vertex_job) job.vertex_draw.set(DrawDescriptor::kState, 0);
  context.indexed_vertex_job = &job;
  // Shares the field with the plain tiler job, so a draw record names one tiler-side job at a
  // time.
  if (context.record) context.record->tiler_job = reinterpret_cast<uint64_t>(&job);
}

// Counts a vertex job and an indexed-vertex job, the latter containing a whole tiler job, with
// slack for two placements. For one view `further` is 0 and just the two jobs and the slack
// remain; `views` must not be 0.
uint32_t draw_job_bytes(uint32_t views) {
  const uint32_t further = views - 1;
  return uint32_t(further * (kViewVertexJobBytes + kViewIndexedVertexJobBytes) + sizeof(gpu::ComputeJob) +
                  sizeof(gpu::IndexedVertexJob) + 2 * kJobPlacementSlack);
}

namespace {

// View k's copy of view 0's job, with the prefix that submission reads. Every job begins with its header.
template <typename Job>
Job& view_copy(Job& first, uint32_t view) {
  auto* copy = reinterpret_cast<Job*>(reinterpret_cast<uint8_t*>(&first) + uint64_t{view_stride<Job>()} * view);
  // Copies the job as it stands now, so a later change to view 0's job does not reach the other
  // views.
  std::memcpy(static_cast<void*>(copy), &first, sizeof(Job));
  // The prefix is not part of the job's own bytes, so it needs a copy of its own.
  prefix_of(*reinterpret_cast<JobHeader*>(copy)) = prefix_of(*reinterpret_cast<JobHeader*>(&first));
  return *copy;
}

// The tables of the views follow one another, each of `count` attributes: with 3 attributes, view
// 2 starts 6 attributes after view 0. An address of 0 means no table and stays 0 for every view.
uint64_t attributes_of_view(uint64_t view_0, uint32_t count, uint32_t view) {
  return view_0 ? view_0 + uint64_t{view} * count * sizeof(gpu::Attribute) : 0;
}

}  // namespace

command_memory_request draw_view_request(const pipeline_draw_state& state, uint32_t views) {
  command_memory_request request;
  // One view needs no copies, and without a widest stage there is nothing to size the tables by;
  // both give an empty request.
  if (views < 2) return request;
  const stage_program* widest = state.widest_stage;
  if (!widest) return request;
  // A table and a push-value table for each stage of each further view.
  command_memory_request view;
  for (uint8_t kind : {program_kind::kVertex, program_kind::kFragment}) {
    if (const stage_program* entry = state.program->entry(kind))
      view.combine(uniform_table_view_request(*widest, *entry));
  }
  // View 0 is left out because it uses the tables that were made with its own jobs.
  for (uint32_t k = 1; k < views; ++k) request.combine(view);
  return request;
}

void draw_replicate_views(const pipeline_draw_state& state, draw_context& context, command_allocation& allocation) {
  if (context.views < 2) return;
  const stage_program* vertex_program = state.program->entry(program_kind::kVertex);
  const stage_program* fragment_program = state.program->entry(program_kind::kFragment);
  const stage_resource_table& resources = *context.resources;
  const draw_varyings& varyings = state.varyings;
  for (uint32_t view = 1; view < context.views; ++view) {
    // Both arrays are indexed by view number, so they need an entry for each view, though entry 0
    // is not read here.
    const frame_result& frame = context.frames[view];
    job_batch& batch = *context.batches[view];
    // One table copy serves both the vertex and the fragment side of the view. It is bound to the
    // view's own record, which is what makes the same programs draw a different view.
    const uint64_t table = uniform_table_copy_for_view(resources, allocation, gpu_address_of(&state.views[view]));
    const auto point_vertex = [&](DrawDescriptor& draw) {
      draw.set(DrawDescriptor::kThreadStorage, frame.descriptor)
          .set(DrawDescriptor::kVaryings, attributes_of_view(varyings.outputs, varyings.output_count, view));
      if (vertex_program) uniform_table_for_view(resources, allocation, *vertex_program, draw, table);
    };
    const auto point_tiler = [&](gpu::TilerJob& tiler) {
      tiler.tiler_context = frame.view_tiler_block;
      tiler.draw.set(DrawDescriptor::kThreadStorage, frame.descriptor);
      // Without a fragment program there are no inputs or tables to redirect; frame and tiler
      // context are already set.
      if (!fragment_program) return;
      tiler.draw.set(DrawDescriptor::kVaryings, attributes_of_view(varyings.inputs, varyings.input_count, view));
      uniform_table_for_view(resources, allocation, *fragment_program, tiler.draw, table);
    };
    // The vertex job is appended first, because the tiler-side job appended next may depend on it.
    if (context.vertex_job) {
      gpu::ComputeJob& copy = view_copy(*context.vertex_job, view);
      point_vertex(copy.draw);
      job_batch_append(batch, copy.header, false);
    }
    if (context.indexed_vertex_job) {
      gpu::IndexedVertexJob& copy = view_copy(*context.indexed_vertex_job, view);
      point_tiler(copy.tiler);
      // With a separate vertex job the vertex side here has no state to run, so only the separate
      // job is pointed at the view.
      if (!context.vertex_job) point_vertex(copy.vertex_draw);
      job_batch_append(batch, copy.tiler.header, context.vertex_job != nullptr);
    } else if (context.tiler_job) {
      gpu::TilerJob& copy = view_copy(*context.tiler_job, view);
      point_tiler(copy);
      job_batch_append(batch, copy.header, context.vertex_job != nullptr);
    }
  }
}

void draw_vertex_input(const vertex_input_template& input, command_allocation& allocation, const draw_state& bound,
                       draw_record& record) {
  auto* buffers = reinterpret_cast<AttributeBuffer*>(
      place_gpu_bytes(allocation, kTableAlignment, sizeof(AttributeBuffer) * input.slot_count));
  // Indexed by slot without a check against its size, so slot_count must not exceed two slots per
  // binding plus two.
  std::array<bool, 2 * kMaxVertexBindings + 2> filled{};
  for (uint32_t b = 0; b < input.binding_count; ++b) {
    const vertex_binding_slot& slot = input.bindings[b];
    if (slot.slot >= input.slot_count) continue;
    AttributeBuffer& descriptor = buffers[slot.slot];
    descriptor.set(AttributeBuffer::kType, slot.mode);
    filled[slot.slot] = true;
    // An internal slot gets its type only; no bound vertex buffer belongs to it.
    if (slot.internal) continue;
    const vertex_binding& buffer = bound.vertex_buffers[slot.binding];
    descriptor.set_address(buffer.address)
        .set(AttributeBuffer::kStride, slot.stride)
        .set(AttributeBuffer::kSize, buffer.size);
  }
  // The slot after each filled one continues it, unless a binding fills it.
  for (uint32_t s = 0; s < input.slot_count; ++s) {
    // Continuations are not marked as filled, so they do not spread. With slots 0 and 3 of 5
    // filled, slots 1 and 4 become continuations and slot 2 is left alone.
    if (filled[s] || s == 0 || !filled[s - 1]) continue;
    buffers[s].set(AttributeBuffer::kType, gpu::AttributeBufferType::Continuation);
  }
  auto* attributes = reinterpret_cast<gpu::Attribute*>(
      place_gpu_bytes(allocation, kTableAlignment, sizeof(gpu::Attribute) * input.location_count));
  // The template is shared by draws, so the offsets are adjusted in this draw's copy.
  std::copy_n(input.attributes, input.location_count, attributes);
  // Behind the attributes, for the program that completes instanced draws: each offset as it stands before the
  // draw's first vertex and instance, and its binding's stride.
  auto* offsets =
      input.offset_table
          ? reinterpret_cast<vertex_offset_entry*>(place_gpu_bytes(allocation, alignof(vertex_offset_entry),
                                                                   sizeof(vertex_offset_entry) * input.location_count))
          : nullptr;
  for (uint32_t a = 0; a < input.attribute_count; ++a) {
    const auto [location, binding] = input.attribute_pairs[a];
    if (location >= input.location_count) continue;
    const vertex_binding& buffer = bound.vertex_buffers[binding];
    gpu::Attribute& attribute = attributes[location];
    // The descriptor was given the buffer's address without the binding offset, so the attribute
    // carries that offset together with the address's low bits. Low bits of 16 and an offset of 8
    // move the attribute by 24 bytes.
    const uint64_t low = (buffer.address & kLowAddressMask) + buffer.offset;
    attribute.set(gpu::Attribute::kOffset, attribute.get(gpu::Attribute::kOffset) + int32_t(low));
    if (!offsets) continue;
    // Read after the adjustment, so the base includes the buffer's own displacement.
    offsets[location].base = attribute.get(gpu::Attribute::kOffset);
    // Looks up the stride by binding number, because slots and bindings are numbered
    // independently.
    for (uint32_t b = 0; b < input.binding_count; ++b) {
      if (!input.bindings[b].internal && input.bindings[b].binding == binding)
        offsets[location].stride = input.bindings[b].stride;
    }
  }
  record.attribute_buffers = reinterpret_cast<uint64_t>(buffers);
  record.attributes = reinterpret_cast<uint64_t>(attributes);
  record.location_count = input.location_count;
  record.attribute_buffer_count = input.slot_count;
}

}  // namespace quor::vulkan
