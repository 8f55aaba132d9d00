/*
 * Hands out the context's scratch buffer, replacing it when a request exceeds it. Under the
 * context's mutex a request is compared with the current buffer's record; on a shortfall one GPU
 * allocation is made for stacks and workgroup memory, and a new record points into it. The context
 * and each caller hold their own references, so a replaced buffer lives until its last user lets
 * go.
 */
#include "cframe/jobs/scratch.h"

#include "cframe/jobs/frame_module.h"

namespace quor {
namespace {

using gpu::ThreadStorage;

constexpr unsigned kSmallestWorkgroup = 32;  // In threads: what the number of areas of a core is planned for.
constexpr unsigned kCacheShareLog2 = 2;      // Workgroup memory should fit a quarter of the level-2 cache.

// Halves the planned number of areas until those of all present cores fit the cache share, or one
// a core is left. With 256 slots it starts at 3; for 4 cores, 4 KiB workgroups and a 64 KiB share
// it stops at 2.
unsigned workgroup_instances_log2(const cctx_context& context, uint64_t workgroup_size) {
  const gpu::GpuProperties& properties = context.gpu_properties;
  uint64_t limit = uint64_t{properties.l2_slice_count} << properties.l2_size_log2 >> kCacheShareLog2;
  uint64_t one_for_each_core = std::popcount(context.cframe->core_mask) * workgroup_size;
  unsigned instances_log2 = ceil_log2(properties.thread_storage_slots / kSmallestWorkgroup);
  while (instances_log2 > 0 && one_for_each_core << instances_log2 > limit) --instances_log2;
  return instances_log2;
}

RefPtr<cframe_scratch> cframe_scratch_create(cctx_context& context, unsigned stack_exponent, uint64_t workgroup_size) {
  if (stack_exponent > cframe_scratch::kMaxStackExponent) return nullptr;
  auto scratch = RefPtr<cframe_scratch>::adopt(cmem_new<cframe_scratch>(cframe_module_heap(context)));
  if (!scratch) return nullptr;

  ThreadStorage& record = scratch->record;
  record.set(ThreadStorage::kStackExponent, stack_exponent);
  record.set(ThreadStorage::kWorkgroupInstancesLog2, ThreadStorage::kNoWorkgroupMemory);
  // Counts up to the highest core, gaps included: mask 0b1011 has 3 cores but a span of 4.
  uint64_t core_span = std::bit_width(context.cframe->core_mask);
  uint64_t stack_bytes =
      align_up(record.stack_size() * context.gpu_properties.thread_storage_slots * core_span, kPageSize);
  uint64_t workgroup_bytes = 0;
  if (workgroup_size) {
    // The record holds only an exponent: 3000 bytes become 4096, stored as 13.
    workgroup_size = std::bit_ceil(workgroup_size);
    unsigned instances_log2 = workgroup_instances_log2(context, workgroup_size);
    record.set(ThreadStorage::kWorkgroupInstancesLog2, instances_log2);
    record.set(ThreadStorage::kWorkgroupSizeExponent, floor_log2(workgroup_size) + 1);
    workgroup_bytes = core_span * workgroup_size << instances_log2;
  }

  if (failed(cmem_gpu_alloc(context.cframe->scratch_heap, scratch->memory, stack_bytes + workgroup_bytes,
                            kPageSizeLog2))) {
    return nullptr;
  }
  record.set(ThreadStorage::kStacks, scratch->memory.address);
  if (workgroup_size) record.set(ThreadStorage::kWorkgroupMemory, scratch->memory.address + stack_bytes);
  return scratch;
}

}  // namespace

void cframe_scratch_free(cframe_scratch* scratch) {
  cmem_gpu_free(scratch->memory);
  cmem_delete(scratch);
}

void cframe_scratch_retain(cframe_scratch* scratch) { scratch->references.retain(); }

void cframe_scratch_release(cframe_scratch* scratch) {
  if (scratch->references.release()) cframe_scratch_free(scratch);
}

RefPtr<cframe_scratch> cframe_scratch_get(cctx_context& context, unsigned stack_exponent, uint64_t workgroup_size) {
  std::scoped_lock lock(context.cframe->scratch_mutex);
  RefPtr<cframe_scratch>& current = context.cframe->scratch;
  if (current && current->covers(stack_exponent, workgroup_size)) return current;
  // The replacement keeps the larger of each need: exponent 5 without workgroups, then 3 with 4096
  // bytes, gives 5 with 4096.
  if (current) {
    stack_exponent = std::max<unsigned>(stack_exponent, current->record.get(ThreadStorage::kStackExponent));
    workgroup_size = std::max(workgroup_size, current->record.workgroup_size());
  }
  // Let go before the allocation, so that a buffer nobody else holds is freed first. If creation
  // fails, the context has none and the next call starts from its own needs.
  current.reset();
  return current = cframe_scratch_create(context, stack_exponent, workgroup_size);
}

void cframe_scratch_forget_workgroup(cctx_context& context) {
  std::scoped_lock lock(context.cframe->scratch_mutex);
  RefPtr<cframe_scratch>& current = context.cframe->scratch;
  // Frames on other threads may be reading its record, so it is let go rather than changed.
  if (current && current->record.workgroup_size()) current.reset();
}

}  // namespace quor
