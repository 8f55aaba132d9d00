#include "cpom/program_log.h"

#include <cstdarg>
#include <cstdio>

namespace quor {

void gles_program_log_appendf(gles_program_log& log, const char* code, const char* format, ...) {
  constexpr size_t kMessageCapacity = 1536;
  char message[kMessageCapacity];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  log.text.append(code).append(" ").append(message).append("\n");
}

}  // namespace quor
