#pragma once

#include <cstddef>

#include "cutils/result.h"
#include "qbs2/chunks.h"

namespace quor {

// What every QBS2 operation works on: bytes to read, a growing buffer, or a sink of the caller's. It also carries the
// caller's memory and error functions; the container code keeps no memory from anywhere else, and only the writer holds
// the bytes of a large container in memory of its own while it writes. The caller sets `context` and then calls one of
// the three initialisers. One thread uses a stream at a time.
//
// Operations report Result::OutOfMemory, or Result::BadInput for malformed input and for a tree that cannot be written.
struct cmpbe_qbs2_stream {
  using Write = void (*)(void* context, void* destination, const void* source, size_t count, u32 position);
  using Alloc = void* (*)(void* context, size_t size);
  using Free = void (*)(void* context, void* pointer);
  // `stream` may be a bounded copy of the caller's: use its `context`, never its identity.
  using Error = void (*)(const cmpbe_qbs2_stream& stream, Result code, const char* message);

  Write write = nullptr;
  Alloc alloc = nullptr;
  Free free = nullptr;    // Optional.
  Error error = nullptr;  // Optional.
  void* context = nullptr;
  u8* data = nullptr;
  u32 capacity = 0;
  u32 size = 0;
  u32 position = 0;

  u32 remaining() const { return size - position; }
  // Hands the formatted message to `error` and returns `code`.
  [[gnu::format(printf, 3, 4)]] Result fail(Result code, const char* format, ...) const;
};

void cmpbe_qbs2_reader_init(cmpbe_qbs2_stream& stream, cmpbe_qbs2_stream::Alloc alloc, cmpbe_qbs2_stream::Free free,
                            cmpbe_qbs2_stream::Error error, const void* data, u32 length);
// The stream owns its buffer until the caller takes `data` and `size`, or flushes it.
Result cmpbe_qbs2_writer_init(cmpbe_qbs2_stream& stream, cmpbe_qbs2_stream::Alloc alloc, cmpbe_qbs2_stream::Free free,
                              cmpbe_qbs2_stream::Error error);
// The sink appends `count` bytes from `source` to whatever it writes to; `destination` has no meaning.
Result cmpbe_qbs2_callback_writer_init(cmpbe_qbs2_stream& stream, cmpbe_qbs2_stream::Write sink,
                                       cmpbe_qbs2_stream::Error error);
// Releases the stream's buffer, if it has one.
void cmpbe_qbs2_callback_writer_flush(cmpbe_qbs2_stream& stream);

// Makes room for `count` more bytes in a buffer stream. A failure leaves the stream as it was.
Result cmpbe_qbs2_reserve(cmpbe_qbs2_stream& stream, size_t count);
Result cmpbe_qbs2_write_bytes(cmpbe_qbs2_stream& stream, const void* bytes, size_t count);
Result cmpbe_qbs2_write_u32(cmpbe_qbs2_stream& stream, u32 value);
Result cmpbe_qbs2_write_u16(cmpbe_qbs2_stream& stream, u16 value);
Result cmpbe_qbs2_write_u8(cmpbe_qbs2_stream& stream, u8 value);

// Gives tag 0 and size 0 when nothing is left.
Result cmpbe_qbs2_read_header(cmpbe_qbs2_stream& stream, u32& tag, u32& size);
// Copies `count` bytes into a new block of `allocation_size` bytes; null when either is 0.
Result cmpbe_qbs2_read_blob(cmpbe_qbs2_stream& stream, size_t allocation_size, size_t count, u8*& blob);
// Reads the `count` bytes of a STRI payload.
Result cmpbe_qbs2_read_string(cmpbe_qbs2_stream& stream, cmpbe_chunk_STRI& string, u32 count);

}  // namespace quor
