// vkCmdDispatch, vkCmdDispatchBase and vkCmdDispatchIndirect: the bound compute pipeline's program, with the bound
// sets merged into the compute stage's tables, as one compute job; an indirect one behind the job that completes it.
#include "vulkan/src/commands/dispatch_command.h"

#include "cdbg/cdbg.h"
#include "vulkan/src/commands/dispatch.h"
#include "vulkan/src/objects/buffer.h"
#include "vulkan/src/objects/descriptor_set.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/internal_programs.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/pipeline.h"

namespace quor::vulkan {
namespace {

constexpr unsigned kCompute = static_cast<unsigned>(bind_point::compute);

}  // namespace

// Every check returns before command memory is reserved, so a refused dispatch places no records.
// After that, one request sizes one allocation, and the merged tables and the job are both placed
// from it.
Result command_buffer_dispatch(command_buffer_backend& backend, const dispatch_desc& desc) {
  if (!backend.memory) return Result::BadInput;
  draw_state& state = backend.state;
  bind_point_state& point = state.bindings[kCompute];
  const pipeline* bound = from_handle<pipeline>(point.pipeline);
  if (!bound || !bound->program.first) return Result::BadInput;
  const program_record& record = *bound->program.first;
  std::optional<dispatch_program> program = dispatch_program_of(record);
  if (!program) return Result::BadInput;
  if (record.entry(program_kind::kComputePartner)) {
    CDBG_ERROR(Vk, "dispatching a program that runs a pilot first is not built in this driver");
    return Result::BadInput;
  }
  device_backend& device = *backend.device;
  const job_state& jobs = *device.job_state;
  if (!bound->dispatch.program) return Result::BadInput;
  dispatch_params params{.groups = desc.groups, .base = desc.base};
  // Stays null for a direct dispatch, so the context below names a patch program only when the
  // group counts come from a buffer.
  const program_record* patch = nullptr;
  if (desc.is_indirect) {
    patch = bound->dispatch.indirect_patch.program;
    if (!patch) {
      CDBG_ERROR(Vk, "the device lacks the program that completes indirect dispatches");
      return Result::BadInput;
    }
    TRY(dispatch_indirect_params(from_handle<buffer>(desc.indirect.buffer), desc.indirect.offset, params));
  }
  // Runs after the indirect parameters are filled in, so it sees the final params of both kinds of
  // dispatch.
  TRY(dispatch_size_check(program->local_size, params));
  // The same value goes to the request and to the build; computing it twice with different inputs
  // would let the reservation and the job disagree.
  const local_memory memory = dispatch_local_memory(program->local_bytes, jobs.scratch_budget, jobs.core_count, params);
  const dispatch_context context{.resources = &point.resources,
                                 .push_block = state.push_block,
                                 .jobs = &jobs,
                                 .is_protected = backend.is_protected,
                                 .indirect_patch = patch,
                                 .indirect_command = params.indirect_address + params.indirect_offset};
  const pipeline_binding_table& table = bound->layout->bindings.table_for(shader_stage::compute);
  if (table.inline_block_count != 0) {
    CDBG_ERROR(Vk, "inline uniform blocks in the tables of a dispatch are not built in this driver");
    return Result::BadInput;
  }
  // Must cover whatever the merge and the build below take, since both draw on this single
  // reservation.
  command_memory_request request = dispatch_request_add(bound->dispatch, backend.list, memory, *program, context);
  request.combine(stage_resources_request(point.resources, table));

  command_allocation allocation{.memory = backend.memory};
  Result result = command_memory_allocate(allocation, request);
  if (result == Result::Ok) {
    // The context points at these same resources, so merging first lets the build see the merged
    // tables. Unlike a draw, a dispatch merges without first testing for dirty classes.
    stage_resources_merge(point.resources, table, allocation, bound_sets_of(point), device.default_samplers.address);
    result = dispatch_build(*program, allocation, backend.list, params, memory, context);
    // Set only once a job that was given the push block has been built; after a failure the flag
    // keeps its earlier value.
    if (result == Result::Ok && state.push_block) state.push_block_consumed = true;
  }
  // Reached after a failed reservation or build too, so an early return or TRY between the
  // allocation and this line would skip the commit.
  command_memory_commit_allocation(allocation);
  return result;
}

}  // namespace quor::vulkan
