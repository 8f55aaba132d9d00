// Compute dispatches and memory barriers.

#include "gles/context/buffer/buffer.h"
#include "gles/context/entry/entry_bodies.h"
#include "gles/draw/emulation/emulation.h"
#include "gles/framebuffer/framebuffer.h"
#include "gles/program/program.h"
#include "gles/texture/draw_textures.h"

namespace quor {
namespace {

// Checks compute dispatches and memory barriers, and turns them into GPU work. A direct and an
// indirect dispatch take the same path: begin a draw record, bind the frame, programs and textures
// to it, build the job, then submit. A step that fails ends the call before the submit. Barriers
// build no job; they check their bits and then, where needed, flush the framebuffers.
constexpr GLbitfield kRegionBarriers = GL_UNIFORM_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT |
                                       GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT |
                                       GL_ATOMIC_COUNTER_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT;
constexpr GLbitfield kBarriers = kRegionBarriers | GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | GL_ELEMENT_ARRAY_BARRIER_BIT |
                                 GL_COMMAND_BARRIER_BIT | GL_PIXEL_BUFFER_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT |
                                 GL_BUFFER_UPDATE_BARRIER_BIT | GL_TRANSFORM_FEEDBACK_BARRIER_BIT |
                                 GL_CLIENT_MAPPED_BUFFER_BARRIER_BIT_EXT;

// Null after raising an error.
gles_draw_record* begin_dispatch(gles_context& ctx) {
  gles_draw_record& draw = gles_draw_record_begin(ctx);
  draw.is_dispatch = true;
  draw.stages = gles_draw_stages_for_dispatch(ctx);
  return draw.stages.mask ? &draw : gles_refuse<gles_draw_record*>(ctx, GL_INVALID_OPERATION, Message::NoComputeShader);
}

// The caller owns the lock, so it outlives this function and still covers the job build and the
// submit. On success the block may still be null.
bool bind_dispatch(gles_context& ctx, gles_draw_record& draw, gles_program_draw_lock& lock, gles_draw_block*& block) {
  if (!gles_compute_frame_attach(ctx, draw) || !gles_draw_stages_check_vertex(ctx, draw.stages)) return false;
  lock.lock(draw.stages);
  if (!gles_textures_prepare_draw(ctx, draw, gles_program_collect_texture_units) ||
      !gles_program_bind_for_dispatch(ctx, draw))
    return false;
  draw.jobs.flags.set(JobListFlag::VertexSideEffects);
  gles_draw_set_frame(ctx, draw);
  return gles_check(ctx, gles_builtin_non_rmu_block_bind(ctx, draw.stages, block));
}

// GL_ALL_BARRIER_BITS passes as a whole, although it has bits outside the known set. Zero is
// refused, and so is a single unknown bit: GL_COMMAND_BARRIER_BIT fails against the region set.
bool check_barriers(gles_context& ctx, GLbitfield barriers, GLbitfield known) {
  return barriers == GL_ALL_BARRIER_BITS || (barriers && !(barriers & ~known)) ||
         gles_refuse(ctx, GL_INVALID_VALUE, Message::BadBarrierBits);
}

}  // namespace

void gles_dispatch_compute(gles_context& ctx, GLuint x, GLuint y, GLuint z) {
  if (x > gles_limits::kWorkGroupCount) return gles_set_error(ctx, GL_INVALID_VALUE, Message::TooManyGroupsX);
  if (y > gles_limits::kWorkGroupCount) return gles_set_error(ctx, GL_INVALID_VALUE, Message::TooManyGroupsY);
  if (z > gles_limits::kWorkGroupCount) return gles_set_error(ctx, GL_INVALID_VALUE, Message::TooManyGroupsZ);
  // A zero count in any dimension ends the call without an error or a record, but only after the
  // limits: x = 0 with y one past the limit still raises GL_INVALID_VALUE.
  gles_draw_record* draw = x && y && z ? begin_dispatch(ctx) : nullptr;
  gles_program_draw_lock lock;
  gles_draw_block* block;
  if (!draw || !bind_dispatch(ctx, *draw, lock, block)) return;
  const gles_draw_params params = {.kind = DrawKind::Dispatch, .groups = {x, y, z}};
  if (block) block->workgroup_count = params.groups;
  if (gles_check(ctx, gles_draw_state_build_job(*ctx.draw_state, params, draw->jobs))) gles_draw_submit(ctx, *draw);
}

void gles_dispatch_compute_indirect(gles_context& ctx, GLintptr offset) {
  constexpr uint32_t kCommandSize = 3 * sizeof(GLuint);
  gles_draw_record* draw = begin_dispatch(ctx);
  gles_program_draw_lock lock;
  gles_draw_block* block;
  if (!draw || !bind_dispatch(ctx, *draw, lock, block)) return;
  // A zero address means that the offset was refused. The group counts, three GLuint or 12 bytes,
  // are not read here, so the block goes to the emulation along with their address.
  gpu::Address command =
      gles_validate_indirect_offset(ctx, *draw, ctx.buffers->dispatch_indirect.get(), offset, kCommandSize);
  if (command && gles_emu_build_dispatch(ctx, *draw, block, command)) gles_draw_submit(ctx, *draw);
}

// Between passes the dependency tracker orders all accesses, so only writes within the open pass need it to end.
void gles_memory_barrier(gles_context& ctx, GLbitfield barriers) {
  if (!check_barriers(ctx, barriers, kBarriers)) return;
  // There may be no frame yet. GL_ALL_BARRIER_BITS includes both texture bits, so it flushes in
  // any case.
  const cframe_frame* frame = gles_draw_framebuffer(ctx).frame;
  if ((frame && cframe_frame_has_barrier_draws(*frame)) ||
      (barriers & (GL_TEXTURE_FETCH_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT)))
    gles_check(ctx, gles_flush_framebuffers(ctx, false));
}

void gles_memory_barrier_by_region(gles_context& ctx, GLbitfield barriers) {
  // The region set is part of the full one, so bits that pass here also pass the second check.
  if (check_barriers(ctx, barriers, kRegionBarriers)) gles_memory_barrier(ctx, barriers);
}

}  // namespace quor
