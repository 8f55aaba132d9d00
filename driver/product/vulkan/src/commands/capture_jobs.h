// Transform feedback: what vkCmdBeginTransformFeedbackEXT and vkCmdEndTransformFeedbackEXT leave in the recording
// state, and the pair of jobs with which each draw between them captures its last vertex stage's outputs.
//
//   begin (bindings, counters)   =>  the capture's progress, the counters for the first draw
//   draw                         =>  XFB_PREPARE_DEFAULT -> XFB_CAPTURE_FAST_DEFAULT or _SLOW_DEFAULT, the draw's pair
//   end (counters)               =>  the last draw's setup job leaves the bytes written in the counter buffers,
//                                    or, with no draw since the begin, a setup job of no draw
#pragma once

#include "vulkan/src/commands/backend.h"
#include "vulkan/src/commands/command_memory.h"

namespace quor::vulkan {

struct capture_state;
struct command_buffer_backend;
struct draw_job_set;
struct draw_record;
struct draw_state;
struct job_state;
struct pipeline_capture;

// The bound buffers from where each binding's offset puts them, over the bytes of its size; an unbound one holds none.
void transform_feedback_record_init(capture_state& capture,
                                    const std::array<transform_feedback_binding, kTransformFeedbackBindings>& bindings);

// The capture starts from the counter values of the buffers that have a counter buffer, and from the bindings'
// offsets for the others. Out of memory with nothing begun.
Result begin_transform_feedback(command_buffer_backend& backend, const transform_feedback_desc& desc);
// Points the last capturing draw at the counter buffers given, and ends the capture. When no draw captured since the
// begin, as in a render pass that draws nothing, a job behind the work recorded so far gives the counter buffers the
// bytes from which the capture began. Out of memory with the capture still active.
Result end_transform_feedback(command_buffer_backend& backend, const transform_feedback_desc& desc);

// Whether a draw of the pipeline captures: the capture is active and the pipeline has captured outputs.
bool draw_captures(const draw_state& state, const pipeline_capture& capture);

// Whether the capture of the draw takes its vertices through its stream of indices or vertices, rather than in the
// order in which its vertex job shades them.
bool capture_fed_by_stream(const draw_desc& desc, uint8_t primitive_class);

// What the capture of a draw takes of its allocation.
command_memory_request capture_jobs_request(const pipeline_capture& capture);
// The draw's capture record and tables, and its pair of capture jobs, for the draw whose record has its parameters,
// indices and varying buffers; the captured outputs lie in `sources`, the draw's copy of the capture link's buffer
// descriptors. Behind a geometry stage the jobs capture the list that it emits. The jobs are not linked; their stacks
// come from the device's job state.
void capture_jobs_build(draw_state& state, const pipeline_capture& capture, const draw_desc& desc,
                        uint8_t primitive_class, uint64_t sources, command_allocation& allocation, draw_record& record,
                        draw_job_set& jobs, const job_state* device_jobs);

}  // namespace quor::vulkan
