/*
 * Tests images that are created without memory and later given a buffer that comes from outside as
 * a file descriptor. A real device back-end is opened for each test, images are made deferred from
 * a fixed 64 by 32 description, and memory files play the buffers. An import turns a deferred
 * image into one with plane records, and images on the same descriptor share one tile status
 * entry, which lasts until the last of them is terminated.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include "vulkan/src/device.h"
#include "vulkan/src/objects/image.h"
#include "vulkan/src/resources/tile_status_cache.h"

namespace quor::vulkan {
namespace {

// A device whose back-end is set up as vkCreateDevice sets it up.
class OpenVulkanDevice {
 public:
  OpenVulkanDevice() {
    device_construct(record_.backend);
    const allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
    EXPECT_EQ(device_open_context(record_.backend, {callbacks, callbacks}, kDeviceCreationFlags, false), Result::Ok);
  }
  ~OpenVulkanDevice() { device_destroy(record_.backend); }
  device& operator*() { return record_; }

 private:
  device record_;
};

// The descriptor belongs to this object and is closed with it, so a copy would close it twice. The
// tests keep each file as a local and pass on the bare number.
struct MemoryFile {
  explicit MemoryFile(uint64_t size) : fd(memfd_create("swapchain-buffer", MFD_CLOEXEC)) {
    EXPECT_EQ(ftruncate(fd, off_t(size)), 0);
  }
  ~MemoryFile() { close(fd); }
  int fd;
};

class SwapchainImages : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the device is still open when its images
  // go.
  void TearDown() override {
    for (image* object : images) {
      image_term(*object);
      destroy(object->callbacks, object);
    }
  }
  image& make_deferred(const void* chain = nullptr, VkFormat format = VK_FORMAT_R8G8B8A8_UNORM, uint32_t layers = 1) {
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, chain};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {64, 32, 1};
    info.mipLevels = 1;
    info.arrayLayers = layers;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    image* object = nullptr;
    EXPECT_EQ(create_deferred_swapchain_image(*device, info, nullptr, object), VK_SUCCESS);
    // The fixture takes the image over here, and a test must not destroy it itself.
    images.push_back(object);
    return *object;
  }

  OpenVulkanDevice device;
  std::vector<image*> images;
};

TEST_F(SwapchainImages, KeepTheirCreateInfoUntilTheirBufferIsImported) {
  // Placed behind the swapchain structure in the chain, so that the test can see which of the two
  // survives the copy.
  VkImageStencilUsageCreateInfo dropped{VK_STRUCTURE_TYPE_IMAGE_STENCIL_USAGE_CREATE_INFO};
  VkImageSwapchainCreateInfoKHR swapchain{VK_STRUCTURE_TYPE_IMAGE_SWAPCHAIN_CREATE_INFO_KHR, &dropped};
  // A made-up handle: the test compares its value and needs no swapchain behind it.
  swapchain.swapchain = reinterpret_cast<VkSwapchainKHR>(uintptr_t{0x1000});
  image& object = make_deferred(&swapchain);
  ASSERT_NE(object.deferred_info, nullptr);
  EXPECT_TRUE(object.deferred);
  EXPECT_EQ(object.records, nullptr);
  const auto* kept = static_cast<const VkBaseInStructure*>(object.deferred_info->info.pNext);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->sType, VK_STRUCTURE_TYPE_IMAGE_SWAPCHAIN_CREATE_INFO_KHR);
  EXPECT_EQ(kept->pNext, nullptr);  // The stencil usage is not kept.
  EXPECT_EQ(object.deferred_info->swapchain.swapchain, swapchain.swapchain);

  // An image that did not go through deferred creation cannot be given a buffer.
  image plain;
  EXPECT_EQ(create_imported_swapchain_image(*device, plain, 0, 256, 0), VK_ERROR_INITIALIZATION_FAILED);
}

TEST_F(SwapchainImages, ImportBuffersThatHoldThemAndShareTheirTileStatus) {
  // A row of 64 pixels of 4 bytes needs 256 bytes. A pitch of twice that shows that the caller's
  // pitch is used, and makes the buffer 512 * 32 = 16384 bytes.
  constexpr uint32_t kRowPitch = 512;
  const MemoryFile buffer(kRowPitch * 32);
  image& first = make_deferred();
  ASSERT_EQ(create_imported_swapchain_image(*device, first, buffer.fd, kRowPitch, 0), VK_SUCCESS);
  EXPECT_TRUE(first.imported_pages);
  EXPECT_EQ(first.records[0].planes[0].row_pitch, kRowPitch);
  EXPECT_EQ(first.records[0].planes[0].offset, first.own_memory.address);
  // An image takes a buffer once: the same import again is refused.
  EXPECT_EQ(create_imported_swapchain_image(*device, first, buffer.fd, kRowPitch, 0), VK_ERROR_INITIALIZATION_FAILED);

  image& second = make_deferred();
  ASSERT_EQ(create_imported_swapchain_image(*device, second, buffer.fd, kRowPitch, 0), VK_SUCCESS);
  ASSERT_NE(first.records[0].tile_status, 0u);
  EXPECT_EQ(second.records[0].tile_status, first.records[0].tile_status);
  tile_status_cache& cache = *(*device).backend.tile_status_cache;
  // The cache is keyed by the descriptor's number, so the second import finds the first one's
  // entry and adds itself as a user.
  EXPECT_EQ(cutils_ptrdict_find<tile_status_entry>(cache.entries, uintptr_t(buffer.fd))->users, 2u);
  // TearDown terminates both images again, so image_term has to bear a second call on the same
  // image.
  image_term(first);
  image_term(second);
  EXPECT_FALSE(cutils_ptrdict_contains(cache.entries, uintptr_t(buffer.fd)));

  // A buffer a page short of the image is refused, not imported with a page of others' memory behind it.
  const MemoryFile short_buffer(kRowPitch * 32 - 4096);
  image& third = make_deferred();
  EXPECT_EQ(create_imported_swapchain_image(*device, third, short_buffer.fd, kRowPitch, 0),
            VK_ERROR_INVALID_EXTERNAL_HANDLE);

  // One pitch and one offset cannot place a second layer or plane: such an image is refused, whatever the buffer holds.
  const MemoryFile large_buffer(kRowPitch * 32 * 4);
  image& layered = make_deferred(nullptr, VK_FORMAT_R8G8B8A8_UNORM, 2);
  EXPECT_EQ(create_imported_swapchain_image(*device, layered, large_buffer.fd, kRowPitch, 0),
            VK_ERROR_INITIALIZATION_FAILED);
  image& planar = make_deferred(nullptr, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM);
  EXPECT_EQ(create_imported_swapchain_image(*device, planar, large_buffer.fd, kRowPitch, 0),
            VK_ERROR_INITIALIZATION_FAILED);
}

}  // namespace
}  // namespace quor::vulkan
