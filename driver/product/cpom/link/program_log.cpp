/*
 * Keeps a program's log as one zero-terminated heap string, and saves and loads it. An append
 * first reserves room for its whole line, then copies the pieces in. When reserving fails, a
 * constant message takes the place of the text, and further appends do nothing until the log is
 * cleared. The log must be initialised with a device before it can take text, since its heap comes
 * from there.
 */
#include "cpom/program_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cpom/device.h"

namespace quor {
namespace {

constexpr char kBlank[] = " ";
constexpr char kNewline[] = "\n";

void free_text(gles_program_log& log) {
  if (log.text) cmem_heap_free(log.text);
  log.text = nullptr;
  log.capacity = log.length = 0;
}

// The constant is not owned by the log, so it is never freed; the text gathered so far is given
// up.
void fall_back(gles_program_log& log) {
  free_text(log);
  log.fallback = kProgramLogOutOfMemory.data();
}

// A log without a heap gets null, which the callers handle like exhausted memory.
char* allocate_text(const gles_program_log& log, size_t size) {
  return log.heap ? static_cast<char*>(cmem_heap_alloc(*log.heap, size)) : nullptr;
}

// Room for a piece and the terminator that the text keeps after it.
bool fits(const gles_program_log& log, size_t count) { return log.text && log.length + count < log.capacity; }

}  // namespace

// The heap is copied rather than taken, so the log moved from is empty but can still grow.
gles_program_log::gles_program_log(gles_program_log&& other) noexcept
    : text(std::exchange(other.text, nullptr)),
      fallback(std::exchange(other.fallback, nullptr)),
      heap(other.heap),
      capacity(std::exchange(other.capacity, 0)),
      length(std::exchange(other.length, 0)) {}

gles_program_log& gles_program_log::operator=(gles_program_log&& other) noexcept {
  if (this == &other) return *this;
  // Without the test for self-assignment above, this would free the very text that is about to be
  // taken.
  gles_program_log_clear(*this);
  text = std::exchange(other.text, nullptr);
  fallback = std::exchange(other.fallback, nullptr);
  heap = other.heap;
  capacity = std::exchange(other.capacity, 0);
  length = std::exchange(other.length, 0);
  return *this;
}

gles_program_log::~gles_program_log() { gles_program_log_clear(*this); }

void gles_program_log_init(gles_program_log& log, cctx_context& device) {
  gles_program_log_clear(log);
  log.heap = &device.cpom->heap;
}

uint32_t gles_program_log_length(const gles_program_log& log) {
  return static_cast<uint32_t>(std::min<size_t>(gles_program_log_text(log).size(), UINT32_MAX));
}

std::string_view gles_program_log_text(const gles_program_log& log) {
  if (log.fallback) return log.fallback;
  return log.text ? std::string_view(log.text, log.length) : std::string_view("");
}

void gles_program_log_clear(gles_program_log& log) {
  log.fallback = nullptr;
  free_text(log);
}

// Reallocates on each call to exactly what is asked: 5 characters held and 7 requested give a
// capacity of 13, with the terminator.
int gles_program_log_reserve(gles_program_log& log, size_t count) {
  constexpr int kReserveFailed = 2;
  if (count == 0) return 0;
  if (log.fallback) return kReserveFailed;
  const size_t length = log.text ? log.length : 0;
  // The comparison keeps length + count + 1 from wrapping round to a small allocation.
  char* grown = count < SIZE_MAX - length ? allocate_text(log, length + count + 1) : nullptr;
  if (!grown) {
    fall_back(log);
    return kReserveFailed;
  }
  if (length) std::memcpy(grown, log.text, length);
  grown[length] = '\0';
  // Only after the copy, and before the fields are set, because this also zeroes the length and
  // capacity.
  free_text(log);
  log.text = grown;
  log.length = length;
  log.capacity = length + count + 1;
  return 0;
}

void gles_program_log_append_raw(gles_program_log& log, std::string_view bytes) {
  if (log.fallback || !fits(log, bytes.size())) return;
  std::memcpy(log.text + log.length, bytes.data(), bytes.size());
  log.length += bytes.size();
  log.text[log.length] = '\0';
}

void gles_program_log_append(gles_program_log& log, std::string_view prefix, std::string_view message) {
  if (log.fallback) return;
  // The 2 stand for the blank and the newline. In an empty log, "ab" and "cde" reserve 7, so the
  // capacity is 8 and the line fills it up to the terminator. Neither view may point into this
  // log's text, which reserving frees.
  if (gles_program_log_reserve(log, prefix.size() + message.size() + 2) != 0) return;
  for (std::string_view piece : {prefix, std::string_view(kBlank), message, std::string_view(kNewline)})
    gles_program_log_append_raw(log, piece);
}

void gles_program_log_appendf(gles_program_log& log, const char* prefix, const char* format, ...) {
  constexpr size_t kMessageCapacity = 1536;
  char message[kMessageCapacity];
  va_list arguments;
  va_start(arguments, format);
  // A longer message is cut to 1535 characters and its terminator.
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  gles_program_log_append(log, prefix, message);
}

size_t gles_program_log_serialized_size(const gles_program_log& log) {
  // Has to agree with what saving writes: 8 bytes without text, 12 for a text of 3 characters. A
  // fallback message is not stored.
  return sizeof(uint64_t) + (log.text ? log.length + 1 : 0);
}

void gles_program_log_save(const gles_program_log& log, gles_mem_writer& writer) {
  writer.write<uint64_t>(log.text ? log.length + 1 : 0);
  if (log.text) gles_mem_writer_write(writer, {reinterpret_cast<const uint8_t*>(log.text), log.length + 1});
}

bool gles_program_log_load(gles_program_log& log, gles_mem_reader& reader) {
  uint64_t count = reader.read<uint64_t>();
  if (reader.failed()) return false;
  if (count == 0) return true;
  // A count beyond what the entry holds is a short read, told before anything is allocated for it.
  if (count > reader.remaining()) {
    fall_back(log);
    return false;
  }
  char* loaded = allocate_text(log, count);
  if (!loaded) return false;
  std::span<const uint8_t> bytes = gles_mem_reader_read(reader, count);
  // The text must end in its terminator, as the length is taken to be count - 1. The log keeps its
  // old content until this has passed.
  if (bytes.back() != 0) {
    cmem_heap_free(loaded);
    return false;
  }
  std::memcpy(loaded, bytes.data(), count);
  gles_program_log_clear(log);
  log.text = loaded;
  log.capacity = count;
  log.length = count - 1;
  return true;
}

}  // namespace quor
