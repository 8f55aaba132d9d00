// The back-ends of vkCmdFillBuffer, vkCmdCopyBuffer and vkCmdUpdateBuffer: compute jobs of the device's fill and copy
// programs over the destination's and the source's memory, in the command buffer's compute batch. An update copies its
// data into the command buffer's own GPU memory first, and records a copy from there.
#pragma once

#include "vulkan/src/commands/backend_command_buffer.h"

namespace quor::vulkan {

// BadInput without command memory or on a device without the program; the reservation's failure otherwise.
Result command_buffer_fill_buffer(command_buffer_backend& backend, const fill_buffer_desc& desc);
// The regions in order; the first failure ends the command, and the regions before it stay recorded.
Result command_buffer_copy_buffer(command_buffer_backend& backend, const copy_buffer_desc& desc);
// Failure when no GPU memory holds the data, as the copy's failures otherwise.
Result command_buffer_update_buffer(command_buffer_backend& backend, const update_buffer_desc& desc);

}  // namespace quor::vulkan
