// vkCmdResolveImage: for each region, aspect, and destination layer or slice, one fragment job in a batch of its own
// whose frame averages the source's samples into the destination.
#pragma once

#include "vulkan/src/commands/backend.h"

namespace quor::vulkan {

struct command_buffer_backend;

// The regions of `desc`, which has `resolve` set. The first failure ends the command; earlier jobs stay.
Result command_buffer_resolve_image(command_buffer_backend& backend, const blit_image_desc& desc);

}  // namespace quor::vulkan
