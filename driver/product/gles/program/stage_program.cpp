/*
 * Builds a program of a single stage: wraps the stage's binary in an internal shader object, puts
 * that into a set of stages of its own, links the set without other stages and makes an executable
 * of the result.
 */
#include "gles/program/stage_program.h"

#include "cdbg/cdbg.h"
#include "gles/context/context.h"

namespace quor {

Result gles_stage_program_build(gles_context& ctx, gles_stage_program& program, ProgramStage stage,
                                std::span<const uint8_t> binary) {
  // The old executable goes first, and a new one is stored only after the link succeeds, so an
  // early return leaves the program empty.
  gles_stage_program_release(program);
  RefPtr<gles_shader_object> shader = gles_shader_object_create(ctx.device, stage, false, false);
  if (!shader) return Result::OutOfMemory;
  gles_shader_object_set_internal(*shader, true);
  gles_shader_object_set_binary(*shader, binary);
  gles_program_stages_ptr stages = gles_program_stages_create(ctx.device);
  if (!stages) return Result::OutOfMemory;
  gles_program_stages_set(*stages, std::move(shader));
  RefPtr<gles_linked_program> linked;
  if (const Result result = gles_program_stages_link(ctx.device, *stages, linked, nullptr); failed(result)) {
    CDBG_ERROR(Gles, "A %s stage program does not load: %s", gles_stage_name(stage),
               gles_program_log_text(stages->log).data());
    return result;
  }
  program.executable = gles_program_executable_create(ctx, std::move(linked));
  return program.executable ? Result::Ok : Result::OutOfMemory;
}

}  // namespace quor
