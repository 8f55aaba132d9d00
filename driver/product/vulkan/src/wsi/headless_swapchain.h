// The swapchain of a headless surface: ordinary images with device memory. Showing an image shows nothing; it is free
// again as soon as the work that its present waited for has finished, in the order of presentation.
//
// QUOR_VULKAN_QA_OFBC_SWAPCHAIN, of which only the first character counts, changes the usage of every image that the
// swapchain makes, and with it the layout that the image gets: unset, empty or "0" adds the storage usage, "2" removes
// it, anything else keeps the usage asked for.
#pragma once

#include "vulkan/src/wsi/swapchain.h"

namespace quor::vulkan {

class headless_swapchain final : public swapchain {
 public:
  explicit headless_swapchain(const allocation_callbacks& allocator) : swapchain(allocator) {}
  ~headless_swapchain() override;

  VkResult create_image(VkDevice device, const VkImageCreateInfo& info, const VkAllocationCallbacks* callbacks,
                        VkImage& image) override;
  VkResult bind_image_memory(VkDevice device, VkImage image, uint32_t index) override;

 private:
  VkResult init_surface(VkDevice device, const VkSwapchainCreateInfoKHR& info) override;
  VkResult init_image(const VkImageCreateInfo& info, swapchain_image& record) override;
  void after_present(swapchain_image& record, VkQueue queue) override;
  void show_image(uint32_t index) override;
  void release_image(swapchain_image& record) override;
};

// The usage of a swapchain image under the setting.
VkImageUsageFlags headless_image_usage(VkImageUsageFlags requested);

}  // namespace quor::vulkan
