// Bounded strings, and a formatter and number parsers that do not depend on the C library's locale.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cutils/result.h"

namespace quor {

size_t cutils_cstr_strnlen(const char* text, size_t limit);
// -1, 0 or 1.
int cutils_cstr_strncmp(const char* a, const char* b, size_t limit);
const char* cutils_cstr_strchr(const char* text, char character);

// Copies the source with its terminator, but at most `source_limit` bytes. Too small a destination is fatal.
char* cutils_cstr_strncpy(char* destination, size_t destination_size, const char* source, size_t source_limit);
// Appends at most `source_limit` characters and a terminator. Too small a destination is fatal.
char* cutils_cstr_strncat(char* destination, size_t destination_size, const char* source, size_t source_limit);

// Takes the formatter's output. A negative result stops the formatting.
struct cutils_cstr_sink {
  int (*put)(void* context, char character);
  void* context;
};

// The conversions are d, i, u, o, x, X, p, c, s, n and f. The result is the length of the whole output, stored or not,
// or negative for an invalid directive. %f keeps 64 bits of the value, so far digits differ from the C library's.
int cutils_cstr_format(const cutils_cstr_sink& sink, const char* format, va_list arguments);
int cutils_cstr_vsnprintf(char* buffer, size_t size, const char* format, va_list arguments);
[[gnu::format(printf, 3, 4)]] int cutils_cstr_snprintf(char* buffer, size_t size, const char* format, ...);

// A value out of range is clamped and gives Failure. A text without digits gives 0 and Ok, with `*end == text`.
Result cutils_cstr_strtoul(uint32_t& value, const char* text, const char** end, int base);
Result cutils_cstr_strtol(int32_t& value, const char* text, const char** end, int base);
// False for what the C library would read but these parsers refuse. Otherwise moves `text` past its blanks.
bool cutils_cstr_parse_prefix(const char*& text, const char** end, int base);

// Calls `visit` with each piece of `text` between the separators, the empty ones too, and nothing for an empty text. It
// stands for the standard library's split view, which Clang 14 cannot compile with a single-character pattern.
template <typename Visit>
void cutils_cstr_split(std::string_view text, char separator, Visit visit) {
  if (text.empty()) return;
  for (size_t end;; text.remove_prefix(end + 1)) {
    end = text.find(separator);
    visit(text.substr(0, end));
    if (end == text.npos) return;
  }
}

}  // namespace quor
