// The messages of one link. Once growing the text has failed, the log reads as one fixed line until it is cleared.
#pragma once

#include <cstdint>
#include <string_view>

#include "cpom/mem_stream.h"

namespace quor {

struct cctx_context;
struct cmem_heap;

struct gles_program_log {
  gles_program_log() = default;
  gles_program_log(gles_program_log&& other) noexcept;
  gles_program_log& operator=(gles_program_log&& other) noexcept;
  ~gles_program_log();

  // From the heap, terminated; null while the log is empty and after an allocation failure.
  char* text = nullptr;
  // Set after an allocation failure, never together with the text; stays until `gles_program_log_clear`.
  const char* fallback = nullptr;
  cmem_heap* heap = nullptr;  // The device's program heap.
  size_t capacity = 0;        // Of the text's allocation, with the terminator.
  size_t length = 0;          // Of the text, without it.
};

inline constexpr std::string_view kProgramLogOutOfMemory = "F0001 Out of memory while setting error log\n";

// Empties the log, whose text will come from the device's program heap.
void gles_program_log_init(gles_program_log& log, cctx_context& device);
// The length of the text, or of the fallback line, without a terminator.
uint32_t gles_program_log_length(const gles_program_log& log);
// The text, or the fallback line; terminated, so that its data can be printed.
std::string_view gles_program_log_text(const gles_program_log& log);
void gles_program_log_clear(gles_program_log& log);
// Makes room for exactly `count` more bytes, in a new allocation. 0 on success or for a count of 0; 2 when the log is
// in its fallback state or the room cannot be had, which puts it there.
int gles_program_log_reserve(gles_program_log& log, size_t count);
// Appends the bytes when they fit in the room that a reserve left; nothing otherwise.
void gles_program_log_append_raw(gles_program_log& log, std::string_view bytes);
// Appends one line: the prefix, a blank, the message and a newline. An empty prefix still gives the blank.
void gles_program_log_append(gles_program_log& log, std::string_view prefix, std::string_view message);
// As `gles_program_log_append`, with the message cut to 1535 characters.
[[gnu::format(printf, 3, 4)]] void gles_program_log_appendf(gles_program_log& log, const char* prefix,
                                                            const char* format, ...);

// A saved log is an 8-byte count (the text with its terminator, or 0 for an empty log) and that many bytes.
size_t gles_program_log_serialized_size(const gles_program_log& log);
void gles_program_log_save(const gles_program_log& log, gles_mem_writer& writer);
// Reads a saved log. A count of 0 leaves the log as it was. False on a short read or a count without a terminator at
// its end; a short text puts the log in its fallback state.
bool gles_program_log_load(gles_program_log& log, gles_mem_reader& reader);

}  // namespace quor
