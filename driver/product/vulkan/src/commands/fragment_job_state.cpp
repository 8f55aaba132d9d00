/*
 * Gathers frames in command memory as a linked list of blocks, then writes one compute job a
 * block, which gets the address of the block and of a copy of the two pilots' records. init finds
 * the programs and works out the memory of one block's job. registration_request sizes the add
 * calls that follow it and request sizes emit; both count from the list as it stands, so each is
 * taken just before the work that it pays for. emit empties the list, after which frames can be
 * registered again.
 */
#include "vulkan/src/commands/fragment_job_state.h"

#include <algorithm>

#include "vulkan/src/commands/job_batch.h"
#include "vulkan/src/commands/program_jobs.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/internal_programs.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/program_record.h"

namespace quor::vulkan {
namespace {

constexpr unsigned kFragmentPassArguments = 2;
// emit lists its arguments in binding order, the block first and the pilots second; a renumbered
// binding stops the build here.
static_assert(to_underlying(fragment_pass_binding::block) == 0 && to_underlying(fragment_pass_binding::pilots) == 1);

// May give null, which init tests before it reads any of the records.
const program_record* program_of(const job_state& state, internal_program id) {
  return state.internal_programs[to_underlying(id)];
}

const gpu::RendererState& descriptor_of(const program_record& program) {
  return *program.entry(program_kind::kCompute)->descriptor;
}

uint16_t registers_of(const program_record& program) {
  return uint16_t(gpu::registers_of(descriptor_of(program).get(gpu::RendererState::kRegisterAllocation)));
}

// A program's record, the address of its code, and the registers that it needs.
fragment_pilot pilot_of(const program_record& program) {
  return {.record = descriptor_of(program).get(gpu::RendererState::kShader), .thread_limit = registers_of(program)};
}

// Each size carries one alignment of slack on top, so a block fits wherever the placement before
// it ended.
constexpr command_memory_request kBlockRequest{.host_bytes = sizeof(fragment_job_block) + alignof(fragment_job_block),
                                               .host_alignment = alignof(fragment_job_block),
                                               .gpu_bytes = sizeof(fragment_pass_block) + alignof(fragment_pass_block),
                                               .gpu_alignment = alignof(fragment_pass_block)};

// Of one block's job: the pilots' records, the job with its arguments, and the copy of the program's descriptor that
// gives the job its registers.
command_memory_request block_request_of(const program_record& program, const job_state& state) {
  command_memory_request request{.gpu_bytes = sizeof(fragment_pass_pilots) + alignof(fragment_pass_pilots),
                                 .gpu_alignment = alignof(fragment_pass_pilots)};
  program_job_request(program_job_init(program, kFragmentPassArguments, storage_target::heap), request, &state);
  return request.combine(kDescriptorCopyRequest);
}

}  // namespace

void fragment_job_state::init(const job_state* device, bool is_protected) {
  // program is cleared ahead of the early returns because active() tests nothing else: each of
  // them leaves the state inactive.
  reset();
  program = nullptr;
  if (!device) return;
  const bool own_protected_templates =
      (device->creation_flags & static_cast<uint32_t>(device_creation_flag::protected_templates)) != 0;
  if (is_protected && own_protected_templates) return;
  const program_record* pass = program_of(*device, internal_program::FRAGMENT_PASS_DEFAULT);
  const program_record* reads = program_of(*device, internal_program::CRC_FLAGS_PILOT_DEFAULT);
  const program_record* no_reads_program = program_of(*device, internal_program::CRC_FLAGS_PILOT_DISABLECRCREAD);
  if (!pass || !reads || !no_reads_program) return;
  // Set only once all three programs are found, so an active state has both pilots and a
  // block_request that belong to the same device.
  program = pass;
  keeps_reads = pilot_of(*reads);
  no_reads = pilot_of(*no_reads_program);
  block_request = block_request_of(*pass, *device);
}

void fragment_job_state::reset() {
  first = last = nullptr;
  block_count = 0;
}

command_memory_request fragment_job_state::registration_request(uint32_t entries) const {
  // A full block leaves no room, nor does an empty list. If a block held 8 entries and the open
  // one had 6, five more frames would fill the 2 left and need one new block for the other 3; two
  // more would need none.
  const uint32_t room = last ? kFragmentPassBlockEntries - last->entries->count : 0;
  const uint32_t blocks = entries > room ? div_round_up(entries - room, kFragmentPassBlockEntries) : 0;
  command_memory_request request;
  for (uint32_t block = 0; block < blocks; ++block) request.combine(kBlockRequest);
  return request;
}

void fragment_job_state::add(uint64_t address, uint16_t thread_limit, uint64_t record, command_allocation& allocation) {
  // A block that has just been filled stays the last one until the next frame comes, so no empty
  // block is ever linked.
  if (!last || last->entries->count == kFragmentPassBlockEntries) {
    fragment_job_block& block = place_host_record<fragment_job_block>(allocation);
    block.entries = &place_gpu_record<fragment_pass_block>(allocation, alignof(fragment_pass_block));
    (last ? last->next : first) = &block;
    // last moves only after the link above has used its old value to reach the previous block.
    last = &block;
    ++block_count;
  }
  // The block becomes a single job with a single register count, so it keeps the largest need
  // among its entries.
  last->thread_limit = std::max(last->thread_limit, thread_limit);
  fragment_pass_block& entries = *last->entries;
  entries.entries[entries.count++] = {.record = record, .address = address};
}

command_memory_request fragment_job_state::request() const {
  command_memory_request request;
  // Counts the blocks opened so far; a later add that opens another makes this answer too small
  // for emit.
  for (uint32_t block = 0; block < block_count; ++block) request.combine(block_request);
  return request;
}

void fragment_job_state::emit(job_batch& batch, command_allocation& allocation) {
  for (const fragment_job_block* block = first; block; block = block->next) {
    // Every job has a pilots' record of its own, for which block_request holds the room.
    auto& record = place_gpu_record<fragment_pass_pilots>(allocation, alignof(fragment_pass_pilots));
    record = {.keeps_reads = keeps_reads.record, .no_reads = no_reads.record};
    const program_argument arguments[kFragmentPassArguments] = {
        {gpu_address_of(block->entries), sizeof(fragment_pass_block)},
        {gpu_address_of(&record), sizeof(record)},
    };
    stage_resource_table resources = program_arguments_init(allocation, arguments);
    // The pilots rewrite the frame descriptors that the fragment jobs after it read.
    gpu::ComputeJob& job = compute_job_build(*program, allocation, {1, 1, 1}, resources, true, true);
    // The job runs with as many registers a thread as the fragment pass or any program of its entries needs.
    compute_job_use_registers(job, *program, std::max(block->thread_limit, registers_of(*program)), allocation);
    job_batch_append(batch, job.header, false);
  }
  // Only the host's list is dropped. The jobs just appended still refer to the blocks' entries in
  // GPU memory, and a second emit without new frames appends nothing.
  reset();
}

}  // namespace quor::vulkan
