// The messages of one link.
#pragma once

#include <string>

namespace quor {

struct gles_program_log {
  std::string text;
};

// Appends one line: the code, a blank and the message.
[[gnu::format(printf, 3, 4)]] void gles_program_log_appendf(gles_program_log& log, const char* code, const char* format,
                                                            ...);

}  // namespace quor
