// A render pass that leaves an attachment in a layout that keeps no tile status ends the tile status of the
// attachment's layers, as a barrier out of those layouts does: in such a layout the host, storage writes and transfers
// may write the memory, and none of them signs it.
#pragma once

#include "vulkan/src/commands/backend_command_buffer.h"

namespace quor::vulkan {

// Ends the render pass instance, then clears the synchronisation word of each layer of each attachment that the render
// pass leaves in such a layout, in a batch of its own behind the pass's fragment work. The first failure.
Result end_render_pass_leaving_layouts(command_buffer_backend& backend);

}  // namespace quor::vulkan
