// Which array layers of the images in a barrier leave the form that rendering keeps them in, so that the back-end
// resolves their tile status areas.
#pragma once

#include <cstdint>

#include "vulkan/src/commands/backend.h"

namespace quor::vulkan {

// Whether an image in the layout may keep its tile status.
bool keeps_tile_status(VkImageLayout layout);

// Whether a layer that changes from one layout to the other, with nothing written, loses what its tile status says
// of it: the change leaves the layouts that keep tile status, or throws the contents away. A swapchain image's layers
// keep theirs across the latter.
bool layout_change_ends_tile_status(VkImageLayout from, VkImageLayout to, bool swapchain);

// The layers of the barriers' images that change, as their tile status areas. Writes them to `pairs` unless that is
// null, and gives how many there are. Only barriers whose range starts at mip level 0 count; a layer without a tile
// status area gives no pair.
uint32_t collect_layer_transitions(uint32_t image_count, const VkImageMemoryBarrier* barriers, layer_pair* pairs);

}  // namespace quor::vulkan
