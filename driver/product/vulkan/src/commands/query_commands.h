// Queries that command buffers write from the GPU: timestamps, and resets of a pool's range, each in a batch of its
// own behind the work that it must follow. The queries that count between a begin and an end need draws that count
// samples, and copies of results need the device's copy program: those are not built, and the entry points say so.
#pragma once

#include "vulkan/src/commands/backend_command_buffer.h"

namespace quor::vulkan {

// Writes the GPU's timestamp into the query once the work of the command's stages has finished. BadInput inside a
// render pass.
Result write_timestamp(command_buffer_backend& backend, const write_timestamp_desc& desc);
// Clears the queries, which then read as unavailable, after all earlier work. BadInput inside a render pass.
Result reset_query_pool(command_buffer_backend& backend, const reset_query_pool_desc& desc);

}  // namespace quor::vulkan
