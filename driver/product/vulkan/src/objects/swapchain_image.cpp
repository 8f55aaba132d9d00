/*
 * Makes a swapchain image in two steps. The first allocates the record and keeps a copy of the
 * create info, with no layout. The second takes the swapchain's dma-buf, lays the image out from
 * that copy with the buffer's pitch and offset, attaches a tile status area where one applies,
 * imports the pages and turns plane offsets into GPU addresses. The kept create info links the
 * steps: without it, or once records exist, the second step refuses to run.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "vulkan/src/device.h"
#include "vulkan/src/objects/image.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/tile_status_cache.h"
#include "vulkan/src/result.h"
#include "vulkan/src/structure_chain.h"

namespace quor::vulkan {
namespace {

// The description's usage of an image of a swapchain.
constexpr VkImageUsageFlags kSwapchainUsage = kExternalLayoutUsage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;

// Keeps the create info, and of its chain only what a later layout needs.
VkResult init_deferred(image& object, const VkImageCreateInfo& info) {
  auto* kept = create<deferred_create_info>(object.callbacks);
  if (!kept) return VK_ERROR_OUT_OF_HOST_MEMORY;
  // Attached to the image before it is filled, so the image holds the copy from here on.
  object.deferred_info = kept;
  kept->info = info;
  kept->info.pNext = nullptr;
  // `tail` is the address of the pNext to fill next, so kept links stay in the caller's order and
  // others drop out: swapchain, other, external becomes swapchain, external.
  const void** tail = &kept->info.pNext;
  for (auto* link = static_cast<const VkBaseInStructure*>(info.pNext); link; link = link->pNext) {
    if (link->sType == VK_STRUCTURE_TYPE_IMAGE_SWAPCHAIN_CREATE_INFO_KHR) {
      kept->swapchain = *reinterpret_cast<const VkImageSwapchainCreateInfoKHR*>(link);
      // The copied pNext still points into the caller's chain, so it is cut; a kept link that
      // follows is joined through `tail`.
      kept->swapchain.pNext = nullptr;
      *tail = &kept->swapchain;
      tail = const_cast<const void**>(&kept->swapchain.pNext);
    } else if (link->sType == VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO) {
      kept->external = *reinterpret_cast<const VkExternalMemoryImageCreateInfo*>(link);
      kept->external.pNext = nullptr;
      object.external_handle_types = kept->external.handleTypes;
      *tail = &kept->external;
      tail = const_cast<const void**>(&kept->external.pNext);
    }
  }
  object.deferred = true;
  object.flags = info.flags;
  object.usage = info.usage;
  return VK_SUCCESS;
}

// Lends the image the tile status area of its buffer, which every image of that buffer shares.
VkResult take_tile_status(image& object, vulkan::device& owner, int fd) {
  const image_description& description = object.description;
  // Doing without an area is no error: the image then keeps key -1 and a tile status of 0.
  if (description.is_protected || !owner.backend.tile_status_cache) return VK_SUCCESS;
  if (!image_has_tile_status(description.format, description.kind, description.usage, description.levels, 1,
                             description.samples, description.desc.layout))
    return VK_SUCCESS;
  uint64_t address = 0;
  if (Result result = device_tile_status_get(*owner.backend.tile_status_cache, uintptr_t(fd), description.format,
                                             description.width, description.height, address);
      failed(result))
    return result_to_vkresult(result);
  // Set only once the cache has handed out an area, so that -1 goes on meaning that none is held.
  object.tile_status_key = fd;
  // This is a GPU address already, unlike the plane offsets at this point, and the caller's final
  // loop leaves it alone.
  object.records[0].tile_status = address;
  object.records[0].tile_status_stride = tile_status_stride(description.width);
  return VK_SUCCESS;
}

}  // namespace

VkResult create_deferred_swapchain_image(vulkan::device& owner, const VkImageCreateInfo& info,
                                         const VkAllocationCallbacks* callbacks, image*& out) {
  const allocation_callbacks chosen = choose_allocator(owner, callbacks, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  auto* object = create<image>(chosen);
  if (!object) return VK_ERROR_OUT_OF_HOST_MEMORY;
  object->device = &owner;
  // Must be set before init_deferred, which allocates the kept create info through these
  // callbacks.
  object->callbacks = chosen;
  object->swapchain = true;
  if (VkResult result = init_deferred(*object, info); result != VK_SUCCESS) {
    // image_term leaves the record itself, so destroy follows it; `out` is not written on failure.
    image_term(*object);
    destroy(chosen, object);
    return result;
  }
  out = object;
  return VK_SUCCESS;
}

VkResult create_imported_swapchain_image(vulkan::device& owner, image& object, int fd, uint32_t row_pitch,
                                         uint64_t offset) {
  // A layout is made once, for one buffer.
  if (!object.deferred_info || object.records) return VK_ERROR_INITIALIZATION_FAILED;
  const VkImageCreateInfo& info = object.deferred_info->info;
  // The buffer's one pitch and offset place one plane of one layer.
  if (std::max(info.arrayLayers, 1u) != 1 || format_aspect_class(format_id_of(info.format)) != 1)
    return VK_ERROR_INITIALIZATION_FAILED;
  // One layer of one plane needs a single entry, at index 0 x 1 + 0 = 0.
  const uint64_t row_pitches[] = {row_pitch};
  const uint64_t offsets[] = {offset};
  const explicit_layout layout{row_pitches, offsets};
  if (VkResult result = image_init(object, owner, info, object.callbacks, true, &layout); result != VK_SUCCESS)
    return result;
  // Widened before take_tile_status, which passes this usage to the test for a tile status area.
  object.description.usage |= kSwapchainUsage;
  if (VkResult result = take_tile_status(object, owner, fd); result != VK_SUCCESS) return result;

  // Seeking to the end of a dma-buf yields its size in bytes.
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  // The GPU reads and writes all of the image: a buffer that cannot hold it is refused.
  if (uint64_t(size) < object.memory_size()) return VK_ERROR_INVALID_EXTERNAL_HANDLE;
  // The import gets a duplicate of its own, because the swapchain keeps `fd`.
  const int own_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own_fd < 0) return VK_ERROR_OUT_OF_HOST_MEMORY;
  if (Result result =
          device_memory_import_fd(object.own_memory, owner.backend, own_fd, uint64_t(size), 0,
                                  info.flags & VK_IMAGE_CREATE_PROTECTED_BIT, MemChannel::GfxExternalSwapchain);
      failed(result)) {
    close(own_fd);
    // The duplicate is closed by now, so its number is cleared before the release sees the object.
    object.own_memory.fd = -1;
    memory_object_release(object.own_memory);
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  // The buffer's pages start at its first byte: the layout's offsets are the buffer's.
  for (uint64_t index = 0; index < object.record_count; ++index) {
    for (unsigned plane = 0; plane < object.plane_count; ++plane)
      object.records[index].planes[plane].offset += object.own_memory.address;
  }
  object.imported_pages = true;
  return VK_SUCCESS;
}

}  // namespace quor::vulkan
