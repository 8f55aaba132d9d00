// A device with one compute stage and the layout of its one storage buffer, made through the driver's loader entry
// alone, as the loader reaches it. For programs that time or fuzz pipeline creation.
#pragma once

#include <cstdint>
#include <span>

#include "tests/vulkan/icd_entries.h"

namespace quor::test {

// `Check` is called with each result of the set-up and the name of the call; it throws or ends the process when the
// result is not VK_SUCCESS.
template <void (*Check)(VkResult, const char*)>
struct IcdComputeStage {
  // Each object is made from those before it, so the order is fixed. The member instance is still
  // null when vkCreateInstance is looked up, as a global command requires; later lookups use the
  // instance just made.
  IcdComputeStage(std::span<const uint32_t> code, uint32_t push_constant_bytes) {
    VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    Check(QUOR_ICD(instance, vkCreateInstance)(&instance_info, nullptr, &instance), "vkCreateInstance");
    // Room for one device: if the driver had more, the call would give VK_INCOMPLETE, which Check
    // does not let pass.
    uint32_t count = 1;
    VkPhysicalDevice physical_device;
    Check(QUOR_ICD(instance, vkEnumeratePhysicalDevices)(instance, &count, &physical_device),
          "vkEnumeratePhysicalDevices");
    const float priority = 1;
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queue};
    Check(QUOR_ICD(instance, vkCreateDevice)(physical_device, &device_info, nullptr, &device), "vkCreateDevice");
    // Vulkan takes the code size in bytes while the span counts 32-bit words, so 100 words are
    // passed as 400.
    VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, code.size_bytes(),
                                         code.data()};
    Check(QUOR_ICD(instance, vkCreateShaderModule)(device, &module_info, nullptr, &module), "vkCreateShaderModule");
    VkDescriptorSetLayoutBinding values{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT};
    VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 1,
                                             &values};
    Check(QUOR_ICD(instance, vkCreateDescriptorSetLayout)(device, &set_info, nullptr, &set_layout),
          "vkCreateDescriptorSetLayout");
    VkPushConstantRange constants{VK_SHADER_STAGE_COMPUTE_BIT, 0, push_constant_bytes};
    // Vulkan forbids a push constant range of size zero. With push_constant_bytes at 0 the range
    // count is 0 too, and the pointer to constants is not read.
    VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
                                           nullptr,
                                           0,
                                           1,
                                           &set_layout,
                                           push_constant_bytes != 0 ? 1u : 0u,
                                           &constants};
    Check(QUOR_ICD(instance, vkCreatePipelineLayout)(device, &layout_info, nullptr, &layout), "vkCreatePipelineLayout");
  }
  // Destroys in reverse order of creation. The instance goes last, as each lookup here needs it.
  ~IcdComputeStage() {
    QUOR_ICD(instance, vkDestroyPipelineLayout)(device, layout, nullptr);
    QUOR_ICD(instance, vkDestroyDescriptorSetLayout)(device, set_layout, nullptr);
    QUOR_ICD(instance, vkDestroyShaderModule)(device, module, nullptr);
    QUOR_ICD(instance, vkDestroyDevice)(device, nullptr);
    QUOR_ICD(instance, vkDestroyInstance)(instance, nullptr);
  }
  // The object owns its handles, and a copy would destroy them a second time.
  IcdComputeStage(const IcdComputeStage&) = delete;
  IcdComputeStage& operator=(const IcdComputeStage&) = delete;

  // Without initial data the size is 0 and the cache starts empty. The caller owns the handle and
  // must give it to destroy_cache while this object still exists.
  VkPipelineCache create_cache(std::span<const uint8_t> initial = {}) const {
    VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, initial.size(),
                                   initial.data()};
    VkPipelineCache cache = VK_NULL_HANDLE;
    Check(QUOR_ICD(instance, vkCreatePipelineCache)(device, &info, nullptr, &cache), "vkCreatePipelineCache");
    return cache;
  }
  void destroy_cache(VkPipelineCache cache) const {
    QUOR_ICD(instance, vkDestroyPipelineCache)(device, cache, nullptr);
  }

  // The result is handed back without going through Check, so the caller can handle a failed
  // creation itself. The flag is separate, which lets a caller compare the two.
  struct Creation {
    VkResult result;
    bool made;  // Whether a pipeline handle came back.
  };

  // Creates the stage's compute pipeline through `cache`, and destroys what was made.
  Creation create_pipeline(VkPipelineCache cache) const {
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    info.stage.pName = "main";
    info.layout = layout;
    // Starting from null makes the handle meaningful after a failure too: Vulkan ignores the
    // destruction of a null pipeline, so no branch is needed, and the comparison afterwards reads
    // the value without using the destroyed object.
    VkPipeline pipeline = VK_NULL_HANDLE;
    const VkResult result = QUOR_ICD(instance, vkCreateComputePipelines)(device, cache, 1, &info, nullptr, &pipeline);
    QUOR_ICD(instance, vkDestroyPipeline)(device, pipeline, nullptr);
    return {result, pipeline != VK_NULL_HANDLE};
  }

  // The null start matters for the instance, which the first lookup in the constructor reads
  // before it is set.
  VkInstance instance = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkShaderModule module = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
};

}  // namespace quor::test
