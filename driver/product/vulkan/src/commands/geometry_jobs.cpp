/*
 * Builds the GPU records and jobs that run a geometry stage for one draw. The geometry_record ties
 * them together: geometry_record_build places it and points the draw at it, and the later builders
 * store the addresses of their jobs, inputs and layer copies in it. Some of them also read it
 * back, so order matters. The stage's own job must exist before geometry_expansion_jobs_build,
 * which hands its address to the allocator job, and geometry_input_build must run before
 * geometry_reorder_job_build, which takes its input from the record.
 */
#include "vulkan/src/commands/geometry_jobs.h"

#include <cstring>

#include "gpu/workgroup_split.h"
#include "vulkan/src/commands/draw_command.h"
#include "vulkan/src/commands/job_batch.h"
#include "vulkan/src/commands/program_jobs.h"
#include "vulkan/src/commands/secondary_pass.h"
#include "vulkan/src/commands/thread_storage.h"
#include "vulkan/src/resources/internal_program_records.h"

namespace quor::vulkan {
namespace {

using gpu::DrawDescriptor;
using gpu::JobHeader;

constexpr uint64_t kBufferCopyAlignment = 32;
constexpr uint64_t kCopyListAlignment = 8;
constexpr uint64_t kArgumentsAlignment = 16;
constexpr unsigned kReorderArguments = 1;  // The subpass record.
// The index-buffer input and the stream that the stage reads, and the reorder job's inline record.
constexpr uint64_t kInputBytes = 2 * (sizeof(index_buffer_input) + index_buffer_input::kAlignment) +
                                 sizeof(geometry_reorder_arguments) + kArgumentsAlignment;

// The geometry stage's workgroups in y and z, and the last layer that it may send a primitive to.
void write_geometry_parameters(uint64_t parameters, uint32_t layers) {
  // The parameters are written through their GPU address, so that memory must be mapped for the
  // CPU at the same address. reads_index_stream and geometry_reorder_job_build rely on the same
  // rule.
  auto* words = reinterpret_cast<uint8_t*>(parameters);
  // layers must be at least 1, as 0 would wrap to 0xFFFFFFFF. A draw to 4 layers stores 3.
  const uint32_t one = 1, last_layer = layers - 1;
  std::memcpy(words + kParametersGeometryGroupsY, &one, sizeof(one));
  std::memcpy(words + kParametersGeometryGroupsZ, &one, sizeof(one));
  std::memcpy(words + kParametersLastLayer, &last_layer, sizeof(last_layer));
}

}  // namespace

// Adds up an upper bound for the record, the copied varying buffers, the layer copies with their
// address list, and the inputs. Each alignment is added in full as padding, because the position
// at which a block will be placed is not known yet. A builder that starts to place more memory
// needs its bytes counted here too.
command_memory_request geometry_jobs_request(const pipeline_draw_state& state, uint32_t layers, const job_state* jobs) {
  // Layer 0 uses the draw's own tiler job, so 4 layers need 3 copies; 0 or 1 layer needs none and
  // the subtraction cannot wrap.
  const uint32_t copies = layers > 1 ? layers - 1 : 0;
  const uint64_t bytes = sizeof(geometry_record) + geometry_record::kAlignment +
                         state.last_varyings.slots * sizeof(gpu::AttributeBuffer) + kBufferCopyAlignment +
                         copies * (sizeof(gpu::TilerJob) + kJobPlacementSlack + sizeof(uint64_t)) + kCopyListAlignment +
                         kInputBytes;
  command_memory_request request{.gpu_bytes = uint32_t(bytes), .gpu_alignment = gpu::kJobAlignment};
  if (!jobs) return request;
  // The stage's job, and the job of its counting entry when it expands its primitives.
  for (uint8_t kind : {program_kind::kGeometry, program_kind::kGeometryCount}) {
    // Skips under the same conditions as geometry_stage_job_build: an entry without scratch bytes,
    // or a missing job state, reserves no storage of its own.
    const stage_program* entry = state.program->entry(kind);
    if (!entry || !entry->facts.scratch_bytes) continue;
    request.combine({.gpu_bytes = uint32_t(sizeof(gpu::ThreadStorage) + kThreadStorageAlignment),
                     .gpu_alignment = uint32_t(kThreadStorageAlignment)});
    request.combine(thread_storage_request(storage_target::heap, entry->facts.scratch_bytes, *jobs, true));
  }
  return request;
}

// Places the record and links it both ways: the draw gets the record's address, and the record
// gets the address of the tiler job. The fields for jobs, inputs and layer copies are left to the
// later builders. draw.draw_parameters must already point at the parameter block, which is written
// here.
geometry_record& geometry_record_build(const pipeline_draw_state& state, const draw_context& context,
                                       command_allocation& allocation, gpu::JobHeader& tiler_job, uint32_t layers) {
  const program_record& program = *state.program;
  auto& record = place_gpu_record<geometry_record>(allocation, geometry_record::kAlignment);
  draw_record& draw = *context.record;
  draw.geometry = gpu_address_of(&record);
  record.tiler_job = gpu_address_of(&tiler_job);
  record.draw_parameters = draw.draw_parameters;
  record.output_table = gpu_address_of(state.stage_jobs.geometry_outputs);
  record.output_primitive = to_underlying(program.geometry.output);
  record.vertices_per_group = program.geometry.vertices_per_group;
  record.topology = state.topology;
  write_geometry_parameters(draw.draw_parameters, layers);
  const draw_varyings& last = state.last_varyings;
  // Without varyings the record's varying fields are not written here, and no buffer table is
  // placed.
  if (!last.slots) return record;
  const size_t bytes = last.slots * sizeof(gpu::AttributeBuffer);
  uint8_t* buffers = place_gpu_bytes(allocation, kBufferCopyAlignment, bytes);
  std::memcpy(buffers, last.buffers, bytes);
  record.varying_buffers = gpu_address_of(buffers);
  record.varying_kinds = last.kinds;
  record.varying_slots = last.slots;
  return record;
}

// Builds the job for one entry of the stage, either the main one or the counting one. It has a
// single workgroup size of vertices_per_group by 1 by 1, and kind decides which field of the
// record receives its address.
gpu::ComputeJob& geometry_stage_job_build(const pipeline_draw_state& state, const draw_context& context,
                                          command_allocation& allocation, stage_resource_table& resources,
                                          geometry_record& record, uint8_t kind) {
  const program_record& program = *state.program;
  const stage_program& entry = *program.entry(kind);
  // Filled separately because the assignment to the whole job below would overwrite descriptors
  // set in it earlier.
  DrawDescriptor draw;
  stage_descriptor_set_resources(resources, allocation, entry, draw);
  auto& job =
      *reinterpret_cast<gpu::ComputeJob*>(job_place(allocation, sizeof(gpu::ComputeJob), gpu::JobType::Compute));
  // One invocation holds at most the 32 vertices of a geometry stage's workgroup.
  job = {JobHeader::make(gpu::JobType::Compute),
         *gpu::Invocation::for_compute({program.geometry.vertices_per_group, 1, 1}, {1, 1, 1}, false)};
  job.draw = draw;
  cutils_choose_task_split(job);
  // Thread storage starts as the frame's descriptor; the override below must come after this, or a
  // stage with scratch bytes would lose its own stacks.
  job.draw.set(DrawDescriptor::kWideAddresses, true)
      .set(DrawDescriptor::kState, gpu_address_of(entry.descriptor))
      .set(DrawDescriptor::kThreadStorage, context.frame_descriptor);
  // The stage keeps its state between the vertices that it emits on its stack, which a frame's storage lacks.
  if (const uint32_t stacks = entry.facts.scratch_bytes; stacks && context.jobs)
    job.draw.set(DrawDescriptor::kThreadStorage, stage_thread_storage(allocation, stacks, *context.jobs));
  (kind == program_kind::kGeometryCount ? record.vertex_stage_job : record.geometry_job) = gpu_address_of(&job);
  return job;
}

// Builds the fixed set of helper jobs around the stage and returns their headers through placed,
// in index order. The record must already hold its varying fields, draw parameters and
// geometry_job, since their present values are copied into the allocator's arguments; a later
// change to the record would not reach them.
void geometry_expansion_jobs_build(const pipeline_draw_state& state, command_allocation& allocation,
                                   geometry_record& record, uint64_t subpass_record, const job_state* jobs,
                                   std::span<gpu::JobHeader*, kGeometryJobs> placed, link_list* links) {
  auto& expansion = place_gpu_record<geometry_expansion_record>(allocation, geometry_expansion_record::kAlignment);
  record.expansion_record = gpu_address_of(&expansion);
  const program_argument counting[] = {{gpu_address_of(&record), sizeof(geometry_record)}};
  // The position in this array is the binding number, so the order must match
  // geometry_allocator_binding. The assertion below checks only that subpass is the last.
  const program_argument allocating[] = {
      {gpu_address_of(&record), sizeof(geometry_record)},
      {record.varying_kinds, uint32_t(record.varying_slots * sizeof(uint32_t))},
      {record.varying_buffers, uint32_t(record.varying_slots * sizeof(gpu::AttributeBuffer))},
      {record.geometry_job, sizeof(gpu::ComputeJob)},
      {record.draw_parameters, sizeof(draw_parameters_record)},
      {subpass_record, sizeof(varying_memory_record)}};
  static_assert(std::size(allocating) == to_underlying(geometry_allocator_binding::subpass) + 1);
  // The null entry marks a job whose address the record does not keep; its header still goes out
  // through placed.
  uint64_t* const addresses[kGeometryJobs] = {&record.layer_job, &record.block_job, &record.sum_job, nullptr};
  for (unsigned index = 0; index < kGeometryJobs; ++index) {
    const program_record& program = *state.stage_jobs.geometry[index].program;
    const bool allocator = geometry_job(index) == geometry_job::allocator;
    stage_resource_table resources =
        allocator ? program_arguments_init(allocation, allocating) : program_arguments_init(allocation, counting);
    gpu::ComputeJob& job = compute_job_build(program, allocation, {1, 1, 1}, resources, false, true);
    if (jobs) compute_job_give_stacks(job, program, *jobs);
    if (allocator && links) {
      links->add_argument(*program.entry(program_kind::kCompute), job.draw, resources.storage_buffers,
                          to_underlying(geometry_allocator_binding::subpass), link_value::subpass_record);
    }
    if (addresses[index]) *addresses[index] = gpu_address_of(&job);
    placed[index] = &job.header;
  }
}

// Gives each layer after the first its own copy of the tiler job, in that layer's batch.
// context.frames and context.batches are indexed by layer and must cover all of them. With 3
// layers, the copies for layers 1 and 2 land in list entries 0 and 1. Below 2 layers the record is
// left untouched.
void draw_layer_copies(const draw_context& context, command_allocation& allocation, const gpu::TilerJob& tiler_job,
                       uint32_t layers, geometry_record& record) {
  if (layers < 2) return;
  record.layer_count = layers;
  auto* copies =
      reinterpret_cast<uint64_t*>(place_gpu_bytes(allocation, kCopyListAlignment, (layers - 1) * sizeof(uint64_t)));
  record.layer_copies = gpu_address_of(copies);
  for (uint32_t layer = 1; layer < layers; ++layer) {
    auto& copy = *reinterpret_cast<gpu::TilerJob*>(job_place(allocation, sizeof(gpu::TilerJob), gpu::JobType::Tiler));
    // Copies the job as it stands, so the draw must be complete by now. The tiler context and
    // thread storage are then replaced, as they would otherwise still be those of the source job's
    // frame.
    std::memcpy(static_cast<void*>(&copy), &tiler_job, sizeof(copy));
    const frame_result& frame = context.frames[layer];
    copy.tiler_context = frame.view_tiler_block;
    copy.draw.set(DrawDescriptor::kThreadStorage, frame.descriptor);
    job_batch_append(*context.batches[layer], copy.header, true);
    copies[layer - 1] = gpu_address_of(&copy);
  }
}

namespace {

bool is_tessellated(const pipeline_draw_state& state) {
  return state.program->entry(program_kind::kTessControl) != nullptr;
}

// A null kinds address counts as no index stream, whatever the slot count.
bool reads_index_stream(const draw_varyings& input) {
  const auto* kinds = reinterpret_cast<const uint32_t*>(input.kinds);
  for (uint32_t slot = 0; kinds && slot < input.slots; ++slot) {
    if (kinds[slot] == to_underlying(varying_buffer_kind::index_stream)) return true;
  }
  return false;
}

index_buffer_input& place_input(command_allocation& allocation, const index_buffer_input& input) {
  auto& placed = place_gpu_record<index_buffer_input>(allocation, index_buffer_input::kAlignment);
  placed = input;
  return placed;
}

}  // namespace

// Chooses where the stage or its reorder job finds indices. The result is the input that this call
// placed for the stage, or null when there is none, when stream_slot supplies the stream, or after
// tessellation. No path places more than two inputs, which is what kInputBytes reserves.
const index_buffer_input* geometry_input_build(const pipeline_draw_state& state, command_allocation& allocation,
                                               draw_record& draw, geometry_record& record, uint64_t stream_slot) {
  const bool reorders = state.stage_jobs.reorder.program != nullptr;
  // After tessellation the stage reads the evaluation stage's outputs and the list of 32-bit indices that the
  // tessellation's allocator takes; the draw's own indices are the control stage's.
  if (is_tessellated(state)) {
    if (!reorders) return nullptr;
    record.tessellation_input = gpu_address_of(&place_input(allocation, index_stream_input()));
    record.reorder_output = stream_slot ? stream_slot : gpu_address_of(&place_input(allocation, index_stream_input()));
    return nullptr;
  }
  const bool indexed = draw.index_size != 0;
  const uint64_t bind_address = draw.index_data + draw.index_block_offset;
  // The stage's input link is the first: the vertex stage feeds it.
  if (!reads_index_stream(state.varyings) && !reorders) {
    // Neither the stage nor a reorder job takes the indices, so their address is dropped;
    // index_size stays as it was.
    if (indexed) draw.index_data = draw.index_block_offset = 0;
    return nullptr;
  }
  if (indexed) {
    // Splits the address into an aligned base and a remainder whose sum is unchanged. If the
    // alignment were 64, 0x1010 would become 0x1000 and 16.
    const uint64_t within_block = bind_address % gpu::AttributeBuffer::kAlignment;
    draw.index_data = bind_address - within_block;
    draw.index_block_offset = uint32_t(within_block);
    const index_buffer_input& indices = place_input(
        allocation,
        index_buffer_input_make(bind_address, draw.index_size, uint64_t{draw.index_count} * draw.index_size));
    record.index_buffer_input = gpu_address_of(&indices);
    if (!reorders) return &indices;
  }
  // With a reorder job the indices placed above are its input, and the stage reads the job's
  // output stream instead.
  if (reorders && stream_slot) {
    record.reorder_output = stream_slot;
    return nullptr;
  }
  const index_buffer_input& stream = place_input(allocation, index_stream_input());
  if (reorders) record.reorder_output = gpu_address_of(&stream);
  return &stream;
}

// Builds the job that turns the draw's index order into the stream at record.reorder_output. The
// state must have a reorder program, and geometry_input_build must have stored the input address
// for an indexed or tessellated draw, because it is dereferenced here.
gpu::JobHeader& geometry_reorder_job_build(const pipeline_draw_state& state, command_allocation& allocation,
                                           const draw_record& draw, geometry_record& record, uint64_t subpass_record,
                                           link_list* links, const job_state* jobs) {
  static_assert(to_underlying(geometry_reorder_binding::subpass) == 0);
  const program_record& program = *state.stage_jobs.reorder.program;
  const program_argument arguments[kReorderArguments] = {{subpass_record, sizeof(varying_memory_record)}};
  stage_resource_table resources = program_arguments_init(allocation, arguments);
  const bool tessellated = is_tessellated(state);
  const bool indexed = draw.index_size != 0 && !tessellated;
  // A draw that is neither indexed nor tessellated has no index input, so sequential is 1 and no
  // storage image is bound.
  auto& inline_record = place_gpu_record<geometry_reorder_arguments>(allocation, kArgumentsAlignment);
  inline_record = {.geometry = gpu_address_of(&record),
                   .topology = state.topology,
                   .sequential = indexed || tessellated ? 0u : 1u,
                   .restart_index = tessellated ? kTessellatedRestart : draw.restart_index};
  stage_resources_set_slot(resources, kInlineRecordSlot, gpu_address_of(&inline_record), sizeof(inline_record));
  if (indexed || tessellated) {
    const auto& input = *reinterpret_cast<const index_buffer_input*>(tessellated ? record.tessellation_input
                                                                                 : record.index_buffer_input);
    // These addresses point into the input already placed in GPU memory, not into a local copy
    // that would be gone when the job runs.
    resources.storage_images = gpu_address_of(&input.buffer);
    resources.storage_image_attributes = gpu_address_of(&input.attribute);
  }
  gpu::ComputeJob& job = compute_job_build(program, allocation, {1, 1, 1}, resources, false, true);
  if (jobs) compute_job_give_stacks(job, program, *jobs);
  if (links) {
    links->add_argument(*program.entry(program_kind::kCompute), job.draw, resources.storage_buffers,
                        to_underlying(geometry_reorder_binding::subpass), link_value::subpass_record);
  }
  record.reorder_job = gpu_address_of(&job);
  return job.header;
}

}  // namespace quor::vulkan
