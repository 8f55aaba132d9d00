#pragma once

#include <string>

#include "gpu/kernel/job_atom.h"

namespace quor::sim {

// Ends the running job. Anything in the simulated GPU may throw it; the job manager reports it as the atom's event.
struct GpuFault {
  gpu::EventCode code;
  std::string message;
};

// Throws a GpuFault with a printf-style message, which should name the field or the address at fault.
[[noreturn, gnu::format(printf, 2, 3)]] void raise_fault(gpu::EventCode code, const char* format, ...);

}  // namespace quor::sim
