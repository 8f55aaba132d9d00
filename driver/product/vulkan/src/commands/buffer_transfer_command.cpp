/*
 * Runs buffer fills, copies and updates as compute jobs with the device's internal programs. The
 * commands resolve buffer handles to GPU addresses, and the emit helpers cut the range into pieces
 * and lay out descriptors and arguments for each. Each piece goes through record_internal_compute,
 * which sizes the memory with transfer_request, has write_transfer fill it and commits. An update
 * first places its data in the command buffer's GPU memory and then is a copy like the others. The
 * size request and the writer must be kept in step.
 */
#include "vulkan/src/commands/buffer_transfer_command.h"

#include <cstring>
#include <span>

#include "cdbg/cdbg.h"
#include "gpu/workgroup_split.h"
#include "vulkan/src/commands/barrier.h"
#include "vulkan/src/commands/buffer_transfer_jobs.h"
#include "vulkan/src/commands/dispatch.h"
#include "vulkan/src/commands/job_batch.h"
#include "vulkan/src/commands/stage_resources.h"
#include "vulkan/src/commands/thread_storage.h"
#include "vulkan/src/objects/buffer.h"
#include "vulkan/src/resources/binding_table.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/job_state.h"

namespace quor::vulkan {
namespace {

using gpu::ComputeJob;
using gpu::DrawDescriptor;
using gpu::JobHeader;
using gpu::ThreadStorage;

constexpr uint64_t kArgumentAlignment = 16;
constexpr unsigned kArguments = 1;  // The program's arguments record.
constexpr uint64_t kUpdateAlignment = 64;

// Null when the device has no record for the program, which record_internal_compute reports as an
// error before it uses the record again.
const stage_program* transfer_program(const command_buffer_backend& backend, internal_program program) {
  const program_record* record = backend.device->job_state->internal_programs[to_underlying(program)];
  return record ? record->entry(program_kind::kCompute) : nullptr;
}

// The compute job, and the job that clears the synchronisation word behind it.
uint32_t jobs_of(const internal_compute_job& job) { return job.synchronisation_word ? 2 : 1; }

// Counts what write_transfer places, with slack for alignment. Anything new placed there needs its
// bytes and its slack added here, since the writer takes the allocation's size for granted.
command_memory_request transfer_request(const command_buffer_backend& backend, const stage_program& program,
                                        const internal_compute_job& job) {
  command_memory_request request{
      .gpu_bytes = uint32_t(job.buffers.size_bytes() + job.attributes.size_bytes() + kTransferDescriptorAlignment +
                            job.arguments.size() + kArgumentAlignment +
                            region_bytes(descriptor_class::storage_buffer, kArguments) + kArgumentAlignment +
                            sizeof(ThreadStorage) + kThreadStorageAlignment + sizeof(ComputeJob) + kJobPlacementSlack),
      .gpu_alignment = gpu::kJobAlignment,
  };
  request.combine(uniform_table_request(program));
  if (job.synchronisation_word) request.combine(barrier_transitions_request(1));
  return request.combine(dispatch_batch_request(backend.list, jobs_of(job)));
}

// Copies the elements into the allocation at `alignment`, and gives their address.
template <typename T>
uint64_t place_array(command_allocation& allocation, std::span<const T> elements, uint64_t alignment) {
  // The elements are copied here, during recording, so the caller's arrays need not outlive the
  // call.
  void* placed = place_gpu_bytes(allocation, alignment, elements.size_bytes());
  std::memcpy(placed, elements.data(), elements.size_bytes());
  return gpu_address_of(placed);
}

// The argument table: the record's address in the first slot of the storage buffers, and its size after them.
uint64_t argument_table(command_allocation& allocation, uint64_t arguments, uint32_t size) {
  auto* table = reinterpret_cast<uint8_t*>(align_up(gpu_address_of(allocation.gpu), kArgumentAlignment));
  // The table is carved out by hand: the cursor is rounded up and moved past the whole region
  // without a bounds check, relying on the region and alignment slack counted in transfer_request.
  allocation.gpu = table + region_bytes(descriptor_class::storage_buffer, kArguments);
  std::memcpy(table, &arguments, sizeof(arguments));
  // The storage buffer region keeps its components in separate runs, so the size is found through
  // component_offset and not directly behind the address.
  std::memcpy(table + component_offset(descriptor_class::storage_buffer, to_underlying(storage_buffer_component::size),
                                       kArguments),
              &size, sizeof(size));
  return gpu_address_of(table);
}

void write_transfer(command_buffer_backend& backend, command_allocation& allocation, const stage_program& program,
                    const program_record& record, const internal_compute_job& job) {
  stage_resource_table resources;
  resources.attribute_buffers = place_array(allocation, job.buffers, kTransferDescriptorAlignment);
  resources.attributes = place_array(allocation, job.attributes, alignof(gpu::Attribute));
  const uint64_t arguments = place_array(allocation, job.arguments, kArgumentAlignment);
  const auto size = static_cast<uint32_t>(job.arguments.size());
  // The program finds its arguments in one of two ways: inline, the record itself sits in a fixed
  // resource slot; otherwise the storage buffer class points to a table whose first slot points to
  // the record.
  if (job.arguments_inline) {
    stage_resources_set_slot(resources, kInlineRecordSlot, arguments, size);
  } else {
    stage_resources_set_class(resources, descriptor_class::storage_buffer, kArguments,
                              argument_table(allocation, arguments, size));
  }
  // Comes after the slots above are set, and before the resource table is written into the draw
  // descriptor.
  uniform_table_build(resources, allocation, program);
  ThreadStorage& storage = place_gpu_record<ThreadStorage>(allocation, kThreadStorageAlignment);
  storage = {};
  storage.set(ThreadStorage::kWorkgroupInstancesLog2, ThreadStorage::kNoWorkgroupMemory);
  gpu::DrawDescriptor draw;
  stage_descriptor_set_resources(resources, allocation, program, draw);

  // The batch is asked for with the full job count, 2 when a synchronisation word follows, so that
  // both jobs are accounted for before the first is placed.
  job_batch& batch = dispatch_batch(backend.list, allocation, jobs_of(job));
  auto& compute = *reinterpret_cast<ComputeJob*>(job_place(allocation, sizeof(ComputeJob), gpu::JobType::Compute));
  // Assigns the whole job, so the header's barrier bit and the draw descriptor have to be set
  // after this; set earlier, they would be overwritten.
  compute = {JobHeader::make(gpu::JobType::Compute),
             *gpu::Invocation::for_compute(record.local_size, {job.workgroups[0], job.workgroups[1], 1}, false)};
  compute.header.set(JobHeader::kBarrier, job.barrier);
  compute.draw = draw;
  cutils_choose_task_split(compute);
  // These fields go into the job's copy of the descriptor, after the local draw has been copied
  // in; the copy in draw is not read again.
  compute.draw.set(DrawDescriptor::kWideAddresses, true)
      .set(DrawDescriptor::kState, gpu_address_of(program.descriptor))
      .set(DrawDescriptor::kThreadStorage, gpu_address_of(&storage));
  job_batch_append(batch, compute.header, false);
  // The word is cleared behind the compute job, because the clearing job carries a barrier of its
  // own. A zero word appends nothing.
  write_zero_jobs_for(batch, allocation, {&job.synchronisation_word, 1});
  batch.has_work = true;
}

template <size_t N, typename Arguments>
Result record_transfer(command_buffer_backend& backend, internal_program program,
                       const transfer_descriptors<N>& descriptors, const Arguments& arguments, uint32_t workgroups,
                       bool barrier) {
  // The spans point at the caller's locals and at a reference parameter. That holds because the
  // job's contents are copied into GPU memory before the call returns.
  return record_internal_compute(backend, {.program = program,
                                           .buffers = descriptors.buffers,
                                           .attributes = descriptors.attributes,
                                           .arguments = std::as_bytes(std::span(&arguments, 1)),
                                           .workgroups = {workgroups, 1},
                                           .barrier = barrier});
}

// A copy of `bytes` bytes, in pieces that the descriptors hold.
Result copy_job_emit(command_buffer_backend& backend, uint64_t source, uint64_t destination, uint64_t bytes) {
  // The step is computed from the same offset as the piece just recorded, so pieces join without
  // gap or overlap. A copy of 0 bytes records nothing.
  for (uint64_t done = 0; done < bytes; done += transfer_piece(bytes, done)) {
    const copy_job_layout layout = copy_job_layout_of(source + done, destination + done, transfer_piece(bytes, done));
    // Pieces of a copy carry no barrier bit, so they do not wait for one another, unlike the
    // pieces of a fill.
    TRY(record_transfer(backend, internal_program::COPY_BUFFER_DEFAULT, layout.descriptors, layout.arguments,
                        layout.workgroups, false));
  }
  return Result::Ok;
}

// A fill of `bytes` bytes, a multiple of 4, in pieces that the descriptors hold.
Result fill_job_emit(command_buffer_backend& backend, uint64_t destination, uint64_t bytes, uint32_t data) {
  constexpr uint64_t kWordBytes = 4;
  for (uint64_t done = 0; done < bytes; done += transfer_piece(bytes, done)) {
    const fill_job_layout layout =
        fill_job_layout_of(destination + done, transfer_piece(bytes, done) / kWordBytes, data);
    TRY(record_transfer(backend, internal_program::FILL_BUFFER_DEFAULT, layout.descriptors, layout.arguments,
                        layout.workgroups, true));
  }
  return Result::Ok;
}

}  // namespace

// Entry point for any internal compute program, not just fills and copies. Nothing is written
// unless the allocation succeeds, but the commit runs either way.
Result record_internal_compute(command_buffer_backend& backend, const internal_compute_job& job) {
  if (!backend.memory) return Result::BadInput;
  const stage_program* program = transfer_program(backend, job.program);
  if (!program) {
    CDBG_ERROR(Vk, "the device has no program for fills and copies");
    return Result::BadInput;
  }
  command_allocation allocation{.memory = backend.memory};
  Result result = command_memory_allocate(allocation, transfer_request(backend, *program, job));
  if (result == Result::Ok)
    write_transfer(backend, allocation, *program,
                   *backend.device->job_state->internal_programs[to_underlying(job.program)], job);
  command_memory_commit_allocation(allocation);
  return result;
}

Result command_buffer_fill_buffer(command_buffer_backend& backend, const fill_buffer_desc& desc) {
  const buffer& destination = *from_handle<buffer>(desc.buffer.buffer);
  constexpr uint64_t kWordBytes = 4;
  // A size that is not a multiple of 4 is rounded down: 10 bytes fill 8 and leave the last 2
  // untouched.
  return fill_job_emit(backend, destination.address + desc.buffer.offset, desc.size / kWordBytes * kWordBytes,
                       desc.data);
}

Result command_buffer_copy_buffer(command_buffer_backend& backend, const copy_buffer_desc& desc) {
  const buffer& source = *from_handle<buffer>(desc.source);
  const buffer& destination = *from_handle<buffer>(desc.destination);
  // Regions are recorded in order, and a failure returns at once with the jobs of earlier regions
  // already in the batch.
  for (const VkBufferCopy& region : std::span(desc.regions.data, desc.regions.count))
    TRY(copy_job_emit(backend, source.address + region.srcOffset, destination.address + region.dstOffset, region.size));
  return Result::Ok;
}

Result command_buffer_update_buffer(command_buffer_backend& backend, const update_buffer_desc& desc) {
  // Checked here as well as in record_internal_compute, because the staging allocation
  // dereferences the memory first.
  if (!backend.memory) return Result::BadInput;
  void* staging = command_memory_alloc_gpu_direct(*backend.memory, desc.data.count, kUpdateAlignment);
  if (!staging) return Result::Failure;
  // The data is taken while recording, so the caller may change or free its memory once the
  // command returns; the GPU copy later reads the staging bytes.
  std::memcpy(staging, desc.data.data, desc.data.count);
  const buffer& destination = *from_handle<buffer>(desc.buffer.buffer);
  return copy_job_emit(backend, gpu_address_of(staging), destination.address + desc.buffer.offset, desc.data.count);
}

}  // namespace quor::vulkan
