#include "cpom/program_log.h"

#include <cstdarg>
#include <cstdio>
#include <new>

namespace quor {
namespace {

constexpr char kBlank[] = " ";
constexpr char kNewline[] = "\n";

void fall_back(gles_program_log& log) {
  log.text = std::string();
  log.capacity = 0;
  log.fallback = kProgramLogOutOfMemory.data();
}

// Room for a piece and the terminator that the text keeps after it.
bool fits(const gles_program_log& log, size_t count) { return log.text.size() + count < log.capacity; }

}  // namespace

uint32_t gles_program_log_length(const gles_program_log& log) {
  return static_cast<uint32_t>(std::min<size_t>(gles_program_log_text(log).size(), UINT32_MAX));
}

std::string_view gles_program_log_text(const gles_program_log& log) {
  return log.fallback ? std::string_view(log.fallback) : std::string_view(log.text);
}

void gles_program_log_clear(gles_program_log& log) {
  log.fallback = nullptr;
  log.text = std::string();
  log.capacity = 0;
}

int gles_program_log_reserve(gles_program_log& log, size_t count) {
  constexpr int kReserveFailed = 2;
  if (count == 0) return 0;
  if (log.fallback) return kReserveFailed;
  bool fits = count < log.text.max_size() - log.text.size();
  try {
    if (fits) log.text.reserve(log.text.size() + count);
  } catch (const std::bad_alloc&) {
    fits = false;
  }
  if (!fits) {
    fall_back(log);
    return kReserveFailed;
  }
  log.capacity = log.text.size() + count + 1;
  return 0;
}

void gles_program_log_append_raw(gles_program_log& log, std::string_view bytes) {
  if (!log.fallback && fits(log, bytes.size())) log.text.append(bytes);
}

void gles_program_log_append(gles_program_log& log, std::string_view prefix, std::string_view message) {
  if (log.fallback) return;
  if (gles_program_log_reserve(log, prefix.size() + message.size() + 2) != 0) return;
  for (std::string_view piece : {prefix, std::string_view(kBlank), message, std::string_view(kNewline)})
    gles_program_log_append_raw(log, piece);
}

void gles_program_log_appendf(gles_program_log& log, const char* prefix, const char* format, ...) {
  constexpr size_t kMessageCapacity = 1536;
  char message[kMessageCapacity];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  gles_program_log_append(log, prefix, message);
}

size_t gles_program_log_serialized_size(const gles_program_log& log) {
  return sizeof(uint64_t) + (log.text.empty() ? 0 : log.text.size() + 1);
}

void gles_program_log_save(const gles_program_log& log, gles_mem_writer& writer) {
  writer.write<uint64_t>(log.text.empty() ? 0 : log.text.size() + 1);
  if (log.text.empty()) return;
  gles_mem_writer_write(writer, bytes_of(log.text));
  writer.write<uint8_t>(0);
}

bool gles_program_log_load(gles_program_log& log, gles_mem_reader& reader) {
  uint64_t count = reader.read<uint64_t>();
  if (reader.failed()) return false;
  if (count == 0) return true;
  std::span<const uint8_t> bytes = gles_mem_reader_read(reader, count);
  if (reader.failed()) {
    fall_back(log);
    return false;
  }
  if (bytes.back() != 0) return false;
  log.fallback = nullptr;
  log.text = text_of(bytes.first(count - 1));
  log.capacity = count;
  return true;
}

}  // namespace quor
