#include "vulkan/src/commands/layer_transitions.h"

#include <algorithm>
#include <array>

#include "vulkan/src/objects/image.h"

namespace quor::vulkan {
namespace {

// The layouts in which an image may keep its tile status.
constexpr std::array kTileStatusLayouts{
    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
    VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
};

bool is_outside_device(uint32_t family) {
  return family == VK_QUEUE_FAMILY_EXTERNAL || family == VK_QUEUE_FAMILY_FOREIGN_EXT;
}

// An image that goes to another device must carry its contents as the GPU stores them; one that comes back carries
// them as the other device wrote them. Otherwise the layouts decide.
bool changes_form(const VkImageMemoryBarrier& barrier, const image& object) {
  const bool transfers = barrier.srcQueueFamilyIndex != barrier.dstQueueFamilyIndex;
  if (transfers && (is_outside_device(barrier.srcQueueFamilyIndex) || is_outside_device(barrier.dstQueueFamilyIndex))) {
    return is_outside_device(barrier.dstQueueFamilyIndex);
  }
  return layout_change_ends_tile_status(barrier.oldLayout, barrier.newLayout, object.swapchain);
}

}  // namespace

bool keeps_tile_status(VkImageLayout layout) {
  return std::ranges::find(kTileStatusLayouts, layout) != kTileStatusLayouts.end();
}

// A layout that may not keep tile status ends it, and so does throwing the contents away, except of a swapchain
// image, whose tile status area it shares with every image of its buffer.
bool layout_change_ends_tile_status(VkImageLayout from, VkImageLayout to, bool swapchain) {
  if (keeps_tile_status(from)) return !keeps_tile_status(to);
  return from == VK_IMAGE_LAYOUT_UNDEFINED && !swapchain;
}

uint32_t collect_layer_transitions(uint32_t image_count, const VkImageMemoryBarrier* barriers, layer_pair* pairs) {
  uint32_t count = 0;
  for (uint32_t index = 0; index < image_count; ++index) {
    const VkImageMemoryBarrier& barrier = barriers[index];
    if (barrier.subresourceRange.baseMipLevel != 0) continue;
    const image& object = *from_handle<image>(barrier.image);
    if (!changes_form(barrier, object)) continue;
    const uint32_t first = barrier.subresourceRange.baseArrayLayer;
    const uint32_t last =
        std::min(first + image_layer_count(object, barrier.subresourceRange), object.description.layers);
    for (uint32_t layer = first; layer < last; ++layer) {
      const subresource_record& record = object.record(0, layer);
      if (record.tile_status == 0) continue;
      if (pairs) pairs[count] = {record.tile_status, record.tile_status_stride};
      ++count;
    }
  }
  return count;
}

}  // namespace quor::vulkan
