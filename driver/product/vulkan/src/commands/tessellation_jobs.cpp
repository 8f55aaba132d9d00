/*
 * Builds the records and compute jobs that carry a tessellated draw from its control stage to its
 * evaluation stage, and links them into one chain. The request function sizes the allocation that
 * the build functions then place everything in, so their sizes and alignments must stay in step.
 * The two stage jobs are built separately and handed to the chain builder, together with the
 * viewport record that its jobs share. Records and jobs refer to each other by GPU address, so a
 * job has to be placed before its address can be stored.
 */
#include "vulkan/src/commands/tessellation_jobs.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "gpu/programs/tess_patterns.h"
#include "gpu/workgroup_split.h"
#include "vulkan/src/commands/draw_command.h"
#include "vulkan/src/commands/draw_jobs.h"
#include "vulkan/src/commands/program_jobs.h"
#include "vulkan/src/commands/stage_resources.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/pipeline_draw_state.h"
#include "vulkan/src/resources/tessellation_tables.h"

namespace quor::vulkan {
namespace {

using tess_patterns::OutputPrimitive;
using tess_patterns::Partitioning;

// Point mode wins over the primitive type, so isolines in point mode give points. For triangles
// and quads the winding flips with an upper-left origin: clockwise with upper left gives
// CounterClockwise, while clockwise with lower left gives Clockwise.
OutputPrimitive output_primitive_of(const tessellation_facts& facts, bool origin_upper_left) {
  if (facts.point_mode) return OutputPrimitive::Points;
  if (facts.primitive == to_underlying(tessellation_primitive::isolines)) return OutputPrimitive::Lines;
  return facts.clockwise != origin_upper_left ? OutputPrimitive::Clockwise : OutputPrimitive::CounterClockwise;
}

// Equal is handled after the switch, so a value outside the enumeration falls back to equal
// spacing too.
Partitioning partitioning_of(tessellation_spacing spacing) {
  switch (spacing) {
    case tessellation_spacing::fractional_even: return Partitioning::FractionalEven;
    case tessellation_spacing::fractional_odd: return Partitioning::FractionalOdd;
    case tessellation_spacing::equal: break;
  }
  return Partitioning::Equal;
}

// The control stage writes each patch's bounding box into the link to the evaluation stage.
constexpr unsigned kControlLink = 1;

// The count is tested first because a program with a single link has no entry at index 1 to read.
// A negative slot means that the link carries no bounding box.
bool writes_bounding_box(const program_record& program) {
  return program.link_count > kControlLink &&
         program.links[kControlLink].slot_of_kind[to_underlying(varying_buffer_kind::bounding_box)] >= 0;
}

constexpr uint64_t kArgumentsAlignment = 16;
constexpr uint64_t kCopyAlignment = 32;
constexpr uint32_t kSumStride = sizeof(tessellation_sums);
constexpr uint32_t kWordStride = sizeof(uint32_t);

// The strides of the work area's buffers that the draw's jobs fill; the control stage's levels take the stride of its
// link's buffer, which the program that closes the group points the work area at.
void work_area_init(tessellation_work_area& area, uint64_t pattern_memory) {
  using enum tessellation_area;
  // Only the stride is meaningful here; the other numbers of the descriptor stay zero.
  const auto linear = [&](tessellation_area buffer, uint32_t stride) {
    area.buffers[to_underlying(buffer)] = gpu::AttributeBuffer::make(gpu::AttributeBufferType::Linear, 0, stride, 0);
  };
  // The pattern buffer is the exception: its memory is known now, so it gets a complete
  // descriptor.
  area.buffers[to_underlying(tessellation_area::patterns)] = tessellation_pattern_buffer(pattern_memory);
  linear(counts, sizeof(tessellation_counts));
  for (tessellation_area sums : {patch_sums, block_sums, group_sums, totals}) linear(sums, kSumStride);
  for (tessellation_area words : {indices, coordinates, primitives}) linear(words, kWordStride);
}

// The draw's copy of a link's buffers and of their kinds, as 32-bit words.
void copy_link(command_allocation& allocation, const varying_link& link, uint64_t& buffers, uint64_t& kinds,
               uint32_t& slots) {
  // The slot count is stored even when it is zero; the two addresses then keep the values the
  // caller's record had.
  slots = link.slots_used;
  if (!slots) return;
  // The descriptors and the kinds are two separate placements, each with its own alignment, which
  // is why the request adds kCopyAlignment twice per link. Three slots take three descriptors and
  // 12 bytes of kinds.
  auto* copy = reinterpret_cast<gpu::AttributeBuffer*>(
      place_gpu_bytes(allocation, kCopyAlignment, slots * sizeof(gpu::AttributeBuffer)));
  auto* words = reinterpret_cast<uint32_t*>(place_gpu_bytes(allocation, kCopyAlignment, slots * sizeof(uint32_t)));
  for (uint32_t slot = 0; slot < slots; ++slot) {
    copy[slot] = link.buffers[slot];
    words[slot] = to_underlying(link.buffer_kinds[slot]);
  }
  buffers = gpu_address_of(copy);
  kinds = gpu_address_of(words);
}

// The extra arguments of each job but the allocator, by its flags, and the pass-3 index job's output record.
std::vector<program_argument> arguments_of(tessellation_job job, uint8_t flags, const tessellation_tables_view& tables,
                                           const tessellation_chain& chain) {
  // Arguments are packed in this order, and one whose flag is clear leaves no gap. A job flagged
  // for counts and record but not patterns finds its counts at 0 and its record at 1, so changing
  // the order or a flag moves the bindings that the program reads.
  std::vector<program_argument> arguments;
  if (flags & to_underlying(tessellation_job_argument::counts))
    arguments.push_back({tables.counts, uint32_t(sizeof(tess_patterns::CountTable))});
  if (flags & to_underlying(tessellation_job_argument::patterns))
    arguments.push_back({tables.patterns, uint32_t(sizeof(tess_patterns::StripTable))});
  if (flags & to_underlying(tessellation_job_argument::record))
    arguments.push_back({gpu_address_of(chain.record), uint32_t(sizeof(tessellation_record))});
  if (job == tessellation_job::pass3_index)
    arguments.push_back({gpu_address_of(chain.output), uint32_t(sizeof(tessellation_output))});
  return arguments;
}

}  // namespace

// Both the request and the control stage's job call this, so the heap bytes reserved and the
// memory described to the job come from the same calculation.
local_memory control_local_memory(const program_record& program, const job_state& jobs) {
  return dispatch_local_memory(program.tessellation.control_local_bytes, jobs.scratch_budget, jobs.core_count,
                               {.indirect = true});
}

// Adds up sizes plus a full alignment for each placement, an upper bound that holds wherever the
// allocation starts. Without the device's job state only this GPU memory is asked for, since
// workgroup memory and stacks cannot be sized without it.
command_memory_request tessellation_jobs_request(const pipeline_draw_state& state, const job_state* jobs) {
  const program_record& program = *state.program;
  uint64_t bytes = sizeof(tessellation_record) + tessellation_record::kAlignment + sizeof(tessellation_work_area) +
                   tessellation_work_area::kAlignment + sizeof(tessellation_output) + tessellation_output::kAlignment +
                   sizeof(tessellation_viewport_record) + kArgumentsAlignment;
  // The thread storage of the two stages.
  bytes += 2 * (sizeof(gpu::ThreadStorage) + kThreadStorageAlignment);
  // A link of three slots adds three descriptors, 12 bytes of kinds and 64 bytes of padding; a
  // link without slots still adds the padding.
  for (const varying_link& link : std::span(program.links).first(program.link_count))
    bytes += link.slots_used * (sizeof(gpu::AttributeBuffer) + sizeof(uint32_t)) + 2 * kCopyAlignment;
  command_memory_request request{.gpu_bytes = uint32_t(bytes), .gpu_alignment = gpu::kJobAlignment};
  if (!jobs) return request;
  const local_memory memory = control_local_memory(program, *jobs);
  // A program that needs no workgroup memory asks for zero bytes with zero alignment, and so puts
  // no constraint on the heap block.
  request.combine({.heap_bytes = uint32_t(memory.size), .heap_alignment = memory.size ? kWorkgroupMemoryAlignment : 0});
  // A stage may be absent or need no stack, and then adds nothing.
  for (uint8_t kind : {program_kind::kTessControl, program_kind::kTessEvaluation}) {
    const stage_program* entry = program.entry(kind);
    if (entry && entry->facts.scratch_bytes)
      request.combine(thread_storage_request(storage_target::heap, entry->facts.scratch_bytes, *jobs, true));
  }
  return request;
}

// Places the records first, then the jobs that take their addresses as arguments, then fills in
// the job addresses and links the chain. The draw's draw_parameters must already be set: its
// address goes to the allocator as an argument and is written through at the end. The returned
// pointers refer to memory of the allocation and own nothing.
tessellation_chain tessellation_jobs_build(const pipeline_draw_state& state, command_allocation& allocation,
                                           draw_record& draw, const tessellation_tables_view& tables,
                                           const tessellation_viewport_record& viewport, gpu::JobHeader& control_job,
                                           gpu::JobHeader* evaluation_job, gpu::JobHeader& tiler_job,
                                           uint64_t subpass_record, const job_state* device_jobs) {
  const program_record& program = *state.program;
  tessellation_chain chain;
  chain.record = &place_gpu_record<tessellation_record>(allocation, tessellation_record::kAlignment);
  chain.area = &place_gpu_record<tessellation_work_area>(allocation, tessellation_work_area::kAlignment);
  chain.output = &place_gpu_record<tessellation_output>(allocation, tessellation_output::kAlignment);
  tessellation_record& record = *chain.record;
  tessellation_output& output = *chain.output;
  draw.tessellation = gpu_address_of(&record);
  work_area_init(*chain.area, tables.patterns);
  record.control_job = gpu_address_of(&control_job);
  record.work_area = gpu_address_of(chain.area);
  // The first value is the patch size set by the pipeline's state; the second is the number of
  // control-stage invocations per patch, the same count that sizes the control job's workgroup.
  record.draw_state_value = state.patch_control_points;
  record.program_value = program.tessellation.control_vertices;
  if (program.link_count > kControlLink)
    copy_link(allocation, program.links[kControlLink], record.varying_buffers, record.varying_kinds,
              record.varying_slots);
  const draw_varyings& last = state.evaluation_varyings;
  // With no output slots nothing is placed and chain.outputs stays null.
  if (last.slots) {
    chain.outputs = reinterpret_cast<gpu::AttributeBuffer*>(
        place_gpu_bytes(allocation, kCopyAlignment, last.slots * sizeof(gpu::AttributeBuffer)));
    std::copy_n(last.buffers, last.slots, chain.outputs);
  }
  // This assignment replaces the whole record, so the pass-4 job addresses can only be added after
  // it. When the tiler job shades the evaluation stage, it stands in as the evaluation job, so
  // that field names a job either way.
  output = {.memory = subpass_record,
            .record = gpu_address_of(&record),
            .evaluation_job = gpu_address_of(evaluation_job ? evaluation_job : &tiler_job),
            .tiler_job = gpu_address_of(&tiler_job),
            .varying_kinds = last.kinds,
            .varying_buffers = gpu_address_of(chain.outputs),
            .varying_slots = last.slots};

  // One copy of the viewport record serves all nine jobs built below.
  auto& inline_record = place_gpu_record<tessellation_viewport_record>(allocation, kArgumentsAlignment);
  inline_record = viewport;
  const pipeline_stage_jobs& jobs = state.stage_jobs;
  // Each job gets its own argument table, but the same inline record, work area and attributes.
  // The work area is bound through the storage-image table, with the attributes that describe its
  // buffers read from the device's descriptor block. The job is stored by its enumerator, not by
  // the order of building.
  const auto build = [&](tessellation_job job, std::span<const program_argument> arguments) {
    const auto index = to_underlying(job);
    stage_resource_table resources = program_arguments_init(allocation, arguments);
    stage_resources_set_slot(resources, kInlineRecordSlot, gpu_address_of(&inline_record), sizeof(inline_record));
    resources.storage_images = gpu_address_of(chain.area);
    resources.storage_image_attributes = tables.descriptors + kTessellationAttributesOffset;
    const program_record& internal = *jobs.tessellation[index].program;
    chain.jobs[index] =
        &compute_job_build(internal, allocation, {1, 1, 1}, resources, false, job == tessellation_job::allocator);
    if (device_jobs) compute_job_give_stacks(*chain.jobs[index], internal, *device_jobs);
    return chain.jobs[index];
  };
  using enum tessellation_job;
  // The allocator is left out because its arguments include the addresses of the pass-3 and pass-4
  // jobs, which have to exist first.
  for (tessellation_job job : {pass1, patch, block, sum, pass3_index, pass3_point, pass4_index, pass4_point})
    build(job, arguments_of(job, kTessellationJobFlags[to_underlying(job)], tables, chain));
  const auto job_of = [&](tessellation_job job) { return chain.jobs[to_underlying(job)]; };
  const auto argument_of = [](const auto* record) { return program_argument{gpu_address_of(record), sizeof(*record)}; };
  output.pass4_index_job = gpu_address_of(job_of(pass4_index));
  output.pass4_point_job = gpu_address_of(job_of(pass4_point));
  // Positions are the allocator's bindings: seven arguments put the output record at binding 6,
  // which the assertion below checks. It checks only the last position, so swapping two earlier
  // entries would still compile. The fifth entry's size follows the kind of job that shades the
  // evaluation stage: a compute job, or the indexed vertex job on the tiler side.
  const program_argument allocator_arguments[] = {
      argument_of(job_of(pass3_index)),
      argument_of(job_of(pass3_point)),
      argument_of(job_of(pass4_index)),
      argument_of(job_of(pass4_point)),
      {output.evaluation_job,
       evaluation_job ? uint32_t(sizeof(gpu::ComputeJob)) : uint32_t(sizeof(gpu::IndexedVertexJob))},
      {draw.draw_parameters, sizeof(draw_parameters_record)},
      argument_of(&output)};
  static_assert(std::size(allocator_arguments) == to_underlying(tessellation_allocator_binding::output) + 1);
  build(allocator, allocator_arguments);

  // These addresses are known only now that the jobs are placed. The pass-4 jobs are named by the
  // output record instead.
  record.pass1_job = gpu_address_of(job_of(pass1));
  record.patch_job = gpu_address_of(job_of(patch));
  record.block_job = gpu_address_of(job_of(block));
  record.sum_job = gpu_address_of(job_of(sum));
  record.pass3_index_job = gpu_address_of(job_of(pass3_index));
  record.pass3_point_job = gpu_address_of(job_of(pass3_point));
  record.allocator_job = gpu_address_of(job_of(allocator));
  record.output = gpu_address_of(&output);

  // The order of running differs from the order of building: the allocator goes between the sums
  // and pass 3, because it works on the jobs of passes 3 and 4 before they run. Each step writes
  // the next job's address into the one before, starting from the control job.
  gpu::JobHeader* previous = &control_job;
  for (tessellation_job job :
       {pass1, patch, block, sum, allocator, pass3_index, pass3_point, pass4_index, pass4_point}) {
    previous->set(gpu::JobHeader::kNext, gpu_address_of(&job_of(job)->header));
    previous = &job_of(job)->header;
  }
  // Without an evaluation job, the pass-4 point job stays the last of the chain.
  if (evaluation_job) previous->set(gpu::JobHeader::kNext, gpu_address_of(evaluation_job));
  const uint32_t one = 1;
  // The field is reached by a byte offset into the record, so the value is copied as bytes and the
  // neighbouring fields are left alone.
  std::memcpy(reinterpret_cast<uint8_t*>(draw.draw_parameters) + kParametersControlGroupsY, &one, sizeof(one));
  return chain;
}

// The program must have an entry for the given kind, since it is used without a test. The job
// starts out on the frame's thread storage and gets storage of its own only when the stage needs a
// stack or workgroup memory.
gpu::ComputeJob& tessellation_stage_job_build(const pipeline_draw_state& state, const draw_context& context,
                                              command_allocation& allocation, stage_resource_table& resources,
                                              uint8_t kind) {
  const program_record& program = *state.program;
  const stage_program& entry = *program.entry(kind);
  gpu::DrawDescriptor draw;
  // Resources are gathered in a descriptor of their own because the job does not exist yet; it is
  // copied into the job once the job has been initialised.
  stage_descriptor_set_resources(resources, allocation, entry, draw);
  auto& job =
      *reinterpret_cast<gpu::ComputeJob*>(job_place(allocation, sizeof(gpu::ComputeJob), gpu::JobType::Compute));
  // A control stage with four output vertices gets a workgroup of four invocations. At least one
  // is kept, so that a count of zero still gives a valid size.
  const uint32_t invocations = kind == program_kind::kTessControl ? program.tessellation.control_vertices : 1;
  // This sets the whole job, so it has to come before the draw descriptor is copied in, or it
  // would erase it.
  job = {gpu::JobHeader::make(gpu::JobType::Compute),
         *gpu::Invocation::for_compute({std::max(invocations, 1u), 1, 1}, {1, 1, 1}, false)};
  job.draw = draw;
  cutils_choose_task_split(job);
  job.draw.set(gpu::DrawDescriptor::kWideAddresses, true)
      .set(gpu::DrawDescriptor::kState, gpu_address_of(entry.descriptor))
      .set(gpu::DrawDescriptor::kThreadStorage, context.frame_descriptor);
  const uint32_t stacks = entry.facts.scratch_bytes;
  // Only the control stage takes workgroup memory; for the evaluation stage the size stays zero.
  const local_memory memory = kind == program_kind::kTessControl && context.jobs
                                  ? control_local_memory(program, *context.jobs)
                                  : local_memory{};
  // Leaves the frame's thread storage in place when the stage needs nothing more, or when there is
  // no job state to size its own from.
  if (!context.jobs || (!stacks && !memory.size)) return job;
  // The control points of a patch share their outputs in the workgroup's memory, which the frame's storage lacks;
  // the stacks follow it in the draw's heap block.
  auto& storage = place_gpu_record<gpu::ThreadStorage>(allocation, kThreadStorageAlignment);
  // Starts as having no workgroup memory, which stays true for a stage that needs only a stack;
  // the next block overrides it otherwise.
  storage.set(gpu::ThreadStorage::kWorkgroupInstancesLog2, gpu::ThreadStorage::kNoWorkgroupMemory);
  if (memory.size) {
    // The size is stored as its base-two logarithm plus one: 1024 bytes give 10 + 1 = 11. The
    // memory begins at the start of the draw's heap block, so the block must have been requested
    // with room and alignment for it.
    storage.set(gpu::ThreadStorage::kWorkgroupInstancesLog2, memory.shift)
        .set(gpu::ThreadStorage::kWorkgroupSizeExponent, floor_log2(memory.workgroup_bytes) + 1)
        .set(gpu::ThreadStorage::kWorkgroupMemory, allocation.heap_block.address);
  }
  if (stacks) {
    uint64_t used = memory.size;
    storage.set(gpu::ThreadStorage::kStackExponent, thread_storage_class(stacks))
        .set(gpu::ThreadStorage::kStacks,
             thread_storage_alloc(storage_target::heap, allocation, used, stacks, *context.jobs, true));
  }
  // Replaces the frame's storage set above, now that the stage's own descriptor is complete.
  job.draw.set(gpu::DrawDescriptor::kThreadStorage, gpu_address_of(&storage));
  return job;
}

// Culling by box is switched on for any primitive whose control stage writes a box, but the
// viewport terms are filled in only for lines. Triangles with a box therefore return early with
// those terms at their defaults.
tessellation_viewport_record draw_tessellation_viewport(const program_record& program, const tessellation_view& view) {
  const OutputPrimitive output = output_primitive_of(program.tessellation, view.origin_upper_left);
  tessellation_viewport_record record{.output_primitive = to_underlying(output),
                                      .partitioning = to_underlying(partitioning_of(program.tessellation.spacing)),
                                      .culls_by_box = writes_bounding_box(program)};
  if (output != OutputPrimitive::Lines || !record.culls_by_box) return record;
  // The terms of the viewport transform, as the system values hold them.
  const std::array<float, 8> transform = viewport_transform(view.viewport);
  record.framebuffer_size = {view.framebuffer_width, view.framebuffer_height};
  // The eight terms are read in pairs: 0 and 1 scale, 2 and 3 depth scale, 4 and 5 offset, 6 and 7
  // depth offset.
  std::copy_n(transform.begin(), 2, record.scale.begin());
  std::copy_n(transform.begin() + 2, 2, record.depth_scale.begin());
  std::copy_n(transform.begin() + 4, 2, record.offset.begin());
  std::copy_n(transform.begin() + 6, 2, record.depth_offset.begin());
  // A line reaches half its width to either side of its centre, so a width of 3 widens the test by
  // 1.5.
  record.half_line_width = view.line_width * 0.5f;
  return record;
}

}  // namespace quor::vulkan
