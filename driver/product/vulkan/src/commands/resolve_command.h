// vkCmdResolveImage: for each region, aspect, and destination layer or slice, one fragment job in a batch of its own
// whose frame averages the source's samples into the destination.
#pragma once

#include "vulkan/src/commands/backend.h"

namespace quor::vulkan {

struct command_buffer_backend;
struct image_view_backend;

// The regions of `desc`, which has `resolve` set. The first failure ends the command; earlier jobs stay.
Result command_buffer_resolve_image(command_buffer_backend& backend, const blit_image_desc& desc);

// Averages the render area of a multisampled attachment's layer, as a render pass stored it, into the same layer of
// its resolve attachment, once the fragment work before it has run. `layer` counts from each view's first.
Result resolve_attachment_layer(command_buffer_backend& backend, const image_view_backend& source,
                                const image_view_backend& destination, const render_area& area, uint32_t layer);

}  // namespace quor::vulkan
