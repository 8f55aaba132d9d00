/*
 * Sizes and writes compute dispatches: a request function adds up the command memory that a
 * dispatch needs, and dispatch_build then places its records in an allocation of that size and
 * appends the job to a compute batch. The request and the build must see the same list, program,
 * memory and context, because the placements rely on the room asked for. Parameters, thread
 * storage and resource tables are written before the job that points to them. For an indirect
 * dispatch, a second job of an internal program is put ahead of it in the batch and fills in the
 * grid on the GPU.
 */
#include "vulkan/src/commands/dispatch.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "gpu/workgroup_split.h"
#include "vulkan/src/commands/program_jobs.h"
#include "vulkan/src/commands/thread_storage.h"
#include "vulkan/src/objects/buffer.h"
#include "vulkan/src/resources/internal_programs.h"
#include "vulkan/src/resources/job_state.h"

namespace quor::vulkan {
namespace {

using gpu::ComputeJob;
using gpu::DrawDescriptor;
using gpu::JobHeader;
using gpu::ThreadStorage;

constexpr uint64_t kIndirectScratchAlignment = 16;
constexpr uint64_t kInlineRecordAlignment = 16;
constexpr uint64_t kIndirectCommandAlignment = 4;
constexpr unsigned kPatchArguments = 4;  // The command, the job, its parameters and the batch's scratch word.
constexpr uint64_t kArgumentTableAlignment = 16;
const uint32_t kArgumentTableBytes = region_bytes(descriptor_class::storage_buffer, kPatchArguments);
// Beside the patch job: its argument table, inline record and scratch word.
const uint32_t kPatchBytes = uint32_t(kArgumentTableBytes + kArgumentTableAlignment + 2 * sizeof(uint64_t) +
                                      kInlineRecordAlignment + sizeof(uint64_t) + kIndirectScratchAlignment);

// Null both when the context has no patch program and when that program has no compute entry, so
// the request and the build agree on whether a patch job is possible.
const stage_program* patch_program_of(const dispatch_context& context) {
  return context.indirect_patch ? context.indirect_patch->entry(program_kind::kCompute) : nullptr;
}

// dispatch_indirect_params leaves the counts at 0, so this is true of an indirect dispatch as
// well; dispatch_build therefore tests `indirect` first when it chooses the grid.
bool dispatches_nothing(const dispatch_params& params) {
  return std::ranges::find(params.groups, 0u) != params.groups.end();
}

// For an indirect dispatch the counts written here are only placeholders, which the patch job
// overwrites before the dispatch runs.
dispatch_parameters_record& write_parameters(command_allocation& allocation, const dispatch_params& params) {
  auto& record = place_gpu_record<dispatch_parameters_record>(allocation, kDispatchParametersAlignment);
  record.groups = params.groups;
  record.base = params.base;
  return record;
}

storage_target stack_target(const dispatch_context& context) {
  return context.is_protected ? storage_target::sticky : storage_target::heap;
}

// The job's stacks follow its workgroup memory in the heap block.
void write_stacks(ThreadStorage& storage, const command_allocation& allocation, const local_memory& memory,
                  const dispatch_program& program, const dispatch_context& context) {
  if (program.scratch_bytes == 0) return;
  // Heap stacks must start behind the workgroup memory, which occupies the first `memory.size`
  // bytes of the block. Protected stacks come from the sticky target, where nothing of this job
  // lies before them.
  uint64_t used = context.is_protected ? 0 : memory.size;
  // Dereferences the job state, which dispatch_build has already required of a program with
  // scratch memory.
  const uint64_t stacks = thread_storage_alloc(stack_target(context), allocation, used, program.scratch_bytes,
                                               *context.jobs, !context.is_protected);
  storage.set(ThreadStorage::kStackExponent, thread_storage_class(program.scratch_bytes))
      .set(ThreadStorage::kStacks, stacks);
}

// With workgroups of 4096 bytes the exponent is 12 + 1 = 13, which the hardware reads back as
// 2^12. The memory is taken from the very start of the heap block, which is why
// dispatch_request_add asks for the block with the workgroup memory's alignment.
ThreadStorage& write_thread_storage(command_allocation& allocation, const local_memory& memory) {
  auto& storage = place_gpu_record<ThreadStorage>(allocation, kThreadStorageAlignment);
  if (memory.size == 0) {
    storage.set(ThreadStorage::kWorkgroupInstancesLog2, ThreadStorage::kNoWorkgroupMemory);
    return storage;
  }
  // A workgroup's memory is 2^(exponent - 1) bytes.
  storage.set(ThreadStorage::kWorkgroupInstancesLog2, memory.shift)
      .set(ThreadStorage::kWorkgroupSizeExponent, floor_log2(memory.workgroup_bytes) + 1)
      .set(ThreadStorage::kWorkgroupMemory, allocation.heap_block.address);
  return storage;
}

// A dispatch's job with its parameters record and thread storage, and the tables of `stage` when it reads some.
command_memory_request job_request(const stage_program* stage) {
  // Each record is counted with its full alignment, because placing it at the cursor may skip
  // bytes to reach a boundary.
  command_memory_request request{
      .gpu_bytes = uint32_t(sizeof(dispatch_parameters_record) + kDispatchParametersAlignment + sizeof(ThreadStorage) +
                            kThreadStorageAlignment + sizeof(ComputeJob) + kJobPlacementSlack),
      .gpu_alignment = gpu::kJobAlignment,
  };
  if (stage) request.combine(uniform_table_request(*stage));
  return request;
}

// The job that completes an indirect dispatch, with its argument table, inline record and scratch word.
command_memory_request patch_request(const program_job& patch, const job_state* state) {
  command_memory_request request{.gpu_bytes = kPatchBytes, .gpu_alignment = gpu::kJobAlignment};
  program_job_request(patch, request, state);
  return request;
}

}  // namespace

Result dispatch_indirect_params(const buffer* source, uint64_t offset, dispatch_params& params) {
  if (!source || source->address == 0) return Result::BadInput;
  if (offset % kIndirectCommandAlignment != 0) return Result::BadInput;
  // The first test keeps the subtraction from wrapping. The command is three 32-bit counts, 12
  // bytes: in a buffer of 64 bytes an offset of 52 is accepted, while 56 leaves 8 bytes and is
  // refused.
  if (offset > source->size || source->size - offset < sizeof(VkDispatchIndirectCommand)) return Result::BadInput;
  // Assigns the whole struct, so counts and base left from an earlier use go back to 0.
  params = {.indirect_address = source->address, .indirect_offset = offset, .indirect = true};
  return Result::Ok;
}

Result dispatch_size_check(const gpu::Invocation::Size& local_size, const dispatch_params& params) {
  if (params.indirect) return Result::Ok;
  // Settled before the encoding, since a count of 0 has no count less one to store.
  if (dispatches_nothing(params)) return Result::Ok;
  // Each count less one takes a field of its own, so the sum of the counts' widths decides, not that of the products.
  const bool whole_groups = false;  // Splitting a grid changes no field's width.
  if (!gpu::Invocation::for_compute(local_size, params.groups, whole_groups)) return Result::OutOfMemory;
  return Result::Ok;
}

// With 3000 local bytes, a budget of 65536, 8 cores and a direct grid of 5 x 1 x 1: a workgroup
// takes 4096 bytes, the budget allows 16 instances and the grid needs 5. The shift is
// floor_log2(5) = 2, so 4 instances are kept and the size is 4096 * 4 * 8 = 131072 bytes.
local_memory dispatch_local_memory(uint32_t local_bytes, uint32_t budget, uint32_t core_count,
                                   const dispatch_params& params) {
  if (local_bytes == 0) return {};
  const uint64_t workgroup_bytes = std::bit_ceil(uint64_t{local_bytes});
  // A budget smaller than one workgroup divides to 0, yet one instance is needed to run at all.
  uint64_t instances = std::max<uint64_t>(1, budget / workgroup_bytes);
  // The group count of an indirect dispatch is unknown here, so the budget alone sets its number
  // of instances.
  if (!params.indirect) {
    const uint64_t groups = uint64_t{params.groups[0]} * params.groups[1] * params.groups[2];
    if (groups == 0) return {};
    instances = std::min(instances, groups);
  }
  // Rounds down to a power of two, which keeps the result within both the budget and the grid,
  // except for the one instance that is always granted.
  const uint8_t shift = static_cast<uint8_t>(floor_log2(instances));
  return {.size = (workgroup_bytes << shift) * core_count, .workgroup_bytes = workgroup_bytes, .shift = shift};
}

bool dispatch_joins_current_batch(const backend_command_list& list, uint32_t jobs) {
  const job_batch* batch = list.current;
  if (!batch || batch->first_job_dependency || !batch->has_room_for(jobs)) return false;
  // A sealed batch still takes compute jobs if it computes already; a batch of another kind takes
  // them only while it is not sealed.
  return (batch->kind_mask & uint8_t(batch_kind::compute)) || !batch->sealed;
}

// Makes the same test as dispatch_batch, so the list must not change between the two calls.
// Otherwise a batch could be created without host bytes set aside for it.
command_memory_request dispatch_batch_request(const backend_command_list& list, uint32_t jobs) {
  if (dispatch_joins_current_batch(list, jobs)) return {};
  return {.host_bytes = sizeof(job_batch), .host_alignment = alignof(job_batch)};
}

job_batch& dispatch_batch(backend_command_list& list, command_allocation& allocation, uint32_t jobs) {
  if (dispatch_joins_current_batch(list, jobs)) {
    // Marking the batch lets later dispatches join it even after it has been sealed.
    list.current->kind_mask |= uint8_t(batch_kind::compute);
    return *list.current;
  }
  job_batch& batch = *job_batch_create(allocation, batch_kind::compute);
  list.append_batch(batch);
  return batch;
}

// The result points into the record through `stage`, so the record must outlive it.
std::optional<dispatch_program> dispatch_program_of(const program_record& record) {
  const stage_program* stage = record.entry(program_kind::kCompute);
  if (!stage) return std::nullopt;
  return dispatch_program{
      .state = gpu_address_of(stage->descriptor),
      .local_size = record.local_size,
      .local_bytes = record.local_bytes,
      .scratch_bytes = stage->facts.scratch_bytes,
      .whole_groups = stage->has(program_flag::needs_whole_group) || record.local_bytes != 0,
      .stage = stage,
  };
}

// Keeps a pointer to the program. Without the device's patch program the indirect members stay at
// their defaults, and the pipeline can still be dispatched directly.
void compute_pipeline_jobs_init(compute_pipeline_jobs& jobs, const program_record& program, const job_state& state) {
  jobs = {.program = &program, .request = job_request(program.entry(program_kind::kCompute))};
  const program_record* patch = state.internal_programs[to_underlying(internal_program::DISPATCH_INDIRECT_DEFAULT)];
  if (!patch) return;
  jobs.indirect_patch = program_job_init(*patch, 0, storage_target::heap);
  jobs.indirect_request = patch_request(jobs.indirect_patch, &state);
}

command_memory_request dispatch_request_add(const compute_pipeline_jobs& jobs, const backend_command_list& list,
                                            const local_memory& memory, const dispatch_program& program,
                                            const dispatch_context& context) {
  command_memory_request request = jobs.request;
  // Without workgroup memory both values are 0, so this part asks nothing of the heap.
  request.combine({.heap_bytes = uint32_t(memory.size), .heap_alignment = memory.size ? kWorkgroupMemoryAlignment : 0});
  // Decided by the context and not by the dispatch parameters: a context that carries a patch
  // program pays for the patch job.
  if (patch_program_of(context)) request.combine(jobs.indirect_request);
  if (program.scratch_bytes && context.jobs)
    request.combine(
        thread_storage_request(stack_target(context), program.scratch_bytes, *context.jobs, !context.is_protected));
  return request.combine(dispatch_batch_request(list));
}

command_memory_request dispatch_request(const backend_command_list& list, const local_memory& memory,
                                        const dispatch_program& program, const dispatch_context& context) {
  // Tables are counted only if the context has resources, matching dispatch_build, which writes
  // none without them.
  compute_pipeline_jobs jobs{.request = job_request(context.resources ? program.stage : nullptr)};
  if (patch_program_of(context))
    jobs.indirect_request =
        patch_request(program_job_init(*context.indirect_patch, 0, storage_target::heap), context.jobs);
  return dispatch_request_add(jobs, list, memory, program, context);
}

gpu::JobHeader& dispatch_indirect_patch(command_allocation& allocation, job_batch& batch,
                                        const dispatch_context& context, const gpu::ComputeJob& dispatch_job,
                                        const dispatch_parameters_record& parameters) {
  // One scratch word serves every indirect dispatch of a batch. The first places and zeroes it,
  // and later ones reuse its address, so it must not be cleared again here.
  if (!batch.indirect_scratch) {
    auto& word = place_gpu_record<uint64_t>(allocation, kIndirectScratchAlignment);
    word = 0;
    batch.indirect_scratch = gpu_address_of(&word);
    batch.indirect_scratch_chunk = allocation.gpu_chunk;
  }
  // The arguments, in their storage-buffer slots.
  const std::array<std::pair<uint64_t, uint32_t>, kPatchArguments> arguments = {{
      {context.indirect_command, sizeof(VkDispatchIndirectCommand)},
      {gpu_address_of(&dispatch_job), sizeof(ComputeJob)},
      {gpu_address_of(&parameters), sizeof(parameters)},
      {batch.indirect_scratch, sizeof(uint64_t)},
  }};
  // The table is laid out by hand at the allocation's cursor, which then moves behind it so that
  // the next record does not overlap.
  auto* table = reinterpret_cast<uint8_t*>(align_up(gpu_address_of(allocation.gpu), kArgumentTableAlignment));
  allocation.gpu = table + kArgumentTableBytes;
  // Addresses and sizes lie in separate arrays: the four addresses at bytes 0, 8, 16 and 24, and
  // the 32-bit sizes from `sizes_at` on, 4 bytes apart.
  const auto sizes_at = component_offset(descriptor_class::storage_buffer,
                                         to_underlying(storage_buffer_component::size), kPatchArguments);
  for (unsigned i = 0; i < kPatchArguments; ++i) {
    std::memcpy(table + i * sizeof(uint64_t), &arguments[i].first, sizeof(uint64_t));
    std::memcpy(table + sizes_at + i * sizeof(uint32_t), &arguments[i].second, sizeof(uint32_t));
  }
  auto& inline_record = place_gpu_record<std::array<uint64_t, 2>>(allocation, kInlineRecordAlignment);
  // Cleared explicitly, since the patch program is given this record as its sampler-kinds slot and
  // should find zeros there.
  inline_record = {};
  stage_resource_table resources;
  stage_resources_set_class(resources, descriptor_class::storage_buffer, kPatchArguments, gpu_address_of(table));
  stage_resources_set_slot(resources, uniform_slot::kSamplerKinds, gpu_address_of(&inline_record),
                           sizeof(inline_record));
  // A single workgroup is enough: the patch job handles one command for one dispatch.
  ComputeJob& job = dispatch_internal_job(allocation, batch, *context.indirect_patch, resources, {1, 1, 1});
  // The job rewrites the dispatch job behind it, which the GPU must not read before it has run.
  job.header.set(JobHeader::kSuppressPrefetch, true);
  return job.header;
}

gpu::ComputeJob& dispatch_internal_job(command_allocation& allocation, job_batch& batch, const program_record& record,
                                       stage_resource_table& resources, gpu::Invocation::Size groups) {
  ComputeJob& job = compute_job_build(record, allocation, groups, resources, false, false);
  job_batch_append(batch, job.header, false);
  return job;
}

command_memory_request dispatch_internal_request(const program_record& record) { return compute_job_request(record); }

Result dispatch_build(const dispatch_program& program, command_allocation& allocation, backend_command_list& list,
                      const dispatch_params& params, const local_memory& memory, const dispatch_context& context) {
  // All refusals come before dispatch_batch, so a dispatch that fails leaves the list and the
  // allocation as they were.
  if (program.scratch_bytes != 0 && !context.jobs) return Result::BadInput;
  if (params.indirect && !patch_program_of(context)) return Result::BadInput;
  std::optional<gpu::Invocation> invocation;
  if (params.indirect) {
    // The patch job writes the grid.
    invocation = gpu::Invocation::for_compute(program.local_size, {1, 1, 1}, program.whole_groups);
  } else if (!dispatches_nothing(params)) {
    // A grid with a count of 0 gets no invocation, which leads to the empty job below and not to
    // an error.
    invocation = gpu::Invocation::for_compute(program.local_size, params.groups, program.whole_groups);
  }
  if (!dispatches_nothing(params) && !invocation) return Result::OutOfMemory;
  job_batch& batch = dispatch_batch(list, allocation);
  if (!invocation) {
    // The dispatch still leaves a job in the batch, but one without parameters, thread storage or
    // tables.
    JobHeader& empty = *job_place(allocation, sizeof(JobHeader), gpu::JobType::Empty);
    empty = JobHeader::make(gpu::JobType::Empty);
    job_batch_append(batch, empty, false);
    return Result::Ok;
  }
  const dispatch_parameters_record& parameters = write_parameters(allocation, params);
  ThreadStorage& storage = write_thread_storage(allocation, memory);
  write_stacks(storage, allocation, memory, program, context);
  // Both are needed: the stage tells which tables to build and the context supplies their
  // contents.
  stage_resource_table* resources = program.stage ? context.resources : nullptr;
  if (resources) {
    // Must precede uniform_table_build, which writes the tables out from these slots; the
    // parameters record is placed earlier for the same reason, as its address goes in here.
    stage_resources_set_slot(*resources, uniform_slot::kParameters, gpu_address_of(&parameters), sizeof(parameters));
    resources->parameters = gpu_address_of(&parameters);
    if (context.push_block)
      stage_resources_set_slot(*resources, uniform_slot::kPushConstants, gpu_address_of(context.push_block),
                               kPushConstantBytes);
    uniform_table_build(*resources, allocation, *program.stage);
  }
  // The tables come before the job in the allocation: each is placed at the cursor.
  gpu::DrawDescriptor draw;
  // Filled in a local descriptor, because the job has no place in the allocation yet and this step
  // may still take some of it for tables.
  if (resources) stage_descriptor_set_resources(*resources, allocation, *program.stage, draw);
  auto& job = *reinterpret_cast<ComputeJob*>(job_place(allocation, sizeof(ComputeJob), gpu::JobType::Compute));
  // Overwrites the whole job, so the draw descriptor can only be copied in afterwards.
  job = {JobHeader::make(gpu::JobType::Compute), *invocation};
  job.draw = draw;
  cutils_choose_task_split(job);
  // Set after the copy of `draw`, which would otherwise wipe these fields. The state and thread
  // storage are needed even by a job that reads no tables.
  job.draw.set(DrawDescriptor::kWideAddresses, true)
      .set(DrawDescriptor::kState, program.state)
      .set(DrawDescriptor::kThreadStorage, gpu_address_of(&storage));
  if (params.indirect) {
    // The dispatch job is written first because the patch job needs its address, but it is
    // appended second because it runs second. The `true` makes it depend on the patch job; without
    // that it could start with the placeholder grid of 1 x 1 x 1.
    dispatch_indirect_patch(allocation, batch, context, job, parameters);
    job_batch_append(batch, job.header, true);
    return Result::Ok;
  }
  job_batch_append(batch, job.header, false);
  return Result::Ok;
}

}  // namespace quor::vulkan
