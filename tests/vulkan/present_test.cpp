// Presenting through the loader, which makes the surfaces and hands the driver its own records of them.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <vector>

namespace quor::test {
namespace {

// Holds one instance, device and queue, plus the semaphore that an acquire signals and the present
// after it waits for. A test stores the surface it makes in `surface` and then calls
// present_frames. The handles live in members so that TearDown can destroy them even when an
// assertion ends the test early.
class Present : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* instance_extensions[] = {VK_KHR_SURFACE_EXTENSION_NAME, VK_EXT_HEADLESS_SURFACE_EXTENSION_NAME,
                                         VK_KHR_DISPLAY_EXTENSION_NAME};
    VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    instance_info.enabledExtensionCount = 3;
    instance_info.ppEnabledExtensionNames = instance_extensions;
    ASSERT_EQ(vkCreateInstance(&instance_info, nullptr, &instance), VK_SUCCESS);
    // With room for one device, a second one would turn the result into VK_INCOMPLETE and fail the
    // assertion.
    uint32_t count = 1;
    ASSERT_EQ(vkEnumeratePhysicalDevices(instance, &count, &physical_device), VK_SUCCESS);
    const float priority = 1.0f;
    // The queue family index stays 0 from the initializer, the same family that vkGetDeviceQueue
    // is given below.
    VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    const char* device_extensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    device_info.enabledExtensionCount = 1;
    device_info.ppEnabledExtensionNames = device_extensions;
    ASSERT_EQ(vkCreateDevice(physical_device, &device_info, nullptr, &device), VK_SUCCESS);
    vkGetDeviceQueue(device, 0, 0, &queue);
    const VkSemaphoreCreateInfo semaphore_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    ASSERT_EQ(vkCreateSemaphore(device, &semaphore_info, nullptr, &acquired), VK_SUCCESS);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so a handle may still be null
    // here. The device must be idle before the swapchain and semaphore go, and the swapchain must
    // go before its surface.
    if (device) {
      EXPECT_EQ(vkDeviceWaitIdle(device), VK_SUCCESS);
      if (swapchain) vkDestroySwapchainKHR(device, swapchain, nullptr);
      vkDestroySemaphore(device, acquired, nullptr);
      vkDestroyDevice(device, nullptr);
    }
    if (surface) vkDestroySurfaceKHR(instance, surface, nullptr);
    if (instance) vkDestroyInstance(instance, nullptr);
  }

  // A swapchain of three images on the surface, which then presents the frames one after another.
  void present_frames(VkExtent2D extent, uint32_t frames) {
    // `surface` must be set by now. Call this once per test, as `swapchain` keeps a single handle
    // for TearDown.
    VkSurfaceCapabilitiesKHR capabilities;
    ASSERT_EQ(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical_device, surface, &capabilities), VK_SUCCESS);
    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = surface;
    info.minImageCount = 3;
    info.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    ASSERT_EQ(vkCreateSwapchainKHR(device, &info, nullptr, &swapchain), VK_SUCCESS);
    uint32_t count = 0;
    ASSERT_EQ(vkGetSwapchainImagesKHR(device, swapchain, &count, nullptr), VK_SUCCESS);
    // To Vulkan minImageCount is a lower bound; this expects exactly that number.
    EXPECT_EQ(count, 3u);
    std::vector<VkImage> images(count);
    ASSERT_EQ(vkGetSwapchainImagesKHR(device, swapchain, &count, images.data()), VK_SUCCESS);
    for (uint32_t frame = 0; frame < frames; ++frame) {
      uint32_t index;
      // The call has no timeout and blocks until an image is free. VK_SUBOPTIMAL_KHR would fail
      // the assertion just as an error would, so the surface has to match the swapchain
      // throughout.
      ASSERT_EQ(vkAcquireNextImageKHR(device, swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE, &index), VK_SUCCESS);
      VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
      present.waitSemaphoreCount = 1;
      present.pWaitSemaphores = &acquired;
      present.swapchainCount = 1;
      present.pSwapchains = &swapchain;
      present.pImageIndices = &index;
      ASSERT_EQ(vkQueuePresentKHR(queue, &present), VK_SUCCESS);
    }
  }

  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkSemaphore acquired = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
};

TEST_F(Present, AHeadlessSurfaceOfTheLoaderPresents) {
  const VkHeadlessSurfaceCreateInfoEXT info{VK_STRUCTURE_TYPE_HEADLESS_SURFACE_CREATE_INFO_EXT};
  ASSERT_EQ(vkCreateHeadlessSurfaceEXT(instance, &info, nullptr, &surface), VK_SUCCESS);
  VkBool32 supported = VK_FALSE;
  // Family 0 is the one the fixture's queue comes from.
  ASSERT_EQ(vkGetPhysicalDeviceSurfaceSupportKHR(physical_device, 0, surface, &supported), VK_SUCCESS);
  EXPECT_EQ(supported, VK_TRUE);
  // The create info of a headless surface carries no size, so the extent is chosen here. With
  // three images, at least 27 of the 30 acquires must return an image that was presented before.
  present_frames({320, 200}, 30);
}

TEST_F(Present, TheDisplayOfTheLoadersPlaneSurfacePresents) {
  VkDisplayPropertiesKHR display;
  uint32_t count = 1;
  ASSERT_EQ(vkGetPhysicalDeviceDisplayPropertiesKHR(physical_device, &count, &display), VK_SUCCESS);
  // Finding no display also returns VK_SUCCESS, with a count of 0, so the count needs its own
  // check before `display` is read.
  ASSERT_EQ(count, 1u);
  VkDisplayModePropertiesKHR mode;
  count = 1;
  // VK_INCOMPLETE is positive and errors are negative, so this accepts a display with more modes
  // than the one there is room for.
  ASSERT_GE(vkGetDisplayModePropertiesKHR(physical_device, display.display, &count, &mode), VK_SUCCESS);
  VkDisplaySurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_DISPLAY_SURFACE_CREATE_INFO_KHR};
  info.displayMode = mode.displayMode;
  info.transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  info.alphaMode = VK_DISPLAY_PLANE_ALPHA_OPAQUE_BIT_KHR;
  info.imageExtent = mode.parameters.visibleRegion;
  ASSERT_EQ(vkCreateDisplayPlaneSurfaceKHR(instance, &info, nullptr, &surface), VK_SUCCESS);
  uint32_t formats = 0;
  ASSERT_EQ(vkGetPhysicalDeviceSurfaceFormatsKHR(physical_device, surface, &formats, nullptr), VK_SUCCESS);
  EXPECT_GT(formats, 0u);
  // The swapchain takes the extent that the plane surface was created with.
  present_frames(mode.parameters.visibleRegion, 10);
}

}  // namespace
}  // namespace quor::test
