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

  std::span<const uint8_t> read_bytes(uint64_t count) {
    failed_ |= count > rest_.size();
    if (failed_) return {};
    std::span<const uint8_t> bytes = rest_.first(count);
    rest_ = rest_.subspan(count);
    return bytes;
  }
  template <typename T>
  T read() {
    std::span<const uint8_t> bytes = read_bytes(sizeof(T));
    return failed_ ? T{} : load_unaligned<T>(bytes.data());
  }

  size_t remaining() const { return rest_.size(); }
  bool failed() const { return failed_; }

 private:
  std::span<const uint8_t> rest_;
  bool failed_ = false;
};

struct gles_mem_writer {
  std::vector<uint8_t> bytes;

  void write_bytes(std::span<const uint8_t> data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
  template <typename T>
  void write(const T& value) {
    write_bytes({reinterpret_cast<const uint8_t*>(&value), sizeof value});
  }
};

}  // namespace quor
