/*
 * Keeps the context's one draw record, hands a finished draw to its frame, and checks the offsets
 * of indirect commands. The record is emptied for a draw or dispatch, filled by other code, and
 * then submitted. Its frame must be set between those two steps, because submitting dereferences
 * it and beginning a record sets it to null.
 */
#include "gles/draw/draw_context.h"

#include "gles/context/buffer/buffer.h"
#include "gles/context/context.h"
#include "gles/context/modules.h"
#include "gles/framebuffer/query.h"

namespace quor {
namespace {

// The active queries are attached here rather than when the draw entered its frame: preparing the draw may have ended
// the pass, and the one that takes its jobs must write their memory too.
Result hand_over(gles_context& ctx, gles_draw_record& draw) {
  cframe_frame& frame = *draw.frame;
  if (ctx.status.has_any(kActiveQueryStatus)) TRY(gles_query_frame_attach(ctx, frame));
  TRY(cframe_frame_track_resources(frame, draw.written));
  TRY(cframe_frame_track_inputs(frame, draw.read));
  TRY(cframe_frame_add_resources(frame, draw.kept));
  return cframe_frame_add_draw(frame, draw.jobs);
}

}  // namespace

Result gles_draw_module_init(gles_context& ctx) {
  ctx.draw = cmem_new<gles_draw_context>(ctx.heap);
  if (!ctx.draw) return Result::OutOfMemory;
  gles_draw_state_init(ctx.draw->secondary_state);
  return Result::Ok;
}

void gles_draw_module_term(gles_context& ctx) { cmem_delete(std::exchange(ctx.draw, nullptr)); }

// Each call gives the same object, so a reference kept from an earlier draw sees the new draw's
// contents. The lists must be emptied here, or the resources of the last draw would be tracked
// again for this one.
gles_draw_record& gles_draw_record_begin(gles_context& ctx) {
  gles_draw_record& draw = ctx.draw->record;
  draw.is_dispatch = false;
  draw.sampled_units.clear();
  draw.images.clear();
  draw.flags = {};
  draw.view_count = 1;
  draw.frame = nullptr;
  draw.read.clear();
  draw.written.clear();
  draw.kept.clear();
  gles_job_list_reset(draw.jobs);
  return draw;
}

bool gles_draw_submit(gles_context& ctx, gles_draw_record& draw) {
  if (ctx.status.has_any(DrawStatus::TransformFeedback | DrawStatus::PrimitivesGeneratedQuery))
    draw.jobs.flags.set(JobListFlag::VertexSideEffects);
  if (ctx.status.has(DrawStatus::OcclusionQuery) && !draw.is_dispatch)
    draw.jobs.flags.set(JobListFlag::CountsOcclusion);
  // The flags above have to be set before this, since the frame takes the job list here. When any
  // step of the handover fails, both slots of the frame are closed and the caller gets false.
  if (gles_check(ctx, hand_over(ctx, draw))) return true;
  cframe_frame_close_slot(*draw.frame, JobSlot::Geometry);
  cframe_frame_close_slot(*draw.frame, JobSlot::Fragment);
  return false;
}

gpu::Address gles_validate_indirect_offset(gles_context& ctx, gles_draw_record& draw, gles_buffer_record* buffer,
                                           GLintptr offset, uint32_t size) {
  auto refuse = [&ctx](GLenum code, Message message) { return gles_refuse<gpu::Address>(ctx, code, message); };
  if (offset < 0)
    return draw.is_dispatch ? refuse(GL_INVALID_VALUE, Message::NegativeOffset)
                            : refuse(GL_INVALID_OPERATION, Message::RangeBeyondBuffer);
  if (offset % sizeof(GLuint)) return refuse(GL_INVALID_VALUE, Message::BadOffsetAlignment);
  if (!buffer) return refuse(GL_INVALID_OPERATION, Message::NoIndirectBuffer);
  if (!gles_resource_add_buffer(draw, *buffer, JobSlot::Geometry)) return 0;
  // The sum is made in 64 bits so that it cannot wrap. A command of 20 bytes at offset 16 needs a
  // buffer of at least 36 bytes.
  if (static_cast<uint64_t>(offset) + size > buffer->size)
    return refuse(GL_INVALID_OPERATION, Message::RangeBeyondBuffer);
  return buffer->address() + offset;
}

}  // namespace quor
