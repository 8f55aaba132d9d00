// What a graphics pipeline prepares for the transform feedback of its draws: the link whose captured outputs they
// write, a GPU copy of where those outputs lie, the primitives its draws capture, and the jobs of the device's three
// capture programs with the command memory that a capturing draw takes for them.
//
//   vertex stage, outputs captured into buffers 0 and 1, triangle strips
//   =>  link 0's capture tables, triangles, XFB_PREPARE_DEFAULT, XFB_CAPTURE_FAST_DEFAULT, XFB_CAPTURE_SLOW_DEFAULT
#pragma once

#include <cstdint>

#include "cutils/result.h"
#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/commands/program_jobs.h"
#include "vulkan/src/resources/capture_program_records.h"

namespace quor::vulkan {

enum class geometry_primitive : uint8_t;
struct pipeline_draw_state;
struct pipeline_draw_jobs_params;
struct varying_link;

struct pipeline_capture {
  const varying_link* link = nullptr;  // Null when the pipeline captures nothing.
  uint64_t sources = 0;                // GPU copy of the link's capture sources.
  capture_output output = capture_output::triangles;
  // Of a program with a geometry stage: its draws capture the list that the stage emits, of strips of this class.
  bool geometry_stream = false;
  uint8_t stream_class = 0;
  // The stage emits into several layers, whose lists lie apart; or it counts what it emits as it runs, and only a
  // framebuffer of one layer keeps all of it in the list of the first.
  bool layered = false;
  bool counted = false;
  program_job prepare, fast, slow;
  command_memory_request request;  // What a capturing draw takes, beside its jobs' own.

  bool captures() const { return link != nullptr; }
};

// The primitives that a pipeline's draws of a primitive class capture.
capture_output capture_output_of(uint8_t primitive_class);
// The primitive class of the strips that a geometry stage emits.
uint8_t stream_class_of(geometry_primitive output);

// Prepares the capture of the last link's captured outputs, when it has any. OutOfMemory when the scratch allocator
// has no room for the copy, BadInput when the device lacks one of the programs.
Result capture_programs_init(pipeline_capture& capture, const pipeline_draw_state& state,
                             const pipeline_draw_jobs_params& params);

}  // namespace quor::vulkan
