/*
 * Backs every image with ordinary device memory and goes through the steps of a present without a
 * display. init_image builds a record from image, memory and fence, with release_image as its way
 * back on failure; create_image and bind_image_memory let another image share a record's memory.
 * Both image paths go through headless_image_usage, so their usage flags follow the same rule. A
 * record's memory pointer leads to a small allocation that holds the memory handle.
 */
#include "vulkan/src/wsi/headless_swapchain.h"

#include <bit>

#include "cdbg/settings.h"
#include "vulkan/src/entry/image_entries.h"
#include "vulkan/src/entry/memory_entries.h"
#include "vulkan/src/entry/sync_entries.h"
#include "vulkan/src/queue.h"

namespace quor::vulkan {
namespace {

constexpr char kUsageSetting[] = "QUOR_VULKAN_QA_OFBC_SWAPCHAIN";
// Its first character and the end of the text.
constexpr size_t kUsageSettingChars = 2;
constexpr char kAddStorage = '0';
constexpr char kRemoveStorage = '2';

// No memory type is allowed.
constexpr uint32_t kNoMemoryType = 32;

VkDeviceMemory& memory_of(swapchain_image& record) { return *static_cast<VkDeviceMemory*>(record.memory); }

}  // namespace

VkImageUsageFlags headless_image_usage(VkImageUsageFlags requested) {
  // Zeroed, so that a lookup that writes nothing falls into the empty case below. For a colour
  // attachment usage of 0x10, "0" gives 0x18 and "2" leaves 0x10.
  char setting[kUsageSettingChars] = {};
  cdbg_env_get_string(kUsageSetting, setting, sizeof(setting));
  switch (setting[0]) {
    case '\0':
    case kAddStorage: return requested | VK_IMAGE_USAGE_STORAGE_BIT;
    case kRemoveStorage: return requested & ~VK_IMAGE_USAGE_STORAGE_BIT;
    default: return requested;
  }
}

headless_swapchain::~headless_swapchain() { teardown(); }

// The application's chain, its swapchain structure included, is not passed on.
VkResult headless_swapchain::create_image(VkDevice device, const VkImageCreateInfo& info,
                                          const VkAllocationCallbacks* callbacks, VkImage& image) {
  VkImageCreateInfo copy = info;
  copy.pNext = nullptr;
  copy.usage = headless_image_usage(info.usage);
  return vkCreateImage(device, &copy, callbacks, &image);
}

VkResult headless_swapchain::bind_image_memory(VkDevice device, VkImage image, uint32_t index) {
  return vkBindImageMemory(device, image, memory_of(images_[index]), 0);
}

VkResult headless_swapchain::init_surface(VkDevice, const VkSwapchainCreateInfoKHR&) { return VK_SUCCESS; }

VkResult headless_swapchain::init_image(const VkImageCreateInfo& info, swapchain_image& record) {
  // The images are the device's, made and freed with its allocator.
  const VkAllocationCallbacks* callbacks = nullptr;
  if (VkResult result = create_image(device_, info, callbacks, record.image); result != VK_SUCCESS) return result;
  VkMemoryRequirements requirements;
  vkGetImageMemoryRequirements(device_, record.image, &requirements);
  // Takes the lowest-numbered allowed type: type bits 0b0110 give index 1.
  const uint32_t type =
      requirements.memoryTypeBits ? uint32_t(std::countr_zero(requirements.memoryTypeBits)) : kNoMemoryType;
  // The cell starts with a null handle so that release_image can tell whether there is memory to
  // free.
  record.memory = create<VkDeviceMemory>(allocator(), VK_NULL_HANDLE);
  if (!record.memory) {
    vkDestroyImage(device_, record.image, callbacks);
    // Cleared so that no later release destroys the image a second time.
    record.image = VK_NULL_HANDLE;
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  }
  record.state = image_state::available;
  const VkMemoryAllocateInfo memory_info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, requirements.size, type};
  VkResult result = vkAllocateMemory(device_, &memory_info, nullptr, &memory_of(record));
  if (result == VK_SUCCESS) result = vkBindImageMemory(device_, record.image, memory_of(record), 0);
  const VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  if (result == VK_SUCCESS) result = vkCreateFence(device_, &fence_info, nullptr, &record.fence);
  if (result != VK_SUCCESS) release_image(record);
  return result;
}

void headless_swapchain::after_present(swapchain_image& record, VkQueue queue) {
  queue_image_marker(record.image, record.memory, queue);
}

// No image is ever marked on_screen here, so one goes straight back to being available.
void headless_swapchain::show_image(uint32_t index) { image_available(index); }

void headless_swapchain::release_image(swapchain_image& record) {
  destroy_image_and_fence(record);
  if (record.memory) {
    // The cell can exist while its handle is still null, and is itself freed either way. The image
    // was destroyed above, before the memory that it is bound to.
    if (memory_of(record)) vkFreeMemory(device_, memory_of(record), nullptr);
    destroy(allocator(), static_cast<VkDeviceMemory*>(record.memory));
    record.memory = nullptr;
  }
  record.state = image_state::released;
}

}  // namespace quor::vulkan
