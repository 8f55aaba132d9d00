// A render pass that leaves an attachment in a layout that keeps no tile status ends the tile status of the
// attachment's layers, as a barrier out of those layouts does: in such a layout the host, storage writes and transfers
// may write the memory, and none of them signs it. The layers that no frame of the instance renders (all of them in a
// pass that draws nothing) change from the initial layout to the final one as across such a barrier, which also ends
// their tile status when it takes them from VK_IMAGE_LAYOUT_UNDEFINED: memory that another resource shares may hold
// what that resource wrote.
#pragma once

#include "vulkan/src/commands/backend_command_buffer.h"

namespace quor::vulkan {

// Ends the render pass instance, then clears the synchronisation word of each layer of each attachment that the render
// pass leaves in such a layout, and of each layer that it leaves without its tile status, in a batch of its own behind
// the pass's fragment work. The first failure.
Result end_render_pass_leaving_layouts(command_buffer_backend& backend);

}  // namespace quor::vulkan
