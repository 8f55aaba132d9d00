/*
 * Implements creation and destruction of pipeline layouts and of compute and graphics pipelines.
 * Both pipeline commands bundle the device's state, the cache and the allocators into one
 * pipeline_creation, then let create_each run the matching create function on each create info.
 * Layouts take a shorter path, straight from the set layout handles to pipeline_layout_create.
 */
#include <algorithm>
#include <array>

#include "vulkan/src/device.h"
#include "vulkan/src/entry/pipeline_entries.h"
#include "vulkan/src/objects/descriptor_set.h"
#include "vulkan/src/resources/pipeline.h"
#include "vulkan/src/result.h"
#include "vulkan/src/wsi/render_pass.h"

namespace quor::vulkan {
namespace {

// Collects what is the same for all pipelines of one call. Object scope callbacks serve memory
// that lives as long as the pipeline, command scope ones memory needed only during the call. The
// const_cast is there because the owner is held as const while the creation wants a mutable
// backend.
pipeline_creation creation_of(const device& owner, VkPipelineCache cache, const VkAllocationCallbacks* allocator) {
  pipeline_creation creation;
  creation.context = owner.backend.context;
  creation.device = const_cast<device_backend*>(&owner.backend);
  creation.object_callbacks = choose_allocator(owner, allocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  creation.command_callbacks = choose_allocator(owner, allocator, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
  creation.robust_buffer_access = owner.backend.robust_buffer_access;
  creation.cache = from_handle<pipeline_cache>(cache);
  return creation;
}

// Tries every create info; a record that cannot be allocated makes the call's result out of host memory.
template <typename Info, typename Create>
VkResult create_each(uint32_t count, const Info* infos, VkPipeline* handles, Create create_one) {
  VkResult kept = VK_SUCCESS;
  for (uint32_t i = 0; i < count; ++i) {
    // Starts as null for every element, so a create function that fails without setting it yields
    // a null handle.
    pipeline* created = nullptr;
    VkResult result = create_one(infos[i], created);
    handles[i] = to_handle<VkPipeline>(created);
    if (result == VK_SUCCESS) continue;
    // The first failure is kept, but a later lack of host memory replaces it. Results of success,
    // out of device memory, out of host memory return the last one; with the two failures swapped,
    // out of host memory still stays.
    if (kept == VK_SUCCESS || result == VK_ERROR_OUT_OF_HOST_MEMORY) kept = result;
  }
  return kept;
}

}  // namespace

// The caller's callbacks are not used: the layout comes from the device's default allocator, and
// vkDestroyPipelineLayout ignores its callbacks too. The two have to stay in step.
VKAPI_ATTR VkResult VKAPI_CALL vkCreatePipelineLayout(VkDevice device_handle,
                                                      const VkPipelineLayoutCreateInfo* pCreateInfo,
                                                      const VkAllocationCallbacks*, VkPipelineLayout* pPipelineLayout) {
  const device& owner = *from_handle<device>(device_handle);
  std::array<const descriptor_set_layout*, kBindableSets> set_layouts{};
  // Keeps the loop inside the fixed array; set layouts beyond kBindableSets are not read.
  const uint32_t set_count = std::min<uint32_t>(pCreateInfo->setLayoutCount, kBindableSets);
  for (uint32_t i = 0; i < set_count; ++i)
    set_layouts[i] = from_handle<descriptor_set_layout>(pCreateInfo->pSetLayouts[i]);
  pipeline_layout* layout = nullptr;
  // Only the presence of push constant ranges is passed on, not their offsets, sizes or stages.
  VkResult result = pipeline_layout_create(owner.default_allocator(), std::span(set_layouts).first(set_count),
                                           pCreateInfo->pushConstantRangeCount != 0, layout);
  if (result == VK_SUCCESS) *pPipelineLayout = to_handle<VkPipelineLayout>(layout);
  return result;
}

VKAPI_ATTR void VKAPI_CALL vkDestroyPipelineLayout(VkDevice, VkPipelineLayout pipelineLayout,
                                                   const VkAllocationCallbacks*) {
  pipeline_layout_release(from_handle<pipeline_layout>(pipelineLayout));
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateComputePipelines(VkDevice device_handle, VkPipelineCache pipelineCache,
                                                        uint32_t createInfoCount,
                                                        const VkComputePipelineCreateInfo* pCreateInfos,
                                                        const VkAllocationCallbacks* pAllocator,
                                                        VkPipeline* pPipelines) {
  // The lambda below captures this by reference, which holds because create_each finishes before
  // the command returns.
  const pipeline_creation creation = creation_of(*from_handle<device>(device_handle), pipelineCache, pAllocator);
  return create_each(createInfoCount, pCreateInfos, pPipelines,
                     [&](const VkComputePipelineCreateInfo& info, pipeline*& created) {
                       return compute_pipeline_create(creation, info, created);
                     });
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateGraphicsPipelines(VkDevice device_handle, VkPipelineCache pipelineCache,
                                                         uint32_t createInfoCount,
                                                         const VkGraphicsPipelineCreateInfo* pCreateInfos,
                                                         const VkAllocationCallbacks* pAllocator,
                                                         VkPipeline* pPipelines) {
  const pipeline_creation creation = creation_of(*from_handle<device>(device_handle), pipelineCache, pAllocator);
  return create_each(
      createInfoCount, pCreateInfos, pPipelines, [&](const VkGraphicsPipelineCreateInfo& info, pipeline*& created) {
        // Worked out for each create info, since every one may name another render pass and
        // subpass. The render pass is dereferenced, so the handle must be a valid one.
        const pipeline_subpass subpass = pipeline_subpass_of(*from_handle<render_pass>(info.renderPass), info.subpass);
        return graphics_pipeline_create(creation, info, subpass, created);
      });
}

// Takes neither the device nor the callbacks into account; the pipeline alone is passed on.
VKAPI_ATTR void VKAPI_CALL vkDestroyPipeline(VkDevice, VkPipeline pipeline_handle, const VkAllocationCallbacks*) {
  pipeline_destroy(from_handle<pipeline>(pipeline_handle));
}

}  // namespace quor::vulkan
