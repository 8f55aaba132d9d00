/*
 * Moves the raw bytes of a container in and out of a stream that either has a buffer or hands its
 * output to a callback. An init function comes first and keeps only the context from the old
 * stream, so the context must be set before it. The typed writes all go through
 * cmpbe_qbs2_write_bytes(), which reserves room and then advances the position. The reads take
 * bytes from the borrowed input and check what remains first.
 */
#include "qbs2/stream.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cutils/bits.h"

namespace quor {
namespace {

static_assert(std::endian::native == std::endian::little, "containers are little-endian and copied as they lie");

constexpr u32 kFirstCapacity = 256;
constexpr u32 kGrowthFactor = 4;
constexpr size_t kMessageCapacity = 160;

// The default sink; the position is unused, since the destination already includes it.
void copy_into_buffer(void*, void* destination, const void* source, size_t count, u32) {
  std::memcpy(destination, source, count);
}

// The caller must have checked that four bytes remain.
u32 take_word(cmpbe_qbs2_stream& stream) {
  u32 word = load_unaligned<u32>(stream.data + stream.position);
  stream.position += sizeof word;
  return word;
}

}  // namespace

// Returns the code it was given, so a caller can report and return in one statement. The message
// lives on the stack and is cut to 159 characters, so the handler must copy what it wants to keep.
Result cmpbe_qbs2_stream::fail(Result code, const char* format, ...) const {
  if (!error) return code;
  char message[kMessageCapacity];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  error(*this, code, message);
  return code;
}

void cmpbe_qbs2_reader_init(cmpbe_qbs2_stream& stream, cmpbe_qbs2_stream::Alloc alloc, cmpbe_qbs2_stream::Free free,
                            cmpbe_qbs2_stream::Error error, const void* data, u32 length) {
  stream = {.alloc = alloc,
            .free = free,
            .error = error,
            .context = stream.context,
            .data = static_cast<u8*>(const_cast<void*>(data)),
            .capacity = length,
            .size = length};
}

Result cmpbe_qbs2_writer_init(cmpbe_qbs2_stream& stream, cmpbe_qbs2_stream::Alloc alloc, cmpbe_qbs2_stream::Free free,
                              cmpbe_qbs2_stream::Error error) {
  stream = {.write = copy_into_buffer, .alloc = alloc, .free = free, .error = error, .context = stream.context};
  stream.data = static_cast<u8*>(alloc(stream.context, kFirstCapacity));
  if (!stream.data) return Result::OutOfMemory;
  stream.capacity = kFirstCapacity;
  return Result::Ok;
}

Result cmpbe_qbs2_callback_writer_init(cmpbe_qbs2_stream& stream, cmpbe_qbs2_stream::Write sink,
                                       cmpbe_qbs2_stream::Error error) {
  stream = {.write = sink, .error = error, .context = stream.context};
  return Result::Ok;
}

void cmpbe_qbs2_callback_writer_flush(cmpbe_qbs2_stream& stream) {
  if (stream.capacity && stream.free) stream.free(stream.context, stream.data);
}

// A stream without an allocator has no buffer to grow, so this succeeds at once. Otherwise the
// capacity is multiplied by 4 until it suffices: 256 bytes with 1100 needed become 1024, then
// 4096. Pointers into the old buffer are invalid afterwards.
Result cmpbe_qbs2_reserve(cmpbe_qbs2_stream& stream, size_t count) {
  size_t needed = stream.position + count;
  if (!stream.alloc || needed <= stream.capacity) return Result::Ok;
  size_t capacity = std::max(stream.capacity, kFirstCapacity);
  while (capacity < needed) capacity *= kGrowthFactor;

  // A capacity beyond 32 bits is treated like a failed allocation, and the old buffer stays in
  // place.
  void* buffer = capacity <= UINT32_MAX ? stream.alloc(stream.context, capacity) : nullptr;
  if (!buffer) return stream.fail(Result::OutOfMemory, "Could not expand memory buffer");
  std::copy_n(stream.data, stream.capacity, static_cast<u8*>(buffer));
  if (stream.free) stream.free(stream.context, stream.data);
  stream.data = static_cast<u8*>(buffer);
  stream.capacity = capacity;
  return Result::Ok;
}

Result cmpbe_qbs2_write_bytes(cmpbe_qbs2_stream& stream, const void* bytes, size_t count) {
  if (count == 0) return Result::Ok;
  TRY(cmpbe_qbs2_reserve(stream, count));
  // A sink without a buffer gets a null destination and goes by the position.
  stream.write(stream.context, stream.data ? stream.data + stream.position : nullptr, bytes, count, stream.position);
  stream.position += count;
  stream.size = stream.position;
  return Result::Ok;
}

Result cmpbe_qbs2_write_u32(cmpbe_qbs2_stream& stream, u32 value) {
  return cmpbe_qbs2_write_bytes(stream, &value, sizeof value);
}

Result cmpbe_qbs2_write_u16(cmpbe_qbs2_stream& stream, u16 value) {
  return cmpbe_qbs2_write_bytes(stream, &value, sizeof value);
}

Result cmpbe_qbs2_write_u8(cmpbe_qbs2_stream& stream, u8 value) {
  return cmpbe_qbs2_write_bytes(stream, &value, sizeof value);
}

// An exhausted stream is no error: it gives Ok with tag and size 0.
Result cmpbe_qbs2_read_header(cmpbe_qbs2_stream& stream, u32& tag, u32& size) {
  tag = 0;
  size = 0;
  if (stream.remaining() == 0) return Result::Ok;
  if (stream.remaining() < sizeof tag) return stream.fail(Result::BadInput, "Stream truncated");
  tag = take_word(stream);
  if (stream.remaining() < sizeof size) return Result::BadInput;
  size = take_word(stream);
  return Result::Ok;
}

// Copies `count` bytes into a new block, which may be larger but not smaller. The bytes beyond
// them are not set.
Result cmpbe_qbs2_read_blob(cmpbe_qbs2_stream& stream, size_t allocation_size, size_t count, u8*& blob) {
  blob = nullptr;
  if (allocation_size == 0 || count == 0) return Result::Ok;
  // The count comes from the input, so it must be believable before memory is asked for.
  if (count > stream.remaining()) return stream.fail(Result::BadInput, "Could not read entire binary chunk");
  blob = static_cast<u8*>(stream.alloc(stream.context, allocation_size));
  if (!blob) return stream.fail(Result::OutOfMemory, "Could not allocate memory for binary");
  std::memcpy(blob, stream.data + stream.position, count);
  stream.position += count;
  return Result::Ok;
}

Result cmpbe_qbs2_read_string(cmpbe_qbs2_stream& stream, cmpbe_chunk_STRI& string, u32 count) {
  u8* text;
  TRY(cmpbe_qbs2_read_blob(stream, count, count, text));
  // A count of zero leaves `text` null, so it must be tested before the last byte is looked at.
  if (count == 0 || text[count - 1] != '\0') {
    return stream.fail(Result::BadInput, "Data for binary 'stri' was not null-terminated");
  }
  string = cmpbe_chunk_STRI::of(reinterpret_cast<const char*>(text));
  return Result::Ok;
}

}  // namespace quor
