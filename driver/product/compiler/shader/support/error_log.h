// The diagnostic log of one shader: lines of the form "string:line: code: message".
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "compiler/shader/support/mempool.h"

namespace quor {

// Each diagnostic is named after the code that it prints, which is what users see and look up: P for the preprocessor,
// L for syntax and limits, S for semantics, F for failures of the compiler.
enum class ErrorCode : uint8_t {
#define QUOR_ERROR_CODE(name, text) name,
#include "compiler/shader/support/error_codes.def"
#undef QUOR_ERROR_CODE
};

struct SourceLocation {
  int32_t string;
  int32_t line;
};

// All its memory comes from the arena. When that runs out the log drops messages but goes on counting them.
struct essl_error_context {
  struct LineRecord {
    LineRecord* next;
    int32_t offset;
    SourceLocation location;
  };

  // Where the last search for a location ended. Diagnostics mostly come in source order, so the next goes on from here.
  struct Cursor {
    int32_t offset = 0;
    uint32_t string_index = 0;
    int32_t string_start = 0;
    SourceLocation location = {0, 1};
    char open_break = 0;  // The line-break character just passed, if it may be the first of a pair.
    bool after_break = false;
    const LineRecord* last_applied = nullptr;
  };

  essl_mempool* arena = nullptr;
  char* text = nullptr;
  size_t used = 0;
  size_t capacity = 0;
  uint32_t internal_errors = 0;
  uint32_t errors = 0;
  uint32_t warnings = 0;
  bool out_of_memory = false;
  LineRecord* line_records = nullptr;
  LineRecord* last_line_record = nullptr;
  char* sources = nullptr;
  uint32_t total_length = 0;
  int32_t* lengths = nullptr;
  uint32_t string_count = 0;
  Cursor cursor;
};

// Starts an empty log, with a copy of `sources`: `count` strings, one after the other, of the given lengths. Both may
// be null. Returns 1, or 0 when out of memory.
extern "C" int _essl_error_init(essl_error_context* log, essl_mempool* arena, const char* sources,
                                const int32_t* lengths, uint32_t count);

// Count and append a message about the character before `offset`; the format brings its own line feed. False when the
// log is out of memory. An error may be reported to no log.
[[gnu::format(printf, 4, 5)]] bool _essl_error(essl_error_context* log, ErrorCode code, int32_t offset,
                                               const char* format, ...);
[[gnu::format(printf, 4, 5)]] bool _essl_warning(essl_error_context* log, ErrorCode code, int32_t offset,
                                                 const char* format, ...);
bool _essl_verror(essl_error_context* log, ErrorCode code, int32_t offset, const char* format, va_list arguments);
bool _essl_vwarning(essl_error_context* log, ErrorCode code, int32_t offset, const char* format, va_list arguments);

inline void _essl_error_out_of_memory(essl_error_context* log) { log->out_of_memory = true; }

// At least 1 when the log is out of memory.
inline uint32_t _essl_error_get_error_count(const essl_error_context* log) {
  return log->errors + log->internal_errors + log->out_of_memory;
}
inline uint32_t _essl_error_get_warning_count(const essl_error_context* log) { return log->warnings; }

// The size of the buffer that takes the whole text and its terminator.
size_t _essl_error_get_log_size(const essl_error_context* log);

// Copies as much as fits, with a terminator. Returns the bytes copied, not counting the out-of-memory line.
size_t _essl_error_copy_log(const essl_error_context* log, char* destination, size_t size);

// The location of the character before `offset`.
SourceLocation _essl_error_find_location(essl_error_context* log, int32_t offset);

// Renumbers the source from `offset` on, as #line does. Offsets must not decrease from call to call.
[[nodiscard]] bool _essl_error_add_line_directive(essl_error_context* log, int32_t offset,
                                                  std::optional<int32_t> string, std::optional<int32_t> line);

const char* _essl_error_code_name(ErrorCode code);

}  // namespace quor
