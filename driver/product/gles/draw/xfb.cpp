/*
 * Implements GLES transform feedback: its objects, and the captures that write vertex outputs to
 * buffers. Beginning a capture notes the programs in use, resets the write offsets and attaches
 * the current object's buffer record to the primary draw state; pausing detaches the record, and
 * resuming attaches it again if the programs are still the same. The object's `capture` lasts from
 * begin to end, while the context's TransformFeedback status is set only while the capture runs
 * unpaused. Each draw that captures goes through gles_xfb_check_draw, which adds the buffers to
 * the draw and refreshes their addresses before it measures the space left.
 */
#include "gles/draw/xfb.h"

#include "gles/context/draw_record.h"
#include "gles/context/draw_services.h"
#include "gles/context/entry/entry_bodies.h"
#include "gles/context/modules.h"

namespace quor {
namespace {

gles_xfb_object* find(const gles_context& ctx, GLuint name) {
  return gles_ns_find<gles_xfb_object>(ctx.xfb->names, name);
}

// The back-end of a capture: the buffer record that the primary draw state writes while it is attached.

void gles_xfb_backend_clear(gles_xfb_object& xfb) { gles_capture_buffers_clear(xfb.capture_buffers); }

// Points entry `index` at `size` bytes from `address`, keeping how much of it the draws have written.
void gles_xfb_backend_set_buffer(gles_xfb_object& xfb, uint32_t index, gpu::Address address, uint64_t size) {
  gles_capture_buffer_set(xfb.capture_buffers, index, address, size);
}

// Null after raising an error.
gles_xfb_object* gles_xfb_create(gles_context& ctx, GLuint name) {
  if (!gles_ns_lookup(ctx.xfb->names, name))
    return gles_refuse<gles_xfb_object*>(ctx, GL_INVALID_OPERATION, Message::NameNotGenerated);
  cmem_ptr<gles_xfb_object> xfb = cmem_make<gles_xfb_object>(ctx.heap, name);
  if (!xfb || !gles_ns_insert(ctx.xfb->names, name, xfb.get()))
    return gles_refuse<gles_xfb_object*>(ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
  gles_xfb_backend_clear(*xfb);
  return xfb.release();
}

// Brings every bound buffer up to date, so that whole bindings measure the storage as another context left it.
void gles_xfb_sync_buffers(gles_xfb_object& xfb) {
  for (gles_indexed_buffer_binding& binding : xfb.bindings) {
    if (binding.buffer) gles_buffer_sync(*binding.buffer);
  }
}

// Leaves the draw state alone: the record is attached only when a capture begins or resumes.
void gles_xfb_make_current(gles_context& ctx, gles_xfb_object& xfb) {
  ctx.xfb->current_xfb = &xfb;
  gles_xfb_sync_buffers(xfb);
}

// Sets entry `index` to where binding `index` lets the capture write; nothing beyond the buffers that the program
// captures into.
void set_capture_range(gles_xfb_object& xfb, uint32_t index) {
  const gles_indexed_buffer_binding& binding = xfb.bindings[index];
  // If the program captures into 2 buffers, entries 2 and up get size 0 even where a buffer is
  // bound. The object must have a capture.
  const uint64_t size = index < xfb.capture->buffer_count ? binding.usable_size() : 0;
  // The address is read only for a size above 0, so an entry that the program does not use never
  // touches its buffer, which may be null.
  gles_xfb_backend_set_buffer(xfb, index, size ? binding.buffer->address() + binding.offset : 0, size);
}

// While the current object's buffer record is attached to the primary draw state, its draws write into it.
void gles_xfb_backend_resume(gles_context& ctx) {
  gles_draw_state_set_capture_buffers(*ctx.draw_state, &gles_xfb_backend_record(gles_xfb_get_current(ctx)));
}

// A capture writes from the start of the ranges bound when it begins.
void gles_xfb_backend_begin(gles_context& ctx) {
  gles_xfb_object& xfb = gles_xfb_get_current(ctx);
  // Setting a range keeps the amount written, so without this reset a second capture on the same
  // object would go on where the first stopped.
  gles_capture_buffers_reset_offsets(xfb.capture_buffers);
  // Covers all entries, not just those in use, so that ranges left by an earlier capture with more
  // buffers are emptied.
  for (uint32_t i = 0; i < xfb.capture_buffers.size(); ++i) set_capture_range(xfb, i);
  gles_xfb_backend_resume(ctx);
}

// The record stays in the object with its offsets, so a resumed capture goes on behind what it has
// written.
void gles_xfb_backend_pause(gles_context& ctx) { gles_draw_state_set_capture_buffers(*ctx.draw_state, nullptr); }

void gles_xfb_backend_end(gles_context& ctx) {
  gles_xfb_backend_pause(ctx);
  gles_draw_state_set_xfb_emulation(*ctx.draw_state, false);
}

// The capture that would begin now, but for its mode. Empty after raising an error.
std::optional<gles_xfb_capture> capture_of_programs(gles_context& ctx) {
  gles_draw_stages stages = gles_draw_stages_for_draw(ctx);
  // Capture takes the outputs of the last stage before the fragment stage. With vertex, geometry
  // and fragment stages, that is geometry.
  const StageMask capturing = stages.mask.without(ProgramStage::Fragment);
  if (!capturing.has(ProgramStage::Vertex))
    return gles_refuse<std::optional<gles_xfb_capture>>(ctx, GL_INVALID_OPERATION, Message::XfbWithoutVertexShader);
  gles_program_object* program = gles_program_of_stage(ctx, capturing.last());
  // The reference keeps the program alive for the whole capture. The version tells a relinked
  // program from the one that the capture began with.
  gles_xfb_capture capture = {.program = RefPtr(program),
                              .program_version = program->version,
                              .buffer_count = gles_program_xfb_buffer_count(stages.executables[capturing.last()])};
  if (gles_pipeline* pipeline = stages.from_pipeline ? ctx.programs->bound_pipeline : nullptr) {
    // A program of the pipeline may have been relinked since its last draw.
    gles_pipeline_refresh(ctx, *pipeline);
    capture.pipeline = pipeline->name;
    capture.pipeline_generation = pipeline->generation;
  }
  return capture;
}

}  // namespace

// Undoes the gles_program_xfb_use of the capture's begin. The program is released from use before
// the reset, which drops the capture's reference on it.
void gles_xfb_object::end_capture() {
  if (capture) gles_program_xfb_unuse(*capture->program);
  capture.reset();
}

Result gles_xfb_module_init(gles_context& ctx) {
  cmem_ptr<gles_xfb_state> xfb(cmem_new<gles_xfb_state>(ctx.heap));
  if (!xfb) return Result::OutOfMemory;
  TRY(gles_ns_init(ctx, xfb->names));
  // The default object does not pass through gles_xfb_create, so its record is cleared here.
  gles_xfb_backend_clear(xfb->default_xfb);
  ctx.xfb = xfb.release();
  return Result::Ok;
}

void gles_xfb_module_term(gles_context& ctx) {
  ctx.status.set(DrawStatus::TransformFeedback, false);
  // Detaches the record from the draw state before the object that holds it is freed. The draw
  // state must still exist.
  gles_xfb_backend_end(ctx);
  gles_ns_for_each<gles_xfb_object>(ctx.xfb->names, [](gles_xfb_object& xfb) { cmem_delete(&xfb); });
  cmem_delete(std::exchange(ctx.xfb, nullptr));
}

void gles_xfb_with_object_label(gles_context& ctx, GLuint name, const gles_label_visitor& visit) {
  gles_xfb_object* xfb = find(ctx, name);
  visit(xfb ? &xfb->label : nullptr);
}

void gles_gen_transform_feedbacks(gles_context& ctx, GLsizei count, GLuint* names) {
  gles_gen_object_names(ctx, ctx.xfb->names, count, names);
}

GLboolean gles_is_transform_feedback(gles_context& ctx, GLuint name) { return find(ctx, name) != nullptr; }

void gles_delete_transform_feedbacks(gles_context& ctx, GLsizei count, const GLuint* names) {
  std::span<const GLuint> doomed = gles_names_to_delete(ctx, count, names);
  // Looks at all names before deleting any, so one object with a capture, even a paused one, makes
  // the whole call fail without effect.
  if (std::ranges::any_of(doomed, [&ctx](GLuint name) { return find(ctx, name) && find(ctx, name)->capture; }))
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::XfbDeleteWhileActive);
  for (GLuint name : doomed) {
    // Owns the object until the end of this pass, by which time it is no longer current and its
    // name is gone.
    cmem_ptr<gles_xfb_object> xfb(find(ctx, name));
    if (xfb.get() == &gles_xfb_get_current(ctx)) gles_xfb_make_current(ctx, ctx.xfb->default_xfb);
    gles_ns_delete_name(ctx.xfb->names, name);
  }
}

void gles_bind_transform_feedback(gles_context& ctx, GLenum target, GLuint name) {
  if (target != GL_TRANSFORM_FEEDBACK) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadXfbTarget);
  // A paused capture has this status cleared, so another object may be bound meanwhile. The
  // capture stays with its own object.
  if (ctx.status.has(DrawStatus::TransformFeedback))
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::XfbBindWhileActive);
  gles_xfb_object* xfb = name ? find(ctx, name) : &ctx.xfb->default_xfb;
  if (!xfb) xfb = gles_xfb_create(ctx, name);
  if (xfb) gles_xfb_make_current(ctx, *xfb);
}

void gles_begin_transform_feedback(gles_context& ctx, GLenum mode) {
  if (mode != GL_POINTS && mode != GL_LINES && mode != GL_TRIANGLES)
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPrimitiveMode);
  std::optional<gles_xfb_capture>& capture = gles_xfb_get_current(ctx).capture;
  if (capture) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::XfbAlreadyActive);
  capture = capture_of_programs(ctx);
  if (!capture) return;
  // False when the program captures into no buffer, or when one that it needs is missing: with a
  // count of 2 and only binding 0 filled, it turns false at index 1.
  bool has_buffers = capture->buffer_count > 0;
  for (uint32_t i = 0; i < capture->buffer_count; ++i)
    has_buffers = has_buffers && gles_xfb_get_current(ctx).bindings[i].buffer;
  if (!has_buffers) {
    // A plain reset, not end_capture(), because the program has not been marked as in use yet.
    capture.reset();
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::XfbOutOfSpace);
  }
  capture->primitive_mode = mode;
  gles_program_xfb_use(*capture->program);
  // Reads the capture's buffer count, so the capture must be stored in the object by now.
  gles_xfb_backend_begin(ctx);
  ctx.status.set(DrawStatus::TransformFeedback);
}

// Also ends a paused capture, for which the record is already detached and the status already
// clear.
void gles_end_transform_feedback(gles_context& ctx) {
  if (!gles_xfb_get_current(ctx).capture) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::XfbAlreadyInactive);
  gles_xfb_backend_end(ctx);
  ctx.status.set(DrawStatus::TransformFeedback, false);
  gles_xfb_get_current(ctx).end_capture();
}

void gles_pause_transform_feedback(gles_context& ctx) {
  // Refuses a paused capture as well as a missing one, so `capture` holds a value below.
  if (!ctx.status.has(DrawStatus::TransformFeedback))
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::XfbCannotPause);
  gles_xfb_backend_pause(ctx);
  gles_xfb_get_current(ctx).capture->paused = true;
  ctx.status.set(DrawStatus::TransformFeedback, false);
}

void gles_resume_transform_feedback(gles_context& ctx) {
  std::optional<gles_xfb_capture>& capture = gles_xfb_get_current(ctx).capture;
  if (!capture || !capture->paused) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::XfbCannotResume);
  // Serves only for comparison and is then dropped. The original capture keeps its mode, its
  // program reference and its emulation choice.
  std::optional<gles_xfb_capture> now = capture_of_programs(ctx);
  if (!now) return;
  if (now->program != capture->program || now->program_version != capture->program_version)
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::XfbProgramChanged);
  if (now->pipeline != capture->pipeline || now->pipeline_generation != capture->pipeline_generation)
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::XfbPipelineChanged);
  gles_xfb_backend_resume(ctx);
  capture->paused = false;
  ctx.status.set(DrawStatus::TransformFeedback);
}

GLuint gles_xfb_current_name(const gles_context& ctx) { return gles_xfb_get_current(ctx).name; }

bool gles_xfb_is_active(const gles_context& ctx) { return gles_xfb_get_current(ctx).capture.has_value(); }

bool gles_xfb_is_paused(const gles_context& ctx) {
  return gles_xfb_is_active(ctx) && gles_xfb_get_current(ctx).capture->paused;
}

gles_indexed_buffer_binding& gles_xfb_get_binding(gles_context& ctx, unsigned index) {
  return gles_xfb_get_current(ctx).bindings[index];
}

void gles_xfb_buffer_deleted(gles_context& ctx, gles_buffer_record& buffer) {
  // A GLES 1.x context captures nothing.
  if (!ctx.xfb) return;
  // Only the current object lets go of the buffer. Others keep their bindings and references.
  for (gles_indexed_buffer_binding& binding : gles_xfb_get_current(ctx).bindings) {
    if (binding.buffer.get() == &buffer) binding = {};
  }
}

// Needs a capture on the current object. On failure, the buffers handled so far stay added to the
// draw.
bool gles_xfb_add_resources(gles_context& ctx, gles_draw_record& draw, JobSlot access) {
  gles_xfb_object& xfb = gles_xfb_get_current(ctx);
  for (uint32_t i = 0; i < xfb.capture->buffer_count; ++i) {
    const gles_indexed_buffer_binding& binding = xfb.bindings[i];
    if (binding.buffer && !gles_buffer_add_binding(draw, *binding.buffer, access)) return false;
    // Taken after the addition, which may have moved the buffer.
    set_capture_range(xfb, i);
  }
  return true;
}

bool gles_xfb_check_draw(gles_context& ctx, gles_draw_record& draw, GLenum list_mode, bool needs_emulation,
                         uint64_t vertex_count, JobSlot access) {
  gles_xfb_capture& capture = gles_xfb_current_capture(ctx);
  // A capture's mode is points, lines or triangles, so the caller must pass the draw's mode
  // reduced to one of these three.
  if (list_mode != capture.primitive_mode) return gles_refuse(ctx, GL_INVALID_OPERATION, Message::XfbModeMismatch);
  // Comes before the space check, since it sets the ranges that the check measures.
  if (!gles_xfb_add_resources(ctx, draw, access)) return false;
  gles_draw_state& state = *ctx.draw_state;
  // Once a draw has been emulated, the rest of the capture is too: if the second draw needs it,
  // the third gets it even with `needs_emulation` false.
  gles_draw_state_set_xfb_emulation(state, capture.emulated || needs_emulation);
  // A vertex count of 0 skips the check.
  if (vertex_count && !gles_draw_state_check_xfb_space(state, vertex_count))
    return gles_refuse(ctx, GL_INVALID_OPERATION, Message::XfbOutOfSpace);
  // Reached only by a draw that is accepted, so a refused one does not change the choice for later
  // draws.
  capture.emulated = gles_draw_state_xfb_emulation(state);
  return true;
}

}  // namespace quor
