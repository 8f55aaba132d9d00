// vkCmdClearAttachments: the rectangles of the current subpass's attachments drawn as two triangles each, in a tiler
// job per framebuffer layer, with the device's clear-colours pipeline writing the clear colours of the cleared colour
// attachments and the depth test taking the clear depth from the triangles' depth and the clear stencil as the
// stencil reference.
#pragma once

#include "vulkan/src/commands/backend.h"

namespace quor::vulkan {

struct command_buffer_backend;

// BadInput outside a subpass; OutOfMemory when the clear pipeline cannot be had, or the reservation's failure.
Result command_buffer_clear_attachments(command_buffer_backend& backend, const clear_attachments_desc& desc);

}  // namespace quor::vulkan
