// Composes a message in fixed storage, and says so in the text when it did not fit or was malformed.
#pragma once

#include <cstdarg>
#include <span>
#include <string_view>

namespace quor {

struct cdbg_message_buffer {
  std::span<char> storage;
  size_t used;
  int total;  // All that was asked for, stored or not. Negative after a formatting error.
};

void cdbg_message_buffer_init(cdbg_message_buffer& buffer, std::span<char> storage);
void cdbg_message_buffer_vformat(cdbg_message_buffer& buffer, const char* format, va_list arguments);
[[gnu::format(printf, 2, 3)]] void cdbg_message_buffer_format(cdbg_message_buffer& buffer, const char* format, ...);
// Adds the marker, if one is due, and gives the length of the text.
size_t cdbg_message_buffer_finish(cdbg_message_buffer& buffer);

}  // namespace quor
