/*
 * Builds the images of a display swapchain on dumb buffers of the display device and shows them,
 * setting the mode once and flipping afterwards. init_surface takes the descriptor and the CRTC
 * from the surface's mode; init_image then fills a record step by step: buffer and dma-buf, frame
 * buffer, image, binding, fence. show_image reads the frame buffer id back out of the record and
 * blocks until the flip's event has set flip_done_. The display_buffer behind a record's memory
 * pointer ties the steps together, and release_image undoes whatever part of them was done.
 */
#include "vulkan/src/wsi/display_swapchain.h"

#include <drm_fourcc.h>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "vulkan/src/device.h"
#include "vulkan/src/entry/image_entries.h"
#include "vulkan/src/entry/sync_entries.h"
#include "vulkan/src/objects/image.h"
#include "vulkan/src/queue.h"
#include "vulkan/src/wsi/display_connection.h"

namespace quor::vulkan {
namespace {

// A row whose layout has no planes marks a code that is known but refused, which dumb_format_info
// tells apart from a code with no row.
struct dumb_format_row {
  uint32_t drm_format;
  dumb_format layout;
};

constexpr dumb_format kNoDumbLayout = {};
constexpr dumb_format kBits8 = {1, {8}};
constexpr dumb_format kBits16 = {1, {16}};
constexpr dumb_format kBits24 = {1, {24}};
constexpr dumb_format kBits32 = {1, {32}};

constexpr dumb_format_row dumb_format_table[] = {
    {DRM_FORMAT_C8, kNoDumbLayout},
    {DRM_FORMAT_R8, kNoDumbLayout},
    {DRM_FORMAT_RGB332, kBits8},
    {DRM_FORMAT_BGR233, kBits8},
    {DRM_FORMAT_XRGB4444, kBits16},
    {DRM_FORMAT_XBGR4444, kBits16},
    {DRM_FORMAT_RGBX4444, kBits16},
    {DRM_FORMAT_BGRX4444, kBits16},
    {DRM_FORMAT_ARGB4444, kBits16},
    {DRM_FORMAT_ABGR4444, kBits16},
    {DRM_FORMAT_RGBA4444, kBits16},
    {DRM_FORMAT_BGRA4444, kBits16},
    {DRM_FORMAT_XRGB1555, kBits16},
    {DRM_FORMAT_XBGR1555, kBits16},
    {DRM_FORMAT_RGBX5551, kBits16},
    {DRM_FORMAT_BGRX5551, kBits16},
    {DRM_FORMAT_ARGB1555, kBits16},
    {DRM_FORMAT_ABGR1555, kBits16},
    {DRM_FORMAT_RGBA5551, kBits16},
    {DRM_FORMAT_BGRA5551, kBits16},
    {DRM_FORMAT_RGB565, kBits16},
    {DRM_FORMAT_BGR565, kBits16},
    {DRM_FORMAT_RGB888, kBits24},
    {DRM_FORMAT_BGR888, kBits24},
    {DRM_FORMAT_XRGB8888, kBits32},
    {DRM_FORMAT_XBGR8888, kBits32},
    {DRM_FORMAT_RGBX8888, kBits32},
    {DRM_FORMAT_BGRX8888, kBits32},
    {DRM_FORMAT_ARGB8888, kBits32},
    {DRM_FORMAT_ABGR8888, kBits32},
    {DRM_FORMAT_RGBA8888, kBits32},
    {DRM_FORMAT_BGRA8888, kBits32},
    {DRM_FORMAT_XRGB2101010, kNoDumbLayout},
    {DRM_FORMAT_XBGR2101010, kNoDumbLayout},
    {DRM_FORMAT_RGBX1010102, kNoDumbLayout},
    {DRM_FORMAT_BGRX1010102, kNoDumbLayout},
    {DRM_FORMAT_ARGB2101010, kNoDumbLayout},
    {DRM_FORMAT_ABGR2101010, kNoDumbLayout},
    {DRM_FORMAT_RGBA1010102, kNoDumbLayout},
    {DRM_FORMAT_BGRA1010102, kNoDumbLayout},
    {DRM_FORMAT_YUYV, kNoDumbLayout},
    {DRM_FORMAT_YVYU, kNoDumbLayout},
    {DRM_FORMAT_UYVY, kNoDumbLayout},
    {DRM_FORMAT_VYUY, kNoDumbLayout},
    {DRM_FORMAT_AYUV, kNoDumbLayout},
    {DRM_FORMAT_NV12, kNoDumbLayout},
    {DRM_FORMAT_NV21, kNoDumbLayout},
    {DRM_FORMAT_NV16, kNoDumbLayout},
    {DRM_FORMAT_NV61, kNoDumbLayout},
    {DRM_FORMAT_YUV410, kNoDumbLayout},
    {DRM_FORMAT_YVU410, kNoDumbLayout},
    {DRM_FORMAT_YUV411, kNoDumbLayout},
    {DRM_FORMAT_YVU411, kNoDumbLayout},
    {DRM_FORMAT_YUV420, kNoDumbLayout},
    {DRM_FORMAT_YVU420, kNoDumbLayout},
    {DRM_FORMAT_YUV422, kNoDumbLayout},
    {DRM_FORMAT_YVU422, kNoDumbLayout},
    {DRM_FORMAT_YUV444, kNoDumbLayout},
    {DRM_FORMAT_YVU444, kNoDumbLayout},
};
static_assert(std::size(dumb_format_table) == 59);

// Rows of dumb buffers are padded to this many bytes, or, for 24-bit formats, pixels.
constexpr uint32_t kRowAlignment = 64;
constexpr uint32_t kBitsPerByte = 8;
// A flip's event is waited for in steps of this long, so that a slow display is still waited for.
constexpr long kFlipWaitSeconds = 1;

uint32_t round_up(uint32_t value, uint32_t multiple) { return (value + multiple - 1) / multiple * multiple; }

display_buffer& buffer_of(swapchain_image& record) { return *static_cast<display_buffer*>(record.memory); }

}  // namespace

int dumb_format_info(uint32_t drm_format, dumb_format& info) {
  const uint32_t code = drm_format & ~DRM_FORMAT_BIG_ENDIAN;
  for (const dumb_format_row& row : dumb_format_table) {
    if (row.drm_format != code) continue;
    if (row.layout.plane_count == 0) return -EOPNOTSUPP;
    info = row.layout;
    return 0;
  }
  return -EINVAL;
}

int dumb_allocator::init(int fd) {
  if (fd < 0) return -EINVAL;
  // The descriptor is borrowed: the allocator neither duplicates nor closes it, so it must stay
  // open as long as allocate is called.
  fd_ = fd;
  return 0;
}

uint32_t dumb_allocator::requested_width(uint32_t width, uint32_t bits_per_pixel) {
  switch (bits_per_pixel) {
    case 8:
    case 16:
    case 32: {
      // The padding is in bytes here, then turned back into pixels: 100 pixels of 32 bits are 400
      // bytes, padded to 448, so 112 pixels are asked for.
      const uint32_t bytes_per_pixel = bits_per_pixel / kBitsPerByte;
      return round_up(width * bytes_per_pixel, kRowAlignment) / bytes_per_pixel;
    }
    // Three bytes per pixel do not divide 64, so the pixels are padded instead: 100 become 128, a
    // row of 384 bytes, itself a multiple of 64.
    default: return round_up(width, kRowAlignment);
  }
}

// Creates the buffer, exports it as a dma-buf and drops the GEM handle, so that the descriptor in
// buffer is what keeps the memory alive. The caller owns that descriptor; on failure buffer is
// left as it was.
int dumb_allocator::allocate(uint32_t drm_format, uint32_t width, uint32_t height, display_buffer& buffer) const {
  dumb_format layout;
  if (int error = dumb_format_info(drm_format, layout); error != 0) return error;
  if (layout.plane_count > 1) return -EOPNOTSUPP;
  const osup_display_operations& calls = display_calls();
  const uint32_t bits_per_pixel = layout.bits_per_pixel[0];
  drm_mode_create_dumb created{};
  created.height = height;
  created.width = requested_width(width, bits_per_pixel);
  created.bpp = bits_per_pixel;
  if (calls.ioctl(fd_, DRM_IOCTL_MODE_CREATE_DUMB, &created) != 0) return -errno;
  drm_prime_handle exported{created.handle, DRM_CLOEXEC, -1};
  // errno is saved at once, as the close below can overwrite it.
  const int export_error = calls.ioctl(fd_, DRM_IOCTL_PRIME_HANDLE_TO_FD, &exported) != 0 ? errno : 0;
  drm_gem_close closed{created.handle, 0};
  // The handle is closed whether or not the export worked: an exported dma-buf holds its own
  // reference to the memory, and without one this close frees the buffer.
  const int close_error = calls.ioctl(fd_, DRM_IOCTL_GEM_CLOSE, &closed) != 0 ? errno : 0;
  if (export_error) return -export_error;
  if (close_error) {
    close(exported.fd);
    return -close_error;
  }
  buffer.fd = exported.fd;
  // The driver chooses the pitch and may pad further than asked, so it is taken from the reply
  // rather than computed.
  buffer.stride = created.pitch;
  buffer.offset = 0;
  return 0;
}

VkResult image_create_for_dma_buf(VkDevice device, const VkImageCreateInfo& info,
                                  const VkAllocationCallbacks* callbacks, VkImage& image) {
  vulkan::image* made = nullptr;
  const VkResult result = create_deferred_swapchain_image(*from_handle<vulkan::device>(device), info, callbacks, made);
  if (result == VK_SUCCESS) image = to_handle<VkImage>(made);
  return result;
}

VkResult image_bind_dma_buf(VkDevice device, VkImage image, int fd, uint32_t row_pitch, uint32_t offset,
                            const VkAllocationCallbacks*) {
  if (!image) return VK_ERROR_INITIALIZATION_FAILED;
  return create_imported_swapchain_image(*from_handle<vulkan::device>(device), *from_handle<vulkan::image>(image), fd,
                                         row_pitch, offset);
}

// Runs while this class's overrides can still be reached; from the base destructor, a virtual call
// would no longer get to release_image here.
display_swapchain::~display_swapchain() { teardown(); }

VkResult display_swapchain::create_image(VkDevice device, const VkImageCreateInfo& info,
                                         const VkAllocationCallbacks* callbacks, VkImage& image) {
  return image_create_for_dma_buf(device, info, callbacks, image);
}

VkResult display_swapchain::bind_image_memory(VkDevice device, VkImage image, uint32_t index) {
  const display_buffer& buffer = buffer_of(images_[index]);
  return image_bind_dma_buf(device, image, buffer.fd, buffer.stride, buffer.offset, nullptr);
}

VkResult display_swapchain::init_surface(VkDevice, const VkSwapchainCreateInfoKHR& info) {
  const display_mode* mode = display_mode_of(info.surface);
  if (!mode || mode->connection->fd < 0) return VK_ERROR_SURFACE_LOST_KHR;
  drm_fd_ = mode->connection->fd;
  if (dumb_allocator_.init(drm_fd_) != 0) return VK_ERROR_INITIALIZATION_FAILED;
  if (!drm_format_from_vk(info.imageFormat)) return VK_ERROR_INITIALIZATION_FAILED;
  crtc_id_ = mode->connection->crtc_id;
  return crtc_id_ < 0 ? VK_ERROR_INITIALIZATION_FAILED : VK_SUCCESS;
}

// Leaves partial results in buffer when it fails: the descriptor and, if it was registered, the
// frame buffer id stay set for release_image to undo. Every failure of allocate, an unsupported
// format included, is reported as device memory running out.
VkResult display_swapchain::make_buffer(const VkImageCreateInfo& info, display_buffer& buffer) {
  const osup_display_operations& calls = display_calls();
  const uint32_t format = drm_format_from_vk(info.format);
  const uint32_t width = info.extent.width, height = info.extent.height;
  if (dumb_allocator_.allocate(format, width, height, buffer) != 0) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  // allocate has closed its GEM handle, and a frame buffer is registered by handle, so the dma-buf
  // is imported again for a new one.
  drm_prime_handle imported{0, 0, buffer.fd};
  if (calls.ioctl(drm_fd_, DRM_IOCTL_PRIME_FD_TO_HANDLE, &imported) != 0) return VK_ERROR_INITIALIZATION_FAILED;
  // The frame buffer has the image's size; its rows are the buffer's.
  const uint32_t handles[4] = {imported.handle};
  const uint32_t pitches[4] = {buffer.stride};
  const uint32_t offsets[4] = {buffer.offset};
  const bool added = calls.add_fb2(drm_fd_, width, height, format, handles, pitches, offsets, &buffer.fb_id, 0) == 0;
  // Keeps release_image from removing a frame buffer that was never registered, whatever the
  // failed call left in the field.
  if (!added) buffer.fb_id = UINT32_MAX;
  // The frame buffer holds its own reference to the memory, so the handle is needed only for the
  // registration and is closed even if that failed.
  drm_gem_close closed{imported.handle, 0};
  const bool closed_handle = calls.ioctl(drm_fd_, DRM_IOCTL_GEM_CLOSE, &closed) == 0;
  return added && closed_handle ? VK_SUCCESS : VK_ERROR_INITIALIZATION_FAILED;
}

VkResult display_swapchain::init_image(const VkImageCreateInfo& info, swapchain_image& record) {
  auto* buffer = create<display_buffer>(allocator());
  if (!buffer) return VK_ERROR_OUT_OF_HOST_MEMORY;
  // Attached before make_buffer runs, so that release_image finds the buffer even when it is half
  // made.
  record.memory = buffer;
  record.state = image_state::available;
  VkResult result = make_buffer(info, *buffer);
  if (result == VK_SUCCESS) result = image_create_for_dma_buf(device_, info, nullptr, record.image);
  if (result == VK_SUCCESS)
    result = image_bind_dma_buf(device_, record.image, buffer->fd, buffer->stride, buffer->offset, nullptr);
  const VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  if (result == VK_SUCCESS) result = vkCreateFence(device_, &fence_info, nullptr, &record.fence);
  if (result != VK_SUCCESS) release_image(record);
  return result;
}

void display_swapchain::after_present(swapchain_image& record, VkQueue queue) {
  queue_image_marker(record.image, record.memory, queue);
}

void display_swapchain::flip_done(int, unsigned int, unsigned int, unsigned int, void* done) {
  static_cast<std::atomic<bool>*>(done)->store(true);
}

// Whether the flip's event came. Another swapchain of the device may read the event, and its handler still sets the
// flag that the flip was given.
bool display_swapchain::wait_for_flip(const std::atomic<bool>& done) {
  drmEventContext context{};
  context.version = DRM_EVENT_CONTEXT_VERSION;
  context.page_flip_handler = flip_done;
  while (!done) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(drm_fd_, &readable);
    timeval timeout{kFlipWaitSeconds, 0};
    const int ready = select(drm_fd_ + 1, &readable, nullptr, nullptr, &timeout);
    // A timeout or an interrupted call goes round again and tests the flag anew, which also
    // notices an event that another thread has read; only another error of select ends the wait
    // without the flip.
    if (ready == 0 || (ready < 0 && (errno == EINTR || errno == EAGAIN))) continue;
    if (ready < 0) return false;
    display_calls().handle_event(drm_fd_, &context);
  }
  return true;
}

void display_swapchain::show_image(uint32_t index) {
  const osup_display_operations& calls = display_calls();
  const display_mode& mode = *display_mode_of(surface_);
  display_buffer& buffer = buffer_of(images_[index]);
  if (first_present_) {
    uint32_t connectors[] = {uint32_t(mode.connection->connector_id)};
    drmModeModeInfo info = mode.mode_info;
    if (calls.set_crtc(drm_fd_, uint32_t(crtc_id_), buffer.fb_id, 0, 0, connectors, 1, &info) != 0) {
      // Nothing is shown: the image goes back, and the surface is lost to later acquires.
      fail(VK_ERROR_SURFACE_LOST_KHR);
      return image_available(index);
    }
    images_[index].state = image_state::on_screen;
    return;
  }
  // Cleared before the flip is queued: the event may be handled on another thread before page_flip
  // returns, and clearing later would erase it and leave the wait without end.
  flip_done_ = false;
  if (calls.page_flip(drm_fd_, uint32_t(crtc_id_), buffer.fb_id, DRM_MODE_PAGE_FLIP_EVENT, &flip_done_) != 0 ||
      !wait_for_flip(flip_done_)) {
    fail(VK_ERROR_SURFACE_LOST_KHR);
    return image_available(index);
  }
  swapchain_image* shown = nullptr;
  // The old image is looked up before the new one is marked. With image 2 on screen and image 0
  // flipped in, marking first would make the search stop at 0 and free the image just shown.
  for (uint32_t other = 0; other < image_count_ && !shown; ++other) {
    if (images_[other].state == image_state::on_screen) shown = &images_[other];
  }
  images_[index].state = image_state::on_screen;
  // Freed only now that the flip's event has come, as the display reads from it until then. The
  // pointer difference is its index.
  if (shown) image_available(uint32_t(shown - images_));
}

// Also runs on records that init_image left half made, hence the tests of each part. The image and
// its fence go before the frame buffer and the descriptor they were built on, and clearing memory
// keeps a second call from freeing the buffer twice.
void display_swapchain::release_image(swapchain_image& record) {
  destroy_image_and_fence(record);
  if (record.memory) {
    display_buffer& buffer = buffer_of(record);
    if (buffer.fb_id != UINT32_MAX) display_calls().rm_fb(drm_fd_, buffer.fb_id);
    if (buffer.fd >= 0) close(buffer.fd);
    destroy(allocator(), &buffer);
    record.memory = nullptr;
  }
  record.state = image_state::released;
}

}  // namespace quor::vulkan
