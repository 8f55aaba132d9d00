/*
 * Records query commands as small batches of GPU jobs in the command buffer's batch list.
 * Timestamps, resets and availability marks are value writes to the pool's memory, while copying
 * results dispatches an internal compute program. Commands that add a batch request their memory
 * first, place the batch and its jobs in it, and commit the allocation whether or not allocating
 * succeeded. Beginning a query adds no job: it only sets occlusion or feedback state in the
 * backend, which the matching end clears once its availability write is recorded.
 */
#include "vulkan/src/commands/query_commands.h"

#include <algorithm>
#include <bit>

#include "cdbg/cdbg.h"

#include "vulkan/src/commands/dispatch.h"
#include "vulkan/src/commands/subpass.h"
#include "vulkan/src/objects/buffer.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/src/resources/internal_programs.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/query_pool.h"
#include "vulkan/src/wsi/render_pass.h"

namespace quor::vulkan {
namespace {

using gpu::JobHeader;
using gpu::WriteValueJob;

constexpr uint32_t kWriteJobBytes = sizeof(WriteValueJob) + kJobPlacementSlack;
constexpr stage_mask kQueryClass = static_cast<stage_mask>(stage_class::transfer);

// Whether the pool has the `count` queries from `first`, each with its memory.
bool holds_queries(const query_pool& pool, uint32_t first, uint32_t count) {
  // Comparing with what is left after `first` avoids the wrap that first + count could have. In a
  // pool of 8, three queries from 6 fail because only 2 are left.
  return first < pool.count && count <= pool.count - first && pool.slots[first].base;
}

// A batch of its own, after the current one, that waits for the work of `after` and for earlier query commands;
// outside a render pass the next command starts another, inside one the pass goes on where it was.
job_batch& query_batch(command_buffer_backend& backend, command_allocation& allocation, stage_mask after,
                       uint32_t slots) {
  // Taken before the new batch is appended, so that a render pass can be given its own batch back
  // below.
  job_batch* current = backend.list.current;
  job_batch& batch = *job_batch_create(allocation, batch_kind::compute);
  // Query commands run in the order in which they were recorded, as the work of the transfer class.
  batch.kind_mask = kQueryClass;
  // Including the query class itself makes this batch wait for earlier query batches as well as
  // for the work in `after`.
  batch.source_mask = after | kQueryClass;
  batch.sealed = true;
  // The array of slot pointers is carved from the host memory right behind the batch. `slots` has
  // to match the number of job_batch_add_node calls that the caller makes; a copy makes none and
  // passes 0.
  auto* kept = reinterpret_cast<query_slot**>(align_up(gpu_address_of(allocation.host), alignof(query_slot*)));
  allocation.host = reinterpret_cast<uint8_t*>(kept + slots);
  batch.query_slots = kept;
  backend.list.append_batch(batch);
  // Inside a subpass the list returns to the batch that was current, so later draws still join the
  // pass. Outside one, null makes the next command open a new batch.
  backend.list.current = backend.current_subpass ? current : nullptr;
  return batch;
}

// The views of the current subpass, which take consecutive queries, also in a render pass that draws nothing; 1
// outside a render pass.
uint32_t views_of(const command_buffer_backend& backend) {
  // A view mask of 0b1011 gives 3. A subpass with an empty mask counts as one view.
  const subpass_record* subpass = current_subpass_record(backend);
  return subpass && subpass->view_mask ? uint32_t(std::popcount(subpass->view_mask)) : 1;
}

// The last 8 host bytes cover the move up to pointer alignment that query_batch makes before the
// slot array. `jobs` counts value writes and `slots` counts queries; they differ for a reset,
// which writes several words for each query.
command_memory_request query_request(uint32_t jobs, uint32_t slots) {
  return {.host_bytes = uint32_t(sizeof(job_batch) + alignof(job_batch) + slots * sizeof(query_slot*) + 8),
          .host_alignment = alignof(job_batch),
          .gpu_bytes = jobs * kWriteJobBytes,
          .gpu_alignment = gpu::kJobAlignment};
}

void append_write(job_batch& batch, command_allocation& allocation, uint64_t target, gpu::WriteValueKind kind,
                  uint64_t immediate = 0) {
  auto& job = *reinterpret_cast<WriteValueJob*>(job_place(allocation, sizeof(WriteValueJob), gpu::JobType::WriteValue));
  // The placed memory is first set to an empty job, so the header's barrier bit and the fields
  // have to be written after this line.
  job = WriteValueJob{};
  job.header.set(JobHeader::kBarrier, true);
  job.target = target;
  job.kind = kind;
  job.immediate = immediate;
  job_batch_append(batch, job.header, false);
}

// The query's memory as the GPU addresses it.
uint64_t address_of(const query_pool& pool, const query_slot& slot) {
  // A slot's base is a host pointer into the pool's mapping, so its distance from the start of the
  // mapping is carried over to the GPU address. A slot 64 bytes into the mapping lies at
  // gpu_address + 64.
  return pool.mapping.gpu_address + uint64_t(slot.base - pool.mapping.data);
}

// The output buffer of a query copy, and its four elements: the values and the availability, 32 and 64 bits wide.
struct query_output_table {
  // The buffer and its elements are handed to the program as two separate addresses inside this
  // one record. The elements are indexed by query_copy_binding, so their order has to follow that
  // enumeration.
  gpu::AttributeBuffer buffer;
  std::array<gpu::Attribute, 4> elements;
};
static_assert(sizeof(query_output_table) == 48);
constexpr uint64_t kOutputTableAlignment = 32;
constexpr uint64_t kParametersAlignment = 16;

query_output_table query_output_table_of(const copy_query_results_desc& desc, const query_pool& pool,
                                         uint64_t destination) {
  using gpu::Attribute;
  using gpu::VectorType;
  const bool streams = pool.type == query_type::transform_feedback_stream;
  // A stream query yields two values and the others one. The availability follows the values, so
  // this count also sets its offset.
  const uint32_t values = streams ? 2 : 1;
  // The buffer's address keeps 64-byte alignment: the rest goes into each element's offset.
  const auto remainder = uint32_t(destination % gpu::AttributeBuffer::kAlignment);
  // Used only for the buffer's size. Taking the larger stride keeps the range at least one pool
  // stride long for each query, even when the caller's stride is 0, as it may be for a single
  // query.
  const uint64_t step = std::max<uint64_t>(desc.stride, pool.stride);
  query_output_table table;
  // With 64-byte alignment, a destination of 0x1010 gives a buffer at 0x1000 and a remainder of
  // 16. The remainder is added to the size, so the range still reaches the end of the last result.
  table.buffer = gpu::AttributeBuffer::make(gpu::AttributeBufferType::Linear, destination - remainder,
                                            uint32_t(desc.stride), uint32_t(remainder + desc.count * step));
  const auto words = [](unsigned count) { return gpu::format_code(gpu::vector_format(VectorType::Uint32, count)); };
  const auto at = [&](query_copy_binding binding, uint32_t format, uint32_t offset) {
    table.elements[to_underlying(binding)] = Attribute::make(0, format, int32_t(remainder + offset));
  };
  // All four elements are described whatever the copy asks for; the control bits in the parameters
  // tell the program which results are wanted. With one value the availability lies at byte 4
  // (32-bit) or 8 (64-bit), with two at 8 or 16. A 64-bit value is described as a pair of 32-bit
  // words.
  at(query_copy_binding::values_32, words(values), 0);
  at(query_copy_binding::availability_32, words(1), values * sizeof(uint32_t));
  at(query_copy_binding::values_64, words(2 * values), 0);
  at(query_copy_binding::availability_64, words(2), values * sizeof(uint64_t));
  return table;
}

query_copy_parameters query_copy_parameters_of(const copy_query_results_desc& desc, const query_pool& pool,
                                               uint32_t cores) {
  uint32_t control = 0;
  if (desc.results_32_bit) control |= uint32_t(query_copy_control::results_32);
  if (desc.with_availability) control |= uint32_t(query_copy_control::availability);
  if (desc.partial) control |= uint32_t(query_copy_control::partial);
  if (pool.type == query_type::occlusion) control |= uint32_t(query_copy_control::occlusion);
  // The address already includes the first query, so the program is not told `first` separately.
  const uint64_t queries = pool.mapping.gpu_address + pool.stride * desc.first;
  return {.queries = queries,
          .control = control,
          .query_bytes = uint32_t(pool.stride),
          .alignment = uint32_t(query_pool_alignment(pool.type)),
          .cores = cores};
}

}  // namespace

Result write_timestamp(command_buffer_backend& backend, const write_timestamp_desc& desc) {
  if (!backend.memory) return Result::BadInput;
  query_pool& pool = *from_handle<query_pool>(desc.pool);
  // In a multiview pass one timestamp command fills consecutive queries, one for each view, and
  // all of them have to fit in the pool before anything is allocated.
  const uint32_t views = views_of(backend);
  if (!holds_queries(pool, desc.query, views)) return Result::BadInput;
  command_allocation allocation{.memory = backend.memory};
  Result result = command_memory_allocate(allocation, query_request(views, views));
  if (result == Result::Ok) {
    // The batch waits only for the stages that the command names and for earlier query commands,
    // unlike the other query batches here, which wait for all stage classes.
    job_batch& batch = query_batch(backend, allocation, desc.stages, views);
    for (uint32_t view = 0; view < views; ++view) {
      query_slot& slot = pool.slots[desc.query + view];
      append_write(batch, allocation, address_of(pool, slot), gpu::WriteValueKind::Timestamp);
      job_batch_add_node(batch, slot);
    }
  }
  command_memory_commit_allocation(allocation);
  return result;
}

Result reset_query_pool(command_buffer_backend& backend, const reset_query_pool_desc& desc) {
  // A reset is refused inside a render pass, where query_batch would put its batch behind the
  // pass's current one and let the pass go on.
  if (backend.current_subpass || !backend.memory) return Result::BadInput;
  query_pool& pool = *from_handle<query_pool>(desc.pool);
  if (desc.first >= pool.count || pool.stride == 0) return Result::Ok;
  // The range is clipped to the pool instead of refused: 10 queries from 6 in a pool of 8 reset
  // queries 6 and 7. The test above keeps the subtraction from wrapping.
  const uint32_t count = std::min(desc.count, pool.count - desc.first);
  // Each query is cleared in 8-byte steps over its full stride, availability included. With a
  // stride of 32 bytes, 3 queries take 12 write jobs but only 3 slots.
  const auto words = uint32_t(pool.stride / sizeof(uint64_t));
  command_allocation allocation{.memory = backend.memory};
  Result result = command_memory_allocate(allocation, query_request(count * words, count));
  if (result == Result::Ok) {
    job_batch& batch = query_batch(backend, allocation, kAllStageClasses, count);
    for (uint32_t query = desc.first; query < desc.first + count; ++query) {
      query_slot& slot = pool.slots[query];
      for (uint32_t word = 0; word < words; ++word)
        append_write(batch, allocation, address_of(pool, slot) + word * sizeof(uint64_t), gpu::WriteValueKind::Zero);
      job_batch_add_node(batch, slot);
    }
  }
  command_memory_commit_allocation(allocation);
  return result;
}

Result begin_query(command_buffer_backend& backend, const query_desc& desc) {
  if (desc.kind == counted_query::stream) return begin_feedback_query(backend, desc.pool, desc.query);
  query_pool& pool = *from_handle<query_pool>(desc.pool);
  // In a pass of several views the query takes one query for each, and the first counts the samples of all.
  const uint32_t views = views_of(backend);
  if (!holds_queries(pool, desc.query, views)) return Result::BadInput;
  query_slot& slot = pool.slots[desc.query];
  // Draws recorded from here on find the counters through this state. The slot pointer refers into
  // the pool, and the view count is kept for end_query.
  occlusion_state& occlusion = backend.state.occlusion;
  occlusion.slot = &slot;
  occlusion.counters = address_of(pool, slot) + kOcclusionCountersOffset;
  occlusion.views = views;
  occlusion.mode = desc.precise ? gpu::OcclusionMode::Counter : gpu::OcclusionMode::Predicate;
  // Marks the state as new for the code that writes it into draws; end_query sets the mark again
  // when it switches counting off.
  occlusion.changed = true;
  return Result::Ok;
}

Result end_query(command_buffer_backend& backend, const query_desc& desc) {
  if (desc.kind == counted_query::stream) return end_feedback_query(backend, desc.pool, desc.query);
  if (!backend.memory) return Result::BadInput;
  query_pool& pool = *from_handle<query_pool>(desc.pool);
  occlusion_state& occlusion = backend.state.occlusion;
  // The count stored by begin_query is used rather than the current subpass's, so both ends cover
  // the same queries. The floor of 1 applies when no count was stored.
  const uint32_t views = std::max(occlusion.views, 1u);
  if (!holds_queries(pool, desc.query, views)) return Result::BadInput;
  command_allocation allocation{.memory = backend.memory};
  Result result = command_memory_allocate(allocation, query_request(views, views));
  if (result == Result::Ok) {
    // Consecutive queries take the views of a multiview pass.
    job_batch& batch = query_batch(backend, allocation, kAllStageClasses, views);
    for (uint32_t view = 0; view < views; ++view) {
      query_slot& slot = pool.slots[desc.query + view];
      // Every view's query is marked available, though only the first holds the sample count; the
      // others keep the counters they had. The mark sits in a batch that waits for all stage
      // classes, so it follows the counted draws.
      append_write(batch, allocation, address_of(pool, slot) + kOcclusionAvailabilityOffset,
                   gpu::WriteValueKind::Immediate64, 1);
      job_batch_add_node(batch, slot);
    }
    // Drops the slot, counters and view count together and keeps only the mark of a change. After
    // a failed allocation the state is left as it was.
    occlusion = {.changed = true};
  }
  command_memory_commit_allocation(allocation);
  return result;
}

Result begin_feedback_query(command_buffer_backend& backend, VkQueryPool pool_handle, uint32_t query) {
  query_pool& pool = *from_handle<query_pool>(pool_handle);
  if (pool.type != query_type::transform_feedback_stream || query >= pool.count || !pool.slots[query].base)
    return Result::BadInput;
  query_slot& slot = pool.slots[query];
  // Replaces the whole feedback state, so nothing of an earlier stream query is carried over. The
  // target is the start of the query's memory, without an offset.
  backend.state.feedback = {.query = &slot, .query_target = address_of(pool, slot)};
  return Result::Ok;
}

Result end_feedback_query(command_buffer_backend& backend, VkQueryPool pool_handle, uint32_t query) {
  query_pool& pool = *from_handle<query_pool>(pool_handle);
  if (pool.type != query_type::transform_feedback_stream || query >= pool.count || !pool.slots[query].base ||
      !backend.memory)
    return Result::BadInput;
  command_allocation allocation{.memory = backend.memory};
  Result result = command_memory_allocate(allocation, query_request(1, 1));
  if (result == Result::Ok) {
    query_slot& slot = pool.slots[query];
    job_batch& batch = query_batch(backend, allocation, kAllStageClasses, 1);
    append_write(batch, allocation, address_of(pool, slot) + kTransformFeedbackAvailabilityOffset,
                 gpu::WriteValueKind::Immediate64, 1);
    job_batch_add_node(batch, slot);
    // Cleared only after the availability write has been recorded; a failed allocation leaves the
    // query active in the state.
    backend.state.feedback = {};
  }
  command_memory_commit_allocation(allocation);
  return result;
}

Result copy_query_pool_results(command_buffer_backend& backend, const copy_query_results_desc& desc) {
  if (backend.current_subpass || !backend.memory) return Result::BadInput;
  query_pool& pool = *from_handle<query_pool>(desc.pool);
  if (desc.count == 0) return Result::Ok;
  // Since `count` is not zero here, a `first` equal to the pool's size passes the first test and
  // fails the second, which has 0 queries left to compare with.
  if (desc.first > pool.count || desc.count > pool.count - desc.first) return Result::BadInput;
  const bool streams = pool.type == query_type::transform_feedback_stream;
  // Stream pools have a program of their own, matching the two values for each query that the
  // output table describes for them.
  const program_record* program = backend.device->job_state->internal_programs[to_underlying(
      streams ? internal_program::COPY_QUERY_RESULTS_FEEDBACK_STREAM : internal_program::COPY_QUERY_RESULTS_DEFAULT)];
  if (!program) {
    CDBG_ERROR(Vk, "the device lacks the program that copies query results");
    return Result::BadInput;
  }
  command_memory_request request = dispatch_internal_request(*program);
  // No slot array is requested, as the batch keeps no slots. Each GPU record brings its alignment
  // as slack, because the two are placed one after the other.
  request.combine({.host_bytes = sizeof(job_batch) + alignof(job_batch),
                   .host_alignment = alignof(job_batch),
                   .gpu_bytes = sizeof(query_output_table) + kOutputTableAlignment + sizeof(query_copy_parameters) +
                                kParametersAlignment,
                   .gpu_alignment = kOutputTableAlignment});
  command_allocation allocation{.memory = backend.memory};
  Result result = command_memory_allocate(allocation, request);
  if (result == Result::Ok) {
    const uint64_t destination = from_handle<buffer>(desc.destination.buffer)->address + desc.destination.offset;
    auto& table = place_gpu_record<query_output_table>(allocation, kOutputTableAlignment);
    table = query_output_table_of(desc, pool, destination);
    auto& parameters = place_gpu_record<query_copy_parameters>(allocation, kParametersAlignment);
    parameters = query_copy_parameters_of(desc, pool, gpu_core_count(*backend.device));
    stage_resource_table resources;
    // Both addresses point into the table placed above, which the GPU reads when the job runs, so
    // it lives in command memory rather than on the stack.
    resources.storage_images = gpu_address_of(&table.buffer);
    resources.storage_image_attributes = gpu_address_of(table.elements.data());
    // The parameters travel in the uniform slot named for sampler kinds, so the program has to
    // read them from that slot.
    stage_resources_set_slot(resources, uniform_slot::kSamplerKinds, gpu_address_of(&parameters), sizeof(parameters));
    job_batch& batch = query_batch(backend, allocation, kAllStageClasses, 0);
    // One workgroup runs for each query copied.
    dispatch_internal_job(allocation, batch, *program, resources, {desc.count, 1, 1});
  }
  command_memory_commit_allocation(allocation);
  return result;
}

}  // namespace quor::vulkan
