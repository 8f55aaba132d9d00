#include "vulkan/src/commands/dispatch.h"

#include <algorithm>

namespace quor::vulkan {

Result dispatch_size_check(const gpu::Invocation::Size& local_size, const dispatch_params& params) {
  if (params.indirect) return Result::Ok;
  if (std::ranges::find(params.groups, 0u) != params.groups.end()) return Result::Ok;
  // Each count less one takes a field of its own, so the sum of the counts' widths decides, not that of the products.
  const bool whole_groups = false;  // Splitting a grid changes no field's width.
  if (!gpu::Invocation::for_compute(local_size, params.groups, whole_groups)) return Result::OutOfMemory;
  return Result::Ok;
}

local_memory dispatch_local_memory(uint32_t local_bytes, uint32_t budget, uint32_t core_count,
                                   const dispatch_params& params) {
  if (local_bytes == 0) return {};
  uint64_t instances = std::max<uint64_t>(1, budget / local_bytes);
  if (!params.indirect) {
    const uint64_t groups = uint64_t{params.groups[0]} * params.groups[1] * params.groups[2];
    if (groups == 0) return {};
    instances = std::min(instances, groups);
  }
  const uint8_t shift = static_cast<uint8_t>(floor_log2(instances));
  return {.size = (uint64_t{local_bytes} << shift) * core_count, .shift = shift};
}

bool dispatch_joins_current_batch(const backend_command_list& list) {
  const job_batch* batch = list.current;
  if (!batch || batch->first_job_dependency || batch->is_full()) return false;
  return (batch->kind_mask & uint8_t(batch_kind::compute)) || !batch->sealed;
}

command_memory_request dispatch_batch_request(const backend_command_list& list) {
  if (dispatch_joins_current_batch(list)) return {};
  return {.host_bytes = sizeof(job_batch), .host_alignment = alignof(job_batch)};
}

job_batch& dispatch_batch(backend_command_list& list, command_allocation& allocation) {
  if (dispatch_joins_current_batch(list)) {
    list.current->kind_mask |= uint8_t(batch_kind::compute);
    return *list.current;
  }
  job_batch& batch = *job_batch_create(allocation, batch_kind::compute);
  list.append_batch(batch);
  return batch;
}

}  // namespace quor::vulkan
