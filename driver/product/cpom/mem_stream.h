// Little-endian byte streams for program binaries and cache entries. A reader's input may be hostile.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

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

// Grows as it is written.
struct gles_mem_writer {
  std::vector<uint8_t> bytes;

  template <typename T>
  void write(const T& value);
};

inline void gles_mem_writer_write(gles_mem_writer& writer, std::span<const uint8_t> data) {
  writer.bytes.insert(writer.bytes.end(), data.begin(), data.end());
}
// What has been written so far.
inline std::span<const uint8_t> gles_mem_writer_data(const gles_mem_writer& writer) { return writer.bytes; }

template <typename T>
void gles_mem_writer::write(const T& value) {
  gles_mem_writer_write(*this, {reinterpret_cast<const uint8_t*>(&value), sizeof value});
}

}  // namespace quor
