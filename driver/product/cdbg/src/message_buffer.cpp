/*
 * Appends formatted pieces to fixed storage, counting in `used` what was stored and in `total`
 * what was asked for. Finishing compares the two sides and writes a marker over the tail when text
 * was lost.
 */
#include "cdbg/src/message_buffer.h"

#include <algorithm>
#include <cstring>

#include "cutils/cstr.h"

namespace quor {

void cdbg_message_buffer_init(cdbg_message_buffer& buffer, std::span<char> storage) {
  buffer = {storage, 0, 0};
  if (!storage.empty()) storage[0] = '\0';
}

void cdbg_message_buffer_vformat(cdbg_message_buffer& buffer, const char* format, va_list arguments) {
  // A formatting error is final: later pieces are dropped so that finish still sees the negative
  // total.
  if (buffer.total < 0) return;
  std::span<char> room = buffer.storage.subspan(buffer.used);
  int length = cutils_cstr_vsnprintf(room.data(), room.size(), format, arguments);
  buffer.total = length < 0 ? length : buffer.total + length;
  if (length > 0) buffer.used += std::min<size_t>(length, room.size());
}

void cdbg_message_buffer_format(cdbg_message_buffer& buffer, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  cdbg_message_buffer_vformat(buffer, format, arguments);
  va_end(arguments);
}

size_t cdbg_message_buffer_finish(cdbg_message_buffer& buffer) {
  size_t capacity = buffer.storage.size();
  if (capacity == 0) return buffer.total = 0;
  if (buffer.total >= 0 && static_cast<size_t>(buffer.total) < capacity) return buffer.total;

  std::string_view marker = buffer.total < 0 ? "\n***FORMATTING ERROR***\n" : "\n***MESSAGE TRUNCATED***\n";
  marker = marker.substr(0, capacity - 1);
  // For 512 bytes filled to the end, the 25-character truncation marker starts at 486 and the
  // terminator lands on 511. After a formatting error in a short message it directly follows the
  // text stored so far.
  size_t position = std::min(buffer.used, capacity - 1 - marker.size());
  buffer.used = position + marker.copy(&buffer.storage[position], marker.size());
  buffer.storage[buffer.used] = '\0';
  return buffer.total = buffer.used;
}

}  // namespace quor
