// Asking ahead for memory that is about to be used, so that the misses of several lines overlap rather than follow
// one another. A request is a hint: it never faults, reads nothing into the program and orders nothing, so memory
// that another thread writes, or frees, may be asked for without a lock.
#pragma once

#include <cstddef>

namespace quor {

inline constexpr size_t kCacheLineBytes = 64;

enum class LineUse { Read, Write };

// Unless the target's features name the write request, the compiler makes a write request a read one: a line that
// another processor wrote then arrives shared, and the write waits for it a second time. The write request is asked
// for by name, as a hint like the read one.
inline void ask_for_line(const char* byte, LineUse use) {
  if (use == LineUse::Write) {
#if defined(__x86_64__) && !defined(__PRFCHW__)
    asm volatile("prefetchw %0" : : "m"(*byte));
#else
    __builtin_prefetch(byte, 1);
#endif
  } else {
    __builtin_prefetch(byte, 0);
  }
}

// Asks for every line of the bytes from `start`, the line of the last byte included.
inline void ask_for_lines(const void* start, size_t bytes, LineUse use) {
  if (bytes == 0) return;
  const auto* first = static_cast<const char*>(start);
  for (size_t offset = 0; offset < bytes; offset += kCacheLineBytes) ask_for_line(first + offset, use);
  ask_for_line(first + bytes - 1, use);
}

template <typename T>
void ask_for(const T& object, LineUse use) {
  ask_for_lines(&object, sizeof(T), use);
}

}  // namespace quor
