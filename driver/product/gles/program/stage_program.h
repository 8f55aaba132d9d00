// A stage that runs without a program link: the fixed-function pipeline generates its vertex and fragment stages one
// at a time, keeps each by its own key, and pairs them at draw time.
#pragma once

#include "gles/program/executable.h"

namespace quor {

struct gles_stage_program {
  // Of a program that has this one stage: its code, its uniform storage and its samplers.
  RefPtr<gles_program_executable> executable;
};

// Drops the program's executable; the stage lives on while a program state or a draw holds it.
inline void gles_stage_program_release(gles_stage_program& program) { program.executable = nullptr; }

// From the stage's binary alone. BadInput when the binary holds no such stage or does not load (which is logged),
// Failure or OutOfMemory when memory ran out. The program is left empty on failure.
Result gles_stage_program_build(gles_context& ctx, gles_stage_program& program, ProgramStage stage,
                                std::span<const uint8_t> binary);

}  // namespace quor
