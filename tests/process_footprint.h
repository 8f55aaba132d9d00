// What a process holds of the host, read as counts that a test compares before and after.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <filesystem>
#include <iterator>

// AddressSanitizer's and ThreadSanitizer's allocators count what they hand out. Their runtime exports the count; GCC
// ships no header that declares it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUOR_SANITIZER_COUNTS_HEAP 1
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace quor::test {

// The entries of a folder such as /proc/self/fd (open descriptors) or /proc/self/task (threads).
inline size_t entries_of(const char* folder) { return std::distance(std::filesystem::directory_iterator(folder), {}); }

// Whether heap_in_use() counts exactly: glibc's figures count its caches of freed blocks as used.
#if defined(QUOR_SANITIZER_COUNTS_HEAP)
inline constexpr bool kHeapIsExact = true;
#else
inline constexpr bool kHeapIsExact = false;
#endif

// The bytes that the process's allocator has handed out and not had back. The sanitizers' allocator answers glibc's
// mallinfo2() with zeros, so under it the figure comes from the sanitizer itself.
inline size_t heap_in_use() {
#if defined(QUOR_SANITIZER_COUNTS_HEAP)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 heap = mallinfo2();
  return heap.uordblks + heap.hblkhd;
#endif
}

}  // namespace quor::test
