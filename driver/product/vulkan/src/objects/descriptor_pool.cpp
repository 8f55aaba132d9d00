// Pools: what they reserve, and the sets that they hand out.

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

#include "vulkan/src/device.h"
#include "vulkan/src/entry/descriptor_entries.h"
#include "vulkan/src/objects/descriptor_set.h"
#include "vulkan/src/resources/sampler_descriptor.h"
#include "vulkan/src/result.h"
#include "vulkan/src/structure_chain.h"

namespace quor::vulkan {
namespace {

constexpr uint32_t kInlineGranule = 32;
// A pool takes at most this many inline block bindings.
constexpr uint32_t kLargestInlineBindings = 4;

// What a set of the layout takes of each counter, with its variable binding's count in place of the declared one.
std::array<uint32_t, kDescriptorTypeCounters> demand_of(const descriptor_set_layout& layout, uint32_t variable) {
  // The inline block counter stays at zero here, since inline blocks are measured in bytes by
  // inline_bytes_of. Example: a type counted 10 times, 8 of them declared by the variable binding,
  // gives 10 - 8 + 3 = 5 for a variable count of 3. A variable count of 0 leaves the declared
  // count in place.
  std::array<uint32_t, kDescriptorTypeCounters> demand{};
  for (unsigned counter = 0; counter < kDescriptorTypeCounters; ++counter) {
    if (counter != kInlineBlockCounter && layout.types_used & (1u << counter))
      demand[counter] = layout.type_counts[counter];
  }
  if (variable && layout.variable_type != kNoVariableBinding) {
    const int counter = descriptor_type_counter(layout.variable_type);
    if (counter >= 0 && counter != int(kInlineBlockCounter))
      demand[counter] = demand[counter] - layout.variable_count + variable;
  }
  return demand;
}

// For inline blocks the layout's type count is a number of bytes, not of descriptors.
uint64_t inline_bytes_of(const descriptor_set_layout& layout) {
  return layout.types_used & (1u << kInlineBlockCounter) ? layout.type_counts[kInlineBlockCounter] : 0;
}

// Must pass before charge takes anything, because charge subtracts from unsigned counters without
// checking and would wrap around.
bool fits(const descriptor_pool& pool, const descriptor_set_layout& layout, uint32_t variable) {
  const auto demand = demand_of(layout, variable);
  for (unsigned counter = 0; counter < kDescriptorTypeCounters; ++counter) {
    if (pool.remaining[counter] < demand[counter]) return false;
  }
  // Inline blocks are measured against the bytes left of the pool's reserve.
  return pool.inline_bindings_left >= layout.inline_bindings && pool.inline_bytes_left >= inline_bytes_of(layout);
}

// Taking and giving back must see the same layout and variable count, or the counters drift. That
// is why a set records its variable count when it is allocated.
void charge(descriptor_pool& pool, const descriptor_set_layout& layout, uint32_t variable, bool take) {
  const auto demand = demand_of(layout, variable);
  for (unsigned counter = 0; counter < kDescriptorTypeCounters; ++counter)
    pool.remaining[counter] =
        take ? pool.remaining[counter] - demand[counter] : pool.remaining[counter] + demand[counter];
  const uint64_t bytes = inline_bytes_of(layout);
  pool.inline_bindings_left =
      take ? pool.inline_bindings_left - layout.inline_bindings : pool.inline_bindings_left + layout.inline_bindings;
  pool.inline_bytes_left = take ? pool.inline_bytes_left - bytes : pool.inline_bytes_left + bytes;
}

// A set's immutable samplers, and the default sampler where a sampler is yet to be written.
void write_samplers(const descriptor_set& set) {
  const descriptor_set_layout& layout = *set.layout;
  // A set without memory, or a layout without sampler slots, has nowhere to write to.
  if (!set.memory.address || !layout.has_samplers()) return;
  uint8_t* block = set.memory.address;
  // Goes into slot 0 before the immutable samplers, so that an immutable sampler belonging in that
  // slot replaces it.
  default_sampler_write(block + layout.table.offset_of(descriptor_class::sampler, 0, 0));
  if (!layout.immutable_sampler_count) return;
  for (const immutable_binding& binding : std::span(layout.immutables, layout.immutable_bindings)) {
    const binding_entry& entry = layout.entries[binding.entry];
    for (uint32_t j = 0; j < binding.count; ++j) {
      const gpu::SamplerDescriptor& sampler = *layout.immutable_samplers[binding.first + j];
      // The source index counts from the binding's first immutable sampler, the target slot from
      // the entry's base. With first = 2, base = 4 and j = 1, sampler 3 of the layout lands in
      // slot 5.
      const uint32_t index = uint32_t(entry.base) + j;
      std::memcpy(block + layout.table.offset_of(descriptor_class::sampler, 0, index), &sampler, sizeof(sampler));
      // The kind byte lies in a separate part of the sampler region under the same index, and has
      // to be written along with the descriptor that it describes.
      block[layout.table.offset_of(descriptor_class::sampler, 1, index)] = sampler_kind_of(sampler);
    }
  }
  descriptor_pool_sync(*set.memory.pool, block, set.memory.size);
}

// Drops the blocks that freed records still remember, so that a later allocation does not take one
// up again. Records from highest_used on have not been handed out since the last reset and need no
// clearing.
void forget_blocks(descriptor_pool& pool) {
  for (uint32_t i = 0; i < pool.highest_used; ++i) pool.sets[i].memory = {};
  pool.fresh_sets = 0;
}

void free_set(descriptor_pool& pool, descriptor_set& set) {
  // Comes first because it reads the layout, whose reference is given up below. The set must be
  // allocated, and from this pool.
  charge(pool, *set.layout, set.variable_count, false);
  // The record keeps its block after being freed, so that its next allocation may reuse it, unless
  // the release reports that the pool's blocks are to be forgotten.
  if (set.memory.address && descriptor_pool_release_block(pool.memory)) forget_blocks(pool);
  // Clearing the pointer along with the release keeps reset_pool from dropping the same reference
  // a second time.
  descriptor_set_layout_release(std::exchange(set.layout, nullptr));
  // The records in use lead the free list: the freed one trades places with the last of them.
  uint32_t* in_use_end = pool.free_list + pool.allocated_sets;
  // Example: with the list {2, 0, 1, 3} and three sets allocated, freeing record 2 gives {1, 0, 2,
  // 3}. After the decrement, record 2 heads the free part and is the next to be handed out.
  std::iter_swap(std::find(pool.free_list, in_use_end, uint32_t(&set - pool.sets)), in_use_end - 1);
  --pool.allocated_sets;
}

// The checks and the block allocation come before any counter changes, so a failure leaves the
// pool's counts as they were and the caller has nothing to undo for this set.
VkResult allocate_set(descriptor_pool& pool, descriptor_set_layout& layout, uint32_t variable, VkDescriptorSet& out) {
  if (pool.allocated_sets == pool.max_sets) return VK_ERROR_OUT_OF_POOL_MEMORY;
  if (!fits(pool, layout, variable)) return VK_ERROR_OUT_OF_POOL_MEMORY;
  // Bounds how many new blocks are cut before the pool is next empty. With max_sets = 4,
  // allocation is refused once fresh_sets has reached 9, even if the counters would still fit the
  // set.
  if (pool.fresh_sets > 2 * pool.max_sets) return VK_ERROR_FRAGMENTED_POOL;
  const uint32_t index = pool.free_list[pool.allocated_sets];
  descriptor_set& set = pool.sets[index];
  bool reused = false;
  if (Result result = descriptor_pool_allocate_set(pool.memory, layout, set.memory, reused); failed(result))
    return result_to_vkresult(result);
  ++pool.allocated_sets;
  pool.highest_used = std::max(pool.highest_used, index + 1);
  // Adds one only for a set that has memory and did not get its record's former block back.
  pool.fresh_sets += set.memory.address && !reused;
  // The set's own reference: the application may destroy its layout handle while the set lives on,
  // and free_set still needs the layout to give back the counts.
  descriptor_set_layout_retain(layout);
  set.layout = &layout;
  set.variable_count = variable;
  set.dynamic_count = layout.dynamic_count;
  // Needs both the layout and the memory of the set in place.
  write_samplers(set);
  charge(pool, layout, variable, true);
  out = to_handle<VkDescriptorSet>(&set);
  return VK_SUCCESS;
}

// Frees the sets in bulk, without going through free_set. It walks the whole array rather than
// just the records in use; those without a layout pass null to the release, which ignores it.
// Handles from before the reset are no longer valid, since their records will be handed out again.
void reset_pool(descriptor_pool& pool) {
  descriptor_pool_rewind(pool.memory);
  for (uint32_t i = 0; i < pool.max_sets; ++i) {
    descriptor_set_layout_release(std::exchange(pool.sets[i].layout, nullptr));
    pool.sets[i].memory = {};
  }
  std::iota(pool.free_list, pool.free_list + pool.max_sets, 0u);
  pool.remaining = pool.initial;
  pool.inline_bindings_left = pool.inline_bindings_total;
  pool.inline_bytes_left = pool.inline_bytes_total;
  pool.fresh_sets = pool.allocated_sets = pool.highest_used = 0;
}

// Also cleans up after a creation that failed partway. A null sets array means that there are no
// constructed records to reset or destroy.
void free_pool(descriptor_pool* pool) {
  // Copied out because the pool that holds them is itself released through them in the last step.
  const allocation_callbacks callbacks = pool->callbacks;
  if (pool->sets) {
    // Drops the layout references held by sets that were never freed, before their records are
    // destroyed.
    reset_pool(*pool);
    std::destroy_n(pool->sets, pool->max_sets);
  }
  release(callbacks, pool->sets);
  release(callbacks, pool->free_list);
  descriptor_pool_term(pool->memory);
  destroy(callbacks, pool);
}

// The bytes that the sizes reserve in GPU memory.
uint64_t count_sizes(descriptor_pool& pool, const VkDescriptorPoolCreateInfo& info) {
  // Also fills the pool's counters, with the amounts left starting equal to the totals, so it must
  // run before any set is allocated.
  auto* inline_info = find_in_chain<VkDescriptorPoolInlineUniformBlockCreateInfoEXT>(
      &info, VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_INLINE_UNIFORM_BLOCK_CREATE_INFO_EXT);
  for (const VkDescriptorPoolSize& size : std::span(info.pPoolSizes, info.poolSizeCount)) {
    const int counter = descriptor_type_counter(size.type);
    // Types without a counter reserve nothing.
    if (counter < 0) continue;
    if (counter != int(kInlineBlockCounter)) {
      // Added up, because the same type may appear in several sizes.
      pool.initial[counter] += size.descriptorCount;
      continue;
    }
    const uint32_t bindings =
        std::min(inline_info ? inline_info->maxInlineUniformBlockBindings : 0, kLargestInlineBindings);
    // The bytes reserved are descriptorCount per binding, rounded up to the granule, plus one
    // granule per binding. Two bindings and a descriptorCount of 100 give 32 * 2 + 224 = 288
    // bytes. Without the chained structure there are no bindings.
    pool.inline_bindings_total = bindings;
    pool.inline_bytes_total =
        kInlineGranule * bindings +
        align_up(uint64_t{bindings} * size.descriptorCount + pool.inline_bytes_total, kInlineGranule);
  }
  uint64_t bytes = pool.inline_bytes_total;
  // Casting the index to a type relies on the counters below the inline one having the same
  // numbers as their VkDescriptorType values.
  for (unsigned type = 0; type < kInlineBlockCounter; ++type) {
    const descriptor_class cls = descriptor_class_of(VkDescriptorType(type));
    if (cls == descriptor_class::none) continue;
    // Allows a region's alignment for every single descriptor, which leaves room for padding
    // however the descriptors are spread over sets.
    bytes += uint64_t{pool.initial[type]} * (region_alignment_of(cls) + descriptor_reserve_bytes(cls));
  }
  pool.remaining = pool.initial;
  pool.inline_bindings_left = pool.inline_bindings_total;
  pool.inline_bytes_left = pool.inline_bytes_total;
  return bytes;
}

}  // namespace

// The host arrays come first, then the counters, then the GPU memory sized from them. The handle
// is written only once nothing more can fail.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateDescriptorPool(VkDevice device_handle,
                                                      const VkDescriptorPoolCreateInfo* pCreateInfo,
                                                      const VkAllocationCallbacks* pAllocator,
                                                      VkDescriptorPool* pDescriptorPool) {
  device& owner = *from_handle<device>(device_handle);
  const allocation_callbacks callbacks = choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  auto* pool = create<descriptor_pool>(callbacks);
  if (!pool) return VK_ERROR_OUT_OF_HOST_MEMORY;
  pool->callbacks = callbacks;
  pool->device = &owner;
  pool->max_sets = pCreateInfo->maxSets;
  if (pool->max_sets) {
    pool->sets = static_cast<descriptor_set*>(allocate(callbacks, pool->max_sets * sizeof(descriptor_set)));
    pool->free_list = static_cast<uint32_t*>(allocate(callbacks, pool->max_sets * sizeof(uint32_t)));
    if (!pool->sets || !pool->free_list) {
      // If only the free list failed, the records exist as raw memory. Releasing them and clearing
      // the pointer here keeps free_pool from resetting and destroying records that were never
      // constructed.
      release(callbacks, std::exchange(pool->sets, nullptr));
      free_pool(pool);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // Construction sets each layout to null, which reset_pool depends on for records that were
    // never allocated.
    std::uninitialized_default_construct_n(pool->sets, pool->max_sets);
    std::iota(pool->free_list, pool->free_list + pool->max_sets, 0u);
  }
  const uint64_t bytes = count_sizes(*pool, *pCreateInfo);
  if (Result result = descriptor_pool_init(pool->memory, owner.backend, bytes); failed(result)) {
    free_pool(pool);
    return result_to_vkresult(result);
  }
  *pDescriptorPool = to_handle<VkDescriptorPool>(pool);
  return VK_SUCCESS;
}

// The allocator argument is unused: the pool is released through the callbacks that it stored when
// it was made.
VKAPI_ATTR void VKAPI_CALL vkDestroyDescriptorPool(VkDevice, VkDescriptorPool descriptorPool,
                                                   const VkAllocationCallbacks*) {
  if (descriptorPool) free_pool(from_handle<descriptor_pool>(descriptorPool));
}

VKAPI_ATTR VkResult VKAPI_CALL vkResetDescriptorPool(VkDevice, VkDescriptorPool descriptorPool,
                                                     VkDescriptorPoolResetFlags) {
  reset_pool(*from_handle<descriptor_pool>(descriptorPool));
  return VK_SUCCESS;
}

// All or nothing: either each requested set is made, or those already made are freed again and the
// whole output array is null.
VKAPI_ATTR VkResult VKAPI_CALL vkAllocateDescriptorSets(VkDevice, const VkDescriptorSetAllocateInfo* pAllocateInfo,
                                                        VkDescriptorSet* pDescriptorSets) {
  descriptor_pool& pool = *from_handle<descriptor_pool>(pAllocateInfo->descriptorPool);
  auto* variable = find_in_chain<VkDescriptorSetVariableDescriptorCountAllocateInfo>(
      pAllocateInfo, VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO);
  const uint32_t fresh_before = pool.fresh_sets;
  for (uint32_t i = 0; i < pAllocateInfo->descriptorSetCount; ++i) {
    // Sets without an entry in the chained counts get 0.
    const uint32_t count = variable && i < variable->descriptorSetCount ? variable->pDescriptorCounts[i] : 0;
    descriptor_set_layout& layout = *from_handle<descriptor_set_layout>(pAllocateInfo->pSetLayouts[i]);
    if (VkResult result = allocate_set(pool, layout, count, pDescriptorSets[i]); result != VK_SUCCESS) {
      // Newest first, so each set freed is the last one in use and the free list returns to its
      // former order.
      for (uint32_t made = i; made-- > 0;) free_set(pool, *from_handle<descriptor_set>(pDescriptorSets[made]));
      std::fill_n(pDescriptorSets, pAllocateInfo->descriptorSetCount, VK_NULL_HANDLE);
      // The failed call should not count towards fragmentation. The minimum keeps a lower count if
      // freeing the sets has already restarted it at zero.
      pool.fresh_sets = std::min(pool.fresh_sets, fresh_before);
      return result;
    }
  }
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkFreeDescriptorSets(VkDevice, VkDescriptorPool descriptorPool,
                                                    uint32_t descriptorSetCount,
                                                    const VkDescriptorSet* pDescriptorSets) {
  descriptor_pool& pool = *from_handle<descriptor_pool>(descriptorPool);
  for (const VkDescriptorSet handle : std::span(pDescriptorSets, descriptorSetCount)) {
    // Null handles are permitted and skipped.
    if (handle) free_set(pool, *from_handle<descriptor_set>(handle));
  }
  return VK_SUCCESS;
}

}  // namespace quor::vulkan
