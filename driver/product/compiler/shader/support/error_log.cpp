// The diagnostic log of one shader: lines of the form "string:line: code: message".
#include "compiler/shader/support/error_log.h"

#include <algorithm>
#include <cstdio>

#include "compiler/shader/support/list.h"
#include "cutils/build_info.h"

namespace quor {
namespace {

using Cursor = essl_error_context::Cursor;
using LineRecord = essl_error_context::LineRecord;

// Must not be 0, because append_formatted grows the buffer by doubling.
constexpr size_t kInitialCapacity = 128;
constexpr char kOutOfMemoryLine[] = "0:1: F0001: Out of memory.\n";

// Generated from the same list as ErrorCode, so that a code's value is its index here.
constexpr const char* kCodeNames[] = {
#define QUOR_ERROR_CODE(name, text) text,
#include "compiler/shader/support/error_codes.def"
#undef QUOR_ERROR_CODE
};

// Needs `capacity` to be at least `count`; elements past `count` stay zero. Null when the arena
// has no memory.
template <typename T>
T* copy_to_arena(essl_mempool& arena, const T* from, size_t count, size_t capacity) {
  auto* copy = static_cast<T*>(_essl_mempool_alloc(arena, capacity * sizeof(T)));
  if (copy) std::copy_n(from, count, copy);
  return copy;
}

bool append_formatted(essl_error_context& log, const char* format, va_list arguments) {
  for (;;) {
    // Formatting uses up the argument list, and a second try after growing needs it afresh.
    va_list copy;
    va_copy(copy, arguments);
    int length = std::vsnprintf(log.text + log.used, log.capacity - log.used, format, copy);
    va_end(copy);
    // The length leaves out the terminator, hence the strict comparison: with 120 of 128 bytes
    // used, a text of 8 does not fit and the buffer grows to 256.
    if (length >= 0 && log.used + length < log.capacity) {
      log.used += length;
      return true;
    }
    // Only the first `used` bytes are copied, so whatever a failed try wrote is dropped and
    // formatted again.
    char* larger = copy_to_arena(*log.arena, log.text, log.used, log.capacity * 2);
    if (!larger) return false;
    log.text = larger;
    log.capacity *= 2;
  }
}

[[gnu::format(printf, 2, 3)]] bool append(essl_error_context& log, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  bool written = append_formatted(log, format, arguments);
  va_end(arguments);
  return written;
}

bool append_support_paragraph(essl_error_context& log) {
  return append(log,
                "            Please contact %s with the shader causing\n"
                "            the problem, along with this error message.\n",
                kSupportAddress);
}

bool write_message(essl_error_context& log, ErrorCode code, bool label_as_warning, int32_t offset, const char* format,
                   va_list arguments) {
  // Once a message has been lost, later ones are refused too, even if they would fit, so the log
  // has no gap in the middle.
  if (log.out_of_memory) return false;
  SourceLocation location = _essl_error_find_location(&log, offset);
  size_t start = log.used;
  bool written = append(log, "%d:%d: %s: ", location.string, location.line, _essl_error_code_name(code)) &&
                 (!label_as_warning || append(log, "%s: ", _essl_error_code_name(ErrorCode::Warning))) &&
                 append_formatted(log, format, arguments) &&
                 (code != ErrorCode::InternalError || append_support_paragraph(log));
  if (!written) {
    // Takes back the parts already appended, so that the log ends with a whole message.
    log.used = start;
    log.out_of_memory = true;
  }
  return written;
}

// #line may set any number, so counting on from it must not overflow.
int32_t wrapping_add(int32_t value, int32_t step) { return static_cast<uint32_t>(value) + step; }

// Moves on to the string that holds the cursor's character. False if the sources end first.
bool enter_string(const essl_error_context& log, Cursor& cursor) {
  // A loop, as empty strings are passed over, and a negative length counts as empty. With lengths
  // 3, 0 and 4, offset 3 leads from string 0 straight to string 2.
  while (cursor.offset >= cursor.string_start + std::max(log.lengths[cursor.string_index], 0)) {
    if (cursor.string_index + 1 == log.string_count) return false;
    ++cursor.string_index;
    cursor.string_start = cursor.offset;
    // Counts on from the current number, which a line record may have set, and not from
    // `string_index`.
    cursor.location = {wrapping_add(cursor.location.string, 1), 1};
    cursor.after_break = false;
  }
  return true;
}

// Runs after enter_string and before the character at the cursor is passed, so a record at the
// start of a string overrides the numbering given there. Of several records at one offset the last
// wins. Relies on the list being in offset order.
void apply_line_records(const essl_error_context& log, Cursor& cursor) {
  const LineRecord* record = cursor.last_applied ? cursor.last_applied->next : log.line_records;
  for (; record && record->offset <= cursor.offset; record = record->next) {
    cursor.location = record->location;
    cursor.last_applied = record;
  }
}

void pass_character(Cursor& cursor, char character) {
  ++cursor.offset;
  bool is_break = character == '\n' || character == '\r';
  // Two different break characters in a row make one line break, two equal ones make two. In
  // "\r\n" the '\r' raises the line and the '\n' changes nothing; in "\n\n" both raise it.
  bool completes_pair = is_break && cursor.open_break && character != cursor.open_break;
  cursor.open_break = is_break && !completes_pair ? character : 0;
  if (completes_pair) return;
  cursor.after_break = is_break;
  cursor.location.line = wrapping_add(cursor.location.line, is_break);
}

}  // namespace

int _essl_error_init(essl_error_context* log, essl_mempool* arena, const char* sources, const int32_t* lengths,
                     uint32_t count) {
  *log = {.arena = arena, .capacity = kInitialCapacity, .string_count = count};
  // Negative lengths add nothing, in step with enter_string, so offsets into the copied sources
  // agree with the string bounds.
  for (uint32_t index = 0; index < count; ++index) log->total_length += std::max(lengths[index], 0);
  log->text = static_cast<char*>(_essl_mempool_alloc(*arena, log->capacity));
  if (sources) log->sources = copy_to_arena(*arena, sources, log->total_length, log->total_length);
  if (lengths) log->lengths = copy_to_arena(*arena, lengths, count, count);
  // A log that failed to start can still count errors and be copied out: it then yields just the
  // out-of-memory line.
  log->out_of_memory = !log->text || (sources && !log->sources) || (lengths && !log->lengths);
  return !log->out_of_memory;
}

bool _essl_verror(essl_error_context* log, ErrorCode code, int32_t offset, const char* format, va_list arguments) {
  if (!log) return true;
  // Counted before writing, so the error count holds even when the message is dropped.
  ++(code == ErrorCode::InternalError ? log->internal_errors : log->errors);
  return write_message(*log, code, false, offset, format, arguments);
}

bool _essl_vwarning(essl_error_context* log, ErrorCode code, int32_t offset, const char* format, va_list arguments) {
  ++log->warnings;
  // The code Warning already prints the warning name, so it does not get the label a second time.
  return write_message(*log, code, code != ErrorCode::Warning, offset, format, arguments);
}

bool _essl_error(essl_error_context* log, ErrorCode code, int32_t offset, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  bool written = _essl_verror(log, code, offset, format, arguments);
  va_end(arguments);
  return written;
}

bool _essl_warning(essl_error_context* log, ErrorCode code, int32_t offset, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  bool written = _essl_vwarning(log, code, offset, format, arguments);
  va_end(arguments);
  return written;
}

size_t _essl_error_get_log_size(const essl_error_context* log) {
  // The size of the out-of-memory line includes its terminator; without that line, the 1 stands
  // for the terminator.
  return log->used + (log->out_of_memory ? sizeof kOutOfMemoryLine : 1);
}

size_t _essl_error_copy_log(const essl_error_context* log, char* destination, size_t size) {
  if (size == 0) return 0;
  size_t copied = std::min(log->used, size - 1);
  std::copy_n(log->text, copied, destination);
  // At least one byte is left here, so the text is terminated even when cut short: 10 bytes of log
  // into a buffer of 5 give 4 and a NUL.
  std::snprintf(destination + copied, size - copied, "%s", log->out_of_memory ? kOutOfMemoryLine : "");
  return copied;
}

SourceLocation _essl_error_find_location(essl_error_context* log, int32_t offset) {
  Cursor& cursor = log->cursor;
  // The cursor only moves forward, so an earlier offset means walking again from the start, line
  // records included.
  if (offset < cursor.offset) cursor = {};
  bool has_sources = log->sources && log->lengths && log->string_count > 0;
  while (has_sources && cursor.offset < offset && enter_string(*log, cursor)) {
    apply_line_records(*log, cursor);
    pass_character(cursor, log->sources[cursor.offset]);
  }
  return {std::max(cursor.location.string, 0), wrapping_add(cursor.location.line, -cursor.after_break)};
}

bool _essl_error_add_line_directive(essl_error_context* log, int32_t offset, std::optional<int32_t> string,
                                    std::optional<int32_t> line) {
  // Supplies whichever number the directive leaves out. It also puts the cursor no further than
  // `offset`, going back if needed, so the new record still lies ahead and the next search applies
  // it.
  SourceLocation location = _essl_error_find_location(log, offset);
  auto* record = _essl_list_new<LineRecord>(*log->arena);
  if (!record) return false;
  *record = {nullptr, offset, {string.value_or(location.string), line.value_or(location.line)}};
  (log->last_line_record ? log->last_line_record->next : log->line_records) = record;
  // The tail makes appending constant in time, and callers' rising offsets keep the list sorted
  // for apply_line_records.
  log->last_line_record = record;
  return true;
}

const char* _essl_error_code_name(ErrorCode code) {
  auto index = static_cast<size_t>(code);
  return index < std::size(kCodeNames) ? kCodeNames[index] : "<unknown>";
}

}  // namespace quor
