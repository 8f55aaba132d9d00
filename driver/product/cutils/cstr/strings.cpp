#include <algorithm>
#include <cstring>

#include "cutils/cstr.h"
#include "cutils/fatal.h"

namespace quor {

size_t cutils_cstr_strnlen(const char* text, size_t limit) { return strnlen(text, limit); }

int cutils_cstr_strncmp(const char* a, const char* b, size_t limit) {
  return std::clamp(std::strncmp(a, b, limit), -1, 1);
}

const char* cutils_cstr_strchr(const char* text, char character) { return std::strchr(text, character); }

char* cutils_cstr_strncpy(char* destination, size_t destination_size, const char* source, size_t source_limit) {
  size_t length = strnlen(source, source_limit);
  size_t bytes = std::min(length + 1, source_limit);
  if (bytes > destination_size) {
    constexpr size_t kMessageSize = 256;
    char message[kMessageSize];
    cutils_cstr_snprintf(message, sizeof message, "The destination buffer is not big enough to copy \"%.*s\"",
                         static_cast<int>(std::min(length, sizeof message)), source);
    cutils_fatal(__func__, message);
  }
  return static_cast<char*>(std::memcpy(destination, source, bytes));
}

char* cutils_cstr_strncat(char* destination, size_t destination_size, const char* source, size_t source_limit) {
  if (destination_size == 0) cutils_fatal(__func__, "destination buffer size can't be zero.");
  if (!destination) cutils_fatal(__func__, "destination can't be NULL.");
  size_t used = strnlen(destination, destination_size);
  if (used == destination_size)
    cutils_fatal(__func__, "The destination buffer does not have terminating nul-character.");
  size_t added = strnlen(source, source_limit);
  if (added >= destination_size - used) cutils_fatal(__func__, "The destination buffer is not big enough.");
  std::memcpy(destination + used, source, added);
  destination[used + added] = '\0';
  return destination;
}

}  // namespace quor
