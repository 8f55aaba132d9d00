#include "gpu/programs/definitions.h"

#include <cstddef>

#include "gpu/descriptors/job.h"

namespace quor::gpu {

void define_job_words(GlslDefinitions& out) {
  out.field("JOB_TYPE", JobHeader::kType)
      .number("JOB_TYPE_EMPTY", JobType::Empty)
      .words("JOB_INVOCATION", offsetof(ComputeJob, invocation))
      .field("GRID_PACKED", Invocation::kPacked)
      .field("GRID_X_SHIFT", Invocation::kGroupsXShift)
      .field("GRID_Y_SHIFT", Invocation::kGroupsYShift)
      .field("GRID_Z_SHIFT", Invocation::kGroupsZShift);
}

}  // namespace quor::gpu
