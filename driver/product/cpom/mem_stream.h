// Little-endian byte streams for program binaries and cache entries. A reader's input may be hostile.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cmem/heap.h"
#include "cutils/bits.h"

namespace quor {

inline std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
inline std::string_view text_of(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A read beyond the end gives nothing or zero, and marks the reader as failed.
class gles_mem_reader {
 public:
  explicit gles_mem_reader(std::span<const uint8_t> bytes) : rest_(bytes) {}

  template <typename T>
  T read();

  size_t remaining() const { return rest_.size(); }
  bool failed() const { return failed_; }

 private:
  friend std::span<const uint8_t> gles_mem_reader_read(gles_mem_reader& reader, uint64_t count);

  std::span<const uint8_t> rest_;
  bool failed_ = false;
};

// The next `count` bytes, which stay in the reader's buffer; nothing when fewer are left.
inline std::span<const uint8_t> gles_mem_reader_read(gles_mem_reader& reader, uint64_t count) {
  reader.failed_ |= count > reader.rest_.size();
  if (reader.failed_) return {};
  std::span<const uint8_t> bytes = reader.rest_.first(count);
  reader.rest_ = reader.rest_.subspan(count);
  return bytes;
}

template <typename T>
T gles_mem_reader::read() {
  std::span<const uint8_t> bytes = gles_mem_reader_read(*this, sizeof(T));
  return failed_ ? T{} : load_unaligned<T>(bytes.data());
}

// A writer of the size given at its creation, made in one block of a heap together with its data area. What does not
// fit in the room left is dropped, so a writer is made for the size that its caller has counted.
struct gles_mem_writer {
  uint8_t* current;
  uint8_t* end;

  template <typename T>
  size_t write(const T& value);
};

void gles_mem_writer_destroy(gles_mem_writer* writer);
struct gles_mem_writer_deleter {
  void operator()(gles_mem_writer* writer) const { gles_mem_writer_destroy(writer); }
};
using gles_mem_writer_ptr = std::unique_ptr<gles_mem_writer, gles_mem_writer_deleter>;

// Null when the heap is exhausted.
gles_mem_writer_ptr gles_mem_writer_create(cmem_heap& heap, size_t size);
// Gives the number of bytes copied: as many of `data` as there is room for.
size_t gles_mem_writer_write(gles_mem_writer& writer, std::span<const uint8_t> data);
// What has been written so far.
std::span<const uint8_t> gles_mem_writer_data(const gles_mem_writer& writer);

template <typename T>
size_t gles_mem_writer::write(const T& value) {
  return gles_mem_writer_write(*this, {reinterpret_cast<const uint8_t*>(&value), sizeof value});
}

}  // namespace quor
