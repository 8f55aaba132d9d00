/*
 * Formats a printf-style message into a fixed buffer, cutting it at 1023 characters, and throws it
 * as a GpuFault.
 */
#include "simulator/memory/fault.h"

#include <cstdarg>
#include <cstdio>

namespace quor::sim {

void raise_fault(gpu::EventCode code, const char* format, ...) {
  char message[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  throw GpuFault{code, message};
}

}  // namespace quor::sim
