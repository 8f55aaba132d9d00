// Queries that command buffers write from the GPU: timestamps, resets of a pool's range, the ends of occlusion
// queries and copies of results, each in a batch of its own behind the work that it must follow. Between the begin
// and the end of an occlusion query the draws count their samples into it; between those of a transform-feedback
// stream query the captures of the draws add their primitives to it.
#pragma once

#include "vulkan/src/commands/backend_command_buffer.h"

namespace quor::vulkan {

// Writes the GPU's timestamp into the query once the work of the command's stages has finished; inside a render pass
// of several views, into a query for each view, behind the pass's work.
Result write_timestamp(command_buffer_backend& backend, const write_timestamp_desc& desc);
// Clears the queries, which then read as unavailable, after all earlier work. BadInput inside a render pass.
Result reset_query_pool(command_buffer_backend& backend, const reset_query_pool_desc& desc);
// An occlusion query that the draws from now on count into, precisely when asked to, or a stream query.
Result begin_query(command_buffer_backend& backend, const query_desc& desc);
// Makes the running query available once all earlier work has finished; draws count into nothing after.
Result end_query(command_buffer_backend& backend, const query_desc& desc);
// A transform-feedback stream query that the captures of the draws from now on add the primitives that they write
// and need to. It reserves no memory. BadInput for a query of another type, or beyond the pool.
Result begin_feedback_query(command_buffer_backend& backend, VkQueryPool pool, uint32_t query);
// Hands the stream query back: it is available once all earlier work has finished, and captures add to nothing after.
Result end_feedback_query(command_buffer_backend& backend, VkQueryPool pool, uint32_t query);
// Copies the queries' results into the buffer after all earlier work, by a job of the device's copy program with a
// workgroup for each query. BadInput inside a render pass, or when the device lacks the program.
Result copy_query_pool_results(command_buffer_backend& backend, const copy_query_results_desc& desc);

}  // namespace quor::vulkan
