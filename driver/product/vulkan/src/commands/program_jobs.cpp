/*
 * Sizes, places and wires up the compute jobs of the driver's own programs. The request functions
 * add up memory before an allocation exists; the init, build and placement functions then carve
 * their records out of an allocation of that size, so the two sides have to change together.
 * Argument slots become a resource table, which compute_job_build turns into uniform tables and a
 * draw descriptor. The functions that give stacks or change registers amend that finished job in
 * place and so run after it.
 */
#include "vulkan/src/commands/program_jobs.h"

#include <cstring>

#include "gpu/workgroup_split.h"
#include "vulkan/src/commands/job_batch.h"
#include "vulkan/src/commands/thread_storage.h"
#include "vulkan/src/resources/binding_table.h"
#include "vulkan/src/resources/program_record.h"

namespace quor::vulkan {
namespace {

using gpu::ComputeJob;
using gpu::DrawDescriptor;
using gpu::JobHeader;
using gpu::RegisterAllocation;
using gpu::ThreadStorage;

constexpr uint64_t kArgumentAlignment = 16;
// Both records are placed at their own alignment, so the size holds the slack that each placement
// may skip as well as the records themselves.
constexpr uint32_t kJobBytes =
    uint32_t(sizeof(ComputeJob) + kJobPlacementSlack + sizeof(ThreadStorage) + kThreadStorageAlignment);

RegisterAllocation register_mode_of(const program_record& program) {
  return program.entry(program_kind::kCompute)->descriptor->get(gpu::RendererState::kRegisterAllocation);
}

// The threads of a core that a job of a program of mode `own` runs with a stage of mode `other`.
uint16_t combined_thread_limit(RegisterAllocation own, RegisterAllocation other) {
  if (other == RegisterAllocation::All64) return 64;
  if (other == RegisterAllocation::Half32 && own == RegisterAllocation::All64) return 32;
  return uint16_t(gpu::registers_of(own));
}

}  // namespace

// One alignment's worth of bytes is added to the block because the placement may first have to
// move up to a multiple of 16.
command_memory_request program_arguments_request(unsigned arguments, uint32_t extra) {
  return {.gpu_bytes = region_bytes(descriptor_class::storage_buffer, arguments) + uint32_t(kArgumentAlignment) + extra,
          .gpu_alignment = uint32_t(kArgumentAlignment)};
}

stage_resource_table program_arguments_init(command_allocation& allocation,
                                            std::span<const program_argument> arguments) {
  const auto count = uint32_t(arguments.size());
  uint8_t* table =
      place_gpu_bytes(allocation, kArgumentAlignment, region_bytes(descriptor_class::storage_buffer, count));
  // The block holds all addresses first and the sizes in a region of their own behind them. With
  // three slots, the address of slot 2 lies at byte 16 of the table and its size at byte 8 of the
  // size region.
  const uint32_t sizes_at =
      component_offset(descriptor_class::storage_buffer, to_underlying(storage_buffer_component::size), count);
  for (uint32_t slot = 0; slot < count; ++slot) {
    std::memcpy(table + slot * sizeof(uint64_t), &arguments[slot].address, sizeof(uint64_t));
    std::memcpy(table + sizes_at + slot * sizeof(uint32_t), &arguments[slot].size, sizeof(uint32_t));
  }
  stage_resource_table resources;
  stage_resources_set_class(resources, descriptor_class::storage_buffer, count, gpu_address_of(table));
  return resources;
}

// Covers what compute_job_build places: the job, its thread-storage record and the uniform tables
// of the compute entry. Stacks and a descriptor copy are requested separately.
command_memory_request compute_job_request(const program_record& program) {
  command_memory_request request{.gpu_bytes = kJobBytes, .gpu_alignment = gpu::kJobAlignment};
  return request.combine(uniform_table_request(*program.entry(program_kind::kCompute)));
}

ComputeJob& compute_job_build(const program_record& program, command_allocation& allocation,
                              gpu::Invocation::Size groups, stage_resource_table& resources, bool barrier,
                              bool rewrites_later_jobs) {
  const stage_program& entry = *program.entry(program_kind::kCompute);
  uniform_table_build(resources, allocation, entry);
  ThreadStorage& storage = place_gpu_record<ThreadStorage>(allocation, kThreadStorageAlignment);
  // The record starts without stacks. A program that needs them gets them from
  // compute_job_give_stacks, which finds this record again through the job's draw.
  storage.set(ThreadStorage::kWorkgroupInstancesLog2, ThreadStorage::kNoWorkgroupMemory);
  DrawDescriptor draw;
  stage_descriptor_set_resources(resources, allocation, entry, draw);
  auto& job = *reinterpret_cast<ComputeJob*>(job_place(allocation, sizeof(ComputeJob), gpu::JobType::Compute));
  // This assignment replaces the whole job, so the draw that the resource tables were written into
  // is kept in a local and copied in afterwards. The invocation is dereferenced without a test:
  // `groups` must be a grid that for_compute can encode.
  job = {JobHeader::make(gpu::JobType::Compute), *gpu::Invocation::for_compute(program.local_size, groups, false)};
  job.draw = draw;
  cutils_choose_task_split(job);
  // These fields are set on the job's own draw, after the copy above, which would otherwise
  // overwrite them.
  job.draw.set(DrawDescriptor::kWideAddresses, true)
      .set(DrawDescriptor::kState, gpu_address_of(entry.descriptor))
      .set(DrawDescriptor::kThreadStorage, gpu_address_of(&storage));
  job.header.set(JobHeader::kBarrier, barrier).set(JobHeader::kSuppressPrefetch, rewrites_later_jobs);
  return job;
}

// The draw's thread-storage address is used directly as a host pointer, so this works only on a
// job whose record the CPU reaches at the same address as the GPU, as compute_job_build places it.
void compute_job_give_stacks(ComputeJob& job, const program_record& program, const job_state& state) {
  const uint32_t stacks = program.entry(program_kind::kCompute)->facts.scratch_bytes;
  // Without scratch bytes the record stays as it was built, and `state` is not used.
  if (!stacks) return;
  uint64_t used = 0;
  auto& storage = *reinterpret_cast<ThreadStorage*>(job.draw.get(DrawDescriptor::kThreadStorage));
  storage.set(ThreadStorage::kStackExponent, thread_storage_class(stacks))
      .set(ThreadStorage::kStacks,
           thread_storage_alloc(storage_target::heap, command_allocation{}, used, stacks, state, true));
}

void compute_job_use_registers(ComputeJob& job, const program_record& program, unsigned registers,
                               command_allocation& allocation) {
  // The program's descriptor is shared by its other jobs, so the register allocation is changed in
  // a copy and only this job's draw is pointed at it.
  auto& copy = place_gpu_record<gpu::RendererState>(allocation, gpu::RendererState::kAlignment);
  copy = *program.entry(program_kind::kCompute)->descriptor;
  copy.set(gpu::RendererState::kRegisterAllocation, gpu::allocation_for(registers));
  job.draw.set(DrawDescriptor::kState, gpu_address_of(&copy));
}

// Unlike compute_job_build, this fills in the stacks at once, and it has no early return for zero
// bytes.
uint64_t stage_thread_storage(command_allocation& allocation, uint32_t stacks, const job_state& state) {
  uint64_t used = 0;
  auto& storage = place_gpu_record<ThreadStorage>(allocation, kThreadStorageAlignment);
  storage.set(ThreadStorage::kStackExponent, thread_storage_class(stacks))
      .set(ThreadStorage::kStacks, thread_storage_alloc(storage_target::heap, allocation, used, stacks, state, true))
      .set(ThreadStorage::kWorkgroupInstancesLog2, ThreadStorage::kNoWorkgroupMemory);
  return gpu_address_of(&storage);
}

// The description keeps a pointer to the program, which therefore has to outlive it. Without a
// second stage the defaults stand: 64 threads, no extra storage, not combined.
program_job program_job_init(const program_record& program, uint16_t arguments, storage_target mode,
                             const program_job_stage* second) {
  program_job job{.program = &program, .arguments = arguments, .mode = mode};
  if (!second) return job;
  job.extra_storage = second->storage;
  job.combined = true;
  job.thread_limit = combined_thread_limit(register_mode_of(program), second->registers);
  return job;
}

void program_job_request(const program_job& job, command_memory_request& request, const job_state* state) {
  request.combine(compute_job_request(*job.program));
  if (job.arguments != 0) {
    request.combine(program_arguments_request(job.arguments));
    // Each thread's stack holds both stages: a program with 16 scratch bytes beside a stage that
    // adds 32 requests stacks for 48.
    const uint32_t stacks = job.program->entry(program_kind::kCompute)->facts.scratch_bytes + job.extra_storage;
    if (stacks != 0 && state)
      request.combine(thread_storage_request(job.mode, stacks, *state, job.mode == storage_target::heap));
  }
  if (job.combined) request.combine(kDescriptorCopyRequest);
}

}  // namespace quor::vulkan
