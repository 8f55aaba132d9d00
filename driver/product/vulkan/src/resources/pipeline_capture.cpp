/*
 * Prepares once per pipeline what its capturing draws need: the captured link, a GPU copy of its
 * capture table and three job templates. Initialisation may end early with success when nothing is
 * captured. The link pointer is set only after the programs and the GPU copy are there, and
 * captures() tests that pointer, so a skipped or failed preparation reads as a pipeline without
 * capture. With a geometry stage, the two classifiers run in sequence: its output gives a strip
 * class, which gives the captured primitive.
 */
#include "vulkan/src/resources/pipeline_capture.h"

#include <cstring>

#include "cdbg/cdbg.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/src/resources/pipeline_draw_state.h"

namespace quor::vulkan {
namespace {

using enum internal_program;

// A missing job state gives null just as an unbuilt program does, so callers test once for both.
const program_record* capture_program(const pipeline_draw_jobs_params& params, internal_program id) {
  const program_record* program = params.jobs ? params.jobs->internal_programs[to_underlying(id)] : nullptr;
  if (!program)
    CDBG_ERROR(Vk, "the driver's own program %u, which captures, is not built", unsigned(to_underlying(id)));
  return program;
}

}  // namespace

capture_output capture_output_of(uint8_t primitive_class) {
  using namespace primitive_class;
  switch (primitive_class) {
    case kPoints: return capture_output::points;
    case kLines:
    case kLineStrip:
    case kLinesWithAdjacency:
    case kLineStripWithAdjacency: return capture_output::lines;
    default: return capture_output::triangles;
  }
}

// Emitted lines become kLineStrip, for example, which capture_output_of then maps to lines.
uint8_t stream_class_of(geometry_primitive output) {
  using namespace primitive_class;
  switch (output) {
    case geometry_primitive::points: return kPoints;
    case geometry_primitive::lines: return kLineStrip;
    default: return kTriangleStrip;
  }
}

Result capture_programs_init(pipeline_capture& capture, const pipeline_draw_state& state,
                             const pipeline_draw_jobs_params& params) {
  capture = pipeline_capture();
  const program_record& program = *params.program;
  if (program.link_count == 0) return Result::Ok;
  // The test for zero links above keeps this index from wrapping.
  const varying_link& link = program.links[program.link_count - 1];
  if (link.captured == 0) return Result::Ok;
  const program_record* prepare = capture_program(params, XFB_PREPARE_DEFAULT);
  const program_record* fast = capture_program(params, XFB_CAPTURE_FAST_DEFAULT);
  const program_record* slow = capture_program(params, XFB_CAPTURE_SLOW_DEFAULT);
  if (!prepare || !fast || !slow) return Result::BadInput;
  capture.sources = params.scratch->alloc_gpu(sizeof(capture_attribute_table), alignof(capture_attribute_table));
  if (!capture.sources) return Result::OutOfMemory;
  // The GPU address is written through as a CPU pointer, so the allocation must be mapped at the
  // same address for both.
  std::memcpy(reinterpret_cast<void*>(capture.sources), link.capture_sources, sizeof(capture_attribute_table));
  capture.link = &link;
  if (program.entry(program_kind::kGeometry)) {
    capture.geometry_stream = true;
    capture.stream_class = stream_class_of(program.geometry.output);
    capture.layered = program.geometry.layer_count > 1;
    capture.counted = program.entry(program_kind::kGeometryCount) != nullptr;
  }
  // Reads stream_class, so the geometry block must run first.
  capture.output = capture_output_of(capture.geometry_stream ? capture.stream_class : state.topology);
  capture.prepare = program_job_init(*prepare, kCapturePrepareArguments, storage_target::heap);
  capture.fast = program_job_init(*fast, kFastCaptureArguments, storage_target::heap);
  capture.slow = program_job_init(*slow, kSlowCaptureArguments, storage_target::heap);
  // A draw takes one of the two capture jobs; the request holds room for either.
  for (const program_job* job : {&capture.prepare, &capture.fast, &capture.slow})
    program_job_request(*job, capture.request, params.jobs);
  return Result::Ok;
}

}  // namespace quor::vulkan
