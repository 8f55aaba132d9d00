// The one stream of timeline records, and how values are laid out in it: little-endian and without padding.
#pragma once

#include <string_view>

#include "cinstr/src/config.h"
#include "cinstr/src/stream.h"

namespace quor {

// Opening also sends the packet that describes all record types.
Result cinstr_tl_open(const cinstr_config& config, cinstr_qmanager& manager, cinstr_timer& timer);
void cinstr_tl_close();
// For a forked child, which cannot take the lock.
void cinstr_tl_forget();

// Null when the record is dropped. Otherwise the stream is locked until the commit.
uint8_t* cinstr_tl_reserve(size_t size);
void cinstr_tl_commit();

uint64_t cinstr_timestamp();
uint32_t cinstr_thread_id();

// Writes values one after the other, or without a position only measures them.
class TimelineEncoder {
 public:
  explicit TimelineEncoder(uint8_t* position = nullptr) : position_(position) {}

  size_t size() const { return size_; }

  template <typename... Values>
  void write(const Values&... values) {
    (write_one(values), ...);
  }

 private:
  template <typename Value>
  requires std::is_scalar_v<Value>
  void write_one(Value value) { cinstr_tl_write(&value, sizeof value); }
  void write_one(std::string_view text);
  void cinstr_tl_write(const void* bytes, size_t count);

  uint8_t* position_;
  size_t size_ = 0;
};

}  // namespace quor
