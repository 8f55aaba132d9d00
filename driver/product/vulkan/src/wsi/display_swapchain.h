// The swapchain of a display surface. Each image lives in a dumb buffer of the display device, exported as a dma-buf,
// registered as a frame buffer and imported into the image. The first present sets the surface's mode with its image;
// every later one flips to its image and waits, on the presentation thread, for the flip's event. An image stays on
// screen until the next one has replaced it, so from the first present on one image is always the display's.
//
// When the mode set or a flip fails, the image goes back and every later acquire reports the surface lost.
#pragma once

#include <atomic>
#include <cstdint>

#include "vulkan/src/wsi/swapchain.h"

namespace quor::vulkan {

// The memory of one image.
struct display_buffer {
  int fd = -1;  // Of the dma-buf.
  uint32_t stride = 0;
  uint32_t offset = 0;
  uint32_t fb_id = UINT32_MAX;
};

struct dumb_format {
  uint32_t plane_count = 0;  // 0 for a format that dumb buffers cannot hold.
  uint8_t bits_per_pixel[4] = {};
};

// The layout of a four-character code as a dumb buffer; the big-endian flag is ignored. -EINVAL for an unknown code,
// -EOPNOTSUPP for a known one that no dumb buffer holds.
int dumb_format_info(uint32_t drm_format, dumb_format& info);

// Makes dumb buffers on a display device and hands them out as dma-bufs.
class dumb_allocator {
 public:
  // -EINVAL for a negative descriptor.
  int init(int fd);
  // A buffer of the format whose rows are padded to 64 bytes (24-bit formats: to 64 pixels). 0 and the buffer, or
  // minus errno.
  int allocate(uint32_t drm_format, uint32_t width, uint32_t height, display_buffer& buffer) const;
  // The width that a buffer of that many bits per pixel is asked for with.
  static uint32_t requested_width(uint32_t width, uint32_t bits_per_pixel);

 private:
  int fd_ = -1;
};

class display_swapchain final : public swapchain {
 public:
  explicit display_swapchain(const allocation_callbacks& allocator) : swapchain(allocator) {}
  ~display_swapchain() override;

  VkResult create_image(VkDevice device, const VkImageCreateInfo& info, const VkAllocationCallbacks* callbacks,
                        VkImage& image) override;
  VkResult bind_image_memory(VkDevice device, VkImage image, uint32_t index) override;

  // The page-flip handler: sets the byte that the flip was given.
  static void flip_done(int fd, unsigned int sequence, unsigned int seconds, unsigned int microseconds, void* done);

 private:
  VkResult init_surface(VkDevice device, const VkSwapchainCreateInfoKHR& info) override;
  VkResult init_image(const VkImageCreateInfo& info, swapchain_image& record) override;
  VkResult make_buffer(const VkImageCreateInfo& info, display_buffer& buffer);
  void after_present(swapchain_image& record, VkQueue queue) override;
  void show_image(uint32_t index) override;
  bool wait_for_flip(const std::atomic<bool>& done);
  void release_image(swapchain_image& record) override;

  int drm_fd_ = -1;
  int crtc_id_ = -1;
  std::atomic<bool> flip_done_ = false;  // Set by the handler of the flip's event.
  dumb_allocator dumb_allocator_;
};

// What display swapchains make their images with: an image without memory, laid out once a dma-buf is bound to it.
VkResult image_create_for_dma_buf(VkDevice device, const VkImageCreateInfo& info,
                                  const VkAllocationCallbacks* callbacks, VkImage& image);
// Binds the dma-buf, whose rows are `row_pitch` bytes apart from `offset` on, to an image made so.
// VK_ERROR_INITIALIZATION_FAILED for a null image.
VkResult image_bind_dma_buf(VkDevice device, VkImage image, int fd, uint32_t row_pitch, uint32_t offset,
                            const VkAllocationCallbacks* callbacks);

}  // namespace quor::vulkan
