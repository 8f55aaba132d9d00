// Creating and destroying a device with its queues.
#include <array>

#include "vulkan/src/commands/device_sync.h"
#include "vulkan/src/device.h"
#include "vulkan/src/entry/device_entries.h"
#include "vulkan/src/entry/physical_device_entries.h"
#include "vulkan/src/instance.h"
#include "vulkan/src/queue.h"
#include "vulkan/src/result.h"
#include "vulkan/src/structure_chain.h"

namespace quor::vulkan {
namespace {

// The priority class and the priority of each queue, in creation order.
struct queue_plan {
  // Both arrays are indexed by creation order, the same position that create_queues gives a queue
  // in device.queues. Entries from `recorded` on keep their initial value.
  std::array<queue_priority_class, kQueueFamilyQueueCount> classes{};
  std::array<float, kQueueFamilyQueueCount> priorities{};
  uint32_t recorded = 0;
};

// A create info without the global priority structure gets the normal class, and so does any value
// not listed in the switch, medium among them. Realtime is mapped to the same class as high.
queue_priority_class class_of(const VkDeviceQueueCreateInfo& info) {
  const auto* global = find_in_chain<VkDeviceQueueGlobalPriorityCreateInfoEXT>(
      &info, VK_STRUCTURE_TYPE_DEVICE_QUEUE_GLOBAL_PRIORITY_CREATE_INFO_EXT);
  if (!global) return queue_priority_class::normal;
  switch (global->globalPriority) {
    case VK_QUEUE_GLOBAL_PRIORITY_HIGH_EXT:
    case VK_QUEUE_GLOBAL_PRIORITY_REALTIME_EXT: return queue_priority_class::high;
    case VK_QUEUE_GLOBAL_PRIORITY_LOW_EXT: return queue_priority_class::low;
    default: return queue_priority_class::normal;
  }
}

// Flattens the create infos into one list, walking them in the same order as create_queues, which
// looks classes up by position. Change one walk and the other must follow, or queues get each
// other's class.
queue_plan plan_queues(const VkDeviceCreateInfo& info) {
  queue_plan plan;
  for (uint32_t index = 0; index < info.queueCreateInfoCount; ++index) {
    const VkDeviceQueueCreateInfo& queues = info.pQueueCreateInfos[index];
    const queue_priority_class priority_class = class_of(queues);
    // The test of `recorded` keeps the writes inside the arrays, whatever queueCount says.
    for (uint32_t queue = 0; queue < queues.queueCount && plan.recorded < kQueueFamilyQueueCount; ++queue) {
      plan.classes[plan.recorded] = priority_class;
      plan.priorities[plan.recorded] = queues.pQueuePriorities[queue];
      ++plan.recorded;
    }
  }
  // With both queues present and unequal priorities, the lower one drops to the low class,
  // whatever global priority it asked for. Priorities 1.0 and 0.5 put queue 1 in the low class;
  // 1.0 and 1.0 change nothing. A single queue has nothing to be compared with and keeps its
  // class.
  if (plan.recorded == kQueueFamilyQueueCount && plan.priorities[0] != plan.priorities[1]) {
    plan.classes[plan.priorities[0] < plan.priorities[1] ? 0 : 1] = queue_priority_class::low;
  }
  return plan;
}

// Any total above the limit comes back as the limit plus one, which is enough for check_request to
// refuse it: with two queues, counts of 2 and 1 give 3, and so does a single count of 5.
uint32_t requested_queues(const VkDeviceCreateInfo& info) {
  // The sum has 64 bits because in 32 bits counts of 0xFFFFFFFF and 2 would wrap to 1 and pass as
  // a valid request.
  uint64_t count = 0;
  for (uint32_t index = 0; index < info.queueCreateInfoCount; ++index)
    count += info.pQueueCreateInfos[index].queueCount;
  return count > kQueueFamilyQueueCount ? kQueueFamilyQueueCount + 1 : static_cast<uint32_t>(count);
}

// What can be refused before anything is allocated.
VkResult check_request(const physical_device& physical, const VkDeviceCreateInfo& info) {
  // pEnabledFeatures is optional; features asked for through the pNext chain are checked
  // separately below.
  if (info.pEnabledFeatures && !core_features_supported(physical, *info.pEnabledFeatures)) {
    return VK_ERROR_FEATURE_NOT_PRESENT;
  }
  if (!chained_features_supported(physical, &info)) return VK_ERROR_FEATURE_NOT_PRESENT;
  // The one family has two queues.
  if (requested_queues(info) > kQueueFamilyQueueCount) return VK_ERROR_INITIALIZATION_FAILED;
  return VK_SUCCESS;
}

// pEnabledFeatures comes first, then a VkPhysicalDeviceFeatures2 in the chain; with neither,
// robust access stays off. device_init has refused a request with both before this runs, so the
// order hides no conflict.
bool robust_access_of(const VkDeviceCreateInfo& info) {
  if (info.pEnabledFeatures) return info.pEnabledFeatures->robustBufferAccess;
  const auto* features = find_in_chain<VkPhysicalDeviceFeatures2>(&info, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  return features && features->features.robustBufferAccess;
}

// Callbacks without functions leave creation_callbacks at its defaults. Otherwise the same
// functions are handed over twice, once with device scope and once with command scope, so that an
// application can tell the two lifetimes apart.
VkResult open_backend(device& device, const VkDeviceCreateInfo& info, const allocation_callbacks& chosen) {
  creation_callbacks callbacks;
  if (chosen.has_functions()) {
    callbacks.device = chosen;
    callbacks.device.scope = VK_SYSTEM_ALLOCATION_SCOPE_DEVICE;
    callbacks.command = chosen;
    callbacks.command.scope = VK_SYSTEM_ALLOCATION_SCOPE_COMMAND;
  }
  const Result opened = device_open_context(device.backend, callbacks, kDeviceCreationFlags, robust_access_of(info));
  // This looks at the context and not at `opened`: an open that fails but leaves a context behind
  // must still be marked, as device_term reads the flag.
  if (device.backend.context) device.context_opened = true;
  return result_to_vkresult(opened);
}

// check_request has limited the total to kQueueFamilyQueueCount, which keeps `position` within the
// plan. On failure the queues made so far stay in the device for device_term to remove.
VkResult create_queues(device& device, const VkDeviceCreateInfo& info) {
  const queue_plan plan = plan_queues(info);
  const allocation_callbacks& callbacks = device.default_allocator();
  for (uint32_t index = 0; index < info.queueCreateInfoCount; ++index) {
    const VkDeviceQueueCreateInfo& queues = info.pQueueCreateInfos[index];
    const bool is_protected = (queues.flags & VK_DEVICE_QUEUE_CREATE_PROTECTED_BIT) != 0;
    for (uint32_t count = 0; count < queues.queueCount; ++count) {
      queue* created = create<queue>(callbacks);
      if (!created) return VK_ERROR_OUT_OF_HOST_MEMORY;
      // The queue is counted and stored before queue_init, so that one whose initialisation fails
      // is still found, terminated and freed by device_term.
      const uint32_t position = device.queue_count++;
      device.queues[position] = created;
      if (VkResult result = queue_init(*created, device, plan.classes[position], is_protected); result != VK_SUCCESS) {
        return result;
      }
    }
  }
  return VK_SUCCESS;
}

// Has to run after create_queues, because it copies the final queue_count; earlier it would record
// 0.
VkResult create_sync_state(device& device) {
  device.sync_state = create<device_sync_state>(device.default_allocator());
  if (!device.sync_state) return VK_ERROR_OUT_OF_HOST_MEMORY;
  device.sync_state->device = &device;
  device.sync_state->queue_count = device.queue_count;
  return VK_SUCCESS;
}

// Each step may return early without undoing anything: vkCreateDevice calls device_term on any
// failure. The backend comes first because the later steps allocate through default_allocator().
VkResult device_init(device& device, const VkDeviceCreateInfo& info, const allocation_callbacks& chosen) {
  const bool has_features2 =
      find_in_chain<VkPhysicalDeviceFeatures2>(&info, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  // Vulkan allows the core features to be given in one of the two places, not in both. Refusing
  // here, before the backend opens, leaves little to clean up.
  if (has_features2 && info.pEnabledFeatures) return VK_ERROR_INITIALIZATION_FAILED;
  const auto* protected_memory = find_in_chain<VkPhysicalDeviceProtectedMemoryFeatures>(
      &info, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROTECTED_MEMORY_FEATURES);
  if (protected_memory && protected_memory->protectedMemory) return VK_ERROR_FEATURE_NOT_PRESENT;
  if (VkResult result = open_backend(device, info, chosen); result != VK_SUCCESS) return result;
  if (VkResult result = create_queues(device, info); result != VK_SUCCESS) return result;
  if (VkResult result = create_sync_state(device); result != VK_SUCCESS) return result;
  allocation_callbacks names = device.default_allocator();
  names.scope = VK_SYSTEM_ALLOCATION_SCOPE_DEVICE;
  return copy_string_list(device.extensions, names, info.enabledExtensionCount, info.ppEnabledExtensionNames);
}

// Also the clean-up of a creation that failed part of the way.
void device_term(device& device) {
  // The names are copied last in device_init, so after a failed queue or sync state this meets a
  // list that was never filled. Without a context no names were copied, and the allocator is not
  // asked for.
  if (device.context_opened) free_string_list(device.extensions, device.default_allocator());
  for (uint32_t index = 0; index < device.queue_count; ++index) {
    queue_term(*device.queues[index]);
    destroy(device.default_allocator(), device.queues[index]);
    device.queues[index] = nullptr;
  }
  device.queue_count = 0;
  if (device.sync_state) destroy(device.default_allocator(), std::exchange(device.sync_state, nullptr));
  // The backend goes last, since the queues, the sync state and the names were all made after it
  // was opened and are released through the device's allocator.
  device_destroy(device.backend);
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkCreateDevice(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo* pCreateInfo,
                                              const VkAllocationCallbacks* pAllocator, VkDevice* pDevice) {
  physical_device& physical = *from_handle<physical_device>(physicalDevice);
  if (VkResult result = check_request(physical, *pCreateInfo); result != VK_SUCCESS) return result;
  // These callbacks serve the device object itself, which exists before the backend and outlives
  // it. It therefore cannot come from the device's own default allocator.
  const allocation_callbacks chosen =
      callbacks_or(pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE, instance_of(physical).callbacks);
  device* created = create<device>(chosen);
  if (!created) return VK_ERROR_OUT_OF_HOST_MEMORY;
  created->physical_device = &physical;
  // Must come before device_init, because a failure there leads to device_term, which calls
  // device_destroy on the backend even if it was never opened.
  device_construct(created->backend);
  // The application's own callbacks, if any, serve the device's objects; the system allocator does not.
  const allocation_callbacks application = pAllocator ? chosen : instance_of(physical).callbacks;
  // When the functions turn out to be the system allocator, an empty set is passed on, and
  // open_backend then keeps its default callbacks.
  const bool own_callbacks = application.allocate != system_allocate;
  if (VkResult result = device_init(*created, *pCreateInfo, own_callbacks ? application : allocation_callbacks{});
      result != VK_SUCCESS) {
    device_term(*created);
    destroy(chosen, created);
    return result;
  }
  *pDevice = to_handle<VkDevice>(created);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkDestroyDevice(VkDevice handle, const VkAllocationCallbacks* pAllocator) {
  if (!handle) return;
  device* destroyed = from_handle<device>(handle);
  device_term(*destroyed);
  // Read after device_term, which leaves physical_device alone, but before the device is freed.
  // The callbacks must match those of the creation: pAllocator if one was given then, the
  // instance's otherwise.
  const allocation_callbacks& fallback = instance_of(*destroyed->physical_device).callbacks;
  destroy(callbacks_or(pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE, fallback), destroyed);
}

// The family index is ignored because there is a single family. An index past the created queues
// gives a null handle.
VKAPI_ATTR void VKAPI_CALL vkGetDeviceQueue(VkDevice handle, uint32_t, uint32_t queueIndex, VkQueue* pQueue) {
  const device& device = *from_handle<vulkan::device>(handle);
  *pQueue = queueIndex < device.queue_count ? to_handle<VkQueue>(device.queues[queueIndex]) : VK_NULL_HANDLE;
}

VKAPI_ATTR void VKAPI_CALL vkGetDeviceQueue2(VkDevice handle, const VkDeviceQueueInfo2* pQueueInfo, VkQueue* pQueue) {
  const device& device = *from_handle<vulkan::device>(handle);
  // A queue is returned just when its protected state equals the one asked for: queue 0 created
  // without the flag but requested with it gives a null handle.
  const bool wants_protected = (pQueueInfo->flags & VK_DEVICE_QUEUE_CREATE_PROTECTED_BIT) != 0;
  queue* found = pQueueInfo->queueIndex < device.queue_count ? device.queues[pQueueInfo->queueIndex] : nullptr;
  *pQueue = found && found->is_protected == wants_protected ? to_handle<VkQueue>(found) : VK_NULL_HANDLE;
}

VKAPI_ATTR VkResult VKAPI_CALL vkDeviceWaitIdle(VkDevice handle) {
  device& device = *from_handle<vulkan::device>(handle);
  VkResult first = VK_SUCCESS;
  // A failure does not end the loop: the remaining queues are still waited for, and the first
  // error is the one returned. Results of success, device lost and success would give device lost.
  for (uint32_t index = 0; index < device.queue_count; ++index) {
    const VkResult result = queue::device_wait(*device.queues[index]);
    if (first == VK_SUCCESS) first = result;
  }
  return first;
}

// A group of one device has no peer memory to describe.
VKAPI_ATTR void VKAPI_CALL vkGetDeviceGroupPeerMemoryFeatures(VkDevice, uint32_t, uint32_t, uint32_t,
                                                              VkPeerMemoryFeatureFlags*) {}

VKAPI_ATTR void VKAPI_CALL vkGetDescriptorSetLayoutSupport(VkDevice, const VkDescriptorSetLayoutCreateInfo* pCreateInfo,
                                                           VkDescriptorSetLayoutSupport* pSupport) {
  // A 64-bit sum, since descriptorCount values added in 32 bits could wrap round to a small total
  // that seems to fit.
  uint64_t descriptors = 0;
  for (uint32_t index = 0; index < pCreateInfo->bindingCount; ++index) {
    const VkDescriptorSetLayoutBinding& binding = pCreateInfo->pBindings[index];
    // An inline block's count is its size in bytes; it is one descriptor.
    descriptors += binding.descriptorType == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT ? 1 : binding.descriptorCount;
  }
  // The limit itself is still supported: 65536 sampled images pass, while the same binding plus
  // one inline block makes 65537 and fails.
  pSupport->supported = descriptors <= kMaxSetLayoutDescriptors ? VK_TRUE : VK_FALSE;
  // No binding may vary its count, whatever the layout.
  if (auto* variable = find_in_chain<VkDescriptorSetVariableDescriptorCountLayoutSupport>(
          pSupport, VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_LAYOUT_SUPPORT)) {
    variable->maxVariableDescriptorCount = 0;
  }
}

}  // namespace quor::vulkan
