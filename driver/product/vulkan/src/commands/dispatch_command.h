// The back-end of vkCmdDispatch, vkCmdDispatchBase and vkCmdDispatchIndirect.
#pragma once

#include "vulkan/src/commands/backend_command_buffer.h"

namespace quor::vulkan {

// Records a dispatch of the bound compute pipeline. BadInput without a compute pipeline or command memory, for an
// indirect dispatch on a device without the program that completes it, for a program that runs a pilot and for a
// layout with inline uniform blocks; OutOfMemory for a grid that the job cannot hold, or the reservation's failure.
Result command_buffer_dispatch(command_buffer_backend& backend, const dispatch_desc& desc);

}  // namespace quor::vulkan
